"""The JSON trees of Expression and Condition objects, read through the
node document that TableBuilder.build_json writes."""
import ctypes
import json

import _orvik_ext as m
import native_hooks


def tree(expression):
    """The JSON of an Expression, as a column of a table."""
    table = m.TableBuilder([]).with_column("x", expression)
    operations = json.loads(table.build_json())[-1]["spec"]["table_operations"]
    return operations[-1]["WithColumns"][0][1]


def condition_tree(condition):
    """The JSON of a Condition object, as the condition of a rule."""
    rule_set = tree(m.when_condition(condition).then(True).otherwise(False))
    return rule_set["RuleSet"]["rules"][0]["condition"]


_compact_json = native_hooks.c_function("orvik_test_expression_json")
_compact_json.argtypes = [ctypes.py_object, ctypes.c_int]
_compact_json.restype = ctypes.c_char_p


def compact_json(value):
    """The one-line JSON text of an Expression or Condition (for trees too
    deep for an indented document, whose indentation grows with depth)."""
    return _compact_json(value, 1).decode()


def ref(name, node=None):
    """A column reference: bare name, or [node, column] for a named node."""
    return {"Value": {"Node": name if node is None else [node, name]}}


def value(kind, payload):
    return {"Value": {kind: payload}}


def cond(condition):
    """A condition held by an Expression."""
    return {"Condition": condition}


def eq_true(expression):
    """What a plain expression becomes where a condition is needed."""
    return {"Equals": [expression, value("Bool", True), False]}
