// BreakdownBuilder: inspects and reshapes the levels of a breakdown, then
// stacks them into a new TableBuilder.
#include "breakdown_builder.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"
#include "literal_values.hpp"
#include "table_builder.hpp"
#include "table_operations.hpp"

namespace orvik::py {
namespace {

// One Python BreakdownBuilder: `inner` holds the breakdown while it is open and is emptied once
// to_table_builder has used it up, after which every method that goes through open_breakdown
// raises RuntimeError with kConsumed.
struct PyBreakdownBuilder {
  std::optional<BreakdownBuilder> inner;
  // Shown to the builder whose table this one took.
  std::shared_ptr<HolderTrail> trail;
};
using Class = PyClass<PyBreakdownBuilder>;

constexpr const char* kConsumed =
    "BreakdownBuilder already consumed: the table handed over to it went, broken down, into the "
    "TableBuilder that its to_table_builder() returned; use that one";

// Works for a shared or an exclusive borrow alike; the reference it returns is valid only while
// that borrow is held.
template <class Held>
auto& open_breakdown(Held& held) {
  if (!held->inner) throw runtime_error(kConsumed);
  return *held->inner;
}

// The constant of a scalar column. A bool is tested before the integers it
// also converts to; an integer beyond 64 bits becomes its nearest float.
PredicateValue to_scalar(PyObject* value) {
  // The attempts run in this order, and the first one that converts wins; a value that none of the
  // four accepts raises TypeError.
  if (auto b = attempt([&] { return to_bool(value); })) return PredicateValue::Bool{*b};
  if (auto i = attempt([&] { return to_i64(value); })) return PredicateValue::Int{*i};
  if (auto f = attempt([&] { return to_f64(value); })) return float_literal(*f);
  if (PyUnicode_Check(value)) return PredicateValue::String{to_string(value)};
  throw type_error("Scalar value must be int, float, str, or bool");
}

// The count of levels of the open breakdown; raises RuntimeError once the builder is consumed.
ObjectRef num_levels(PyObject* self, const Args&) {
  ExclusiveRef<PyBreakdownBuilder> held = Class::borrow_mut(self);
  return to_python_u64(open_breakdown(held).levels.size());
}

// While the modifier runs, the builder whose table this one took says so
// to those who would read it (no method of this one can be called).
class RunningModifier {
 public:
  // The flag is set for exactly the lifetime of this object, so the destructor clears it even when
  // the modifier raises. The trail is kept alive by the instance's shared_ptr, which stays
  // borrowed for the whole call.
  explicit RunningModifier(HolderTrail& trail) : trail_(trail) { trail_.running_modifier = true; }
  RunningModifier(const RunningModifier&) = delete;
  RunningModifier& operator=(const RunningModifier&) = delete;
  ~RunningModifier() { trail_.running_modifier = false; }

 private:
  HolderTrail& trail_;
};

// The modifier runs while this object stays borrowed: it may use any other
// object, but a call back into this one meets the borrow. The level changes
// only once the modifier has returned a TableBuilder.
ObjectRef modify_level(PyObject* self, const Args& args) {
  ExclusiveRef<PyBreakdownBuilder> held = Class::borrow_mut(self);
  const std::uint64_t index = args.convert(0, to_u64);
  PyObject* modifier = args.get(1);
  BreakdownBuilder& breakdown = open_breakdown(held);
  const std::size_t count = breakdown.levels.size();
  // With three levels, index 3 raises "Level index 3 out of range (0-2)"; to_u64 has already
  // refused negative numbers.
  if (index >= count) {
    throw index_error("Level index " + std::to_string(index) + " out of range (0-" +
                      std::to_string(count - 1) + ")");
  }
  // Wrapped before the call; the level stored in the breakdown stays as it was until the result
  // has passed every check below.
  ObjectRef level = wrap_table_builder(breakdown.levels[index].builder);
  RunningModifier running(*held->trail);
  // If the modifier raises, check throws here and the level is left unchanged.
  ObjectRef result = check(PyObject_CallFunctionObjArgs(modifier, level.get(), nullptr));
  SharedRef<PyTableBuilder> modified_level = borrow_table_builder(result.get());
  // Stops here, naming modify_level, if the builder the modifier returned may not be read in its
  // context.
  modified_level->in_context.refuse_reading("modify_level",
                                            "the TableBuilder that the modifier returned");
  // Copied out of the returned Python object, so later changes to that object do not reach the
  // stored level.
  dsl::TableBuilder modified = modified_level->builder;
  breakdown.levels[index].builder = std::move(modified);
  // Returns self so that calls can be chained.
  return ObjectRef::borrow(self);
}

// A refused stacking leaves the breakdown builder open and as it was; a
// breakdown builder without levels is used up.
ObjectRef to_table_builder(PyObject* self, const Args&) {
  ExclusiveRef<PyBreakdownBuilder> held = Class::borrow_mut(self);
  // Stacks all levels into one TableBuilder, or yields a NameClash.
  Expected<dsl::TableBuilder, dsl::NameClash> table =
      std::move(open_breakdown(held)).to_table_ops();
  // Consumed on success, or when there were no levels. After a clash the builder stays open, so
  // the caller can rename and retry.
  if (table || held->inner->levels.empty()) held->inner.reset();
  // The borrow is given up before the result is wrapped or the clash is raised.
  held.release();
  return wrap_table_builder(built_or_raise(std::move(table)));
}

ObjectRef add_scalar_column(PyObject* self, const Args& args) {
  ExclusiveRef<PyBreakdownBuilder> held = Class::borrow_mut(self);
  ColumnName column(args.convert(0, to_string));
  BreakdownBuilder& breakdown = open_breakdown(held);
  PredicateValue value = to_scalar(args.get(1));
  // A name that the breakdown's table already has comes back as an error, which built_or_raise
  // raises.
  built_or_raise(breakdown.add_scalar_column(std::move(column), std::move(value)));
  return ObjectRef::borrow(self);
}

ObjectRef aggregation_names(PyObject* self, const Args&) {
  // A shared borrow: this method only reads the names.
  SharedRef<PyBreakdownBuilder> held = Class::borrow(self);
  return table_ops::to_python_list(open_breakdown(held).aggregation_names);
}

ObjectRef with_breakdown_name(PyObject* self, const Args& args) {
  ExclusiveRef<PyBreakdownBuilder> held = Class::borrow_mut(self);
  // The name is converted before the builder is checked as open, so a bad argument raises
  // TypeError even on a consumed builder.
  BranchId name(args.convert(0, to_string));
  open_breakdown(held).breakdown_name = std::move(name);
  return ObjectRef::borrow(self);
}

constexpr const char* kOwner = "BreakdownBuilder";

// Each declaration drives argument binding, the docstring, the stub entry and the signature record
// of its method.
const FunctionDecl kNumLevels{{"num_levels",
                               {},
                               "int",
                               "Get the number of breakdown levels\n\n"
                               "Returns:\n"
                               "    The number of levels in this breakdown (always number of "
                               "grouping keys + 1)"},
                              &num_levels,
                              kOwner};

const FunctionDecl kModifyLevel{
    {"modify_level",
     {{"level_index", "int"}, {"modifier", "typing.Any"}},
     "BreakdownBuilder",
     "Modify a specific breakdown level\n\n"
     "Args:\n"
     "    level_index: Index of the level to modify (0 = grand total, 1 = first grouping, "
     "etc.)\n"
     "    modifier: Python callable that takes a TableBuilder and returns a modified "
     "TableBuilder\n\n"
     "Returns:\n"
     "    Self for method chaining"},
    &modify_level,
    kOwner};

const FunctionDecl kToTableBuilder{{"to_table_builder",
                                    {},
                                    "TableBuilder",
                                    "Convert the breakdown builder back to a table builder"},
                                   &to_table_builder,
                                   kOwner};

const FunctionDecl kAddScalarColumn{
    {"add_scalar_column",
     {{"column_name", "str"}, {"value", "typing.Any"}},
     "BreakdownBuilder",
     "Add a scalar column with a constant value to the breakdown result\n\n"
     "Args:\n"
     "    column_name: Name of the new column; a name the breakdown's table has\n"
     "        already (an aggregated column, LEVEL_VALUE, NODE_ORDER, ..., an earlier\n"
     "        scalar column) raises ValueError\n"
     "    value: The constant value (int, float, str, or bool)"},
    &add_scalar_column,
    kOwner};

const FunctionDecl kAggregationNames{
    {"aggregation_names", {}, "typing.Any", "Get the list of aggregation column names"},
    &aggregation_names,
    kOwner};

const FunctionDecl kWithBreakdownName{
    {"with_breakdown_name", {{"name", "str"}}, "BreakdownBuilder", "Set/change the breakdown name"},
    &with_breakdown_name,
    kOwner};

}  // namespace

// Builds the type only on the first call and returns the cached one after that. No constructor is
// declared, so Python cannot instantiate the class, and instances come only from
// wrap_breakdown_builder.
PyTypeObject* breakdown_builder_type() {
  if (Class::type() != nullptr) return Class::type();
  ClassBuilder builder("BreakdownBuilder", sizeof(Instance<PyBreakdownBuilder>), &Class::dealloc);
  builder.doc("Python wrapper for BreakdownBuilder");
  add_method<&kNumLevels>(builder);
  add_method<&kModifyLevel>(builder);
  add_method<&kToTableBuilder>(builder);
  add_method<&kAddScalarColumn>(builder);
  add_method<&kAggregationNames>(builder);
  add_method<&kWithBreakdownName>(builder);
  Class::set_type(builder.build());
  return Class::type();
}

// Builds the type on first use; the trail is shared with the TableBuilder whose table this
// breakdown took, and RunningModifier sets its flag during modify_level.
ObjectRef wrap_breakdown_builder(BreakdownBuilder breakdown, std::shared_ptr<HolderTrail> trail) {
  return Class::create(PyBreakdownBuilder{std::move(breakdown), std::move(trail)},
                       breakdown_builder_type());
}

}  // namespace orvik::py
