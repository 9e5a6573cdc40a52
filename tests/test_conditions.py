"""The operators of Expression, the condition conversion and the Condition class."""
import functools
import operator

import pytest

import _orvik_ext as m
from _orvik_ext import col
from expression_trees import compact_json, cond, condition_tree, eq_true, ref, tree

A, B, C = ref("a"), ref("b"), ref("c")


def a():
    return col("a")


def b():
    return col("b")


def c():
    return col("c")


def binary(op, left, right):
    return {"BinaryExpression": {"operator": op, "left": left, "right": right}}


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: a() + b(), binary("Add", A, B)),
        (lambda: b() + a(), binary("Add", B, A)),
        (lambda: a() - b(), binary("Subtract", A, B)),
        (lambda: a() * b(), binary("Multiply", A, B)),
        (lambda: a() / b(), binary("Divide", A, B)),
        (lambda: a() + m.lit_int(1), binary("Add", A, {"Value": {"Int": 1}})),
        (lambda: (a() + b()) * c(), binary("Multiply", binary("Add", A, B), C)),
        (lambda: a() < b(), cond({"Less": [A, B]})),
        (lambda: a() <= b(), cond({"LessOrEqual": [A, B]})),
        (lambda: a() == b(), cond({"Equals": [A, B, False]})),
        (lambda: a() != b(), cond({"Not": {"Equals": [A, B, False]}})),
        (lambda: a() > b(), cond({"Greater": [A, B]})),
        (lambda: a() >= b(), cond({"GreaterOrEqual": [A, B]})),
        (lambda: (a() > b()) == c(), cond({"Equals": [cond({"Greater": [A, B]}), C, False]})),
        (lambda: a() & b(), cond({"And": [eq_true(A), eq_true(B)]})),
        (lambda: a() | b(), cond({"Or": [eq_true(A), eq_true(B)]})),
        (lambda: ~a(), cond({"Not": eq_true(A)})),
        (lambda: (a() > b()) & (b() > c()), cond({"And": [{"Greater": [A, B]}, {"Greater": [B, C]}]})),
        (lambda: (a() > b()) | ~(b() > c()), cond({"Or": [{"Greater": [A, B]}, {"Not": {"Greater": [B, C]}}]})),
        (
            lambda: (a() > b()) & (b() > c()) & (a() > c()),
            cond({"And": [{"And": [{"Greater": [A, B]}, {"Greater": [B, C]}]}, {"Greater": [A, C]}]}),
        ),
        (lambda: (a() & b()) | c(), cond({"Or": [{"And": [eq_true(A), eq_true(B)]}, eq_true(C)]})),
        (lambda: ~(a() > b()), cond({"Not": {"Greater": [A, B]}})),
        (lambda: ~~(a() > b()), cond({"Not": {"Not": {"Greater": [A, B]}}})),
        (lambda: a().is_null() & a().contains("x"), cond({"And": [{"IsEmpty": A}, {"Contains": [A, "x", False]}]})),
        (lambda: a() + (a() > b()), binary("Add", A, cond({"Greater": [A, B]}))),
    ],
)
def test_operators_build_their_trees(call, expected):
    result = call()
    assert type(result) is m.Expression
    assert tree(result) == expected


@pytest.mark.parametrize(
    "call",
    [
        lambda: a() + 1,
        lambda: 1 + a(),
        lambda: a() - 1.5,
        lambda: "x" * a(),
        lambda: a() / None,
        lambda: True & a(),
        lambda: a() | False,
        lambda: a() & a().eq_condition(b()),
        lambda: a() < 1,
        lambda: 1 >= a(),
        lambda: a() > None,
        lambda: -a(),
        lambda: +a(),
        lambda: a() ** 2,
        lambda: a() % 2,
        lambda: a() // 2,
        lambda: a() ^ b(),
        lambda: a() << b(),
        lambda: ~a().eq_condition(b()),
    ],
)
def test_other_operands_and_other_operators_are_pythons_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_equality_with_other_values_falls_back_to_identity():
    x = a()
    assert (x == 1) is False
    assert (1 == x) is False
    assert (x != 1) is True
    assert (x == None) is False  # noqa: E711
    assert (x != "a") is True
    assert x in [x] and a() not in [1, "a"]


def test_augmented_assignment_rebinds_to_a_new_object():
    x = original = a()
    x += b()
    assert x is not original
    assert tree(x) == binary("Add", A, B)
    assert tree(original) == A


EXPRESSION_TRUTH = (
    "the truth value of an Expression is ambiguous: combine conditions with &, | and ~, "
    "and put each comparison in parentheses"
)
CONDITION_TRUTH = (
    "the truth value of a Condition is ambiguous: a Condition is taken only by "
    "when_condition() and when(); combine comparisons as Expressions with &, | and ~, "
    "each in parentheses"
)


def branch_on(value):
    if value:
        return "then"
    return "else"


# Python takes the truth of an operand for `and`, `or`, `not`, `if` and the
# links of a chained comparison; a silent True would drop a condition.
@pytest.mark.parametrize(
    "mistake, message",
    [
        (lambda: (a() > b()) and (b() < c()), EXPRESSION_TRUTH),
        (lambda: (a() > b()) or (b() < c()), EXPRESSION_TRUTH),
        (lambda: not (a() > b()), EXPRESSION_TRUTH),
        (lambda: a() < b() < c(), EXPRESSION_TRUTH),
        # The precedence slip: & binds first, leaving a chained comparison.
        (lambda: a() > m.lit_int(1) & b() < m.lit_int(2), EXPRESSION_TRUTH),
        (lambda: branch_on(a()), EXPRESSION_TRUTH),
        (lambda: bool(m.lit_bool(True)), EXPRESSION_TRUTH),
        (lambda: a() in [b()], EXPRESSION_TRUTH),
        (lambda: m.TableBuilder([]).filter((a() > b()) and (b() < c())), EXPRESSION_TRUTH),
        (lambda: a().gt_condition(b()) and a().lt_condition(c()), CONDITION_TRUTH),
        (lambda: not a().is_null_condition(), CONDITION_TRUTH),
        (lambda: branch_on(a().eq_condition(b())), CONDITION_TRUTH),
        # Asked by name, as help() lists them (with their own docstrings).
        (lambda: a().__bool__(), EXPRESSION_TRUTH),
        (lambda: m.Expression.__bool__(a()), EXPRESSION_TRUTH),
        (lambda: a().eq_condition(b()).__bool__(), CONDITION_TRUTH),
    ],
)
def test_asking_an_expression_or_condition_for_its_truth_raises(mistake, message):
    with pytest.raises(TypeError) as raised:
        mistake()
    assert str(raised.value) == message


@pytest.mark.parametrize("cls", [m.Expression, m.Condition])
def test_help_says_that_a_truth_value_is_refused(cls):
    # The slot wrapper's own docstring, "True if self else False", says the opposite.
    assert cls.__bool__.__doc__.startswith("Always raises TypeError")


def test_operators_leave_their_operands_unchanged():
    x, y = a() > b(), c()
    x & y, x | y, ~x, x + y, x == y
    assert tree(x) == cond({"Greater": [A, B]})
    assert tree(y) == C


def test_the_condition_class():
    condition = a().eq_condition(b())
    assert m.Condition.__doc__.startswith("Python wrapper for Condition\n")
    assert {n for n in vars(m.Condition) if not n.startswith("_")} == set()
    with pytest.raises(TypeError):
        m.Condition()
    with pytest.raises(TypeError):
        type("Sub", (m.Condition,), {})
    with pytest.raises(TypeError):
        condition & condition
    assert condition_tree(condition) == {"Equals": [A, B, False]}


DEPTH = 20_000


def test_a_reduce_over_many_conditions_builds_copies_and_writes():
    conditions = [col(f"c{i}") > m.lit_int(i) for i in range(DEPTH)]
    combined = functools.reduce(operator.and_, conditions)
    # Used as an operand again, as a rule's condition, and written out.
    negated = ~combined
    chained = m.when_condition(combined).then(1).otherwise(0)
    text = compact_json(negated)
    assert text.startswith('{"Condition":{"Not":{"And":[{"And":[{"And":[')
    assert text.count('"And"') == DEPTH - 1
    assert compact_json(chained).count('"Greater"') == DEPTH
    del conditions, combined, negated, chained


def test_a_long_operator_chain_builds_copies_and_writes():
    expression = col("x")
    for _ in range(DEPTH):
        expression = expression + m.lit_int(1)
    summed = expression.sum().over([expression])
    text = compact_json(summed)
    assert text.count('"BinaryExpression"') == 2 * DEPTH
    assert compact_json(expression == expression).count('"Add"') == 2 * DEPTH
    del expression, summed
