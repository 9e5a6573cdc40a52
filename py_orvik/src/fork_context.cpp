// ForkContext: an open fork, its branches and their union.
#include "fork_context.hpp"

#include "enums.hpp"
#include "fork_branch_builder.hpp"
#include "table_operations.hpp"

namespace orvik::py {
namespace {

using Class = PyClass<PyForkContext>;

constexpr const char* kPendingBranches =
    "Fork context is in an invalid state. It must only be used after finishing pending branches";

// take_core empties the builder slot, raising with kPendingBranches when it is already empty.
// Until the branch's finish_branch hands the core back, every other method here finds the slot
// empty and raises. The exclusive hold ends before the branch object is made, and that object
// keeps a reference to this context.
ObjectRef add_branch(PyObject* self, const Args&) {
  ExclusiveRef<PyForkContext> held = Class::borrow_mut(self);
  dsl::ForkBranchBuilder branch = take_core(held, kPendingBranches).add_branch();
  // The context's token goes with the core into the branch. The context keeps only `trail`, which
  // tells whether the branch was discarded unfinished.
  ContextToken token = std::move(held->token).into_branch();
  held.release();
  return wrap_fork_branch(std::move(branch), self, std::move(token));
}

const FunctionDecl kAddBranch{
    {"add_branch",
     {},
     std::string("ForkBranchBuilder[") + kBuilderTypeVar + "]",
     "Open the next branch of the fork\n\n"
     "One branch is open at a time: finish it with its finish_branch() before the\n"
     "next add_branch(), join_branches() or union().\n\n"
     "Returns:\n"
     "    A ForkBranchBuilder whose table starts from the forked table's columns."},
    &add_branch,
    "ForkContext"};

// The fork is used where it sits rather than taken out of its slot. This is why a refused join can
// leave the context usable.
ObjectRef join_branches(PyObject* self, const Args& args) {
  ExclusiveRef<PyForkContext> held = Class::borrow_mut(self);
  std::uint64_t left = args.convert(0, to_u64);
  std::uint64_t right = args.convert(1, to_u64);
  JoinMode join_mode = args.convert(2, extract_join_mode);
  std::vector<JoinKey> join_on = args.convert(3, table_ops::to_join_keys);
  std::optional<std::string> suffix = args.optional(4, to_string);
  dsl::ForkBuilder& fork = [&]() -> dsl::ForkBuilder& {
    if (!held->builder) raise_core_missing(*held, kPendingBranches);
    return *held->builder;
  }();
  // A refused join leaves the fork as it was, in its slot and usable.
  auto joined = fork.join_branches(left, right, join_mode, std::move(join_on), std::move(suffix));
  if (!joined) {
    const dsl::BranchJoinError& refused = joined.error();
    // Each refusal kind maps to one Python exception: an out-of-range index to IndexError, the
    // same branch twice or a column conflict to ValueError, and an internal refusal to an internal
    // failure.
    switch (refused.kind) {
      case dsl::BranchJoinErrorKind::IndexOutOfRange:
        throw index_error(refused.message);
      case dsl::BranchJoinErrorKind::SameBranch:
      case dsl::BranchJoinErrorKind::NameClash:
      case dsl::BranchJoinErrorKind::RepeatedColumn:
        throw value_error(refused.message);
      case dsl::BranchJoinErrorKind::Internal:
        throw internal_failure(refused.message);
    }
  }
  // Returns this same context, so calls can be chained, e.g. ctx.join_branches(0, 1, ...).union().
  return ObjectRef::borrow(self);
}

const FunctionDecl kJoinBranches{
    {"join_branches",
     {{"left_branch_index", "int"},
      {"right_branch_index", "int"},
      {"join_mode", "JoinMode | str"},
      {"join_on", "typing.Sequence[tuple[Expression, Expression]]"},
      {"suffix", "str | None"}},
     std::string("ForkContext[") + kBuilderTypeVar + "]",
     "Join two finished branches into one\n\n"
     "Args:\n"
     "    left_branch_index: the left branch's position, counted from 0 in the\n"
     "        order the branches were finished.\n"
     "    right_branch_index: the right branch's position, another one.\n"
     "    join_mode: a JoinMode member or its name (\"Left\", \"Inner\", ...).\n"
     "    join_on: a list of (left expression, right expression) tuples.\n"
     "    suffix: added to the name of a right column that a left column has: a\n"
     "        text, or None for \"_right\" (required: pass None for the default).\n\n"
     "The joined branch takes the lower of the two positions; the branches after\n"
     "the higher one move down one place. A position without a finished branch\n"
     "raises IndexError, the same position twice ValueError.\n\n"
     "Returns:\n"
     "    This ForkContext."},
    &join_branches,
    "ForkContext"};

}  // namespace

PyTypeObject* fork_context_type() {
  // The class is built on the first call only, and later calls return the cached type.
  if (Class::type() != nullptr) return Class::type();
  ClassBuilder builder("ForkContext", sizeof(Instance<PyForkContext>), &Class::dealloc);
  builder.doc("Context for fork operations");
  builder.generic(kBuilderTypeVar, kBuilderTypeVarDefault);
  add_method<&kAddBranch>(builder);
  add_method<&kJoinBranches>(builder);
  // union() comes from the template shared by the context classes and is instantiated for the
  // fork.
  add_method<&kContextUnion<PyForkContext>>(builder);
  Class::set_type(builder.build());
  return Class::type();
}

ObjectRef PyForkContext::open(ParentKind kind, PyObject* parent, dsl::TableBuilder taken,
                              ContextToken token) {
  // The trail is read into its own variable before the call below moves `token`. Function
  // arguments have no fixed evaluation order, so reading it inside the same call could see a
  // moved-from token.
  std::shared_ptr<const ContextTrail> trail = token.trail();
  // The parent's table builder is consumed by fork(), and the resulting core fork builder starts
  // in the slot with no branch open.
  return Class::create(PyForkContext{ParentBuilder(kind, parent), std::move(taken).fork(),
                                     std::move(token), std::move(trail)},
                       fork_context_type());
}

}  // namespace orvik::py
