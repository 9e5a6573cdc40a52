// TableBuilder: the entry point of table building; owns one core builder.
#include "table_builder.hpp"

#include <memory>
#include <string>

#include <orvik/dsl/builder.hpp>
#include <orvik/dsl/meeting_breach.hpp>
#include <orvik/graph/node_writer.hpp>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"
#include "builder_methods.hpp"
#include "execution.hpp"
#include "source_node.hpp"
#include "table_operations.hpp"

namespace orvik::py {
namespace {

using Class = PyClass<PyTableBuilder>;

// How the shared table operations reach this class's builder: an object
// always holds one, so there is no state to test.
struct Owner {
  static constexpr const char* kName = "TableBuilder";
  // The receiver in a message about its own table.
  static constexpr const char* kSelf = "this TableBuilder";
  static std::string self_type() { return kName; }
  static std::string other_type() { return kName; }
  static ExclusiveRef<PyTableBuilder> borrow(PyObject* self) { return Class::borrow_mut(self); }
  static dsl::TableBuilder& table(ExclusiveRef<PyTableBuilder>& held) { return held->builder; }
  // A TableBuilder's table is handed over as it is.
  static std::optional<dsl::TableBuilder> standing_alone(ExclusiveRef<PyTableBuilder>&) {
    return std::nullopt;
  }
  // The object a fork or partition opened here writes its union back into.
  static constexpr ParentKind kParentKind = ParentKind::TableBuilder;
  static dsl::TableBuilder* open_table(ExclusiveRef<PyTableBuilder>& held) {
    return &held->builder;
  }
  // The other side of `join` and `with_columns_from`: another TableBuilder.
  static SharedRef<PyTableBuilder> borrow_other(PyObject* value, PyObject*) {
    return borrow_table_builder(value);
  }
  // A TableBuilder holds what its table reads (a detached one aside, by
  // design), unless its table is away in a fork or partition.
  static dsl::TableBuilder copy_other(SharedRef<PyTableBuilder>& held, PyObject*, PyObject*,
                                      const char* operation, const std::string& argument) {
    held->in_context.refuse_reading(operation, argument);
    return held->builder;
  }
};

// What makes one table reading the source columns in the order given: SQL
// columns under their node name, HTTP columns under their spec's column
// name.
dsl::Builder from_source_nodes(std::vector<PySourceNode> sources) {
  dsl::Builder builder;
  for (PySourceNode& source : sources) {
    std::visit(
        [&](auto& payload) {
          NodeName node_name(payload.name);
          ColumnName column;
          if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, PySqlValueNode>) {
            column = ColumnName(node_name);
            payload.node.column_name = column;
          } else {
            column = payload.node.column_name;
          }
          builder.col_mappings.push_back(dsl::ColMapping{column, column});
          builder.source_nodes.emplace_back(ValueNodeRef(node_name, column),
                                            into_node(std::move(payload.node), node_name));
        },
        source.value);
  }
  return builder;
}

// Two different sources of one name are refused here, where they meet, and
// so are two sources offering one column (a source given twice alike too).
ObjectRef construct(PyObject* type, const Args& args) {
  std::vector<PySourceNode> sources =
      args.convert(0, [](PyObject* value) { return to_vector(value, extract_source_node); });
  dsl::Builder builder = from_source_nodes(std::move(sources));
  Expected<void, dsl::RepeatedColumn> columns = builder.check_columns();
  dsl::TableBuilder table = std::move(builder).to_table();
  built_or_raise(dsl::check_node_names(table.nodes()));
  // Two sources offering one column name (a source given twice included).
  built_or_raise(std::move(columns));
  return Class::create(PyTableBuilder{std::move(table)}, reinterpret_cast<PyTypeObject*>(type));
}

const FunctionDecl kConstructor{{"TableBuilder",
                                 {{"source_nodes", "typing.Sequence[SourceNode]"}},
                                 "None",
                                 "Main Python table builder with state management"},
                                &construct,
                                "TableBuilder"};

ObjectRef list_current_columns(PyObject* self, const Args&) {
  SharedRef<PyTableBuilder> held = Class::borrow(self);
  return table_ops::to_python_list(held->builder.column_names());
}

const FunctionDecl kListCurrentColumns{
    {"list_current_columns", {}, "list[str]", kListCurrentColumnsDoc},
    &list_current_columns,
    "TableBuilder"};

ObjectRef current_table_name(PyObject* self, const Args&) {
  return to_python(Class::borrow(self)->builder.name().str());
}

const FunctionDecl kCurrentTableName{
    {"current_table_name", {}, "str", kCurrentTableNameDoc}, &current_table_name, "TableBuilder"};

// Builds a copy: the object stays as it is and can go on growing. The
// indented layout grows with depth times size (a chain of 20,000 conditions
// takes about 15 GB), so a document that would not fit in available memory
// together with its Python copy is refused with its size, instead of the
// kernel killing the process half way; ordinary documents never look.
ObjectRef indented_document(PyObject* self, const MemoryBudget& budget) {
  ExclusiveRef<PyTableBuilder> held = Class::borrow_mut(self);
  std::vector<Node> nodes = built_or_raise(dsl::TableBuilder(held->builder).build());
  Expected<json::TextBuffer, DocumentTooLarge> text = write_indented_document_within(nodes, budget);
  if (!text) {
    throw PythonException(
        PyExc_MemoryError,
        "The indented node document would take " + std::to_string(text.error().size) +
            " bytes; with its Python copy that is more than the " +
            std::to_string(text.error().available) + " bytes of memory available");
  }
  return to_python(text->view());
}

// The text and its Python copy are held at once.
MemoryBudget build_json_budget() {
  return MemoryBudget{.copies = 2};
}

ObjectRef build_json(PyObject* self, const Args&) {
  return indented_document(self, build_json_budget());
}

const FunctionDecl kBuildJson{
    {"build_json",
     {},
     "str",
     "The graph built so far as an indented JSON document\n\n"
     "The document is a list of nodes: the finished nodes, then the current table.\n"
     "The builder is not changed and can go on growing; names the module generates\n"
     "differ from run to run. Equal nodes of one name are written once; where\n"
     "builders met, a node named like a different one took a new name.\n\n"
     "Returns:\n"
     "    The document as a str, the form execute_nodes() takes."},
    &build_json,
    "TableBuilder"};

}  // namespace

PyTypeObject* table_builder_type() {
  if (Class::type() != nullptr) return Class::type();
  ClassBuilder builder("TableBuilder", sizeof(Instance<PyTableBuilder>), &Class::dealloc);
  add_constructor<&kConstructor>(builder);
  builder.doc(kConstructor.sig.doc);
  // Methods in the order Python lists them.
  add_table_operations<Owner, &kListCurrentColumns, &kCurrentTableName>(builder);
  add_method<&kBuildJson>(builder);
  add_method<&table_ops::kUnion>(builder);
  add_method<&kExecute>(builder);
  Class::set_type(builder.build());
  return Class::type();
}

ObjectRef wrap_table_builder(dsl::TableBuilder builder) {
  return Class::create(PyTableBuilder{std::move(builder)}, table_builder_type());
}

SharedRef<PyTableBuilder> borrow_table_builder(PyObject* value) {
  refuse_other_builders(value, ParentKind::TableBuilder);
  Class::expect(value, "TableBuilder");
  return Class::borrow(value);
}

}  // namespace orvik::py

// Test hook: build_json as it is, but given `available` bytes of memory and
// counting the document at the first container whatever it holds, so that a
// small document meets the guard and the machine's own memory plays no part.
extern "C" __attribute__((visibility("default"))) PyObject* orvik_test_build_json_with_memory(
    PyObject* builder, unsigned long long available) {
  using namespace orvik::py;
  return guard<PyObject*>(nullptr, [&] {
    Class::expect(builder, "TableBuilder");
    orvik::MemoryBudget budget = build_json_budget();
    budget.check_point = 0;
    budget.count_by = 0;
    budget.available = [available] { return std::optional<std::uint64_t>(available); };
    return indented_document(builder, budget).release();
  });
}

#ifdef ORVIK_TEST_HOOKS
// Test hook: from now on, each meeting on the calling thread makes the table
// named `table` break the rule it checks (see MeetingBreach); null: no more.
extern "C" __attribute__((visibility("default"))) void orvik_test_meeting_breach(
    const char* table) {
  thread_local std::unique_ptr<orvik::dsl::MeetingBreach> breach;
  breach.reset();
  if (table != nullptr) breach = std::make_unique<orvik::dsl::MeetingBreach>(table);
}
#endif
