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


def int_columns(*names):
    """An integer SQL source column for each name."""
    return [m.sql_column(name, "Int", "dv", f"SUM({name})") for name in names]


def int_table(*names):
    """A TableBuilder over an integer SQL source column for each name."""
    return m.TableBuilder(int_columns(*names))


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
