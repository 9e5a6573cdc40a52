// PartitionContext: an open partition, its conditional branches and their
// union.
#include "partition_context.hpp"

#include <memory>

#include "expression.hpp"
#include "partition_branch_builder.hpp"
#include "table_operations.hpp"

namespace orvik::py {
namespace {

using Class = PyClass<PyPartitionContext>;

// Raised by create_branch and branch_remaining when the slot is empty, because an open branch
// holds the core or union() has used the context up; raise_core_missing may add a note about a
// discarded branch.
constexpr const char* kPendingBranches =
    "Partition context is in an invalid state. It must only be used after finishing pending "
    "branches";

// Opens the branch on `subset` with `condition`, and the token moves from the slot into the
// branch; the slot stays empty until that branch's finish_branch returns the core.
ObjectRef open_branch(PyObject* self, ExclusiveRef<PyPartitionContext>& held,
                      dsl::SubsetBuilder subset, Condition condition, bool remaining) {
  dsl::SubsetBranchBuilder branch = std::move(subset).add_branch(std::move(condition));
  ContextToken token = std::move(held->token).into_branch();
  // The context's exclusive borrow ends here, before the branch object that refers to it is
  // created.
  held.release();
  return wrap_partition_branch(std::move(branch), self, std::move(token), remaining);
}

ObjectRef create_branch(PyObject* self, const Args& args) {
  ExclusiveRef<PyPartitionContext> held = Class::borrow_mut(self);
  // The condition is converted before the core is taken, so a conversion that raises leaves the
  // core in the slot and the context still usable.
  Condition condition = args.convert(0, table_ops::to_table_condition);
  dsl::SubsetBuilder subset = take_core(held, kPendingBranches);
  return open_branch(self, held, std::move(subset), std::move(condition), false);
}

const FunctionDecl kCreateBranch{
    {"create_branch",
     {{"expression", "Expression"}},
     std::string("PartitionBranchBuilder[") + kBuilderTypeVar + "]",
     "Open a branch holding the rows for which an expression holds\n\n"
     "Args:\n"
     "    expression: an Expression. A comparison, or comparisons combined with &, |\n"
     "        and ~, is the condition; any other expression takes the rows where it\n"
     "        is true.\n\n"
     "One branch is open at a time: finish it with its finish_branch() before the\n"
     "next branch or union().\n\n"
     "Returns:\n"
     "    A PartitionBranchBuilder whose table starts as those rows."},
    &create_branch,
    "PartitionContext"};

// The rows no earlier branch took: And of Not of every condition so far,
// an earlier remaining branch's own condition included.
ObjectRef branch_remaining(PyObject* self, const Args&) {
  // The core is taken first because its conditions so far are read to build the negation.
  ExclusiveRef<PyPartitionContext> held = Class::borrow_mut(self);
  dsl::SubsetBuilder subset = take_core(held, kPendingBranches);
  Condition::And remaining;
  // Each earlier condition is copied and wrapped in Not. For example, earlier conditions [a, b]
  // give And{Not a, Not b}. A later remaining branch then also negates that And, because it is one
  // of the conditions by then.
  remaining.conditions.reserve(subset.conditions.size());
  for (const Condition& earlier : subset.conditions) {
    remaining.conditions.push_back(std::make_shared<const Condition>(
        Condition::Not{std::make_shared<const Condition>(earlier)}));
  }
  return open_branch(self, held, std::move(subset), Condition(std::move(remaining)), true);
}

const FunctionDecl kBranchRemaining{
    {"branch_remaining",
     {},
     std::string("PartitionBranchBuilder[") + kBuilderTypeVar + "]",
     "Open a branch holding the rows that no branch opened so far takes\n\n"
     "Its condition negates every earlier branch's condition, an earlier\n"
     "branch_remaining() included.\n\n"
     "Returns:\n"
     "    A PartitionBranchBuilder whose table starts as those rows."},
    &branch_remaining,
    "PartitionContext"};

}  // namespace

// The type is built on the first call and cached, so later calls return the same type object; it
// is generic over the opening builder's class, with TableBuilder as the default.
PyTypeObject* partition_context_type() {
  if (Class::type() != nullptr) return Class::type();
  ClassBuilder builder("PartitionContext", sizeof(Instance<PyPartitionContext>), &Class::dealloc);
  builder.doc("Context for partition operations");
  builder.generic(kBuilderTypeVar, kBuilderTypeVarDefault);
  add_method<&kCreateBranch>(builder);
  add_method<&kBranchRemaining>(builder);
  add_method<&kContextUnion<PyPartitionContext>>(builder);
  Class::set_type(builder.build());
  return Class::type();
}

ObjectRef PyPartitionContext::open(ParentKind kind, PyObject* parent, dsl::TableBuilder taken,
                                   ContextToken token) {
  // The trail is copied before the token moves into the context, so it stays available after the
  // token leaves with a branch; raise_core_missing reads it from there.
  std::shared_ptr<const ContextTrail> trail = token.trail();
  return Class::create(
      PyPartitionContext{ParentBuilder(kind, parent), dsl::SubsetBuilder::open(std::move(taken)),
                         std::move(token), std::move(trail)},
      partition_context_type());
}

}  // namespace orvik::py
