"""Expression: the class, its 40 methods, their conversions and errors."""
import pytest

import _orvik_ext as m
from _orvik_ext import col
from expression_trees import cond, condition_tree, ref, tree, value

X = ref("x")
P = ref("p")
V = ref("v")


def e():
    return col("x")


p, v = col("p"), col("v")

METHODS = [
    "is_null", "sum", "count", "mean", "median", "min", "max", "abs", "std", "var", "n_unique",
    "null", "first", "last", "product", "round", "coalesce", "contains", "starts_with",
    "ends_with", "zfill", "uppercase", "lowercase", "replace", "replace_n", "replace_all",
    "strip_chars", "strip_chars_end", "strip_chars_start", "strip_prefix", "strip_suffix",
    "eq_condition", "lt_condition", "le_condition", "gt_condition", "ge_condition",
    "is_null_condition", "rank", "sort", "over",
]


def agg(kind, payload):
    return {"AggExpression": {kind: payload}}


def string_fn(kind, payload):
    return {"StringFn": {kind: payload}}


def replace_n(n):
    return string_fn("ReplaceN", {"input": X, "pattern": P, "value": V, "literal": True, "n": n})


def rank(method, descending=False, seed=None):
    options = {"method": method, "descending": descending}
    return {"MathFn": {"Rank": {"input": X, "rank_options": options, "seed": seed}}}


def over(partition_by=None, order_by=None, options="GroupsToRows"):
    return {"Over": {"input": X, "partition_by": partition_by, "order_by": order_by, "options": options}}


ORDER_DESC = {"descending": True, "nulls_last": False, "maintain_order": False}
ORDER_NULLS_LAST = {"descending": False, "nulls_last": True, "maintain_order": False}


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: e().is_null(), cond({"IsEmpty": X})),
        (lambda: e().sum(), agg("Sum", X)),
        (lambda: e().count(), agg("Count", [X, False])),
        (lambda: e().mean(), agg("Mean", X)),
        (lambda: e().median(), agg("Median", X)),
        (lambda: e().min(), agg("Min", {"input": X, "propagate_nans": False})),
        (lambda: e().max(), agg("Max", {"input": X, "propagate_nans": False})),
        (lambda: e().abs(), {"MathFn": {"Abs": X}}),
        (lambda: e().std(), agg("StandardDeviation", [X, 1])),
        (lambda: e().var(), agg("Variance", [X, 1])),
        (lambda: e().n_unique(), agg("NUnique", X)),
        (lambda: e().null(), {"Null": X}),
        (lambda: e().first(), agg("First", X)),
        (lambda: e().last(), agg("Last", X)),
        (lambda: e().product(), agg("Product", X)),
        (lambda: e().round(2), {"Round": {"input": X, "decimals": 2, "round_mode": "HalfAwayFromZero"}}),
        (lambda: e().round(decimals=4294967295), {"Round": {"input": X, "decimals": 4294967295, "round_mode": "HalfAwayFromZero"}}),
        (lambda: e().coalesce(p), {"Coalesce": [X, P]}),
        (lambda: e().coalesce([p]), {"Coalesce": [X, P]}),
        (lambda: e().coalesce((p,)), {"Coalesce": [X, P]}),
        (lambda: e().coalesce(others=[p, v]), {"Coalesce": [X, P, V]}),
        (lambda: e().coalesce([]), {"Coalesce": [X]}),
        (lambda: e().contains("a.b*"), cond({"Contains": [X, "a.b*", False]})),
        (lambda: e().contains(""), cond({"Contains": [X, "", False]})),
        (lambda: e().starts_with("Ab"), cond({"StartsWith": [X, "Ab", False]})),
        (lambda: e().ends_with(other="z"), cond({"EndsWith": [X, "z", False]})),
        (lambda: e().zfill(m.lit_int(5)), string_fn("Zfill", {"input": X, "len": value("Int", 5)})),
        (lambda: e().uppercase(), string_fn("Uppercase", X)),
        (lambda: e().lowercase(), string_fn("Lowercase", X)),
        (lambda: e().replace(p, v, True), replace_n(1)),
        (lambda: e().replace_all(p, v, True), replace_n(None)),
        (lambda: e().replace_n(p, v, True, None), replace_n(None)),
        (lambda: e().replace_n(p, v, True, 0), replace_n(0)),
        (lambda: e().replace_n(pattern=p, value=v, literal=True, n=-3), replace_n(-3)),
        (lambda: e().strip_chars(p), string_fn("StripChars", {"input": X, "chars": P})),
        (lambda: e().strip_chars_end(p), string_fn("StripCharsEnd", {"input": X, "chars": P})),
        (lambda: e().strip_chars_start(p), string_fn("StripCharsStart", {"input": X, "chars": P})),
        (lambda: e().strip_prefix(p), string_fn("StripPrefix", {"input": X, "prefix": P})),
        (lambda: e().strip_suffix(suffix=p), string_fn("StripSuffix", {"input": X, "suffix": P})),
        (lambda: e().rank(), rank("Average")),
        (lambda: e().rank("DENSE"), rank("Dense")),
        (lambda: e().rank("min", True), rank("Min", True)),
        (lambda: e().rank(method="Max"), rank("Max")),
        (lambda: e().rank("ordinal"), rank("Ordinal")),
        (lambda: e().rank("random", seed=7), rank("Random", seed=7)),
        (lambda: e().rank(seed=42), rank("Average", seed=42)),
        (lambda: e().rank(seed=2**64 - 1), rank("Average", seed=2**64 - 1)),
        (lambda: e().sort(), {"Sort": {"input": X, "sort_options": {"descending": False, "nulls_last": False, "maintain_order": False}}}),
        (lambda: e().sort(True, maintain_order=True), {"Sort": {"input": X, "sort_options": {"descending": True, "nulls_last": False, "maintain_order": True}}}),
        (lambda: e().sort(nulls_last=True), {"Sort": {"input": X, "sort_options": ORDER_NULLS_LAST}}),
        (lambda: e().over(), over()),
        (lambda: e().over([]), over(partition_by=[])),
        (lambda: e().over((p, v)), over(partition_by=[P, V])),
        (lambda: e().over(order_descending=True), over()),
        (lambda: e().over(order_by=[p], order_descending=True), over(order_by=[[P], ORDER_DESC])),
        (lambda: e().over(None, [p, v], order_nulls_last=True), over(order_by=[[P, V], ORDER_NULLS_LAST])),
        (lambda: e().over(order_by=[]), over(order_by=[[], {"descending": False, "nulls_last": False, "maintain_order": False}])),
        (lambda: e().over(mapping="EXPLODE"), over(options="Explode")),
        (lambda: e().over(mapping="GroupsToRows"), over()),
        (lambda: e().over(mapping="groups_to_rows"), over()),
    ],
)
def test_methods_build_their_trees(call, expected):
    result = call()
    assert type(result) is m.Expression
    assert tree(result) == expected


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: e().eq_condition(p), {"Equals": [X, P, False]}),
        (lambda: e().lt_condition(p), {"Less": [X, P]}),
        (lambda: e().le_condition(other=p), {"LessOrEqual": [X, P]}),
        (lambda: e().gt_condition(p), {"Greater": [X, P]}),
        (lambda: e().ge_condition(p), {"GreaterOrEqual": [X, P]}),
        (lambda: e().is_null_condition(), {"IsEmpty": X}),
    ],
)
def test_condition_methods_return_condition_objects(call, expected):
    result = call()
    assert type(result) is m.Condition
    assert condition_tree(result) == expected


def test_the_same_expression_may_be_an_operand_of_itself():
    x = e()
    assert tree(x.zfill(x)) == string_fn("Zfill", {"input": X, "len": X})
    assert tree(x.coalesce([x, x])) == {"Coalesce": [X, X, X]}


def test_methods_leave_receiver_and_arguments_unchanged():
    x, q = e(), col("q")
    first, second = x.sum(), x.sum()
    assert first is not second and first is not x
    assert tree(first) == tree(second) == agg("Sum", X)
    x.coalesce([q]).over([q], [q]).replace(q, q, False)
    assert tree(x) == X and tree(q) == ref("q")


OVERFLOW_NEGATIVE = "can't convert negative int to unsigned"
MAPPING = "Invalid window mapping '{}'. Use: groups_to_rows or explode"
METHOD = "Invalid rank method '{}'. Use: average, min, max, dense, ordinal, or random"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: e().round(-1), OverflowError, OVERFLOW_NEGATIVE),
        (lambda: e().round(2**32), OverflowError, "out of range integral type conversion attempted"),
        (lambda: e().round(2.5), TypeError, "argument 'decimals': 'float' object cannot be interpreted as an integer"),
        (lambda: e().round(), TypeError, "Expression.round() missing 1 required positional argument: 'decimals'"),
        (lambda: e().coalesce([p, 1]), TypeError, "argument 'others': 'list' object cannot be converted to 'Expression'"),
        (lambda: e().coalesce(1), TypeError, "argument 'others': 'int' object cannot be converted to 'Expression'"),
        (lambda: e().coalesce("p"), TypeError, "argument 'others': 'str' object cannot be converted to 'Expression'"),
        (lambda: e().coalesce({"a": p}), TypeError, "argument 'others': 'dict' object cannot be converted to 'Expression'"),
        (lambda: e().contains(1), TypeError, "argument 'other': 'int' object cannot be converted to 'PyString'"),
        (lambda: e().starts_with(None), TypeError, "argument 'other': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: e().zfill(5), TypeError, "argument 'len': 'int' object cannot be converted to 'Expression'"),
        (lambda: e().replace(p, "v", True), TypeError, "argument 'value': 'str' object cannot be converted to 'Expression'"),
        (lambda: e().replace(p, v, 1), TypeError, "argument 'literal': 'int' object cannot be converted to 'PyBool'"),
        (lambda: e().replace_all("p", 1, 1), TypeError, "argument 'pattern': 'str' object cannot be converted to 'Expression'"),
        (lambda: e().replace_n(p, v, False), TypeError, "Expression.replace_n() missing 1 required positional argument: 'n'"),
        (lambda: e().replace_n(p, v, False, 2**63), OverflowError, "int too big to convert"),
        (lambda: e().replace_n(p, v, False, "1"), TypeError, "argument 'n': 'str' object cannot be interpreted as an integer"),
        (lambda: e().strip_prefix("a"), TypeError, "argument 'prefix': 'str' object cannot be converted to 'Expression'"),
        (lambda: e().eq_condition(1), TypeError, "argument 'other': 'int' object cannot be converted to 'Expression'"),
        (lambda: e().ge_condition(p.eq_condition(p)), TypeError, "argument 'other': 'Condition' object cannot be converted to 'Expression'"),
        (lambda: e().rank("first"), ValueError, METHOD.format("first")),
        (lambda: e().rank("First", seed=-1), OverflowError, OVERFLOW_NEGATIVE),
        (lambda: e().rank(seed=2**64), OverflowError, "int too big to convert"),
        (lambda: e().rank(1), TypeError, "argument 'method': 'int' object cannot be converted to 'PyString'"),
        (lambda: e().rank(descending=None), TypeError, "argument 'descending': 'NoneType' object cannot be converted to 'PyBool'"),
        (lambda: e().sort(1), TypeError, "argument 'descending': 'int' object cannot be converted to 'PyBool'"),
        (lambda: e().sort(maintain_order=0), TypeError, "argument 'maintain_order': 'int' object cannot be converted to 'PyBool'"),
        (lambda: e().over(p), TypeError, "argument 'partition_by': 'Expression' object cannot be converted to 'Sequence'"),
        (lambda: e().over("p", mapping="rows"), TypeError, "argument 'partition_by': Can't extract `str` to `Vec`"),
        (lambda: e().over([p, "v"]), TypeError, "argument 'partition_by': 'str' object cannot be converted to 'Expression'"),
        (lambda: e().over(order_by=(q for q in [p])), TypeError, "argument 'order_by': 'generator' object cannot be converted to 'Sequence'"),
        (lambda: e().over(order_descending=1), TypeError, "argument 'order_descending': 'int' object cannot be converted to 'PyBool'"),
        (lambda: e().over(mapping="rows"), ValueError, MAPPING.format("rows")),
        (lambda: e().over(mapping="Groups-To-Rows"), ValueError, MAPPING.format("Groups-To-Rows")),
        (lambda: e().over(mapping=None), TypeError, "argument 'mapping': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: e().sum(1), TypeError, "Expression.sum() takes no arguments (1 given)"),
        (lambda: e().over(partitions=[]), TypeError, "Expression.over() got an unexpected keyword argument 'partitions'"),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "call, cause",
    [
        (lambda: e().zfill(5), "'int' object cannot be converted to 'Expression'"),
        (lambda: e().coalesce([p, 1]), "'list' object cannot be converted to 'Expression'"),
        (lambda: e().round(2.5), "'float' object cannot be interpreted as an integer"),
    ],
)
def test_argument_errors_keep_the_conversion_error_as_cause(call, cause):
    with pytest.raises(TypeError) as raised:
        call()
    assert type(raised.value.__cause__) is TypeError
    assert str(raised.value.__cause__) == cause


def test_sequence_items_raising_pass_their_error_unchanged():
    class Failing:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        e().over(Failing())
    # coalesce discards the failure of its list attempt and reports the single one
    with pytest.raises(TypeError, match="^argument 'others': 'Failing' object cannot be converted"):
        e().coalesce(Failing())


def test_the_class_has_exactly_its_methods():
    public = {name for name in vars(m.Expression) if not name.startswith("_")}
    assert public == set(METHODS)
    assert len(METHODS) == 40


def test_the_class_cannot_be_made_subclassed_or_hashed():
    with pytest.raises(TypeError):
        m.Expression()
    with pytest.raises(TypeError):
        type("Sub", (m.Expression,), {})
    with pytest.raises(TypeError, match="unhashable"):
        hash(e())
    assert m.Expression.__hash__ is None


def test_length_and_text_are_pythons_defaults():
    # Its truth value is refused (test_conditions.py).
    x = e()
    assert repr(x).startswith("<_orvik_ext.Expression object at ")
    for attribute in ("__len__", "__iter__", "__getitem__"):
        assert not hasattr(x, attribute)


def test_docstrings():
    assert m.Expression.__doc__ == "Python wrapper for expressions with full operation support"
    assert m.Expression.round.__text_signature__ == "($self, decimals)"
    assert m.Expression.round.__doc__ == "Round to the specified number of decimal places"
    assert m.Expression.replace_n.__text_signature__ == "($self, pattern, value, literal, n)"
    assert m.Expression.rank.__text_signature__ == '($self, method="average", descending=False, seed=None)'
    assert m.Expression.over.__text_signature__ == (
        '($self, partition_by=None, order_by=None, order_descending=False, order_nulls_last=False, '
        'mapping="groups_to_rows")'
    )
    assert m.Expression.sum.__text_signature__ == "($self)"
    assert m.Expression.eq_condition.__doc__ == "Creates an equality condition (for use with when())"
    assert m.Expression.coalesce.__doc__.startswith(
        "Returns the first non-null value from the given expressions.\n\nArgs:\n"
    )
    for name in ("rank", "sort", "over", "coalesce"):
        doc = getattr(m.Expression, name).__doc__
        assert "Args:" in doc and "Examples:" in doc
