"""when_condition and the builders of when/then/otherwise chains."""
import decimal
import math

import pytest

import _orvik_ext as m
from _orvik_ext import col, when_condition
from expression_trees import eq_true, ref, tree, value

A, B = ref("a"), ref("b")
GREATER = {"Greater": [A, B]}


def rule(condition, on_match):
    return {"condition": condition, "on_match": on_match, "priority": None}


def rule_set(rules, default):
    return {"RuleSet": {"rules": rules, "default": default}}


def test_a_chain_keeps_its_cases_in_order():
    c1, c2 = col("a") > col("b"), col("a").eq_condition(col("b"))
    result = when_condition(c1).then(col("x")).when(c2).then(m.lit_str("y")).otherwise(col("d"))
    assert type(result) is m.Expression
    assert tree(result) == rule_set(
        [rule(GREATER, ref("x")), rule({"Equals": [A, B, False]}, value("String", "y"))],
        ref("d"),
    )


@pytest.mark.parametrize(
    "condition, expected",
    [
        (lambda: col("a") > col("b"), GREATER),
        (lambda: col("a").gt_condition(col("b")), GREATER),
        (lambda: col("a"), eq_true(A)),
        (lambda: m.lit_bool(True), eq_true(value("Bool", True))),
        (lambda: col("a").is_null(), {"IsEmpty": A}),
        (lambda: col("a").is_null_condition(), {"IsEmpty": A}),
    ],
)
def test_conditions_come_from_condition_objects_and_expressions(condition, expected):
    first = when_condition(condition()).then(1).otherwise(0)
    assert tree(first)["RuleSet"]["rules"][0]["condition"] == expected
    chained = when_condition(col("z")).then(1).when(condition=condition()).then(2).otherwise(0)
    assert tree(chained)["RuleSet"]["rules"][1]["condition"] == expected


class Index:
    def __index__(self):
        return 4


@pytest.mark.parametrize(
    "given, expected",
    [
        (col("v"), ref("v")),
        (True, value("Bool", True)),
        (False, value("Bool", False)),
        ("text", value("String", "text")),
        ("", value("String", "")),
        (1, value("Int", 1)),
        (-1, value("Int", -1)),
        (Index(), value("Int", 4)),
        (1.5, value("Dec", 1.5)),
        (2**70, value("Dec", float(2**70))),
        (decimal.Decimal("0.5"), value("Dec", 0.5)),
    ],
)
def test_values_of_then_and_otherwise(given, expected):
    first = when_condition(col("a")).then(given).otherwise(given)
    assert tree(first) == rule_set([rule(eq_true(A), expected)], expected)
    chained = when_condition(col("a")).then(0).when(col("b")).then(value=given).otherwise(value=0)
    assert tree(chained)["RuleSet"]["rules"][1]["on_match"] == expected


WHEN = "when() requires a Condition or boolean Expression"
THEN = "then() value must be Expression, str, int, float, or bool"
OTHERWISE = "otherwise() value must be Expression, str, int, float, or bool"
NOT_FINITE = "Cannot make a literal of the float {}: NaN and infinite values cannot be written to JSON"


def then_builder():
    return when_condition(col("a")).then(1)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: when_condition(True), TypeError, WHEN),
        (lambda: when_condition("x"), TypeError, WHEN),
        (lambda: when_condition(None), TypeError, WHEN),
        (lambda: then_builder().when(1), TypeError, WHEN),
        (lambda: when_condition(col("a")).then(None), TypeError, THEN),
        (lambda: when_condition(col("a")).then([1]), TypeError, THEN),
        (lambda: when_condition(col("a")).then(col("a").eq_condition(col("b"))), TypeError, THEN),
        (lambda: then_builder().when(col("b")).then(None), TypeError, THEN),
        (lambda: then_builder().otherwise(None), TypeError, OTHERWISE),
        (lambda: then_builder().otherwise(10**400), TypeError, OTHERWISE),
        (lambda: when_condition(col("a")).then(math.nan), ValueError, NOT_FINITE.format("nan")),
        (lambda: then_builder().when(col("b")).then(math.inf), ValueError, NOT_FINITE.format("inf")),
        (lambda: then_builder().otherwise(-math.inf), ValueError, NOT_FINITE.format("-inf")),
        (lambda: when_condition(), TypeError, "when_condition() missing 1 required positional argument: 'condition'"),
        (lambda: then_builder().otherwise(), TypeError, "ThenBuilder.otherwise() missing 1 required positional argument: 'value'"),
        (lambda: then_builder().when(col("b"), 1), TypeError, "ThenBuilder.when() takes 1 positional argument but 2 were given"),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message


def test_builders_are_values_that_start_any_number_of_chains():
    when = when_condition(col("a"))
    first, second = when.then(1), when.then(2)
    assert tree(first.otherwise(0)) == rule_set([rule(eq_true(A), value("Int", 1))], value("Int", 0))
    assert tree(second.otherwise(0)) == rule_set([rule(eq_true(A), value("Int", 2))], value("Int", 0))
    x, y = first.otherwise(0), first.otherwise(0)
    assert x is not y and tree(x) == tree(y)
    chained = first.when(col("b"))
    longer = chained.then(3)
    chained.then(4)
    assert len(tree(longer.otherwise(0))["RuleSet"]["rules"]) == 2
    assert len(tree(first.otherwise(0))["RuleSet"]["rules"]) == 1
    # A failed call leaves the builder as it was.
    with pytest.raises(TypeError):
        first.otherwise(None)
    assert tree(first.otherwise(0)) == tree(x)


def test_a_method_of_another_builder_class_refuses_the_receiver():
    with pytest.raises(TypeError):
        m.ThenBuilder.otherwise(when_condition(col("a")), 0)
    with pytest.raises(TypeError):
        m.WhenBuilder.then(then_builder(), 0)


@pytest.mark.parametrize(
    "cls, doc, methods",
    [
        (m.WhenBuilder, "Builder that requires a `then` clause after a `when` clause", {"then"}),
        (
            m.ThenBuilder,
            "Builder that allows chaining more `when` clauses or finishing with `otherwise`",
            {"when", "otherwise"},
        ),
        (m.ChainedWhenBuilder, "Builder for chained when clauses that requires a `then` clause", {"then"}),
    ],
)
def test_the_builder_classes(cls, doc, methods):
    assert cls.__doc__ == doc
    assert {n for n in vars(cls) if not n.startswith("_")} == methods
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_docstrings():
    assert when_condition.__text_signature__ == "(condition)"
    assert when_condition.__doc__.startswith(
        "Creates a new conditional expression builder starting with a `when` clause\n"
    )
    assert m.WhenBuilder.then.__text_signature__ == "($self, value)"
    assert m.WhenBuilder.then.__doc__ == (
        "Specifies the value to return when the condition is true\n\nAccepts Expression, str, int, float, or bool"
    )
    assert m.ChainedWhenBuilder.then.__doc__ == (
        "Specifies the value to return when the current condition is true\n\n"
        "Accepts Expression, str, int, float, or bool"
    )
    assert m.ThenBuilder.when.__doc__ == "Adds another conditional clause to the chain"
    assert m.ThenBuilder.otherwise.__doc__ == (
        "Sets a default value and constructs the finished rule set\n\nAccepts Expression, str, int, float, or bool"
    )
