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
    function = ctypes.PyDLL(_orvik_ext.__file__).orvik_signature_json
    function.restype = ctypes.c_char_p
    assert (generated_dir / "_orvik_ext.signatures.json").read_bytes() == function()


def test_stubtest_finds_no_difference_between_stub_and_module(generated_dir, records, tmp_path):
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copy(generated_dir / "_orvik_ext.pyi", stubs / "_orvik_ext.pyi")
    # Classes that exist only as values of other objects: the stub names them
    # for annotations, but they are not module attributes.
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text(
        "".join(f"_orvik_ext.{r['name']}\n" for r in records if r["kind"] == "class" and not r["exported"])
    )
    # The copy, not the installed stub: mypy refuses site-packages on MYPYPATH.
    result = run(
        ["-m", "mypy.stubtest", "_orvik_ext", "--allowlist", str(allowlist)],
        cwd=tmp_path,
        MYPYPATH=str(stubs),
    )
    assert result.returncode == 0, result.stdout + result.stderr
    # A stubtest that found no stub would pass as well; make sure it read ours.
    probe = run(
        ["-m", "mypy", "--no-incremental", "-c", "import _orvik_ext\nreveal_type(_orvik_ext.__version__)"],
        cwd=tmp_path,
        MYPYPATH=str(stubs),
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


# PartitionBranchBuilder publishes its own annotations for the operations it
# shares with the other builder classes.
PARTITION_BRANCH_SIGNATURES = [
    "drop(self, columns: typing.Any) -> typing.Any",
    "fork(self) -> ForkContext",
    "join(self, right_table: PartitionBranchBuilder, join_mode: typing.Any, join_on: typing.Any, suffix: str | None) -> typing.Any",
    "sort(self, sort_by: typing.Any) -> typing.Any",
    "limit(self, limit: int) -> typing.Any",
    "detach(self, new_table_name: str) -> typing.Any",
    "filter(self, expr: Expression) -> typing.Any",
    "offset(self, offset: int) -> typing.Any",
    "rename(self, old_name: str, new_name: str) -> typing.Any",
    "select(self, selections: typing.Any) -> typing.Any",
    "group_by(self, by: typing.Any, aggregations: typing.Any) -> typing.Any",
    "breakdown(self, breakdown_name: str, grouping_keys: typing.Any, aggregations: typing.Any, filter: Expression | None = None, level_operations: typing.Any | None = None, node_id_separator: str | None = None) -> BreakdownBuilder",
    "partition(self) -> PartitionContext",
    "with_column(self, column_name: str, expression: Expression) -> typing.Any",
    "offset_limit(self, offset: int, limit: int) -> typing.Any",
    "finish_branch(self) -> typing.Any",
    "select_columns(self, columns: typing.Any) -> typing.Any",
    "set_table_name(self, name: str) -> typing.Any",
    "rename_multiple(self, rename_tuples: typing.Any) -> typing.Any",
    "unpivot_builder(self) -> UnpivotBuilder",
    "with_row_number(self, column_name: str, offset: int | None = None) -> typing.Any",
    "with_columns_from(self, other: PartitionBranchBuilder, columns: typing.Any, join_mode: typing.Any, join_on: typing.Any) -> typing.Any",
    "current_table_name(self) -> str",
    "list_current_columns(self) -> typing.Any",
]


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


def test_partition_branch_builder_publishes_its_own_signatures(records, generated_dir):
    assert published(records, generated_dir, "PartitionBranchBuilder") == sorted(PARTITION_BRANCH_SIGNATURES)


@pytest.mark.parametrize("cls, context", [("TableBuilder", None), ("ForkBranchBuilder", "ForkContext")])
def test_the_other_builders_keep_their_precise_signatures(records, generated_dir, cls, context):
    lines = published(records, generated_dir, cls)
    assert (
        f"join(self, right_table: {cls}, join_mode: JoinMode | str, "
        f"join_on: typing.Sequence[tuple[Expression, Expression]], suffix: str | None) -> {cls}"
    ) in lines
    assert f"drop(self, columns: str | typing.Sequence[str]) -> {cls}" in lines
    assert "list_current_columns(self) -> list[str]" in lines
    if context:
        assert f"finish_branch(self) -> {context}" in lines
