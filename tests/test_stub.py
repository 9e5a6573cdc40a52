"""The stub and the signature data generated from the module's declarations:
installed beside the module, checked against the module with mypy's
stubtest, one record per function, class and method."""

import ctypes
import enum
import json
import os
import pathlib
import re
import shutil
import site
import subprocess
import sys
import sysconfig

import pytest

import _orvik_ext
from native_hooks import c_function

MODULE_DIR = pathlib.Path(_orvik_ext.__file__).resolve().parent
GENERATED = ["_orvik_ext.pyi", "_orvik_ext.signatures.json", "py.typed"]

pytestmark = pytest.mark.skipif(
    os.environ.get("ORVIK_SANITIZED") == "1",
    reason="type checking a sanitized module is slow and says nothing new",
)


def installed():
    """Whether the module was installed (rather than found in a build tree)."""
    directories = {sysconfig.get_paths()["platlib"], sysconfig.get_paths()["purelib"]}
    directories.update(site.getsitepackages())
    return any(MODULE_DIR == pathlib.Path(d).resolve() for d in directories)


@pytest.fixture(scope="module")
def generated_dir():
    """Where the stub and the signature data of this module are: beside it
    when installed, in `generated/` of a build tree."""
    for directory in (MODULE_DIR, MODULE_DIR / "generated"):
        if (directory / "_orvik_ext.pyi").exists():
            return directory
    pytest.skip("no stub beside the module (a build without the generated files)")


@pytest.fixture(scope="module")
def records(generated_dir):
    return json.loads((generated_dir / "_orvik_ext.signatures.json").read_text())


@pytest.fixture
def stub_dir(generated_dir, tmp_path):
    """A copy of the stub, for MYPYPATH (mypy refuses site-packages there)."""
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copy(generated_dir / "_orvik_ext.pyi", stubs / "_orvik_ext.pyi")
    return stubs


def run(args, cwd, **env):
    """Runs Python in `cwd` with this very module first on its path."""
    path = os.pathsep.join(filter(None, [str(MODULE_DIR), os.environ.get("PYTHONPATH")]))
    return subprocess.run(
        [sys.executable, *args],
        cwd=cwd,
        env={**os.environ, "PYTHONPATH": path, **env},
        capture_output=True,
        text=True,
        timeout=600,
    )


def test_the_wheel_installs_the_generated_files_beside_the_module():
    if not installed():
        pytest.skip("the module is not installed")
    for name in GENERATED:
        assert (MODULE_DIR / name).is_file(), name
    # mypy reads a single-module distribution's types from its stub package.
    stub_package = MODULE_DIR / "_orvik_ext-stubs" / "__init__.pyi"
    assert stub_package.read_text() == (MODULE_DIR / "_orvik_ext.pyi").read_text()


def test_type_checkers_find_the_installed_stub(tmp_path):
    if not installed():
        pytest.skip("the module is not installed")
    (tmp_path / "use.py").write_text(
        "import _orvik_ext\n"
        "reveal_type(_orvik_ext.NodeMetadata(True).source)\n"
        "reveal_type(_orvik_ext.DataType.Int)\n"
    )
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "use.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
    )
    assert 'Revealed type is "str | None"' in result.stdout, result.stdout
    assert "_orvik_ext.DataType.Int" in result.stdout, result.stdout


def test_signature_data_is_the_modules_own(generated_dir):
    function = c_function("orvik_signature_json")
    function.restype = ctypes.c_char_p
    assert (generated_dir / "_orvik_ext.signatures.json").read_bytes() == function()


def test_stubtest_finds_no_difference_between_stub_and_module(stub_dir, records, tmp_path):
    # Classes that exist only as values of other objects: the stub names them
    # for annotations, but they are not module attributes.
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text(
        "".join(f"_orvik_ext.{r['name']}\n" for r in records if r["kind"] == "class" and not r["exported"])
    )
    result = run(
        ["-m", "mypy.stubtest", "_orvik_ext", "--allowlist", str(allowlist)],
        cwd=tmp_path,
        MYPYPATH=str(stub_dir),
    )
    assert result.returncode == 0, result.stdout + result.stderr
    # A stubtest that found no stub would pass as well; make sure it read ours.
    probe = run(
        ["-m", "mypy", "--no-incremental", "-c", "import _orvik_ext\nreveal_type(_orvik_ext.__version__)"],
        cwd=tmp_path,
        MYPYPATH=str(stub_dir),
    )
    assert re.search(r'Revealed type is "(builtins\.)?str"', probe.stdout), probe.stdout + probe.stderr


def routines(cls):
    """The names of the methods Python sees in a class's own dictionary."""
    names = set()
    for name, value in vars(cls).items():
        if isinstance(value, staticmethod):
            value = value.__func__
        if name != "__new__" and type(value).__name__ in ("method_descriptor", "builtin_function_or_method"):
            names.add(name)
    return names


def test_one_record_per_function_class_and_method(records):
    keys = [(r["kind"], r.get("class"), r["name"]) for r in records]
    assert len(keys) == len(set(keys))

    functions = {r["name"] for r in records if r["kind"] == "function"}
    classes = {r["name"]: r for r in records if r["kind"] == "class"}
    exported = [name for name in dict.fromkeys(_orvik_ext.__all__) if name != "__version__"]
    for name in exported:
        value = getattr(_orvik_ext, name)
        if isinstance(value, type):
            assert classes[name]["exported"], name
        else:
            assert ("py_len" if name == "len" else name) in functions, name
    assert {"py_len" if f == "len" else f for f in exported} >= functions
    assert "len" not in functions
    assert ("py_len" in functions) == hasattr(_orvik_ext, "len")

    for name, record in classes.items():
        cls = getattr(_orvik_ext, name, None)
        if cls is None:
            assert not record["exported"], name
            continue
        methods = {r["name"] for r in records if r["kind"] == "method" and r["class"] == name}
        assert methods == (set() if issubclass(cls, enum.Enum) else routines(cls)), name


def test_records_carry_parameters_defaults_and_annotations(records):
    by_key = {(r.get("class"), r["name"]): r for r in records}
    assert by_key[(None, "reset_native_log_filter")]["parameters"] == []
    assert by_key[(None, "reset_native_log_filter")]["returns"] == "None"
    assert by_key[(None, "NodeMetadata")]["parameters"] == [
        {"name": "exclude_from_output", "annotation": "bool | None", "default": "None"},
        {"name": "source", "annotation": "str | None", "default": "None"},
    ]
    for record in records:
        for parameter in record["parameters"]:
            assert parameter["name"].isidentifier()
            assert parameter["annotation"]


def record_line(record):
    """A method record in the form of a stub line, without `def` and body."""
    parameters = ["self"]
    for p in record["parameters"]:
        default = "" if p["default"] is None else f" = {p['default']}"
        parameters.append(f"{p['name']}: {p['annotation']}{default}")
    return f"{record['name']}({', '.join(parameters)}) -> {record['returns']}"


def stub_lines(generated_dir, cls):
    """The instance method lines of one class of the stub, in the same form."""
    text = (generated_dir / "_orvik_ext.pyi").read_text()
    body = re.search(rf"^class {cls}\b.*?:\n((?:    .*\n)*)", text, re.M).group(1)
    return [m.group(1) for m in re.finditer(r"^    def (\w+\(self\b.*): \.\.\.$", body, re.M)]


def published(records, generated_dir, cls):
    """The instance methods of `cls`, as the records and the stub both give them."""
    from_records = sorted(
        record_line(r) for r in records if r["kind"] == "method" and r["class"] == cls and not r["static"]
    )
    assert sorted(stub_lines(generated_dir, cls)) == from_records
    return from_records


# Each builder class returns itself from the operations it shares with the
# others; the branch classes are generic over the builder that opened their
# context, and join any branch of their own class.
BUILDERS = [
    ("TableBuilder", "TableBuilder", "TableBuilder"),
    ("ForkBranchBuilder", "ForkBranchBuilder[_Builder]", "ForkBranchBuilder[typing.Any]"),
    ("PartitionBranchBuilder", "PartitionBranchBuilder[_Builder]",
     "PartitionBranchBuilder[typing.Any]"),
]


@pytest.mark.parametrize("cls, returned, other", BUILDERS)
def test_the_builder_classes_publish_precise_signatures(records, generated_dir, cls, returned, other):
    lines = published(records, generated_dir, cls)
    for line in [
        f"join(self, right_table: {other}, join_mode: JoinMode | str, "
        f"join_on: typing.Sequence[tuple[Expression, Expression]], suffix: str | None) -> {returned}",
        f"drop(self, columns: str | typing.Sequence[str]) -> {returned}",
        f"group_by(self, by: str | typing.Sequence[str], "
        f"aggregations: typing.Sequence[tuple[str, str]]) -> {returned}",
        f"fork(self) -> ForkContext[{returned}]",
        f"partition(self) -> PartitionContext[{returned}]",
        "list_current_columns(self) -> list[str]",
    ]:
        assert line in lines
    if cls != "TableBuilder":
        context = cls.replace("BranchBuilder", "Context")
        assert f"finish_branch(self) -> {context}[_Builder]" in lines


def test_the_branch_classes_publish_the_table_builders_operations_alike(records, generated_dir):
    def shared(cls, returned, other):
        lines = set()
        for line in published(records, generated_dir, cls):
            if line.split("(")[0] in ("build_json", "execute", "finish_branch"):
                continue
            for parameter in ("right_table", "other"):
                line = line.replace(f"{parameter}: {other}", f"{parameter}: OTHER")
            lines.add(line.replace(returned, "SELF"))
        return lines

    table, fork_branch, partition_branch = (shared(*builder) for builder in BUILDERS)
    assert fork_branch == table
    assert partition_branch == table


UNION_PROGRAM = """\
import _orvik_ext as ox
from _orvik_ext import ForkBranchBuilder, PartitionBranchBuilder, TableBuilder, col, lit_int

table = TableBuilder([ox.sql_column("a", "Int", "v", "a")])
positive = col("a") > lit_int(0)
result: TableBuilder = table.fork().add_branch().filter(positive).finish_branch().union()
result = table.partition().create_branch(positive).sort("a").finish_branch().union()
fork_branch: ForkBranchBuilder[TableBuilder] = table.fork().add_branch()
fork_branch = fork_branch.fork().add_branch().limit(1).finish_branch().union()
fork_branch = fork_branch.partition().branch_remaining().finish_branch().union()
# (The table is in the fork above, open: each context below forks a table of its own.)
partition_branch: PartitionBranchBuilder[TableBuilder] = TableBuilder([]).partition().branch_remaining()
partition_branch = partition_branch.fork().add_branch().finish_branch().union()
partition_branch = partition_branch.partition().create_branch(positive).finish_branch().union()
wrong: ForkBranchBuilder[TableBuilder] = TableBuilder([]).fork().union()
"""


def strict_mypy_errors(text, name, stub_dir, tmp_path):
    """The errors `mypy --strict` finds in the program `text`, written as
    `name`, against our stub, with mypy's whole output."""
    (tmp_path / name).write_text(text)
    result = run(["-m", "mypy", "--no-incremental", "--strict", "--cache-dir", str(tmp_path / "cache"),
                  name], cwd=tmp_path, MYPYPATH=str(stub_dir))
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    return errors, result.stdout + result.stderr


def test_a_context_s_union_is_typed_as_the_builder_that_opened_it(stub_dir, tmp_path):
    errors, output = strict_mypy_errors(UNION_PROGRAM, "union.py", stub_dir, tmp_path)
    # Only the assignment of a TableBuilder to a branch variable is refused.
    last_line = len(UNION_PROGRAM.splitlines())
    assert len(errors) == 1, output
    assert errors[0].startswith(f"union.py:{last_line}: error: Incompatible types in assignment "
                                '(expression has type "TableBuilder", variable has type '
                                '"ForkBranchBuilder[TableBuilder]")'), output
    # The classes subscript at run time as their annotations say.
    ran = run(["union.py"], cwd=tmp_path)
    assert ran.returncode == 0, ran.stderr


BARE_NAMES_PROGRAM = """\
from _orvik_ext import (ForkBranchBuilder, ForkContext, PartitionBranchBuilder, PartitionContext,
                        TableBuilder, col, lit_int)


def fork_step(branch: ForkBranchBuilder) -> ForkBranchBuilder:
    return branch.limit(1)


def partition_step(branch: PartitionBranchBuilder) -> PartitionBranchBuilder:
    return branch.filter(col("a") > lit_int(0))


def close_fork(context: ForkContext) -> TableBuilder:
    return context.union()


def close_partition(context: PartitionContext) -> TableBuilder:
    return context.union()


def both(table: TableBuilder) -> TableBuilder:
    fork_step(table.fork().add_branch()).finish_branch()
    return close_partition(partition_step(table.partition().branch_remaining()).finish_branch())


def opened_from_a_branch(branch: ForkBranchBuilder) -> ForkBranchBuilder:
    nested: ForkContext = branch.fork()
    return nested.union()
"""


def test_bare_class_names_mean_the_classes_opened_from_a_table_builder(stub_dir, tmp_path):
    errors, output = strict_mypy_errors(BARE_NAMES_PROGRAM, "bare.py", stub_dir, tmp_path)
    # Only the context of a branch taken for one of a TableBuilder is refused.
    last_line = len(BARE_NAMES_PROGRAM.splitlines())
    assert [error.split(": error:")[0] for error in errors] == [
        f"bare.py:{last_line - 1}", f"bare.py:{last_line}"], output
