"""Follows a node document's references, as the engine would, down to the
source columns each column reads.

`check(doc)` lists what does not lead where it should: a node name that a
reference, a join's `left`/`right`, a union's `inputs` or a derived node's
`depend_on` gives but no node bears; a (node, column) reference to a column
that node does not offer; a table reading one column name from two nodes
(which the engine could take from either); a join offering two columns of
one name; a table's operation reading
another node's column (a table's operations read its own columns: a program
names no node there); a WithColumns pair reading what an earlier pair of it
writes (read in order or at once, it would mean two things); two SQL (or
GraphQL) sources of one data view and one column name that read it
differently, which leaves the engine to choose.

`repeated_readings(doc)` lists the readings that more than one source node
of the document holds: the engine would read each of them twice.

`row_filters(doc, name)` gives the ways the rows of a node come from the
sources, each with the conditions its filters put them through: which
branches' rows a join's side reads (`join_sides`) can be told apart.

`readings(doc)` gives, for each column of the document's last node, the
source columns it is computed from, each as the `Reading` its declaration
makes: what a program declared can be compared with what the document reads.

Walks keep their own stacks: documents of deep expressions and of long
chains of nodes are walked like any other.
"""
import json
from typing import NamedTuple

SOURCE_KINDS = ("SqlValueNode", "GraphQlArrayParam", "HttpValueNode")
QUERY_KINDS = ("SqlValueNode", "GraphQlArrayParam")


class Reading(NamedTuple):
    """What one source column reads: its kind, data view, type and what
    picks it out there (an SQL projection, HTTP params as sorted JSON, a
    GraphQL parameter's name and value)."""
    kind: str
    view: str
    data_type: str
    what: tuple


def sql(view, projection, data_type):
    return Reading("SqlValueNode", view, data_type, (projection,))


def http(view, params, data_type):
    return Reading("HttpValueNode", view, data_type, (json.dumps(params, sort_keys=True),))


def reading_of(spec):
    kind = spec["type"]
    if kind == "SqlValueNode":
        what = (spec["sql_projection"],)
    elif kind == "HttpValueNode":
        what = (json.dumps(spec["params"], sort_keys=True),)
    else:
        what = (spec["param_name"], spec["value"])
    return Reading(kind, spec["data_view_name"], spec["data_type"], what)


def source_column(name, spec):
    return spec.get("column_name") or name


def as_ref(ref):
    """(node, column) of a reference written in a list of value nodes: a
    single text names both."""
    return (ref, ref) if isinstance(ref, str) else tuple(ref)


def expression_refs(value):
    """The references inside an expression or condition, in document order:
    a text is a column of the table the expression belongs to, a pair a
    column of a named node."""
    found, todo = [], [value]
    while todo:
        item = todo.pop()
        if isinstance(item, dict):
            for key, inner in reversed(list(item.items())):
                if key == "Node" and (isinstance(inner, str) or (
                        isinstance(inner, list) and len(inner) == 2
                        and all(isinstance(part, str) for part in inner))):
                    found.append(inner)
                else:
                    todo.append(inner)
        elif isinstance(item, list):
            todo.extend(reversed(item))
    return found


def aggregation_refs(aggregation):
    """(output reference, every reference) of one aggregation of a group-by."""
    (payload,) = aggregation.values()
    if isinstance(payload, dict):
        return as_ref(payload["value"]), [as_ref(payload["value"]), as_ref(payload["weight"])]
    return as_ref(payload), [as_ref(payload)]


def named_nodes(spec):
    """The node names a node gives besides its column references."""
    kind = spec["type"]
    if kind == "Join":
        return [spec["left"], spec["right"]]
    if kind == "Union":
        return list(spec["inputs"])
    if kind == "DerivedNode":
        return list(spec.get("depend_on") or [])
    return []


def listed_refs(spec):
    """The references a node holds in lists of value nodes (each a node and
    one of its columns)."""
    kind = spec["type"]
    if kind in ("Table", "Fork"):
        return [as_ref(ref) for ref in spec["value_nodes"]]
    if kind == "GroupBy":
        refs = [as_ref(ref) for ref in spec["attributes"]]
        for aggregation in spec["value_nodes"]:
            refs += aggregation_refs(aggregation)[1]
        return refs
    if kind == "Unpivot":
        refs = [as_ref(ref) for ref in spec["retained_columns"]]
        for mapping in spec["column_mappings"]:
            source = mapping["source"]
            if "ByName" in source:
                refs.append(as_ref(source["ByName"]))
            else:
                refs += [as_ref(ref) for ref in source["ByDataType"]["potential_sources"]]
        return refs
    return []


def nodes_read(spec):
    """The names of the nodes whose columns a node reads, in no order."""
    names = {node for node, _ in listed_refs(spec)} | set(named_nodes(spec))
    for ref in expression_refs([spec.get("table_operations"), spec.get("join_on"),
                                spec.get("filter"), spec.get("rule_set")]):
        if isinstance(ref, list):
            names.add(ref[0])
    return names


class Document:
    """A node document with each node's columns worked out on demand: for a
    node, {column: the readings it is computed from}."""

    def __init__(self, doc):
        self.doc = doc
        self.specs = {}
        self.faults = []
        for node in doc:
            if node["name"] in self.specs:
                self.faults.append(f"two nodes are named {node['name']!r}")
            self.specs.setdefault(node["name"], node["spec"])
        self._columns = {}

    def columns(self, name):
        """The columns node `name` offers, in order, with their readings;
        None for a name no node bears (a generic node offers nothing known)."""
        if name not in self.specs:
            return None
        if name not in self._columns:
            self._work_out(name)
        return self._columns[name]

    def _work_out(self, name):
        # Post-order over the nodes read, on a stack of our own.
        todo, entered = [name], set()
        while todo:
            current = todo[-1]
            if current in self._columns:
                todo.pop()
                continue
            if current not in entered:
                entered.add(current)
                todo.extend(read for read in nodes_read(self.specs[current])
                            if read in self.specs and read not in self._columns
                            and read not in entered)
                continue
            todo.pop()
            self._columns[current] = self._columns_of(current, self.specs[current])

    def _read(self, node, column, where):
        offered = self._columns.get(node) if node in self.specs else None
        if node not in self.specs:
            self.faults.append(f"{where} reads node {node!r}, which the document lacks")
            return set()
        if offered is None:
            return set()
        if column not in offered:
            self.faults.append(f"{where} reads column {column!r} of {node!r}, which offers "
                               f"{list(offered)}")
            return set()
        return offered[column]

    def _columns_of(self, name, spec):
        kind = spec["type"]
        where = f"{kind} {name!r}"
        for node in named_nodes(spec):
            if node not in self.specs:
                self.faults.append(f"{where} names node {node!r}, which the document lacks")
        if kind in SOURCE_KINDS:
            return {source_column(name, spec): {reading_of(spec)}}
        if kind == "DerivedNode":
            return {spec.get("column_name") or name: self._expression(spec["rule_set"], {}, name,
                                                                      where)}
        if kind == "Table":
            return self._table(name, spec, where)
        if kind == "Join":
            left = self.columns(spec["left"]) or {}
            right = self.columns(spec["right"]) or {}
            self._expression(spec["join_on"], {}, name, where)
            out = dict(left)
            if spec["join_mode"] not in ("Semi", "Anti"):
                suffix = spec["suffix"] if spec["suffix"] is not None else "_right"
                for column, read in right.items():
                    column = column + suffix if column in left else column
                    if column in out:
                        self.faults.append(f"{where} offers two columns named {column!r}")
                    out.setdefault(column, set()).update(read)
            return out
        if kind == "Fork":
            return self._passed_on(listed_refs(spec), where)
        if kind == "Union":
            out = {}
            for node in spec["inputs"]:
                for column, read in (self.columns(node) or {}).items():
                    out.setdefault(column, set()).update(read)
            return out
        if kind == "GroupBy":
            out = self._passed_on([as_ref(ref) for ref in spec["attributes"]], where)
            for aggregation in spec["value_nodes"]:
                (_, column), refs = aggregation_refs(aggregation)
                out.setdefault(column, set()).update(self._read_all(refs, where))
            self._expression(spec["filter"], {}, name, where)
            return out
        if kind == "Unpivot":
            out = self._passed_on([as_ref(ref) for ref in spec["retained_columns"]], where)
            for mapping in spec["column_mappings"]:
                source = mapping["source"]
                refs = ([source["ByName"]] if "ByName" in source
                        else source["ByDataType"]["potential_sources"])
                out.setdefault(mapping["target_column"], set()).update(
                    self._read_all([as_ref(ref) for ref in refs], where))
            for key in ("write_unpivoted_column_name", "write_unpivoted_column_type",
                        "attribute_index_name", "index_name"):
                if spec.get(key) is not None:
                    out.setdefault(spec[key], set())
            return out
        return None

    def _passed_on(self, refs, where):
        """{column: readings} of (node, column) references whose columns a
        node offers under their own names."""
        out = {}
        for node, column in refs:
            out.setdefault(column, set()).update(self._read(node, column, where))
        return out

    def _read_all(self, refs, where):
        """The readings of all (node, column) references together."""
        read = set()
        for node, column in refs:
            read |= self._read(node, column, where)
        return read

    def _expression(self, value, state, own_name, where, own_columns_only=False):
        """The readings an expression computes from: a bare column is one of
        `state`, the table's columns so far (not checked: a selection may
        name any column), a pair a column of the node it names (the table's
        own name included, meaning its columns so far). With
        `own_columns_only` (a table's operation) a pair naming another node
        is a fault."""
        read = set()
        for ref in expression_refs(value):
            if isinstance(ref, str):
                read |= state.get(ref, set())
            elif ref[0] == own_name:
                if ref[1] not in state:
                    self.faults.append(f"{where} reads its own column {ref[1]!r}, which it does "
                                       f"not have there (it has {list(state)})")
                read |= state.get(ref[1], set())
            else:
                if own_columns_only:
                    self.faults.append(f"{where} reads column {ref[1]!r} of node {ref[0]!r} in "
                                       "an operation, where it reads its own columns")
                read |= self._read(ref[0], ref[1], where)
        return read

    def _table(self, name, spec, where):
        state, offering = {}, {}
        for node, column in (as_ref(ref) for ref in spec["value_nodes"]):
            if offering.setdefault(column, node) != node:
                self.faults.append(f"{where} reads column {column!r} of both "
                                   f"{offering[column]!r} and {node!r}")
            state.setdefault(column, set()).update(self._read(node, column, where))
        for operation in spec["table_operations"]:
            (kind, payload), = operation.items()
            if kind == "Select":
                state = {column: self._expression(expression, state, name, where, True)
                         for column, expression in payload}
            elif kind == "WithColumns":
                written = set()
                for column, expression in payload:
                    for ref in expression_refs(expression):
                        own = ref if isinstance(ref, str) else ref[1] if ref[0] == name else None
                        if own in written:
                            self.faults.append(f"{where} reads {own!r}, which an earlier pair "
                                               "of its WithColumns writes")
                    read = self._expression(expression, state, name, where, True)
                    state.pop(column, None)
                    state[column] = read
                    written.add(column)
            elif kind == "WithRowNumber":
                state.setdefault(payload[0], set())
            else:
                self._expression(payload, state, name, where, True)
        return state


def check(doc, detached=()):
    """Raises AssertionError naming every reference of `doc` that does not
    lead where it should. Names in `detached` (a detached builder's former
    table, which the document never holds by design) may be read without a
    node."""
    document = Document(doc)
    for name in document.specs:
        document.columns(name)
    faults = [fault for fault in document.faults
              if not any(f"node {missing!r}, which the document lacks" in fault
                         for missing in detached)]
    queries = {}
    for name, spec in document.specs.items():
        if spec["type"] in QUERY_KINDS:
            key = (spec["data_view_name"], source_column(name, spec))
            queries.setdefault(key, {})[reading_of(spec)] = name
    for (view, column), read in queries.items():
        if len(read) > 1:
            faults.append(f"sources {sorted(read.values())} of data view {view!r} all name their "
                          f"column {column!r} but read it differently")
    assert not faults, "the document's references do not lead where they should:\n  " + \
        "\n  ".join(faults)


def readings(doc):
    """{column: readings} of the document's last node (the builder's
    current table)."""
    document = Document(doc)
    return document.columns(doc[-1]["name"])


def repeated_readings(doc):
    """The readings (with an HTTP source's column, which its view serves by
    name) that several source nodes of `doc` hold, each with their names.
    An SQL or GraphQL source's column name is the query's own name for what
    it picks: two that pick one thing are one reading, whatever their
    names."""
    held = {}
    for node in doc:
        spec = node["spec"]
        if spec["type"] in SOURCE_KINDS:
            key = reading_of(spec)
            if spec["type"] not in QUERY_KINDS:
                key = (key, source_column(node["name"], spec))
            held.setdefault(key, []).append(node["name"])
    return [f"{names} all read {key}" for key, names in held.items() if len(names) > 1]


def conjuncts(condition):
    """The operands of a condition's conjunctions, nested ones included,
    each as canonical JSON: filter(a & b) and filter(a).filter(b) filter
    alike."""
    found, todo = [], [condition]
    while todo:
        item = todo.pop()
        if isinstance(item, dict) and list(item) == ["And"]:
            todo.extend(item["And"])
        else:
            found.append(json.dumps(item, sort_keys=True))
    return found


def row_filters(doc, name=None):
    """The ways the rows of node `name` (the last node by default) come from
    the sources: a set holding, for each way, the frozenset of conditions
    (`conjuncts`) that the filters along it put the rows through. A union
    has its inputs' ways, a join its left side's (a left join keeps them),
    a table or fork the ways of the nodes it reads, then its own filters."""
    specs = {node["name"]: node["spec"] for node in doc}
    name = doc[-1]["name"] if name is None else name
    ways = {}
    todo = [name]
    while todo:
        current = todo[-1]
        spec = specs.get(current)
        if spec is None:
            ways[current] = {frozenset()}
        if current in ways:
            todo.pop()
            continue
        if spec["type"] == "Join":
            inputs = [spec["left"]]
        elif spec["type"] == "Union":
            inputs = list(spec["inputs"])
        else:
            inputs = sorted(nodes_read(spec))
        waiting = [node for node in inputs if node not in ways]
        if waiting:
            todo.extend(waiting)
            continue
        todo.pop()
        own = []
        for operation in spec.get("table_operations") or []:
            if "Filter" in operation:
                own += conjuncts(operation["Filter"])
        came = set().union(*(ways[node] for node in inputs)) if inputs else {frozenset()}
        ways[current] = {way | frozenset(own) for way in came}
    return ways[name]


def join_sides(doc, suffix="_o"):
    """(left, right) node names of the document's one join with `suffix`."""
    (join,) = [node["spec"] for node in doc
               if node["spec"]["type"] == "Join" and node["spec"]["suffix"] == suffix]
    return join["left"], join["right"]
