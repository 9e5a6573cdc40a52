"""TableBuilder.join and TableBuilder.with_columns_from."""

import json
import re

import pytest

import _orvik_ext as m
from _orvik_ext import JoinMode, col, left_col, lit_int, right_col
from document_walker import readings, sql
from expression_trees import ref
from table_helpers import Key, exactly, lies_in, nodes
from table_helpers import int_table as builder


def by_type(graph, kind):
    return [node for node in graph if node["spec"]["type"] == kind]


# ---- join ---------------------------------------------------------------------

@pytest.mark.parametrize("suffix, clashing", [(None, "k_right"), ("_r", "k_r")])
def test_join_builds_both_sides_and_reads_the_join(suffix, clashing):
    left, right = builder("a", "k"), builder("k", "x")
    left_name, right_name = left.current_table_name(), right.current_table_name()
    assert left.join(right, JoinMode.Inner, [(col("k"), col("x"))], suffix) is left

    graph = nodes(left)
    # Left side built, then the right side (its source "k" merged into the
    # left one), then the join and the table reading it.
    assert [n["name"] for n in graph[:-2]] == ["a", "k", left_name, "x", right_name]
    join, table = graph[-2], graph[-1]
    assert join["name"].startswith(f"join_{left_name}_{right_name}@")
    assert join["spec"] == {
        "type": "Join",
        "left": left_name,
        "right": right_name,
        "join_mode": "Inner",
        "join_on": [[ref("k"), ref("x")]],
        "suffix": "_right" if suffix is None else suffix,
        "left_branch_name": None,
        "right_branch_name": None,
    }
    assert table["name"].startswith(join["name"] + "_table@")
    assert table["spec"] == {
        "type": "Table",
        "value_nodes": [[join["name"], c] for c in ("a", "k", clashing, "x")],
        "table_operations": [],
    }
    assert left.current_table_name() == table["name"]
    assert left.list_current_columns() == ["a", "k", clashing, "x"]


@pytest.mark.parametrize("mode", ["Semi", "Anti"])
def test_semi_and_anti_joins_keep_the_left_columns(mode):
    left = builder("a", "k").join(builder("k", "x"), mode, [], None)
    join = by_type(nodes(left), "Join")[0]
    assert join["spec"]["join_mode"] == mode
    assert join["spec"]["join_on"] == []
    assert left.list_current_columns() == ["a", "k"]


@pytest.mark.parametrize(
    "mode, written",
    [(JoinMode.Left, "Left"), ("Right", "Right"), ("Cross", "Cross"), (JoinMode.Full, "Full")],
)
def test_join_modes_by_member_or_name(mode, written):
    left = builder("a").join(builder("b"), mode, [], None)
    assert by_type(nodes(left), "Join")[0]["spec"]["join_mode"] == written


def test_the_right_builder_is_copied_and_stays_usable():
    left, right = builder("a", "k"), builder("k", "x").filter(col("x") > m.lit_int(1))
    before = right.build_json()
    left.join(right, "Left", [(col("k"), col("k"))], None)
    assert right.build_json() == before
    # Changing the right side afterwards does not reach the joined graph.
    right.limit(3)
    assert "Limit" not in left.build_json()
    # ... and it can be joined again, by another builder and by the same
    # one: the changed table meets the first one's name in the graph and
    # takes a new name there, so each join reads the table it was given.
    builder("k").join(right, "Inner", [], None)
    left.join(right, "Left", [(col("k"), col("k"))], "_again")
    joins = by_type(nodes(left), "Join")
    assert len(joins) == 2
    first, second = (join["spec"]["right"] for join in joins)
    assert first == right.current_table_name()
    assert second.startswith(right.current_table_name() + "@")
    limited = {node["name"]: node for node in nodes(left)}[second]
    assert "Limit" in json.dumps(limited) and "Limit" not in json.dumps(
        {node["name"]: node for node in nodes(left)}[first])


def test_join_arguments_by_keyword():
    left, right = builder("a"), builder("b")
    left.join(suffix=None, join_on=[], join_mode="Inner", right_table=right)
    assert left.list_current_columns() == ["a", "b"]


JOIN_ERRORS = [
    # (arguments after self, exception, message)
    ((5, "Inner", [], None), TypeError, "argument 'right_table': 'int' object cannot be converted to 'TableBuilder'"),
    # The other side is taken first: its error wins over a later one.
    ((5, "bogus", [], None), TypeError, "argument 'right_table': 'int' object cannot be converted to 'TableBuilder'"),
    (("B", "bogus", [], None), ValueError, "Unknown join mode"),
    (("B", "left", [], None), ValueError, "Unknown join mode"),
    (("B", [], [], None), ValueError, "Invalid join mode"),
    (("B", "Inner", "kk", None), TypeError, "argument 'join_on': Can't extract `str` to `Vec`"),
    (("B", "Inner", None, None), TypeError, "argument 'join_on': 'NoneType' object cannot be converted to 'Sequence'"),
    (("B", "Inner", [[col("k"), col("k")]], None), TypeError, "argument 'join_on': 'list' object cannot be converted to 'PyTuple'"),
    (("B", "Inner", [(col("k"),)], None), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    (("B", "Inner", [(col("k"), "k")], None), TypeError, "argument 'join_on': 'str' object cannot be converted to 'Expression'"),
    (("B", "Inner", [], 5), TypeError, "argument 'suffix': 'int' object cannot be converted to 'PyString'"),
]


@pytest.mark.parametrize("arguments, error, message", JOIN_ERRORS)
def test_join_errors_leave_both_builders_unchanged(arguments, error, message):
    left, right = builder("a", "k"), builder("k", "x")
    arguments = tuple(right if a == "B" else a for a in arguments)
    left_before, right_before = left.build_json(), right.build_json()
    with pytest.raises(error) as raised:
        left.join(*arguments)
    assert str(raised.value) == message
    assert left.build_json() == left_before
    assert right.build_json() == right_before


def test_suffix_is_required_even_though_it_may_be_none():
    left = builder("a")
    with pytest.raises(TypeError, match="suffix"):
        left.join(builder("b"), "Inner", [])
    assert left.list_current_columns() == ["a"]


@pytest.mark.parametrize(
    "method, call",
    [
        ("join", lambda t, other: t.join(other, "Inner", [(col("a"), col("a"))], None)),
        ("with_columns_from",
         lambda t, other: t.with_columns_from(other, [("c", right_col("a"))], "Inner",
                                              [(col("a"), col("a"))])),
    ],
)
def test_a_builder_joined_with_itself_is_refused_with_the_way_to_join_a_copy(method, call):
    table = builder("a")
    before = table.build_json()
    with pytest.raises(RuntimeError) as raised:
        call(table, table)
    assert str(raised.value) == (
        "Already mutably borrowed: a TableBuilder cannot join itself; join a copy instead: "
        f"t.{method}(TableBuilder.union([t]), ...)")
    assert table.build_json() == before
    # The refusal released every borrow, and the way it names works.
    call(table, m.TableBuilder.union([table]))
    assert table.list_current_columns()[:2] == ["a", "a_right" if method == "join" else "c"]


def test_an_exclusively_borrowed_right_side_is_refused():
    left, right = builder("a"), builder("b")
    seen = []

    def join_while_sorting():
        # Runs while `right.sort` holds `right` exclusively.
        try:
            left.join(right, "Inner", [], None)
        except RuntimeError as error:
            seen.append(str(error))
        return "b"

    right.sort(Key(join_while_sorting))
    # The key's attribute is read more than once; each join was refused.
    assert seen and set(seen) == {"Already mutably borrowed"}
    assert left.list_current_columns() == ["a"]


def test_the_right_side_is_held_while_the_other_arguments_convert():
    left, right = builder("a", "k"), builder("k")
    seen = []

    class JoinOn(list):
        def __getitem__(self, index):
            # A shared borrow of the right side is held: changing it is
            # refused, reading it is not.
            try:
                right.limit(1)
            except RuntimeError as error:
                seen.append(str(error))
            seen.append(right.list_current_columns())
            return super().__getitem__(index)

    left.join(right, "Inner", JoinOn([(col("k"), col("k"))]), None)
    assert seen == ["Already borrowed", ["k"]]
    right.limit(1)


def join_chain(joins):
    """`joins` joins, each the last join's table on the left."""
    table = builder("k", "a")
    for i in range(joins):
        table.join(builder("k", f"x{i}"), "Semi", [(col("k"), col("k"))], None)
    return table


def join_branches_chain(joins):
    """`joins` calls of join_branches(0, 1, ...) over a fork of joins + 1
    branches: each joins the last join's table with the next branch."""
    table = builder("k", "a")
    context = table.fork()
    for i in range(joins + 1):
        context.add_branch().filter(col("k") > m.lit_int(i)).finish_branch()
    for _ in range(joins):
        context.join_branches(0, 1, "Semi", [(col("k"), col("k"))], None)
    return context.union()


@pytest.mark.parametrize("chain", [join_chain, join_branches_chain])
def test_join_names_stay_bounded_along_a_chain(chain):
    # A join's name is made of its sides' names up to 255 bytes, then of
    # "join_" and a hash of them: each join adds what the one before added.
    sizes = {}
    for joins in (40, 160):
        graph = nodes(chain(joins))
        names = [node["name"] for node in graph]
        assert len(set(names)) == len(names)
        join_names = [node["name"] for node in by_type(graph, "Join")]
        assert len(join_names) == joins
        assert max(len(name.encode()) for name in join_names) <= 255
        assert max(len(name.encode()) for name in names) <= 255 + len("_table@XXXXXXX")
        assert any(re.fullmatch(r"join_[0-9a-f]{16}@\w{7}", name) for name in join_names)
        assert join_names[0].startswith("join_")
        sizes[joins] = len(json.dumps(graph))
    assert sizes[160] / sizes[40] < 4 * 1.05


# ---- with_columns_from --------------------------------------------------------

def test_with_columns_from_resolves_the_left_and_right_references():
    left, right = builder("a", "k"), builder("k", "x")
    left_name, right_name = left.current_table_name(), right.current_table_name()
    assert (
        left.with_columns_from(
            right,
            [("total", left_col("a") + right_col("x")), ("a", right_col("k"))],
            "Left",
            [(col("k"), col("k"))],
        )
        is left
    )
    graph = nodes(left)
    join, table = graph[-2], graph[-1]
    assert join["spec"]["type"] == "Join"
    assert (join["spec"]["left"], join["spec"]["right"]) == (left_name, right_name)
    assert join["spec"]["join_mode"] == "Left"
    assert join["spec"]["suffix"] == "_right"
    joined = table["name"]
    assert joined.startswith(join["name"] + "_table@")
    assert table["spec"]["value_nodes"] == [[join["name"], c] for c in ("a", "k", "k_right", "x")]
    with_columns, select = table["spec"]["table_operations"]
    # "__LEFT__" and "__RIGHT__" are gone: each reference reads the joined
    # table, the right "k" under its suffixed name.
    assert with_columns == {
        "WithColumns": [
            [
                "total",
                {
                    "BinaryExpression": {
                        "operator": "Add",
                        "left": ref("a", joined),
                        "right": ref("x", joined),
                    }
                },
            ],
            ["a", ref("k_right", joined)],
        ]
    }
    # The left columns not redefined, then the new ones.
    assert select == {"Select": [["k", ref("k")], ["total", ref("total")], ["a", ref("a")]]}
    assert "__LEFT__" not in left.build_json() and "__RIGHT__" not in left.build_json()
    assert left.list_current_columns() == ["k", "total", "a"]


def test_with_columns_from_copies_the_other_side():
    left, right = builder("a", "k"), builder("k", "x")
    before = right.build_json()
    left.with_columns_from(right, [("x2", right_col("x"))], JoinMode.Inner, [])
    assert right.build_json() == before
    left.with_columns_from(right, [("x3", right_col("x"))], JoinMode.Inner, [])
    assert left.list_current_columns()[-1] == "x3"


WITH_COLUMNS_FROM_ERRORS = [
    (("x", [("c", col("a"))], "Inner", []), TypeError, "argument 'other': 'str' object cannot be converted to 'TableBuilder'"),
    # `columns` is converted before `join_mode`.
    (("B", "c", "bogus", []), TypeError, "argument 'columns': Can't extract `str` to `Vec`"),
    (("B", [(1, col("a"))], "Inner", []), TypeError, "argument 'columns': 'int' object cannot be converted to 'PyString'"),
    (("B", [("c", "a")], "Inner", []), TypeError, "argument 'columns': 'str' object cannot be converted to 'Expression'"),
    (("B", [("c", col("a"), 1)], "Inner", []), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (("B", [("c", col("a"))], "Outer", []), ValueError, "Unknown join mode"),
    (("B", [("c", col("a"))], "Inner", [col("a")]), TypeError, "argument 'join_on': 'Expression' object cannot be converted to 'PyTuple'"),
    # A pair reading an earlier pair's column that neither table has, by
    # either side's reference or by col(): every pair reads the joined table.
    *((("B", [("n", right_col("x")), ("y", read("n") + lit_int(1))], "Inner", []), ValueError,
       'with_columns_from: the pair "y" reads the column "n", which an earlier pair of the call '
       "writes and the joined table lacks: every pair reads the joined table, not what the pairs "
       'before it write, so it would read nothing. To read the pairs in order, compute "y" in a '
       'second call after this one (with_column reading col("n")), or write the earlier pair\'s '
       "expression in its place")
      for read in (left_col, right_col, col)),
]


@pytest.mark.parametrize("arguments, error, message", WITH_COLUMNS_FROM_ERRORS)
def test_with_columns_from_errors_leave_the_builder_unchanged(arguments, error, message):
    left, right = builder("a", "k"), builder("k", "x")
    arguments = tuple(right if a == "B" else a for a in arguments)
    before = left.build_json()
    with pytest.raises(error) as raised:
        left.with_columns_from(*arguments)
    assert str(raised.value) == message
    assert left.build_json() == before


# ---- a table in an open fork or partition ---------------------------------------
# `fork()` and `partition()` leave a placeholder in the builder until the
# context's `union()`: another builder reading it meanwhile is refused where
# it reads, and reads the table once the union has written it back.

CONTEXT_CLASS = {"fork": "ForkContext", "partition": "PartitionContext"}
OPEN_BRANCH = {"fork": m.ForkContext.add_branch, "partition": m.PartitionContext.branch_remaining}
OPEN_BRANCH_CALL = {"fork": "fork().add_branch()", "partition": "partition().branch_remaining()"}
BRANCH_CLASS = {"fork": "ForkBranchBuilder", "partition": "PartitionBranchBuilder"}


def in_open_context(operation, subject, kind, rest):
    return (f"{operation}: {subject} has its table in an open {kind} until that {CONTEXT_CLASS[kind]}'s "
            f"union() writes it back, and holds an empty placeholder table meanwhile. {rest}")


def open_context(table, kind):
    """A `kind` of `table` with one finished branch that keeps the table."""
    context = getattr(table, kind)()
    OPEN_BRANCH[kind](context).finish_branch()
    return context


def branch_of(kind, table):
    """(context, branch): a context of `table` and its open branch."""
    context = getattr(table, kind)()
    return context, OPEN_BRANCH[kind](context)


READINGS = {
    "join": lambda reader, other: reader.join(other, "Left", [(col("id"), col("id"))], "_o"),
    "with_columns_from": lambda reader, other: reader.with_columns_from(
        other, [("v2", right_col("v"))], "Left", [(col("id"), col("id"))]),
    "union": lambda reader, other: m.TableBuilder.union([reader, other]),
}
SUBJECT = {"join": "right_table", "with_columns_from": "other", "union": "table_builders[1]"}


def read_by_view(view, *names):
    return {name: {sql(view, f"SUM({name})", "Int")} for name in names}


def read_after(reading):
    """What the reading's result reads: R's columns and T's."""
    r, t = read_by_view("R", "id", "v"), read_by_view("T", "id", "v")
    return {
        "join": r | {f"{name}_o": read for name, read in t.items()},
        "with_columns_from": r | {"v2": t["v"]},
        "union": {name: r[name] | t[name] for name in r},
    }[reading]


def state(builder):
    return builder.current_table_name(), builder.list_current_columns()


@pytest.mark.parametrize("reading", READINGS)
@pytest.mark.parametrize("kind", ["fork", "partition"])
def test_a_table_builder_in_an_open_context_is_not_read(kind, reading):
    reader, table = builder("id", "v", view="R"), builder("id", "v", view="T")
    context = open_context(table, kind)
    before = reader.build_json(), table.build_json()
    with pytest.raises(RuntimeError, match=exactly(in_open_context(
            reading, SUBJECT[reading], kind, f"Finish the {kind}'s branches and call its union() first"))):
        READINGS[reading](reader, table)
    assert (reader.build_json(), table.build_json()) == before
    # The program in order: the union writes the table back, then it is read.
    assert context.union() is table
    assert readings(nodes(READINGS[reading](reader, table))) == read_after(reading)


@pytest.mark.parametrize("reading", ["join", "with_columns_from"])
@pytest.mark.parametrize("kind", ["fork", "partition"])
@pytest.mark.parametrize("branches", ["fork", "partition"])
def test_a_branch_in_an_open_context_is_not_read(branches, kind, reading):
    reader_context, reader = branch_of(branches, builder("id", "v", view="R"))
    _, other = branch_of(branches, builder("id", "v", view="T"))
    context = open_context(other, kind)
    before = state(reader), state(other)
    with pytest.raises(RuntimeError, match=exactly(in_open_context(
            reading, SUBJECT[reading], kind, f"Finish the {kind}'s branches and call its union() first"))):
        READINGS[reading](reader, other)
    assert (state(reader), state(other)) == before
    assert context.union() is other
    READINGS[reading](reader, other)
    reader.finish_branch()
    assert readings(nodes(reader_context.union())) == read_after(reading)


@pytest.mark.parametrize("depth", [1, 2], ids=["its own context", "one around it"])
@pytest.mark.parametrize("kind", ["fork", "partition"])
def test_a_branch_does_not_read_the_branch_its_context_was_opened_from(kind, depth):
    table = builder("id", "v", view="T")
    outer, opener = branch_of(kind, table)
    inner, branch = branch_of(kind, opener)
    if depth == 2:
        _, branch = branch_of(kind, branch)
    before = state(branch), state(opener)
    # A partition's branch here is a remaining one: its rows are said.
    with pytest.raises(RuntimeError, match=exactly(
            in_open_context("join", "right_table", kind, lies_in(kind, depth, kind == "partition")))):
        READINGS["join"](branch, opener)
    assert (state(branch), state(opener)) == before
    if kind == "fork" and depth == 1:
        # The way the refusal names.
        branch.with_column("w", col("v") + m.lit_int(1)).finish_branch()
        inner.add_branch().finish_branch()
        inner.join_branches(0, 1, "Left", [(col("id"), col("id"))], "_o").union()
        opener.finish_branch()
        t = read_by_view("T", "id", "v")
        assert readings(nodes(outer.union())) == t | {"w": t["v"]} | {
            f"{name}_o": read for name, read in t.items()}


@pytest.mark.parametrize("reading", READINGS)
@pytest.mark.parametrize("kind", ["fork", "partition"])
def test_a_branch_given_to_a_table_builder_says_how_its_table_comes_back(kind, reading):
    reader = builder("id", "v", view="R")
    _, branch = branch_of(kind, builder("id", "v", view="T"))
    before = reader.build_json(), state(branch)
    branch_class = BRANCH_CLASS[kind]
    with pytest.raises(TypeError, match=exactly(
            f"argument '{SUBJECT[reading].split('[')[0]}': '{branch_class}' object cannot be converted to "
            "'TableBuilder': a branch's table comes back to a TableBuilder through its context. Finish "
            f"the branch (finish_branch()) and call union() on its {CONTEXT_CLASS[kind]}, then use what "
            "union() returns: the builder the context was opened from, holding the union of the "
            "finished branches")):
        READINGS[reading](reader, branch)
    assert (reader.build_json(), state(branch)) == before
    # The way it names.
    result = branch.finish_branch().union()
    assert readings(nodes(READINGS[reading](reader, result))) == read_after(reading)


# ---- a finished branch as the other side ---------------------------------------

def finished_other(kind, method, argument, sibling):
    context_class, branch_class = CONTEXT_CLASS[kind], BRANCH_CLASS[kind]
    if not sibling:
        return (f"{method}: {argument} is a {branch_class} that has been finished: its table went back to its "
                f"{context_class}. Join a branch while it is open, before its finish_branch(); or, once that "
                "context is unioned, a branch over a copy of the result: "
                f"TableBuilder.union([result]).{OPEN_BRANCH_CALL[kind]}")
    way = ("Finish this branch too and join the two with that ForkContext's join_branches()" if kind == "fork"
           else "A partition has no join_branches(): to join two sets of rows of one table, fork it, filter "
                "each branch and join them with ForkContext.join_branches()")
    return (f"{method}: {argument} is a finished branch of this branch's own {kind}: its table went back to "
            f"the {context_class}, where one branch is open at a time. {way}")


@pytest.mark.parametrize("reading", ["join", "with_columns_from"])
@pytest.mark.parametrize("sibling", [False, True], ids=["of another context", "sibling"])
@pytest.mark.parametrize("kind", ["fork", "partition"])
def test_a_finished_branch_as_the_other_side_is_named_with_the_way_to_join(kind, sibling, reading):
    table = builder("id", "v", view="R")
    if sibling:
        context, other = branch_of(kind, table)
        other.finish_branch()
        branch = OPEN_BRANCH[kind](context)
    else:
        _, other = branch_of(kind, builder("id", "v", view="T"))
        other.finish_branch()
        context, branch = branch_of(kind, table)
    before = state(branch)
    with pytest.raises(RuntimeError, match=exactly(finished_other(kind, reading, SUBJECT[reading], sibling))):
        READINGS[reading](branch, other)
    assert state(branch) == before
    # The receiver's own finished state keeps its text.
    with pytest.raises(RuntimeError, match=exactly(
            f"{BRANCH_CLASS[kind].replace('BranchBuilder', '')} branch builder in an invalid state, "
            "have you already called finish_branch?")):
        READINGS[reading](other, branch)
    if sibling and kind == "fork":
        branch.finish_branch()
        context.join_branches(1, 0, "Left", [(col("id"), col("id"))], "_o").union()
        assert readings(nodes(table)) == read_by_view("R", "id", "v") | {
            f"{name}_o": read for name, read in read_by_view("R", "id", "v").items()}
