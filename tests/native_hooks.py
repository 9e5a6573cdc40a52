"""The module's test-only hooks for the argument converters, called through
ctypes.

PyDLL keeps the interpreter lock held during the call and raises the Python
error a hook leaves set, so each hook behaves like a function of the module.

A module built without the tests (`pip install .`, ORVIK_BUILD_TESTS=OFF),
as distributions test it, has no hooks: a test that calls one, or that asks
for the fixture `hooks_built` (its child process calls them), is skipped
saying so, and the rest run. Where the test dependencies are installed
(scripts/test.sh), such a test fails instead, as one missing a second
implementation does.
"""
import contextlib
import ctypes
import json
import os

import pytest

import _orvik_ext

library = ctypes.PyDLL(_orvik_ext.__file__)
HOOKS_BUILT = hasattr(library, "orvik_test_log")
WITHOUT_HOOKS = "the module was built without its test hooks (ORVIK_BUILD_TESTS=OFF)"


def missing_dependency(reason, pytrace=True):
    """Ends the test for want of what `reason` names: a skip, but a failure
    where the test dependencies are said to be installed."""
    if os.environ.get("ORVIK_TEST_DEPENDENCIES") == "installed":
        pytest.fail(reason, pytrace=pytrace)
    pytest.skip(reason)


def require_hooks():
    """Returns when the module has its test hooks; otherwise ends the test."""
    if not HOOKS_BUILT:
        missing_dependency(WITHOUT_HOOKS, pytrace=False)


class _Missing:
    """A hook the module lacks: its types may be set, and a call ends the
    test (a build with hooks that lacks this one fails it)."""

    def __init__(self, name):
        self.name = name

    def __call__(self, *args):
        require_hooks()
        raise AttributeError(f"{_orvik_ext.__file__}: undefined symbol: {self.name}")


def c_function(name, dll=library):
    """The module's C function `name` through `dll` (PyDLL keeps the
    interpreter lock, CDLL releases it), or a stand-in when it lacks it."""
    try:
        return getattr(dll, name)
    except AttributeError:
        return _Missing(name)


def hook(name, *argtypes):
    """The module's C function `name`, taking `argtypes` and returning a
    Python object."""
    function = c_function(name)
    function.argtypes = list(argtypes)
    function.restype = ctypes.py_object
    return function


_sort_list = hook("orvik_test_sort_list", ctypes.py_object)
_level_operations = hook("orvik_test_level_operations", ctypes.py_object)
extract_order = hook("orvik_test_sort_order", ctypes.py_object)
_sort_order_class = hook("orvik_test_sort_order_class")
_make_sort_by = hook("orvik_test_make_sort_by", ctypes.py_object, ctypes.c_int, ctypes.c_int)


def sort_keys(value):
    """The keys of `extract_sort_list(value)` as JSON values."""
    return json.loads(_sort_list(value))


def level_operations(value):
    """The pairs of `extract_level_operations_list(value)` as JSON values."""
    return json.loads(_level_operations(value))


def sort_order_class():
    return _sort_order_class()


def make_sort_by(expression, descending, nulls_last):
    return _make_sort_by(expression, int(descending), int(nulls_last))


def column_key(column, descending=False, nulls_last=False):
    """The JSON of a sort key on a column of the current table."""
    return {"by": {"Value": {"Node": column}}, "descending": descending, "nulls_last": nulls_last}


_meeting_breach = c_function("orvik_test_meeting_breach")
_meeting_breach.argtypes = [ctypes.c_char_p]
_meeting_breach.restype = None


@contextlib.contextmanager
def meetings_breaching(table):
    """Within it, each meeting that re-points the table named `table` makes it
    read its first column from a second node too: the breach of the rule
    that the meeting's check must catch (a correct meeting never makes one)."""
    _meeting_breach(table.encode())
    try:
        yield
    finally:
        _meeting_breach(None)
