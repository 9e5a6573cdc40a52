"""Writes the stub and the signature data of a freshly built module.

Usage: write_stub.py MODULE_FILE OUTPUT_DIR
"""
import ctypes
import importlib.util
import pathlib
import sys


def main() -> None:
    module_file, output_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    spec = importlib.util.spec_from_file_location("_orvik_ext", module_file)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    library = ctypes.PyDLL(str(module_file))
    for symbol, name in (("orvik_stub_text", "_orvik_ext.pyi"),
                         ("orvik_signature_json", "_orvik_ext.signatures.json")):
        function = getattr(library, symbol)
        function.restype = ctypes.c_char_p
        (output_dir / name).write_bytes(function())
    (output_dir / "py.typed").write_text("")


if __name__ == "__main__":
    main()
