"""Source columns: sql_column, http_column and the SourceNode classes."""

import pytest

import _orvik_ext as m
from _orvik_ext import SourceNode


def sql(name="a", data_type="Float", data_view="dv", projection="SUM(x)"):
    return m.sql_column(name, data_type, data_view, projection)


def http(params=None, name="h", data_type="Int", data_view="dv"):
    return m.http_column(name, data_type, data_view, {} if params is None else params)


def test_sql_column_as_dict_and_repr():
    node = sql()
    assert list(node.to_dict().items()) == [
        ("type", "sql"),
        ("name", "a"),
        ("data_type", "Float"),
        ("data_view", "dv"),
        ("sql_projection", "SUM(x)"),
    ]
    assert repr(node) == "SqlColumn(name='a', data_type=Float, data_view='dv', sql_projection='SUM(x)')"
    assert node.name() == "a"


def test_http_column_as_dict_and_repr():
    node = http({"b": 1, "a": "x"}, data_type=m.DataType.Date)
    assert list(node.to_dict().items()) == [
        ("type", "http"),
        ("name", "h"),
        ("data_type", "Date"),
        ("data_view", "dv"),
        ("params", {"a": "x", "b": 1}),
    ]
    assert type(node.to_dict()["data_type"]) is str
    assert repr(node) == (
        "HttpColumn(name='h', data_type=Date, data_view='dv', "
        'params={"a": String("x"), "b": Number(1)})'
    )


def test_http_params_sort_by_key_bytes_at_the_top_level_only():
    node = http({"b": 0, "é": 0, "B": 0, "a": {"y": 1, "x": 2}, "": 0})
    params = node.to_dict()["params"]
    assert list(params) == ["", "B", "a", "b", "é"]
    assert list(params["a"]) == ["y", "x"]
    spec = m.TableBuilder([node]).build_json()
    assert spec.index('"B"') < spec.index('"a"') < spec.index('"y"') < spec.index('"x"')


def test_http_column_without_params():
    node = http({})
    assert node.to_dict()["params"] == {}
    assert repr(node).endswith("params={})")


def test_texts_are_inserted_into_the_repr_unescaped():
    assert repr(sql(name="o'k", data_view='d"v', projection="a\nb")) == (
        "SqlColumn(name='o'k', data_type=Float, data_view='d\"v', sql_projection='a\nb')"
    )


@pytest.mark.parametrize(
    "value, debug",
    [
        (None, "Null"),
        (True, "Bool(true)"),
        (False, "Bool(false)"),
        (1, "Number(1)"),
        (-3, "Number(-3)"),
        (1.5, "Number(1.5)"),
        (2.0, "Number(2.0)"),
        (1e20, "Number(1e20)"),
        ("x", 'String("x")'),
        ("it's", "String(\"it's\")"),
        ('q"b\\t\tr\rn\nz\0c\x01', 'String("q\\"b\\\\t\\tr\\rn\\nz\\0c\\u{1}")'),
        ("é\u2028", 'String("é\\u{2028}")'),
        ([], "Array []"),
        ([1, "a", None], 'Array [Number(1), String("a"), Null]'),
        ({}, "Object {}"),
        ({"y": 1, "x": [True]}, 'Object {"y": Number(1), "x": Array [Bool(true)]}'),
    ],
    ids=repr,
)
def test_param_values_in_their_debug_form(value, debug):
    assert repr(http({"k": value})).endswith('params={"k": ' + debug + "})")


def test_param_keys_are_quoted_and_escaped_like_texts():
    assert repr(http({'a"\n\'': 1, "b": 2})).endswith('params={"a\\"\\n\'": Number(1), "b": Number(2)})')


@pytest.mark.parametrize("data_type", ["Int", m.DataType.Int])
def test_data_type_by_name_or_enum_member(data_type):
    assert sql(data_type=data_type).to_dict()["data_type"] == "Int"
    assert http(data_type=data_type).to_dict()["data_type"] == "Int"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: sql(data_type="int"), ValueError, "Unknown datatype"),
        (lambda: sql(data_type=5), ValueError, "Invalid datatype"),
        (lambda: http(data_type=None), ValueError, "Invalid datatype"),
        (lambda: sql(name=1), TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'"),
        (lambda: sql(data_view=None), TypeError, "argument 'data_view': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: sql(projection=b"x"), TypeError, "argument 'sql_projection': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: http(name=2), TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'"),
        (lambda: m.http_column("h", "Int", "dv", None), TypeError, "Expected a dict/object, got a different JSON type"),
        (lambda: m.http_column("h", "Int", "dv", [1]), TypeError, "Expected a dict/object, got a different JSON type"),
        (lambda: m.http_column("h", "Int", "dv", "x"), TypeError, "Expected a dict/object, got a different JSON type"),
        (lambda: m.http_column("h", "Int", "dv", (1,)), TypeError, "Cannot convert Python type 'tuple' to JSON"),
        (lambda: m.sql_column("a", "Int", "dv"), TypeError, "sql_column() missing 1 required positional argument: 'sql_projection'"),
        (lambda: m.http_column("h", "Int", "dv", {}, name="x"), TypeError, "http_column() got multiple values for argument 'name'"),
    ],
)
def test_source_column_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


def test_text_errors_keep_the_conversion_error_as_cause():
    with pytest.raises(TypeError) as raised:
        sql(name=1)
    assert isinstance(raised.value.__cause__, TypeError)
    assert str(raised.value.__cause__) == "'int' object cannot be converted to 'PyString'"


def test_functions_take_keywords():
    node = m.sql_column(sql_projection="p", data_view="v", data_type="Bool", name="n")
    assert node.to_dict()["sql_projection"] == "p"


# ---- the variant classes ----------------------------------------------------

@pytest.mark.parametrize(
    "make, variant, other, payload",
    [
        (sql, SourceNode.SqlNode, SourceNode.HttpNode, "SqlValueNode"),
        (http, SourceNode.HttpNode, SourceNode.SqlNode, "HttpValueNode"),
    ],
)
def test_each_column_is_an_instance_of_exactly_one_variant(make, variant, other, payload):
    node = make()
    assert type(node) is variant
    assert isinstance(node, SourceNode) and not isinstance(node, other)
    assert variant.__name__ == "SourceNode_" + ("SqlNode" if variant is SourceNode.SqlNode else "HttpNode")
    assert variant.__match_args__ == ("_0",)
    # Python reads the text signature out of the docstring.
    assert variant.__text_signature__ == "(_0)" and variant.__doc__.startswith(
        "An SQL source column" if variant is SourceNode.SqlNode else "An HTTP source column")
    assert len(node) == 1
    assert type(node[0]).__name__ == payload
    first, second = node._0, node[0]
    assert first is not second and type(first) is type(second)
    assert variant(first).to_dict() == node.to_dict()
    assert variant(_0=second).to_dict() == node.to_dict()


@pytest.mark.parametrize("make", [sql, http])
@pytest.mark.parametrize(
    "index, error, message",
    [
        (1, IndexError, "tuple index out of range"),
        (2**64, OverflowError, None),
        (-1, OverflowError, None),
        ("0", TypeError, "argument 'idx': 'str' object cannot be interpreted as an integer"),
    ],
)
def test_index_errors(make, index, error, message):
    with pytest.raises(error) as raised:
        make()[index]
    if message is not None:
        assert str(raised.value) == message


def test_index_method_takes_a_keyword():
    assert type(sql().__getitem__(idx=0)).__name__ == "SqlValueNode"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: SourceNode.SqlNode(http()[0]), "argument '_0': 'HttpValueNode' object cannot be converted to 'SqlValueNode'"),
        (lambda: SourceNode.HttpNode(sql()[0]), "argument '_0': 'SqlValueNode' object cannot be converted to 'HttpValueNode'"),
        (lambda: SourceNode.SqlNode(sql()), "argument '_0': 'SourceNode_SqlNode' object cannot be converted to 'SqlValueNode'"),
        (lambda: SourceNode.SqlNode(), "SourceNode_SqlNode() missing 1 required positional argument: '_0'"),
        (lambda: SourceNode.HttpNode(1, 2), "SourceNode_HttpNode() takes 1 positional argument but 2 were given"),
    ],
)
def test_variant_constructor_errors(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize("cls", [SourceNode, m.SqlValueNode])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError):
        cls()


def test_copies_are_independent():
    node = http({"a": [1, {"b": 2}]})
    payload = node._0
    rebuilt = SourceNode.HttpNode(payload)
    del payload, node
    assert rebuilt.to_dict()["params"] == {"a": [1, {"b": 2}]}
    params = rebuilt.to_dict()["params"]
    params["a"].append(3)
    assert rebuilt.to_dict()["params"] == {"a": [1, {"b": 2}]}


def describe(node):
    match node:
        case SourceNode.SqlNode(payload):
            return "sql", type(payload).__name__
        case SourceNode.HttpNode(payload):
            return "http", type(payload).__name__
    return None


@pytest.mark.parametrize(
    "make, expected",
    [(sql, ("sql", "SqlValueNode")), (http, ("http", "HttpValueNode"))],
)
def test_pattern_matching_takes_the_variants_apart(make, expected):
    assert describe(make()) == expected


def test_only_source_node_can_be_subclassed():
    class Mine(SourceNode):
        pass

    assert issubclass(Mine, SourceNode)
    for cls in (SourceNode.SqlNode, SourceNode.HttpNode, m.SqlValueNode, m.TableBuilder):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_methods_and_their_docstrings():
    assert SourceNode.name.__text_signature__ == "($self)"
    assert SourceNode.to_dict.__text_signature__ == "($self)"
    assert SourceNode.to_dict.__doc__.startswith(
        "Returns a dictionary representation of the column for inspection and testing."
    )
    assert SourceNode.SqlNode is m.SourceNode.SqlNode
    assert not hasattr(m, "HttpValueNode")
    assert not hasattr(m, "SourceNode_SqlNode")
