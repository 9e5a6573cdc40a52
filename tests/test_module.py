"""The module itself: identity, `__all__`, one module per process, retried
imports, and the docstrings and text signatures of every function, class and
method."""

import ctypes
import enum
import importlib
import inspect
import json
import os
import pydoc
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import _orvik_ext
from native_hooks import c_function, missing_dependency

# `__all__` in registration order: the version, the classes, the enums with
# their marker classes ("PyDataType" a second time), the functions.
FULL_ALL = [
    "__version__",
    "PyDataType",
    "OrvikConfig",
    "Expression",
    "Condition",
    "WhenBuilder",
    "ThenBuilder",
    "ChainedWhenBuilder",
    "TableBuilder",
    "SourceNode",
    "SqlValueNode",
    "ForkContext",
    "ForkBranchBuilder",
    "PartitionContext",
    "PartitionBranchBuilder",
    "BreakdownBuilder",
    "UnpivotBuilder",
    "NodeMetadata",
    "DataType",
    "PyDataType",
    "JoinMode",
    "PyJoinMode",
    "col",
    "left_col",
    "right_col",
    "lit_str",
    "lit_int",
    "lit_float",
    "lit_bool",
    "lit_date",
    "lit_datetime",
    "lit_value",
    "when_condition",
    "row_index",
    "len",
    "sql_column",
    "http_column",
    "execute_nodes",
    "reset_native_log_filter",
]

def signature_records():
    """The published signature data, read from the module itself."""
    function = c_function("orvik_signature_json")
    function.restype = ctypes.c_char_p
    return json.loads(function())


def run_python(code):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=120,
        env=os.environ.copy(),
    )


def test_module_identity():
    assert _orvik_ext.__name__ == "_orvik_ext"
    assert _orvik_ext.__doc__ == "Python bindings for Orvik Engine - New Architecture"
    assert _orvik_ext.__version__ == "0.6.0"


def test_all_lists_the_names_in_registration_order():
    assert _orvik_ext.__all__ == FULL_ALL


def test_a_star_import_binds_every_listed_name():
    namespace = {}
    exec("from _orvik_ext import *", namespace)
    for name in _orvik_ext.__all__:
        assert namespace[name] is getattr(_orvik_ext, name)
    if "len" in _orvik_ext.__all__:
        assert namespace["len"] is not len


@pytest.mark.parametrize("name", ["SortBy", "SortOrder", "HttpValueNode", "PanicException"])
def test_internal_classes_are_not_module_attributes(name):
    assert not hasattr(_orvik_ext, name)


def test_no_exception_class_is_exported():
    for value in vars(_orvik_ext).values():
        assert not (isinstance(value, type) and issubclass(value, BaseException))


def test_module_is_a_stable_abi_extension():
    assert _orvik_ext.__file__.endswith(".abi3.so")


# What a build with the tests exports besides the init function: the C
# functions the tests call through ctypes.
TEST_HOOK = re.compile(r"orvik_test_\w+|orvik_signature_json|orvik_stub_text")


def test_the_module_exports_its_init_function_alone():
    # Any other symbol could bind another library's namesake in the process
    # (another build of this module, say) in place of the module's own, or
    # lend it ours; GNU-unique ones ("u") bind so even across RTLD_LOCAL.
    nm = shutil.which("nm")
    if nm is None:
        missing_dependency("nm (binutils) is not installed")
    listed = subprocess.run([nm, "-D", "--defined-only", _orvik_ext.__file__],
                            capture_output=True, text=True, check=True, timeout=60).stdout
    exported = {name: kind for _, kind, name in (line.split() for line in listed.splitlines())}
    assert exported.pop("PyInit__orvik_ext") == "T"
    assert {name: kind for name, kind in exported.items()
            if kind != "T" or not TEST_HOOK.fullmatch(name)} == {}


def test_second_import_returns_the_same_module():
    del sys.modules["_orvik_ext"]
    try:
        import _orvik_ext as again
    finally:
        sys.modules["_orvik_ext"] = _orvik_ext
    assert again is _orvik_ext


def interpreters_module():
    """CPython's private module that runs code in other interpreters:
    `_xxsubinterpreters` up to 3.12, `_interpreters` from 3.13 on."""
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            return importlib.import_module(name)
        except ImportError:
            pass
    pytest.skip("this CPython has no module for other interpreters")


def new_interpreter(interpreters, kind):
    if interpreters.__name__ == "_interpreters":
        return interpreters.create(kind)
    return interpreters.create(isolated=kind == "isolated")


@pytest.mark.parametrize(
    "kind, refusals",
    [
        # Shares the main interpreter's lock and loads any module: only the
        # module's own check stands in the way.
        ("legacy", ["one interpreter"]),
        # From 3.12 on CPython itself refuses a module that is not made for
        # other interpreters, before the module is asked.
        ("isolated", ["one interpreter", "does not support loading in subinterpreters"]),
    ],
    ids=["legacy", "isolated"],
)
def test_other_interpreters_are_refused(kind, refusals):
    interpreters = interpreters_module()
    code = textwrap.dedent(
        f"""
        try:
            import _orvik_ext
        except ImportError as e:
            assert any(refusal in str(e) for refusal in {refusals!r}), e
        else:
            raise AssertionError("imported")
        """
    )
    interp = new_interpreter(interpreters, kind)
    try:
        # A failure raises up to 3.12 and is returned from 3.13 on.
        failure = interpreters.run_string(interp, code)
    finally:
        interpreters.destroy(interp)
    assert failure is None, failure


def test_reset_native_log_filter_takes_no_arguments():
    assert _orvik_ext.reset_native_log_filter() is None
    with pytest.raises(TypeError):
        _orvik_ext.reset_native_log_filter(1)
    with pytest.raises(TypeError):
        _orvik_ext.reset_native_log_filter(level=1)


def test_a_failing_logging_import_raises_the_panic_exception_and_can_be_retried():
    result = run_python(
        """
        import sys
        saved = sys.modules.pop("logging", None)
        sys.modules["logging"] = None
        try:
            import _orvik_ext
        except Exception as e:
            print("caught as Exception:", type(e))
        except BaseException as e:
            print(type(e).__name__, type(e).__module__, e)
        del sys.modules["logging"]
        if saved is not None:
            sys.modules["logging"] = saved
        import _orvik_ext
        print(_orvik_ext.__version__, "PanicException" in dir(_orvik_ext))
        """
    )
    assert result.returncode == 0, result.stderr
    first, second = result.stdout.splitlines()
    assert first.startswith("PanicException _orvik_ext Failed to initialize python logging: ")
    assert second == "0.6.0 False"


def test_an_import_failing_after_the_log_bridge_is_installed_can_be_retried(hooks_built):
    # The bridge stays installed; the retried import must not trip over it,
    # and records reach Python afterwards.
    result = run_python(
        """
        import ctypes, enum, logging, sys
        real = enum.StrEnum

        class Refusing:
            def __new__(cls, *args, **kwargs):
                raise RuntimeError("no enums today")

        enum.StrEnum = Refusing
        try:
            import _orvik_ext
        except RuntimeError as e:
            print("first:", e)
        enum.StrEnum = real
        assert "_orvik_ext" not in sys.modules
        import _orvik_ext
        print("second:", _orvik_ext.__all__.count("PyDataType"))

        class Capture(logging.Handler):
            def emit(self, record):
                print("record:", record.name, record.getMessage())

        logging.getLogger("retry.check").addHandler(Capture())
        log = ctypes.PyDLL(_orvik_ext.__file__).orvik_test_log
        log.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
        log(1, b"retry::check", b"bridge works")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "first: no enums today",
        "second: 2",
        "record: retry.check bridge works",
    ]


# ---- docstrings and text signatures ---------------------------------------


def text_signature(record, is_method):
    parts = ["$self"] if is_method else []
    for p in record["parameters"]:
        parts.append(p["name"] if p["default"] is None else f"{p['name']}={p['default']}")
    return "(" + ", ".join(parts) + ")"


def runtime_object(record):
    if record["kind"] == "function":
        return getattr(_orvik_ext, "len" if record["name"] == "py_len" else record["name"])
    if record["kind"] == "class":
        return getattr(_orvik_ext, record["name"], None)
    owner = getattr(_orvik_ext, record["class"], None)
    return None if owner is None else getattr(owner, record["name"])


@pytest.fixture(scope="module")
def records():
    return signature_records()


def test_functions_and_methods_carry_their_declared_text_signature(records):
    checked = 0
    for record in records:
        if record["kind"] == "class":
            continue
        obj = runtime_object(record)
        if obj is None:
            continue  # a method of a class that is not exported
        is_method = record["kind"] == "method" and not record["static"]
        assert obj.__text_signature__ == text_signature(record, is_method), record
        assert (obj.__doc__ or "") == record["doc"], record
        inspect.signature(obj)
        checked += 1
    assert checked >= 1


def test_classes_with_a_constructor_carry_its_text_signature(records):
    for record in records:
        cls = runtime_object(record) if record["kind"] == "class" else None
        if cls is None or not record["parameters"]:
            continue
        assert cls.__text_signature__ == text_signature(record, False), record
        assert str(inspect.signature(cls)) == text_signature(record, False)


@pytest.mark.parametrize(
    "obj, signature",
    [
        (_orvik_ext.reset_native_log_filter, "reset_native_log_filter()"),
        (_orvik_ext.NodeMetadata, "NodeMetadata(exclude_from_output=None, source=None)"),
    ],
)
def test_help_shows_the_signature(obj, signature):
    assert signature in pydoc.render_doc(obj, renderer=pydoc.plaintext)


def public_objects():
    """Every public function, class and method of the module, by name."""
    for name in dict.fromkeys(_orvik_ext.__all__):
        if name == "__version__":
            continue
        obj = getattr(_orvik_ext, name)
        yield name, obj
        if isinstance(obj, type) and not issubclass(obj, enum.Enum):
            for attribute, value in vars(obj).items():
                if not attribute.startswith("_") and (callable(value) or isinstance(value, staticmethod)):
                    yield f"{name}.{attribute}", getattr(obj, attribute)


def test_every_public_function_class_and_method_has_a_docstring_body(records):
    # `__doc__` holds what follows the text signature.
    assert [name for name, obj in public_objects() if not (obj.__doc__ or "").strip()] == []
    # The published records carry the same help, classes that are not
    # module attributes included.
    assert [(r.get("class"), r["name"]) for r in records
            if not r["name"].startswith("_") and not r["doc"].strip()] == []


def test_reset_native_log_filter_docstring():
    doc = _orvik_ext.reset_native_log_filter.__doc__
    assert doc.startswith("Reset the cached native-to-Python log-level filter.")
    assert "\n\n" in doc
