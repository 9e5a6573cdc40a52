"""A table away in a fork or partition, or handed over for good. `fork()` and
`partition()` move the table into the context and leave an empty placeholder
in the builder until the context's `union()` writes the result back.
Whatever would take what the builder holds elsewhere meanwhile (another
builder reading it, a breakdown, an unpivot, another fork or partition,
`finish_branch`) raises RuntimeError naming the context and its union(); so
it does for good once the context is gone before its union (dropped, or its
open branch discarded unfinished, each said as it was), whichever object
was let go. After the union the table reads as any other. `breakdown()` and
`unpivot_builder()` hand the table over for good: the same readings (but
`finish_branch`, which hands its context the placeholder) name the builder
that gives the table instead. A branch below the context holding a table
it joins is told how to join the two there, at every depth."""

import re

import pytest

import _orvik_ext as m
from _orvik_ext import col, lit_int, lit_str, right_col
from document_walker import Document, check, join_sides, readings, row_filters, sql
from table_helpers import exactly, lies_in, nodes, orphaned
from table_helpers import int_table as builder

CONTEXT_CLASS = {"fork": "ForkContext", "partition": "PartitionContext"}
OPEN_BRANCH = {"fork": m.ForkContext.add_branch, "partition": m.PartitionContext.branch_remaining}
T_V = sql("T", "SUM(v)", "Int")
T_ID = sql("T", "SUM(id)", "Int")
PENDING = {
    "fork": "Fork context is in an invalid state. It must only be used after finishing pending branches",
    "partition": "Partition context is in an invalid state. It must only be used after finishing pending "
                 "branches",
}
CANNOT_UNION = {"fork": "Cannot union forks. Do you have pending branches?",
                "partition": "Cannot union partitions. Do you have pending branches?"}


def away(subject, kind, state):
    """How a refusal describes `subject`'s table away in a `kind`."""
    if state == "open":
        return (f"{subject} has its table in an open {kind} until that {CONTEXT_CLASS[kind]}'s union() "
                "writes it back, and holds an empty placeholder table meanwhile")
    if state == "orphaned":
        return (f"{subject} lost its table: it went with a {kind} whose open branch was discarded before "
                "its finish_branch(), and holds an empty placeholder table for good")
    return (f"{subject} lost its table: it went with a {kind} dropped before its union() (the "
            f"{CONTEXT_CLASS[kind]} discarded), and holds an empty placeholder table for good")


def keep_the_context(kind, state):
    context = CONTEXT_CLASS[kind]
    keep = (f"keep the {context} until its union(), which writes the table back into the builder that "
            f"{kind}() was called on")
    if state == "orphaned":
        return (f"Finish each branch of the {context} before letting it go (a call that raises while a "
                f"branch is open lets it go), and {keep}; the table lost here must be built again")
    return keep[0].upper() + keep[1:]


def refused(operation, subject, kind, state):
    rest = (f"Finish the {kind}'s branches and call its union() first" if state == "open"
            else keep_the_context(kind, state))
    return f"{operation}: {away(subject, kind, state)}. {rest}"


# ---- the objects holding a table --------------------------------------------------
# A TableBuilder, or an open branch of a fork or partition of one; each over
# (id, v) of the data view `view`. `close(holder)` finishes what is around a
# branch and gives the builder holding the result.

def table_holder(view):
    table = builder("id", "v", view=view)
    return table, lambda holder: holder


def branch_holder(outer):
    def make(view):
        context = getattr(builder("id", "v", view=view), outer)()
        branch = OPEN_BRANCH[outer](context)
        return branch, lambda holder: holder.finish_branch().union()
    return make


HOLDERS = {"TableBuilder": table_holder, "ForkBranchBuilder": branch_holder("fork"),
           "PartitionBranchBuilder": branch_holder("partition")}
SELF = {"TableBuilder": "this TableBuilder", "ForkBranchBuilder": "this branch",
        "PartitionBranchBuilder": "this branch"}


def leave(holder, kind, state):
    """Opens a `kind` of `holder` and leaves it `state`: "open" (the
    context kept, one branch finished keeping the table), "dropped" (the
    context let go), "orphaned" (its open branch discarded unfinished).
    Gives the context."""
    context = getattr(holder, kind)()
    if state == "open":
        OPEN_BRANCH[kind](context).finish_branch()
        return context
    if state == "orphaned":
        OPEN_BRANCH[kind](context)  # discarded at once, with the context's core
        return context
    return None  # the context goes here


# ---- the readers --------------------------------------------------------------------
# Each takes (holder, its class) and reads the holder's table; once it
# succeeds, it gives the builder whose document shows what it read (the
# holder itself for a fork or partition of it).

def joining(method):
    def read(holder, holder_class):
        reader, close = HOLDERS[holder_class]("R")
        if method == "join":
            reader.join(holder, "Left", [(col("id"), col("id"))], "_o")
        else:
            reader.with_columns_from(holder, [("v2", right_col("v"))], "Left", [(col("id"), col("id"))])
        return close(reader)
    return read


def unioned(holder, _):
    return m.TableBuilder.union([builder("id", "v", view="R"), holder])


def modified_level(holder, _):
    breakdown = builder("id", "v", view="R").breakdown("B", ["id"], [("v", "sum")])
    return breakdown.modify_level(1, lambda level: holder).to_table_builder()


def broken_down(holder, holder_class):
    return holder.breakdown("B", ["id"], [("v", "sum")]).to_table_builder()


def unpivoted(holder, holder_class):
    return holder.unpivot_builder().add_retained_column("v").into_table()


def reopened(kind):
    def read(holder, _):
        context = getattr(holder, kind)()
        OPEN_BRANCH[kind](context).finish_branch()
        return context.union()
    return read


def finished(holder, _):
    return holder.finish_branch().union()


# reader: (function, the subject its refusal names, the holder classes it reads)
BRANCHES = ("ForkBranchBuilder", "PartitionBranchBuilder")
EVERY = ("TableBuilder",) + BRANCHES
READERS = {
    "join": (joining("join"), "right_table", EVERY),
    "with_columns_from": (joining("with_columns_from"), "other", EVERY),
    "union": (unioned, "table_builders[1]", ("TableBuilder",)),
    "modify_level": (modified_level, "the TableBuilder that the modifier returned", ("TableBuilder",)),
    "breakdown": (broken_down, None, EVERY),
    "unpivot_builder": (unpivoted, None, EVERY),
    "fork": (reopened("fork"), None, EVERY),
    "partition": (reopened("partition"), None, EVERY),
    "finish_branch": (finished, None, BRANCHES),
}
CASES = [(reader, holder_class) for reader, (_, _, classes) in READERS.items() for holder_class in classes]


def expected_refusal(reader, holder_class, kind, state):
    subject = READERS[reader][1] or SELF[holder_class]
    if reader != "finish_branch":
        return refused(reader, subject, kind, state)
    outer = "ForkContext" if holder_class == "ForkBranchBuilder" else "PartitionContext"
    rest = (f"Finish the {kind}'s branches and call union() on the {CONTEXT_CLASS[kind]} that this "
            f"branch's {kind}() returned first" if state == "open" else keep_the_context(kind, state))
    return f"finish_branch: {away(subject, kind, state)}, which it would hand to its {outer}. {rest}"


def state_of(holder):
    return holder.current_table_name(), holder.list_current_columns()


def reads_the_table(result):
    """The result of a reading reads the holder's column v of view T."""
    return any(T_V in read for read in readings(nodes(result)).values())


@pytest.mark.parametrize("state", ["open", "dropped", "orphaned"])
@pytest.mark.parametrize("kind", ["fork", "partition"])
@pytest.mark.parametrize("reader, holder_class", CASES)
def test_a_table_away_is_read_by_nobody(reader, holder_class, kind, state):
    holder, close = HOLDERS[holder_class]("T")
    context = leave(holder, kind, state)
    before = state_of(holder)
    with pytest.raises(RuntimeError, match=exactly(expected_refusal(reader, holder_class, kind, state))):
        READERS[reader][0](holder, holder_class)
    assert state_of(holder) == before
    if state == "open":
        # The program in order: the union writes the table back, then it is
        # read as any other.
        assert context.union() is holder
        assert holder.list_current_columns() == ["id", "v"]
        result = READERS[reader][0](holder, holder_class)
        assert reads_the_table(close(result) if result is holder else result)


@pytest.mark.parametrize("kind", ["fork", "partition"])
@pytest.mark.parametrize("holder_class", EVERY)
def test_the_builder_s_own_calls_act_on_the_placeholder(holder_class, kind):
    # As ever: what the builder does to itself meanwhile is written over by
    # the union, and its document is the placeholder's.
    holder, close = HOLDERS[holder_class]("T")
    context = leave(holder, kind, "open")
    holder.with_column("x", lit_int(1)).set_table_name("meanwhile")
    assert holder.list_current_columns() == ["x"]
    if holder_class == "TableBuilder":
        assert [node["name"] for node in nodes(holder)] == ["meanwhile"]
    assert context.union() is holder
    assert holder.list_current_columns() == ["id", "v"]
    assert reads_the_table(close(holder))


def test_a_helper_that_forgets_the_union_is_told_at_the_first_reading():
    def by_sign(table):
        context = table.partition()
        context.create_branch(col("v") > lit_int(0)).with_column("sign", lit_int(1)).finish_branch()
        context.branch_remaining().with_column("sign", lit_int(-1)).finish_branch()
        return table  # should be: return context.union()

    lookup = builder("id", "w", view="R")
    table = by_sign(builder("id", "v", view="T"))
    with pytest.raises(RuntimeError, match=exactly(refused("join", "right_table", "partition", "dropped"))):
        lookup.join(table, "Left", [(col("id"), col("id"))], "_o")
    assert lookup.list_current_columns() == ["id", "w"]


# ---- sound programs -------------------------------------------------------------------

def test_a_copy_taken_before_the_fork_is_read_while_the_fork_is_open():
    table = builder("id", "v", view="T")
    copy = m.TableBuilder.union([table])
    context = table.fork()
    branch = context.add_branch()
    lookup = builder("id", "w", view="R")
    assert lookup.join(copy, "Left", [(col("id"), col("id"))], "_o") is lookup
    assert readings(nodes(lookup))["v"] == {T_V}
    branch.finish_branch()
    assert context.union() is table
    assert readings(nodes(table)) == {"id": {sql("T", "SUM(id)", "Int")}, "v": {T_V}}


def nested(order):
    """partition in fork in partition of a table, closed in `order`: each
    context's union comes once its branches are finished, the innermost
    first or after another branch of its parent was finished."""
    table = builder("id", "v", view="T")
    outer = table.partition()
    if order == "sibling first":
        outer.create_branch(col("v") > lit_int(0)).finish_branch()
    middle_branch = outer.branch_remaining()
    middle = middle_branch.fork()
    if order != "innermost first":
        middle.add_branch().finish_branch()
    inner_branch = middle.add_branch()
    inner = inner_branch.partition()
    inner.create_branch(col("id") > lit_int(1)).with_column("x", lit_int(1)).finish_branch()
    inner.branch_remaining().with_column("x", lit_int(2)).finish_branch()
    assert inner.union() is inner_branch
    inner_branch.finish_branch()
    if order == "innermost first":
        middle.add_branch().finish_branch()
    assert middle.union() is middle_branch
    middle_branch.finish_branch()
    assert outer.union() is table
    return table


@pytest.mark.parametrize("order", ["innermost first", "sibling first", "sibling between"])
def test_contexts_within_contexts_close_in_every_legal_order(order):
    table = nested(order)
    assert table.list_current_columns() == ["id", "v", "x"]
    assert readings(nodes(table))["v"] == {T_V}
    # Read as any other.
    assert m.TableBuilder.union([table]).fork().add_branch().list_current_columns() == ["id", "v", "x"]


# ---- messages that lead to the fix --------------------------------------------------

def test_a_fork_branch_joining_the_table_of_its_fork_is_told_to_join_the_branches():
    table = builder("id", "v", view="T")
    context = table.fork()
    branch = context.add_branch().with_column("w", col("v") + lit_int(1))
    with pytest.raises(TypeError, match=exactly(
            "argument 'right_table': 'TableBuilder' object cannot be converted to 'ForkBranchBuilder': a "
            "ForkBranchBuilder joins only another ForkBranchBuilder. "
            + away("This TableBuilder", "fork", "open") + ". This branch lies in that fork and reads the "
            "table through it: to join the two, finish this branch and a branch that keeps the table as it "
            "is (add_branch().finish_branch() on the ForkContext), then join them with join_branches() "
            "before union()")):
        branch.join(table, "Left", [(col("id"), col("id"))], "_o")
    # As it says.
    branch.finish_branch()
    context.add_branch().finish_branch()
    assert context.join_branches(0, 1, "Left", [(col("id"), col("id"))], "_o").union() is table
    t = {"id": {sql("T", "SUM(id)", "Int")}, "v": {T_V}}
    assert readings(nodes(table)) == t | {"w": {T_V}} | {f"{name}_o": read for name, read in t.items()}


PARTITION_REMEDY = (
    ": a partition has no join_branches(), so join the two in a fork opened in its place: a branch "
    "filtered by this branch's condition and a branch that keeps the table as it is "
    "(add_branch().finish_branch() on that ForkContext), joined with join_branches() before union()")


def joined_in_a_fork(opener, condition):
    """What the partition remedy builds in `opener`: the rows meeting
    `condition` joined with the whole table."""
    fork = opener.fork()
    fork.add_branch().filter(condition).finish_branch()
    fork.add_branch().finish_branch()
    return fork.join_branches(0, 1, "Left", [(col("id"), col("id"))], "_o").union()


def whole_join_of_some_rows():
    t = {"id": {sql("T", "SUM(id)", "Int")}, "v": {T_V}}
    return t | {f"{name}_o": read for name, read in t.items()}


@pytest.mark.parametrize("opener_class", ["ForkBranchBuilder", "PartitionBranchBuilder"])
def test_a_partition_branch_joining_the_branch_of_its_partition_is_told_to_fork(opener_class):
    # y in x.partition(): the branch x comes as the other side, of the
    # partition branch's class (the join refused) or of the other (the
    # conversion refused); either way the remedy, not a partition of x,
    # which holds the placeholder.
    outer_kind = "fork" if opener_class == "ForkBranchBuilder" else "partition"
    x = OPEN_BRANCH[outer_kind](getattr(builder("id", "v", view="T"), outer_kind)())
    y = x.partition().create_branch(col("v") > lit_int(0))
    where = away("right_table" if opener_class == "PartitionBranchBuilder" else f"This {opener_class}",
                 "partition", "open")
    rest = ". This branch lies in that partition and reads the table through it" + PARTITION_REMEDY
    if opener_class == "PartitionBranchBuilder":
        error, message = RuntimeError, "join: " + where + rest
    else:
        error, message = TypeError, (
            "argument 'right_table': 'ForkBranchBuilder' object cannot be converted to "
            "'PartitionBranchBuilder': a PartitionBranchBuilder joins only another PartitionBranchBuilder. "
            + where + rest)
    with pytest.raises(error, match=exactly(message)):
        y.join(x, "Left", [(col("id"), col("id"))], "_o")
    # The partition x's table is in cannot be opened again either.
    with pytest.raises(RuntimeError, match=exactly(refused("partition", "this branch", "partition", "open"))):
        x.partition()
    # As it says, in a program that forks x in place of the partition.
    x = OPEN_BRANCH[outer_kind](getattr(builder("id", "v", view="T"), outer_kind)())
    assert joined_in_a_fork(x, col("v") > lit_int(0)) is x
    assert readings(nodes(x.finish_branch().union())) == whole_join_of_some_rows()


def test_a_partition_branch_joining_its_table_builder_is_told_to_fork():
    table = builder("id", "v", view="T")
    branch = table.partition().create_branch(col("v") > lit_int(0))
    with pytest.raises(TypeError, match=exactly(
            "argument 'other': 'TableBuilder' object cannot be converted to 'PartitionBranchBuilder': a "
            "PartitionBranchBuilder joins only another PartitionBranchBuilder. "
            + away("This TableBuilder", "partition", "open")
            + ". This branch lies in that partition and reads the table through it" + PARTITION_REMEDY)):
        branch.with_columns_from(table, [("v2", right_col("v"))], "Left", [(col("id"), col("id"))])
    table = builder("id", "v", view="T")
    assert readings(nodes(joined_in_a_fork(table, col("v") > lit_int(0)))) == whole_join_of_some_rows()


@pytest.mark.parametrize("state", ["open", "dropped"])
def test_a_table_away_given_to_a_branch_of_elsewhere_says_where_it_is(state):
    # Not the receiver's context: the way to join a table waits for the
    # union (or, lost, there is none).
    table = builder("id", "v", view="T")
    context = leave(table, "partition", state)
    branch = builder("id", "w", view="R").fork().add_branch()
    where = away("This TableBuilder", "partition", state)
    rest = ("Finish the partition's branches and call its union() first; then to join a table, join a "
            "branch over a copy of it: TableBuilder.union([table]).fork().add_branch()"
            if state == "open" else keep_the_context("partition", state))
    with pytest.raises(TypeError, match=exactly(
            "argument 'right_table': 'TableBuilder' object cannot be converted to 'ForkBranchBuilder': a "
            "ForkBranchBuilder joins only another ForkBranchBuilder. " + where + ". " + rest)):
        branch.join(table, "Left", [(col("id"), col("id"))], "_o")
    if state == "open":
        context.union()
        right = m.TableBuilder.union([table]).fork().add_branch()
        branch.join(right, "Left", [(col("id"), col("id"))], "_o")
        assert readings(nodes(branch.finish_branch().union()))["v"] == {T_V}


# ---- a table handed over for good ----------------------------------------------------
# destination: (the move, what makes the table the refusal names of the
# object the move returned: here over id and v)
MOVES = {
    "breakdown": (lambda holder: holder.breakdown("M", ["id"], [("v", "sum")]),
                  lambda moved: moved.to_table_builder().select([("NODE_NAME", "id"), ("v", "v")])),
    "unpivot": (lambda holder: holder.unpivot_builder(),
                lambda moved: moved.add_retained_columns(["id", "v"]).into_table()),
}
HANDED_TO = {"breakdown": ("BreakdownBuilder", "breakdown", "to_table_builder", "broken-down"),
             "unpivot": ("UnpivotBuilder", "unpivot_builder", "into_table", "unpivoted")}


def handed_over(reader, subject, destination, from_branch=False, in_its_modify_level=False):
    """The refusal of `reader` reading `subject`, whose table went to
    `destination`: from a branch, or read inside the modify_level() of the
    very breakdown that holds it."""
    holder_class, move, gives, rows = HANDED_TO[destination]
    as_it_was = (f"the branch before its {move}()" if from_branch
                 else f"a copy taken before {move}(): TableBuilder.union([table])")
    if in_its_modify_level:
        remedy = (f"Inside that {holder_class}'s modify_level(), its {gives}() cannot be called (and would give the "
                  f"{rows} rows, not the table as it was): to read the table as it was, read {as_it_was}")
    else:
        remedy = (f"The TableBuilder that its {gives}() returns holds the {rows} rows, not the table as it was: to "
                  "read those, use that TableBuilder instead; to read the table as it was, read " + as_it_was)
    return (f"{reader}: {subject} handed its table over for good to the {holder_class} that {move}() "
            f"returned, and holds an empty placeholder table. {remedy}")


def as_it_was(doc):
    """What a document reads, and through which kinds of node: equal for a
    table read as it was and a copy of it taken before a move."""
    return readings(doc), sorted(node["spec"]["type"] for node in doc)


@pytest.mark.parametrize("destination", MOVES)
@pytest.mark.parametrize("reader, holder_class", [case for case in CASES if case[0] != "finish_branch"])
def test_a_table_handed_over_is_read_by_nobody(reader, holder_class, destination):
    holder, _ = HOLDERS[holder_class]("T")
    move, gives = MOVES[destination]
    moved = move(holder)
    before = state_of(holder)
    subject = READERS[reader][1] or SELF[holder_class]
    with pytest.raises(RuntimeError, match=exactly(
            handed_over(reader, subject, destination, from_branch=holder_class != "TableBuilder"))):
        READERS[reader][0](holder, holder_class)
    assert state_of(holder) == before
    # As it says: the TableBuilder the moved-to object gives is read as any other.
    table = gives(moved)
    result = READERS[reader][0](table, "TableBuilder")
    assert reads_the_table(result)
    if holder_class == "TableBuilder":
        # And the table as it was through a copy taken before the move, as
        # a table never moved is read.
        holder, _ = HOLDERS[holder_class]("T")
        copy = m.TableBuilder.union([holder])
        move(holder)
        never_moved = m.TableBuilder.union([HOLDERS[holder_class]("T")[0]])
        assert as_it_was(nodes(READERS[reader][0](copy, holder_class))) == \
            as_it_was(nodes(READERS[reader][0](never_moved, holder_class)))


@pytest.mark.parametrize("destination", MOVES)
@pytest.mark.parametrize("holder_class", EVERY)
def test_the_builder_s_own_calls_act_on_the_placeholder_handed_over(holder_class, destination):
    # As ever, finish_branch too: the branch hands its context the
    # placeholder, and the move's table is in the object it returned.
    holder, close = HOLDERS[holder_class]("T")
    moved = MOVES[destination][0](holder)
    holder.with_column("x", lit_int(1)).set_table_name("meanwhile")
    assert holder.list_current_columns() == ["x"]
    after = close(holder)
    assert after.list_current_columns() == ["x"]
    if holder_class == "TableBuilder":
        assert [node["name"] for node in nodes(holder)] == ["meanwhile"]
    assert reads_the_table(MOVES[destination][1](moved))


def test_a_branch_of_elsewhere_is_told_where_a_table_handed_over_went():
    table = builder("id", "v", view="T")
    unpivot = table.unpivot_builder()
    branch = builder("id", "w", view="R").fork().add_branch()
    with pytest.raises(TypeError, match=exactly(
            "argument 'right_table': 'TableBuilder' object cannot be converted to 'ForkBranchBuilder': a "
            "ForkBranchBuilder joins only another ForkBranchBuilder. "
            + handed_over("x", "This TableBuilder", "unpivot").removeprefix("x: ")
            + "; then to join a table, join a branch over a copy of it: "
            "TableBuilder.union([table]).fork().add_branch()")):
        branch.join(table, "Left", [(col("id"), col("id"))], "_o")
    # As it says.
    table = MOVES["unpivot"][1](unpivot)
    branch.join(m.TableBuilder.union([table]).fork().add_branch(), "Left", [(col("id"), col("id"))], "_o")
    assert readings(nodes(branch.finish_branch().union()))["v"] == {T_V}


# ---- a branch below the context holding the table it joins ---------------------------

JOIN_ON = [(col("id"), col("id"))]
BRANCH_CLASS = {"fork": "ForkBranchBuilder", "partition": "PartitionBranchBuilder"}


def below(branch, depth):
    """A branch `depth` contexts down from the context of `branch` (forks
    and partitions in turn below it), adding w = v + 1, and its class."""
    kind = None
    for level in range(2, depth + 1):
        kind = "fork" if level % 2 == 0 else "partition"
        branch = OPEN_BRANCH[kind](getattr(branch, kind)())
    return branch.with_column("w", col("v") + lit_int(1)), kind


def refusal_below(holder_class, reader_class, kind, depth, remaining=False):
    rest = lies_in(kind, depth, remaining)
    if holder_class == reader_class:
        return RuntimeError, "join: " + away("right_table", kind, "open") + ". " + rest
    return TypeError, (f"argument 'right_table': '{holder_class}' object cannot be converted to "
                       f"'{reader_class}': a {reader_class} joins only another {reader_class}. "
                       + away(f"This {holder_class}", kind, "open") + ". " + rest)


@pytest.mark.parametrize("depth", [1, 2, 3])
@pytest.mark.parametrize("kind", ["fork", "partition"])
@pytest.mark.parametrize("holder_class", EVERY)
def test_a_branch_at_any_depth_is_told_how_to_join_the_table_above(holder_class, kind, depth):
    holder, close = HOLDERS[holder_class]("T")
    context = getattr(holder, kind)()
    first = context.add_branch() if kind == "fork" else context.create_branch(col("v") > lit_int(0))
    reader, inner_kind = below(first, depth)
    error, message = refusal_below(holder_class, BRANCH_CLASS[inner_kind or kind], kind, depth)
    with pytest.raises(error, match=exactly(message)):
        reader.join(holder, "Left", JOIN_ON, "_o")
    # As it says, literally; a partition gives way to a fork of the same
    # table whose first branch is filtered by its branch's condition.
    if kind == "partition":
        holder, close = HOLDERS[holder_class]("T")
        context = holder.fork()
        first = context.add_branch().filter(col("v") > lit_int(0))
        reader, _ = below(first, depth)
    counted = re.search(r"(\d+) union\(\) (?:calls )?in all", message)
    for _ in range(int(counted.group(1)) if counted else 0):
        reader = reader.finish_branch().union()
    assert reader is first
    first.finish_branch()
    keep = re.search(r"\((add_branch\(\)\.finish_branch\(\)) on", message).group(1)
    eval(f"context.{keep}", {"context": context})
    assert context.join_branches(0, 1, "Left", JOIN_ON, "_o").union() is holder
    doc = nodes(close(holder))
    check(doc)
    t = {"id": {T_ID}, "v": {T_V}}
    assert readings(doc) == t | {"w": {T_V}} | {f"{name}_o": read for name, read in t.items()}


# ---- a context whose open branch was discarded ----------------------------------------

@pytest.mark.parametrize("kind", ["fork", "partition"])
def test_a_context_whose_open_branch_was_discarded_says_what_became_of_the_table(kind):
    def signed(context):
        OPEN_BRANCH[kind](context).with_column("sign", lit_int(1))
        raise ValueError("no sign for this table")  # before the branch's finish_branch()

    table = builder("id", "v", view="T")
    context = getattr(table, kind)()
    try:
        signed(context)
    except ValueError:
        pass
    with pytest.raises(RuntimeError, match=exactly(orphaned(kind, PENDING[kind]))):
        OPEN_BRANCH[kind](context)
    with pytest.raises(RuntimeError, match=exactly(orphaned(kind, CANNOT_UNION[kind]))):
        context.union()
    with pytest.raises(RuntimeError, match=exactly(refused("join", "right_table", kind, "orphaned"))):
        builder("id", "w", view="R").join(table, "Left", JOIN_ON, "_o")
    # As it says: the table built again, each branch finished before it goes.
    table = builder("id", "v", view="T")
    context = getattr(table, kind)()
    OPEN_BRANCH[kind](context).with_column("sign", lit_int(1)).finish_branch()
    assert context.union() is table
    assert readings(nodes(table)) == {"id": {T_ID}, "v": {T_V}, "sign": set()}


# ---- remedies followed literally: the rows meant -------------------------------------

def regions():
    return m.TableBuilder([m.sql_column("id", "Int", "S", "SUM(id)"),
                           m.sql_column("region", "String", "S", "region"),
                           m.sql_column("amount", "Int", "S", "SUM(amount)")])


BIG = col("amount") > lit_int(100)
EU = col("region") == lit_str("EU")
NOT_EU = col("region") != lit_str("EU")


def first_branch(context, kind):
    """The branch of big amounts in `context`, a fork or a partition."""
    return context.add_branch().filter(BIG) if kind == "fork" else context.create_branch(BIG)


def eu_branch_beside_another(branch, kind):
    """In a `kind` opened from `branch`: a non-EU branch finished, then the
    EU branch, open (a partition's: the rows the non-EU one did not take)."""
    context = getattr(branch, kind)()
    if kind == "fork":
        context.add_branch().filter(NOT_EU).finish_branch()
        return context, context.add_branch().filter(EU)
    context.create_branch(NOT_EU).finish_branch()
    return context, context.branch_remaining()


def joined_sides(table):
    doc = nodes(table)
    check(doc)
    left, right = join_sides(doc)
    return row_filters(doc, left), row_filters(doc, right)


def rows_of(table):
    return row_filters(nodes(table))


@pytest.mark.parametrize("inner", ["fork", "partition"])
@pytest.mark.parametrize("outer", ["fork", "partition"])
def test_a_branch_two_levels_down_joins_its_own_rows_only_as_the_message_says(outer, inner):
    # t.<outer>() -> big amounts -> .<inner>() -> an EU branch beside a
    # non-EU one; the EU branch joins t.
    table = regions()
    context = getattr(table, outer)()
    _, eu = eu_branch_beside_another(first_branch(context, outer), inner)
    error, message = refusal_below("TableBuilder", BRANCH_CLASS[inner], outer, 2)
    with pytest.raises(error, match=exactly(message)):
        eu.join(table, "Left", JOIN_ON, "_o")
    meant = rows_of(regions().filter(BIG).filter(EU if inner == "fork" else ~NOT_EU))
    assert len(meant) == 1

    # Brought out: the union of the context in between brings the non-EU
    # rows too, as the message warns.
    table = regions()
    context = table.fork()  # a partition gives way to a fork filtered alike
    between, eu = eu_branch_beside_another(first_branch(context, "fork"), inner)
    eu.finish_branch()
    between.union().finish_branch()
    context.add_branch().finish_branch()
    assert context.join_branches(0, 1, "Left", JOIN_ON, "_o").union() is table
    left, right = joined_sides(table)
    assert left != meant and meant < left
    assert right == {frozenset()}

    # This branch's rows alone: one branch of the fork repeating the
    # operations of the branches it lies in, then its own (the partition
    # branch's rows as the negation of the earlier condition).
    table = regions()
    context = table.fork()
    context.add_branch().filter(BIG).filter(EU if inner == "fork" else ~NOT_EU).finish_branch()
    context.add_branch().finish_branch()
    assert context.join_branches(0, 1, "Left", JOIN_ON, "_o").union() is table
    assert joined_sides(table) == (meant, {frozenset()})


@pytest.mark.parametrize("depth", [1, 2])
def test_a_branch_of_the_remaining_rows_is_told_what_its_rows_are(depth):
    def partitioned():
        table = builder("id", "v", view="T")
        context = table.partition()
        context.create_branch(col("v") > lit_int(0)).finish_branch()
        return table, context, context.branch_remaining()

    table, _, remaining = partitioned()
    reader, _ = below(remaining, depth)
    error, message = refusal_below("TableBuilder", BRANCH_CLASS["fork" if depth == 2 else "partition"],
                                   "partition", depth, remaining=True)
    with pytest.raises(error, match=exactly(message)):
        reader.join(table, "Left", JOIN_ON, "_o")
    # As it says: the fork's branch filtered to the rows no earlier branch
    # took reads the rows the remaining branch holds.
    table, context, remaining = partitioned()
    remaining.finish_branch()
    context.union()
    doc = nodes(table)
    (union,) = [node["spec"] for node in doc if node["spec"]["type"] == "Union"]
    meant = row_filters(doc, union["inputs"][1])
    table = builder("id", "v", view="T")
    assert joined_sides(joined_in_a_fork(table, ~(col("v") > lit_int(0)))) == (meant, {frozenset()})


@pytest.mark.parametrize("holder", ["this breakdown", "another breakdown", "an unpivot"])
def test_inside_modify_level_a_table_handed_over_is_read_as_the_message_says(holder):
    # A level of a breakdown joins a table handed over to the breakdown
    # being modified (whose methods meet its borrow meanwhile), to another
    # one, or to an unpivot.
    def program(table):
        moved = {"this breakdown": lambda: table.breakdown("M", ["id"], [("v", "sum")]),
                 "another breakdown": lambda: table.breakdown("N", ["id"], [("v", "sum")]),
                 "an unpivot": lambda: table.unpivot_builder().add_retained_columns(["id", "v"])}[holder]()
        modified = moved if holder == "this breakdown" else builder("id", "v", view="T").breakdown(
            "M", ["id"], [("v", "sum")])
        return moved, modified

    table = builder("id", "v", view="T")
    moved, modified = program(table)
    destination = "unpivot" if holder == "an unpivot" else "breakdown"
    for reading, subject, modifier in [
            ("join", "right_table", lambda level: level.join(table, "Left", JOIN_ON, "_o")),
            ("modify_level", "the TableBuilder that the modifier returned", lambda level: table)]:
        with pytest.raises(RuntimeError, match=exactly(handed_over(
                reading, subject, destination, in_its_modify_level=holder == "this breakdown"))):
            modified.modify_level(1, modifier)
    # Outside modify_level the holder's method is named again.
    with pytest.raises(RuntimeError, match=exactly(handed_over("join", "right_table", destination))):
        builder("id", "w", view="R").join(table, "Left", JOIN_ON, "_o")

    # As it says: what it names is called there, and reads what it says.
    gives = {"breakdown": lambda: moved.to_table_builder(), "unpivot": lambda: moved.into_table()}[destination]
    if holder != "this breakdown":
        modified.modify_level(1, lambda level: level.join(gives(), "Left", JOIN_ON, "_o"))
        doc = nodes(modified.to_table_builder())
        check(doc)
        right = Document(doc).columns(join_sides(doc)[1])
        if destination == "breakdown":
            assert "NODE_NAME" in right
        else:
            assert list(right) == ["id", "v"] and "Unpivot" in {node["spec"]["type"] for node in doc}
    else:
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            modified.modify_level(1, lambda level: gives())
    # The table as it was, through a copy taken before the move.
    table = builder("id", "v", view="T")
    copy = m.TableBuilder.union([table])
    moved, modified = program(table)
    modified.modify_level(1, lambda level: level.join(copy, "Left", JOIN_ON, "_o"))
    doc = nodes(modified.to_table_builder())
    check(doc)
    assert Document(doc).columns(join_sides(doc)[1]) == {"id": {T_ID}, "v": {T_V}}
