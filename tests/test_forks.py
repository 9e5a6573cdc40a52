"""Forks: ForkContext, ForkBranchBuilder, the write-back of `union` and `fork` of every builder class."""

import sys

import pytest

from _orvik_ext import ForkBranchBuilder, ForkContext, PartitionContext, TableBuilder, col, lit_int
from document_walker import readings, sql
from table_helpers import (FINISHED, FORK_MISSING, INPUT, PARTITION_MISSING, SELF_COLUMNS_FROM, SELF_JOIN,
                           CallsBack, advised_call, exactly, int_table, nodes, orphaned)

PENDING = "Fork context is in an invalid state. It must only be used after finishing pending branches"
CANNOT_UNION = "Cannot union forks. Do you have pending branches?"
BRANCH_INVALID = "Fork branch builder in an invalid state, have you already called finish_branch?"
PLACEHOLDER = "default_uninit_table@XXXXXXX"


def builder(*names):
    return int_table(*(names or ("a", "b")))


def names(nodes):
    return [node["name"] for node in nodes]


def kinds(nodes):
    return [node["spec"]["type"] for node in nodes]


def finished_branches(context, count):
    """Adds `count` branches, branch i keeping the rows where a > i."""
    for i in range(count):
        context.add_branch().filter(col("a") > lit_int(i)).finish_branch()
    return context


def is_panic(error):
    return type(error).__name__ == "PanicException" and not isinstance(error, Exception)


# ---- opening a fork ------------------------------------------------------

def test_fork_leaves_a_placeholder_table_until_union_writes_back(graph):
    table = builder().filter(col("a") > lit_int(0))
    context = table.fork()
    assert type(context) is ForkContext
    assert table.current_table_name().startswith("default_uninit_table@")
    assert table.list_current_columns() == []
    # Operations on the placeholder are overwritten by the union.
    table.drop("x")
    branch = context.add_branch()
    assert type(branch) is ForkBranchBuilder
    assert branch.list_current_columns() == ["a", "b"]
    assert branch.finish_branch() is context
    assert context.union() is table
    assert table.list_current_columns() == ["a", "b"]
    assert "default_uninit_table" not in table.build_json()


def test_branch_tables_are_named_after_the_fork_and_their_number(graph):
    table = builder()
    context = table.fork()
    first = context.add_branch()
    assert first.current_table_name().startswith("fork_@")
    fork_name = first.current_table_name().split("table_branch_")[0]
    first.finish_branch()
    second = context.add_branch()
    assert second.current_table_name().startswith(fork_name + "table_branch_1_@")
    second.finish_branch()
    context.union()
    nodes = graph(table)
    assert names(nodes)[:2] == ["fork_@XXXXXXXtable_branch_0_@XXXXXXX", "fork_@XXXXXXXtable_branch_1_@XXXXXXX"]
    branch_spec = nodes[0]["spec"]
    assert branch_spec["value_nodes"] == [["fork_@XXXXXXX", "a"], ["fork_@XXXXXXX", "b"]]
    assert branch_spec["table_operations"][0] == {
        "Select": [["a", {"Value": {"Node": "a"}}], ["b", {"Value": {"Node": "b"}}]]
    }


# ---- union ---------------------------------------------------------------

def test_union_of_two_branches(graph):
    table = builder()
    context = finished_branches(table.fork(), 2)
    context.union()
    nodes = graph(table)
    assert names(nodes) == [
        "fork_@XXXXXXXtable_branch_0_@XXXXXXX",
        "fork_@XXXXXXXtable_branch_1_@XXXXXXX",
        "union_@XXXXXXX",
        "a",
        "b",
        INPUT,
        "fork_@XXXXXXX",
        "table_@XXXXXXX",
    ]
    assert nodes[2]["spec"]["inputs"] == names(nodes)[:2]
    assert nodes[6]["spec"] == {"type": "Fork", "value_nodes": [[INPUT, "a"], [INPUT, "b"]]}
    assert "metadata" not in nodes[6]
    assert {tuple(ref) for ref in nodes[7]["spec"]["value_nodes"]} == {("union_@XXXXXXX", "a"), ("union_@XXXXXXX", "b")}
    assert table.list_current_columns()[:2] == ["a", "b"]


def test_union_of_one_branch_is_that_branch(graph):
    table = builder()
    context = table.fork()
    context.add_branch().with_column("c", lit_int(1)).finish_branch()
    context.union()
    assert table.current_table_name().startswith("fork_@")
    assert table.list_current_columns() == ["a", "b", "c"]
    assert kinds(graph(table)) == ["SqlValueNode", "SqlValueNode", "Table", "Fork", "Table"]


def test_union_without_branches_is_an_empty_union(graph):
    table = builder()
    assert table.fork().union() is table
    assert table.list_current_columns() == []
    nodes = graph(table)
    assert names(nodes) == ["union_@XXXXXXX", "a", "b", INPUT, "fork_@XXXXXXX", "table_@XXXXXXX"]
    assert nodes[0]["spec"] == {"type": "Union", "inputs": [], "columns": None}
    assert nodes[-1]["spec"]["value_nodes"] == []


# ---- the state machine of a context ----------------------------------------

def call(context, method):
    if method == "join_branches":
        return context.join_branches(0, 1, "Inner", [], None)
    return getattr(context, method)()


def test_a_second_branch_waits_for_the_first():
    context = builder().fork()
    first = context.add_branch()
    with pytest.raises(RuntimeError, match=exactly(PENDING)):
        context.add_branch()
    first.drop("b")
    assert first.finish_branch() is context
    context.add_branch().finish_branch()


@pytest.mark.parametrize(
    "state", ["branch open", "orphaned", "used up"],
)
@pytest.mark.parametrize(
    "method, message", [("add_branch", PENDING), ("join_branches", PENDING), ("union", CANNOT_UNION)]
)
def test_context_states_refuse(state, method, message):
    table = builder()
    context = finished_branches(table.fork(), 2)
    if state == "branch open":
        branch = context.add_branch()
    elif state == "orphaned":
        context.add_branch()  # discarded at once, with the fork it carried
    else:
        context.union()
    # Orphaned, the state message goes on to say what became of the table.
    if state == "orphaned":
        message = orphaned("fork", message)
    with pytest.raises(RuntimeError, match=exactly(message)):
        call(context, method)
    if state == "branch open":
        branch.finish_branch()
        assert context.union() is table


def test_union_refused_while_a_branch_is_open_leaves_the_parent_waiting():
    table = builder()
    context = table.fork()
    branch = context.add_branch()
    with pytest.raises(RuntimeError, match=exactly(CANNOT_UNION)):
        context.union()
    assert table.current_table_name().startswith("default_uninit_table@")
    branch.finish_branch()
    context.union()
    assert table.list_current_columns() == ["a", "b"]


def test_classes_cannot_be_made_or_subclassed():
    for cls in (ForkContext, ForkBranchBuilder):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


# ---- join_branches ---------------------------------------------------------

def test_join_branches_joins_into_the_lower_place(graph):
    table = builder()
    context = finished_branches(table.fork(), 3)
    assert context.join_branches(2, 0, "Inner", [(col("a"), col("a"))], "_r") is context
    context.union()
    nodes = graph(table)
    union = next(node for node in nodes if node["spec"]["type"] == "Union")
    joined, second = union["spec"]["inputs"]
    assert joined.startswith("join_fork_@XXXXXXXtable_branch_2_@XXXXXXX_fork_@XXXXXXXtable_branch_0_@XXXXXXX")
    assert second == "fork_@XXXXXXXtable_branch_1_@XXXXXXX"
    join = next(node for node in nodes if node["spec"]["type"] == "Join")
    assert join["spec"]["join_mode"] == "Inner"
    assert join["spec"]["suffix"] == "_r"
    assert join["spec"]["join_on"] == [[{"Value": {"Node": "a"}}, {"Value": {"Node": "a"}}]]


@pytest.mark.parametrize(
    "left, right, error, message",
    [
        (0, 2, IndexError, "Branch index 2 is out of range: the fork has 2 finished branches"),
        (5, 0, IndexError, "Branch index 5 is out of range: the fork has 2 finished branches"),
        (1, 1, ValueError, "Cannot join branch 1 with itself"),
    ],
)
def test_join_branches_refusals_leave_the_fork_usable(graph, left, right, error, message):
    table = builder()
    context = finished_branches(table.fork(), 2)
    with pytest.raises(error, match=exactly(message)):
        context.join_branches(left, right, "Inner", [], None)
    context.add_branch().finish_branch()
    context.union()
    union = next(node for node in graph(table) if node["spec"]["type"] == "Union")
    assert len(union["spec"]["inputs"]) == 3


def test_join_branches_without_branches_is_out_of_range():
    context = builder().fork()
    with pytest.raises(IndexError, match="the fork has 0 finished branches"):
        context.join_branches(0, 1, "Inner", [], None)


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((-1, 0, "Inner", [], None), OverflowError, None),
        (("0", 0, "Inner", [], None), TypeError, "^argument 'left_branch_index': "),
        ((0, 2**64, "Inner", [], None), OverflowError, None),
        ((0, 1, "Sideways", [], None), ValueError, "^Unknown join mode$"),
        ((0, 1, "Inner", [(col("a"),)], None), ValueError, "^expected tuple of length 2, but got tuple of length 1$"),
        ((0, 1, "Inner", [[col("a"), col("a")]], None), TypeError, "^argument 'join_on': "),
        ((0, 1, "Inner", [], 3), TypeError, "^argument 'suffix': "),
    ],
)
def test_join_branches_converts_before_looking_at_the_state(args, error, message):
    context = builder().fork()
    context.add_branch()  # a branch is open: the state alone would refuse
    with pytest.raises(error, match=message):
        context.join_branches(*args)


def test_join_branches_arguments_by_keyword():
    context = finished_branches(builder().fork(), 2)
    assert context.join_branches(
        left_branch_index=0, right_branch_index=1, join_mode="Left", join_on=[], suffix=None
    ) is context
    with pytest.raises(TypeError):
        context.join_branches(0, 1, "Left", [])


# ---- the branch class ------------------------------------------------------

@pytest.fixture
def finished_branch():
    context = builder().fork()
    branch = context.add_branch()
    branch.finish_branch()
    return branch


@pytest.mark.parametrize(
    "method, args, message",
    [
        ("finish_branch", (), FINISHED),
        ("fork", (), FORK_MISSING),
        ("partition", (), PARTITION_MISSING),
        ("current_table_name", (), BRANCH_INVALID),
        ("list_current_columns", (), BRANCH_INVALID),
        ("drop", ("a",), BRANCH_INVALID),
        ("filter", (col("a"),), BRANCH_INVALID),
        ("limit", (3,), BRANCH_INVALID),
        ("with_row_number", ("n",), BRANCH_INVALID),
        ("select", ([("a", "b")],), BRANCH_INVALID),
    ],
)
def test_a_finished_branch_refuses(finished_branch, method, args, message):
    with pytest.raises(RuntimeError, match=exactly(message)):
        getattr(finished_branch, method)(*args)


@pytest.mark.parametrize(
    "method, args, error",
    [("drop", (3,), TypeError), ("limit", (-1,), OverflowError), ("filter", ("a",), TypeError)],
)
def test_a_finished_branch_converts_its_arguments_first(finished_branch, method, args, error):
    with pytest.raises(error):
        getattr(finished_branch, method)(*args)


TO_FORK_BRANCH = (
    "'{}' object cannot be converted to 'ForkBranchBuilder': a ForkBranchBuilder joins only "
    "another ForkBranchBuilder. To join a "
)
TABLE = "table, join a branch over a copy of it: TableBuilder.union([table]).fork().add_branch()"
PARTITION_BRANCH = (
    "partition branch, join a branch of a fork of it: partition_branch.fork().add_branch(); "
    "finish that branch and union its fork before finishing partition_branch: the union gives "
    "partition_branch its table back"
)
REST_OF_JOIN = {"join": ("Inner", [], None), "with_columns_from": ([], "Inner", [])}


@pytest.mark.parametrize(
    "method, other, error, message",
    [
        ("join", lambda branch: builder(), TypeError,
         "argument 'right_table': " + TO_FORK_BRANCH.format("TableBuilder") + TABLE),
        ("with_columns_from", lambda branch: builder(), TypeError,
         "argument 'other': " + TO_FORK_BRANCH.format("TableBuilder") + TABLE),
        ("join", lambda branch: builder().partition().branch_remaining(), TypeError,
         "argument 'right_table': " + TO_FORK_BRANCH.format("PartitionBranchBuilder") + PARTITION_BRANCH),
        ("with_columns_from", lambda branch: builder().partition().branch_remaining(), TypeError,
         "argument 'other': " + TO_FORK_BRANCH.format("PartitionBranchBuilder") + PARTITION_BRANCH),
        ("join", lambda branch: branch, RuntimeError, SELF_JOIN.format("ForkBranchBuilder")),
        ("with_columns_from", lambda branch: branch, RuntimeError,
         SELF_COLUMNS_FROM.format("ForkBranchBuilder")),
    ],
)
def test_join_refusals_say_how_to_join(method, other, error, message):
    branch = builder().fork().add_branch()
    with pytest.raises(error, match=exactly(message)):
        getattr(branch, method)(other(branch), *REST_OF_JOIN[method])
    assert branch.list_current_columns() == ["a", "b"]


def test_the_ways_to_join_a_partition_branch_and_the_branch_itself_work():
    table = int_table("a", "b", view="A")
    context = table.fork()
    branch = context.add_branch()
    source = int_table("a", "c", view="B")
    partition = source.partition()
    partition_branch = partition.create_branch(col("a") > lit_int(0))
    with pytest.raises(TypeError) as refused:
        branch.join(partition_branch, "Left", [(col("a"), col("a"))], None)
    right = eval(advised_call(str(refused.value), "partition_branch"),
                 {"partition_branch": partition_branch})
    assert branch.join(right, "Left", [(col("a"), col("a"))], None) is branch
    assert right.finish_branch().union() is partition_branch
    with pytest.raises(RuntimeError) as refused:
        branch.join(branch, "Inner", [(col("a"), col("a"))], "_2")
    way = {"b": branch, "join_mode": "Inner", "join_on": [(col("a"), col("a"))], "suffix": "_2"}
    assert eval(advised_call(str(refused.value), "b"), way) is branch
    branch.finish_branch()
    context.union()
    a, b, c = sql("A", "SUM(a)", "Int"), sql("A", "SUM(b)", "Int"), sql("B", "SUM(c)", "Int")
    joined = {"a": {a}, "b": {b}, "a_right": {sql("B", "SUM(a)", "Int")}, "c": {c}}
    assert readings(nodes(table)) == joined | {f"{name}_2": read for name, read in joined.items()}
    # The partition branch goes on with its table.
    assert partition_branch.list_current_columns() == ["a", "c"]
    partition_branch.finish_branch()
    assert readings(nodes(partition.union())) == {"a": {sql("B", "SUM(a)", "Int")}, "c": {c}}


def test_a_table_handed_over_from_a_nested_branch_reads_its_source():
    outer_context = builder().fork()
    inner_context = outer_context.add_branch().fork()
    branch = inner_context.add_branch().filter(col("a") > lit_int(0))
    table = branch.breakdown("B", ["a"], [("b", "sum")]).to_table_builder()
    assert '"data_view_name": "dv"' in table.build_json()
    # The contexts stay as they were and close as before.
    assert branch.finish_branch() is inner_context
    assert inner_context.union().finish_branch() is outer_context
    outer_context.union().build_json()


def test_join_of_two_forks_branches_copies_the_right_side():
    branch = builder().fork().add_branch()
    other = builder("a", "c").fork().add_branch()
    assert branch.join(other, "Inner", [(col("a"), col("a"))], None) is branch
    assert branch.list_current_columns() == ["a", "b", "a_right", "c"]
    # The right side stays open and its own.
    assert other.list_current_columns() == ["a", "c"]
    other.drop("c")
    assert branch.list_current_columns() == ["a", "b", "a_right", "c"]


# The same calls on a TableBuilder and on a branch must append the same
# operations after the table each starts from.
OPERATIONS = [
    ("filter", (col("a") > lit_int(1),)),
    ("filter", (col("a"),)),
    ("limit", (5,)),
    ("offset", (-1,)),
    ("offset_limit", (2, 3)),
    ("drop", (["b"],)),
    ("with_column", ("c", col("a") + lit_int(1))),
    ("with_row_number", ("n", 1)),
    ("rename", ("a", "z")),
    ("rename_multiple", ([("a", "y"), ("b", "x")],)),
    ("select_columns", (["b", "a"],)),
    ("select", ([(col("a"), "k"), ("b", "l")],)),
    ("sort", ("a",)),
    ("group_by", ("a", [("b", "sum")])),
]


def operations_after_start(graph, table):
    return graph(table)[-1]["spec"]["table_operations"][1:]


@pytest.mark.parametrize("method, args", OPERATIONS)
def test_branch_operations_match_table_builder(graph, method, args):
    reference = builder()
    assert getattr(reference, method)(*args) is reference
    table = builder()
    context = table.fork()
    branch = context.add_branch()
    assert getattr(branch, method)(*args) is branch
    assert branch.list_current_columns() == reference.list_current_columns()
    branch.finish_branch()
    context.union()  # one branch: the branch's table is the current one
    assert operations_after_start(graph, table) == operations_after_start(graph, reference)


def test_detach_and_set_table_name_keep_the_branch_open():
    branch = builder().fork().add_branch()
    before = branch.current_table_name()
    assert branch.set_table_name("named") is branch
    assert branch.current_table_name() == "named"
    assert branch.detach("detached") is branch
    assert branch.current_table_name() == "detached"
    assert branch.list_current_columns() == ["a", "b"]
    assert before != "named"


def test_branch_methods_match_table_builder():
    shared = {
        name
        for name in dir(TableBuilder)
        if not name.startswith("_") and name not in {"build_json", "union", "execute"}
    }
    assert shared <= set(dir(ForkBranchBuilder))
    for name in shared - {"fork", "partition"}:
        assert getattr(ForkBranchBuilder, name).__doc__ == getattr(TableBuilder, name).__doc__


# ---- forks opened from branches ---------------------------------------------

def test_fork_of_a_fork_branch_writes_back_into_the_branch(graph):
    table = builder()
    outer = table.fork()
    branch = outer.add_branch().with_column("c", lit_int(1))
    inner = branch.fork()
    assert branch.current_table_name().startswith("default_uninit_table@")
    finished_branches(inner, 2)
    assert inner.union() is branch
    assert branch.list_current_columns() == ["a", "b", "c"]
    branch.finish_branch()
    outer.union()
    assert kinds(graph(table)).count("Fork") == 2
    assert kinds(graph(table)).count("Union") == 1


def test_fork_of_a_partition_branch_writes_back_into_the_branch():
    partition = builder().partition()
    branch = partition.create_branch(col("a") > lit_int(0))
    fork = branch.fork()
    fork.add_branch().drop("b").finish_branch()
    assert fork.union() is branch
    assert branch.list_current_columns() == ["a"]
    branch.finish_branch()


OPEN_BRANCH = {"fork": ForkContext.add_branch, "partition": PartitionContext.branch_remaining}
CONTEXT_CLASS = {"fork": "ForkContext", "partition": "PartitionContext"}


def finishing_refused(inner, outer):
    """The refusal of finish_branch on a branch of an `outer` context whose
    table is in an open `inner` context."""
    return (f"finish_branch: this branch has its table in an open {inner} until that "
            f"{CONTEXT_CLASS[inner]}'s union() writes it back, and holds an empty placeholder table "
            f"meanwhile, which it would hand to its {CONTEXT_CLASS[outer]}. Finish the {inner}'s "
            f"branches and call union() on the {CONTEXT_CLASS[inner]} that this branch's {inner}() "
            "returned first")


@pytest.mark.parametrize("outer", ["fork", "partition"])
@pytest.mark.parametrize("inner", ["fork", "partition"])
def test_a_branch_is_not_finished_while_its_table_is_in_an_open_context(outer, inner):
    table = builder()
    outer_context = getattr(table, outer)()
    branch = OPEN_BRANCH[outer](outer_context).with_column("c", lit_int(1))
    inner_context = getattr(branch, inner)()
    inner_branch = OPEN_BRANCH[inner](inner_context)
    # Before the inner branch is finished, and after it but before the union.
    with pytest.raises(RuntimeError, match=exactly(finishing_refused(inner, outer))):
        branch.finish_branch()
    inner_branch.drop("b").finish_branch()
    with pytest.raises(RuntimeError, match=exactly(finishing_refused(inner, outer))):
        branch.finish_branch()
    # Nothing moved: the branch holds its placeholder until the union.
    assert branch.list_current_columns() == []
    assert inner_context.union() is branch
    assert branch.finish_branch() is outer_context
    assert outer_context.union() is table
    assert table.list_current_columns() == ["a", "c"]
    assert readings(nodes(table)) == {"a": {sql("dv", "SUM(a)", "Int")}, "c": set()}


def test_branch_keeps_its_context_alive():
    branch = builder().fork().add_branch()
    context = branch.finish_branch()
    assert type(context) is ForkContext
    assert context.union().list_current_columns() == ["a", "b"]


# ---- borrows reached inside a call --------------------------------------------

def test_union_into_a_parent_in_use_is_an_internal_failure():
    table = builder()
    context = table.fork()
    context.add_branch().finish_branch()
    # `limit` holds the table while its argument is converted.
    with pytest.raises(BaseException) as raised:
        table.limit(CallsBack(context.union))
    assert is_panic(raised.value)
    assert str(raised.value).startswith("Already borrowed")
    # The context is used up and the table keeps its placeholder.
    with pytest.raises(RuntimeError, match=exactly(CANNOT_UNION)):
        context.union()
    assert table.current_table_name().startswith("default_uninit_table@")


def test_finishing_into_a_context_in_use_is_an_internal_failure():
    context = builder().fork()
    branch = context.add_branch()
    with pytest.raises(BaseException) as raised:
        context.join_branches(CallsBack(branch.finish_branch), 0, "Inner", [], None)
    assert is_panic(raised.value)
    assert str(raised.value).startswith("Already borrowed")
    # The branch counts as finished, the context is orphaned.
    with pytest.raises(RuntimeError, match=exactly(FINISHED)):
        branch.finish_branch()
    with pytest.raises(RuntimeError, match=exactly(orphaned("fork", PENDING))):
        context.add_branch()


def test_a_branch_in_use_refuses_its_own_methods():
    context = builder().fork()
    branch = context.add_branch()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        branch.limit(CallsBack(branch.finish_branch))
    assert branch.finish_branch() is context


def test_contexts_and_branches_let_go_of_what_they_hold():
    table = builder()
    before = sys.getrefcount(table)
    context = table.fork()
    assert sys.getrefcount(table) == before + 1
    context_count = sys.getrefcount(context)
    branch = context.add_branch()
    assert sys.getrefcount(context) == context_count + 1
    branch.finish_branch()
    del branch
    assert sys.getrefcount(context) == context_count
    # The union gives the slot's reference back as its result.
    result = context.union()
    assert sys.getrefcount(table) == before + 1
    del result
    assert sys.getrefcount(table) == before
    # A context dropped without union lets go of its parent.
    context = table.partition()
    context.branch_remaining()
    del context
    assert sys.getrefcount(table) == before
