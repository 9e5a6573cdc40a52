"""Helpers of the builder tests: tables over integer source columns, exact
error messages, the node document as built, and arguments that call back into
a builder while they are converted."""
import json
import re

import _orvik_ext as m

# Messages and names that the fork and partition tests share.
FORK_MISSING = "Fork context is in an invalid state. Inner table is missing"
PARTITION_MISSING = "Partition context is in an invalid state. Inner table is missing"
FINISHED = "Branch has been finished already."
INPUT = "tbl_from_source_nodes_@XXXXXXX"


def repeated_column(operation, column, made_by_operation=False):
    """The refusal of a group_by or breakdown whose result would hold two
    columns named `column`."""
    made = f"the {operation} makes a column of that name itself, and " if made_by_operation else ""
    return (f'{operation} would give two columns the name "{column}" ({made}an aggregation\'s '
            f"column is named like the column it aggregates). Copy the column under another name "
            f'with with_column first, e.g. with_column("{column}_2", col("{column}")), and '
            f"aggregate the copy")


def branch_discarded(kind):
    """What a `kind` ("fork", "partition") context whose open branch was
    discarded unfinished says after its state message."""
    context = "ForkContext" if kind == "fork" else "PartitionContext"
    return (f"This {kind}'s open branch was discarded before its finish_branch() (let go, or lost with a "
            f"call that raised while it was open), and the {kind}ed table went with it: this {context} can "
            f"no longer be used, and the builder that {kind}() was called on holds an empty placeholder "
            f"table for good. Build the table again and {kind} it anew, finishing each branch before "
            "letting it go")


def orphaned(kind, state_message):
    """`state_message` of a context whose open branch was discarded."""
    joint = " " if state_message.endswith("?") else ". "
    return state_message + joint + branch_discarded(kind)


def lies_in(kind, depth, remaining=False):
    """How a refusal tells a branch `depth` contexts down in the `kind` that
    holds the table it joins to join the two; `remaining`: that partition's
    branch holding it was opened by branch_remaining()."""
    where = f", {depth} levels down," if depth > 1 else ""
    unions = depth - 1
    bring_out = ("finish this branch and union() its context, which returns the branch that opened it, and "
                 "repeat until that is a branch of the fork, "
                 + (f"{unions} union() in all" if unions == 1 else f"{unions} union() calls in all"))
    text = f"This branch lies in that {kind}{where} and reads the table through it"
    alone = ("; the union() of each context in between brings the rows of its other branches too, and the join "
             "reads them as well: to join this branch's rows alone, build them in one branch of "
             f"{'the' if kind == 'fork' else 'that'} fork instead, repeating there, outermost first, what each "
             "branch this one lies in did before opening the next context, and then this branch's own operations "
             "(a partition branch's rows as a filter(): its condition, or for a branch_remaining() one, the "
             "negation of the conditions of the branches opened before it), and join that branch with one that "
             "keeps the table as it is") if depth > 1 else ""
    if kind == "fork" and depth == 1:
        return text + (": to join the two, finish this branch and a branch that keeps the table as it is "
                       "(add_branch().finish_branch() on the ForkContext), then join them with join_branches() "
                       "before union()")
    if kind == "fork":
        return text + (": to join the two, bring this branch out into the fork's own branch that holds it: "
                       f"{bring_out}; then finish that branch and a branch that keeps the table as it is "
                       "(add_branch().finish_branch() on the ForkContext), and join them with join_branches() "
                       "before union()" + alone)
    holding = "this branch" if depth == 1 else "that partition's branch that holds this one"
    if remaining:
        filtered = (f"filtered to the rows of {holding}, those that no branch opened before it took "
                    "(branch_remaining() gives it no condition of its own: after two branches of conditions a and "
                    "b, filter(~a & ~b))")
    elif depth == 1:
        filtered = "filtered by this branch's condition"
    else:
        filtered = f"filtered by the condition of {holding}"
    if depth > 1:
        filtered += f", into which this branch, built as here, is brought out ({bring_out}),"
    return text + (": a partition has no join_branches(), so join the two in a fork opened in its place: a "
                   f"branch {filtered} and a branch that keeps the table as it is "
                   "(add_branch().finish_branch() on that ForkContext), joined with join_branches() before "
                   "union()" + alone)


class Lookup(dict):
    """A dict whose own lookup of `key` raises `error`."""

    def __init__(self, items, key, error):
        super().__init__(items)
        self.key, self.error = key, error

    def __getitem__(self, key):
        if key == self.key:
            raise self.error
        return super().__getitem__(key)


def exactly(message):
    """A `match` pattern for `message` and nothing else."""
    return "^" + re.escape(message) + "$"


# A branch joined with itself, by `join` and by `with_columns_from`; "{}" is
# the branch's class.
SELF_JOIN_WAY = (
    "Already mutably borrowed: a {} cannot join itself; join two copies of its table in a "
    "fork of it: for a branch b, b.fork().add_branch().finish_branch().add_branch()"
    ".finish_branch().join_branches(0, 1, join_mode, join_on, "
)
SELF_JOIN = SELF_JOIN_WAY + "suffix).union() joins them and puts the join in b"
SELF_COLUMNS_FROM = SELF_JOIN_WAY + (
    'None).union() puts their join in b, where with_column then computes the new columns (a '
    'column x of the right copy is col("x_right")) and select_columns keeps the ones wanted'
)


def advised_call(message, start):
    """The call that a refusal's `message` advises, from the name `start`
    on, as written: evaluated, it shows that the advice works."""
    found = re.search(rf"\b{re.escape(start)}(?:\.\w+\([^()]*\))+", message)
    assert found, f"{message!r} advises no call on {start}"
    return found.group(0)


def int_columns(*names, view="dv"):
    """An integer SQL source column of the data view `view` for each name,
    read as `SUM(name)`."""
    return [m.sql_column(name, "Int", view, f"SUM({name})") for name in names]


def int_table(*names, view="dv"):
    """A TableBuilder over an integer SQL source column for each name."""
    return m.TableBuilder(int_columns(*names, view=view))


def nodes(table):
    """The node document with its generated names as they are, so that
    references can be followed."""
    return json.loads(table.build_json())


class CallsBack:
    """An index whose conversion runs `action` first."""

    def __init__(self, action):
        self.action = action

    def __index__(self):
        self.action()
        return 1


class Key:
    """A sort key whose `column` attribute runs `action` when it is read."""

    def __init__(self, action):
        self._action = action

    @property
    def column(self):
        return self._action()
