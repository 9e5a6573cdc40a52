"""The module's test-only hooks for the argument converters, called through
ctypes.

PyDLL keeps the interpreter lock held during the call and raises the Python
error a hook leaves set, so each hook behaves like a function of the module.
"""
import ctypes
import json

import _orvik_ext

_library = ctypes.PyDLL(_orvik_ext.__file__)


def hook(name, *argtypes):
    """The module's C function `name`, taking `argtypes` and returning a
    Python object."""
    function = getattr(_library, name)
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
