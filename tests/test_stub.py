"""The stub and the signature data generated from the module's declarations:
installed beside the module, checked against the module with mypy's
stubtest, one record per function, class and method."""

import ctypes
import enum
import json
import os
import pathlib
import re
import shutil
import site
import subprocess
import sys
import sysconfig

import pytest

import _orvik_ext

MODULE_DIR = pathlib.Path(_orvik_ext.__file__).resolve().parent
GENERATED = ["_orvik_ext.pyi", "_orvik_ext.signatures.json", "py.typed"]

pytestmark = pytest.mark.skipif(
    os.environ.get("ORVIK_SANITIZED") == "1",
    reason="type checking a sanitized module is slow and says nothing new",
)


def installed():
    """Whether the module was installed (rather than found in a build tree)."""
    directories = {sysconfig.get_paths()["platlib"], sysconfig.get_paths()["purelib"]}
    directories.update(site.getsitepackages())
    return any(MODULE_DIR == pathlib.Path(d).resolve() for d in directories)


@pytest.fixture(scope="module")
def generated_dir():
    """Where the stub and the signature data of this module are: beside it
    when installed, in `generated/` of a build tree."""
    for directory in (MODULE_DIR, MODULE_DIR / "generated"):
        if (directory / "_orvik_ext.pyi").exists():
            return directory
    pytest.skip("no stub beside the module (a build without the generated files)")


@pytest.fixture(scope="module")
def records(generated_dir):
    return json.loads((generated_dir / "_orvik_ext.signatures.json").read_text())


def run(args, cwd, **env):
    """Runs Python in `cwd` with this very module first on its path."""
    path = os.pathsep.join(filter(None, [str(MODULE_DIR), os.environ.get("PYTHONPATH")]))
    return subprocess.run(
        [sys.executable, *args],
        cwd=cwd,
        env={**os.environ, "PYTHONPATH": path, **env},
        capture_output=True,
        text=True,
        timeout=600,
    )


def test_the_wheel_installs_the_generated_files_beside_the_module():
    if not installed():
        pytest.skip("the module is not installed")
    for name in GENERATED:
        assert (MODULE_DIR / name).is_file(), name
    # mypy reads a single-module distribution's types from its stub package.
    stub_package = MODULE_DIR / "_orvik_ext-stubs" / "__init__.pyi"
    assert stub_package.read_text() == (MODULE_DIR / "_orvik_ext.pyi").read_text()


def test_type_checkers_find_the_installed_stub(tmp_path):
    if not installed():
        pytest.skip("the module is not installed")
    (tmp_path / "use.py").write_text(
        "import _orvik_ext\n"
        "reveal_type(_orvik_ext.NodeMetadata(True).source)\n"
        "reveal_type(_orvik_ext.DataType.Int)\n"
    )
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "use.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
    )
    assert 'Revealed type is "str | None"' in result.stdout, result.stdout
    assert "_orvik_ext.DataType.Int" in result.stdout, result.stdout


def test_signature_data_is_the_modules_own(generated_dir):
    function = ctypes.PyDLL(_orvik_ext.__file__).orvik_signature_json
    function.restype = ctypes.c_char_p
    assert (generated_dir / "_orvik_ext.signatures.json").read_bytes() == function()


def test_stubtest_finds_no_difference_between_stub_and_module(generated_dir, records, tmp_path):
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copy(generated_dir / "_orvik_ext.pyi", stubs / "_orvik_ext.pyi")
    # Classes that exist only as values of other objects: the stub names them
    # for annotations, but they are not module attributes.
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text(
        "".join(f"_orvik_ext.{r['name']}\n" for r in records if r["kind"] == "class" and not r["exported"])
    )
    # The copy, not the installed stub: mypy refuses site-packages on MYPYPATH.
    result = run(
        ["-m", "mypy.stubtest", "_orvik_ext", "--allowlist", str(allowlist)],
        cwd=tmp_path,
        MYPYPATH=str(stubs),
    )
    assert result.returncode == 0, result.stdout + result.stderr
    # A stubtest that found no stub would pass as well; make sure it read ours.
    probe = run(
        ["-m", "mypy", "--no-incremental", "-c", "import _orvik_ext\nreveal_type(_orvik_ext.__version__)"],
        cwd=tmp_path,
        MYPYPATH=str(stubs),
    )
    assert re.search(r'Revealed type is "(builtins\.)?str"', probe.stdout), probe.stdout + probe.stderr


def routines(cls):
    """The names of the methods Python sees in a class's own dictionary."""
    names = set()
    for name, value in vars(cls).items():
        if isinstance(value, staticmethod):
            value = value.__func__
        if name != "__new__" and type(value).__name__ in ("method_descriptor", "builtin_function_or_method"):
            names.add(name)
    return names


def test_one_record_per_function_class_and_method(records):
    keys = [(r["kind"], r.get("class"), r["name"]) for r in records]
    assert len(keys) == len(set(keys))

    functions = {r["name"] for r in records if r["kind"] == "function"}
    classes = {r["name"]: r for r in records if r["kind"] == "class"}
    exported = [name for name in dict.fromkeys(_orvik_ext.__all__) if name != "__version__"]
    for name in exported:
        value = getattr(_orvik_ext, name)
        if isinstance(value, type):
            assert classes[name]["exported"], name
        else:
            assert ("py_len" if name == "len" else name) in functions, name
    assert {"py_len" if f == "len" else f for f in exported} >= functions
    assert "len" not in functions
    assert ("py_len" in functions) == hasattr(_orvik_ext, "len")

    for name, record in classes.items():
        cls = getattr(_orvik_ext, name, None)
        if cls is None:
            assert not record["exported"], name
            continue
        methods = {r["name"] for r in records if r["kind"] == "method" and r["class"] == name}
        assert methods == (set() if issubclass(cls, enum.Enum) else routines(cls)), name


def test_records_carry_parameters_defaults_and_annotations(records):
    by_key = {(r.get("class"), r["name"]): r for r in records}
    assert by_key[(None, "reset_native_log_filter")]["parameters"] == []
    assert by_key[(None, "reset_native_log_filter")]["returns"] == "None"
    assert by_key[(None, "NodeMetadata")]["parameters"] == [
        {"name": "exclude_from_output", "annotation": "bool | None", "default": "None"},
        {"name": "source", "annotation": "str | None", "default": "None"},
    ]
    for record in records:
        for parameter in record["parameters"]:
            assert parameter["name"].isidentifier()
            assert parameter["annotation"]
