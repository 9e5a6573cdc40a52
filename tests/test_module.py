import subprocess
import sys

import _orvik_ext


def test_module_identity():
    assert _orvik_ext.__doc__ == "Python bindings for Orvik Engine - New Architecture"
    assert _orvik_ext.__version__ == "0.6.0"
    assert _orvik_ext.__all__[0] == "__version__"


def test_second_import_returns_the_same_module():
    del sys.modules["_orvik_ext"]
    import _orvik_ext as again

    assert again is _orvik_ext


def test_module_is_a_stable_abi_extension():
    assert _orvik_ext.__file__.endswith(".abi3.so")



def test_other_interpreters_are_refused():
    interpreters = __import__("_xxsubinterpreters")
    code = (
        "try:\n"
        "    import _orvik_ext\n"
        "except ImportError as e:\n"
        "    assert 'one interpreter' in str(e)\n"
        "else:\n"
        "    raise AssertionError('imported')\n"
    )
    interp = interpreters.create()
    try:
        interpreters.run_string(interp, code)
    finally:
        interpreters.destroy(interp)
