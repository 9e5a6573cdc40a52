/*
 * Declares, once for all builder classes, the Python methods that TableBuilder and the fork and
 * partition branch builders share, as FunctionDecl templates keyed on an Owner or Branch type, and
 * registers them on a ClassBuilder in one fixed order. The fork and partition declarations bind
 * open_context to the Owner, so one text and one handler serve every owner class. The branch
 * declarations bind finish_branch and the two table readers to a Branch type. branch_builder_type
 * assembles a branch class from these pieces on its first call and keeps the type object in
 * PyClass<Branch>, so later calls return that same type.
 */
#pragma once

// The methods that TableBuilder and the fork and partition branch builders
// share, listed once: each class adds these and then only its own.

#include <string>

#include "binding/py_class.hpp"
#include "fork_context.hpp"
#include "parent_builder.hpp"
#include "partition_context.hpp"
#include "table_operations.hpp"

namespace orvik::py {

// The docstrings of the two readers, which each class declares itself.
inline constexpr const char* kCurrentTableNameDoc = "The name of the current table, as a str";
// Declared inline constexpr so every class that includes this header points at the same text
// instead of repeating it.
inline constexpr const char* kListCurrentColumnsDoc =
    "The names of the current table's columns, in order, as a list of str";

// The return annotation is built from Owner::self_type() when this variable template is
// instantiated, so each owner class gets its own ForkContext[...] annotation; Owner::kName is
// passed as the declaring class name.
template <class Owner>
inline const FunctionDecl kForkMethod{
    {"fork",
     {},
     std::string("ForkContext[") + Owner::self_type() + "]",
     "Split the current table into branches that each start from its columns\n\n"
     "Returns:\n"
     "    A ForkContext: its add_branch() opens one branch (a ForkBranchBuilder)\n"
     "    at a time, the branch's finish_branch() hands it back, join_branches()\n"
     "    may join two finished branches, and union() unions the finished\n"
     "    branches, writes the result back into this builder and returns it.\n\n"
     "Until that union() this builder holds an empty placeholder table: what is\n"
     "done to it meanwhile is lost when union() writes back, and what would take\n"
     "the table elsewhere (another builder's join or union, breakdown,\n"
     "unpivot_builder, another fork or partition, finish_branch) raises\n"
     "RuntimeError. A context dropped before its union() takes the table with it\n"
     "for good."},
    &open_context<Owner, PyForkContext>,
    Owner::kName};
// Built like kForkMethod; it differs only in the context type that open_context creates and in its
// docstring.
template <class Owner>
inline const FunctionDecl kPartitionMethod{
    {"partition",
     {},
     std::string("PartitionContext[") + Owner::self_type() + "]",
     "Split the rows of the current table into subsets by conditions\n\n"
     "Returns:\n"
     "    A PartitionContext: its create_branch(expression) opens a branch (a\n"
     "    PartitionBranchBuilder) holding the rows for which the expression holds,\n"
     "    branch_remaining() one holding the rows no earlier branch takes; the\n"
     "    branch's finish_branch() hands it back, and union() unions the finished\n"
     "    branches, writes the result back into this builder and returns it.\n\n"
     "Until that union() this builder holds an empty placeholder table: what is\n"
     "done to it meanwhile is lost when union() writes back, and what would take\n"
     "the table elsewhere (another builder's join or union, breakdown,\n"
     "unpivot_builder, another fork or partition, finish_branch) raises\n"
     "RuntimeError. A context dropped before its union() takes the table with it\n"
     "for good."},
    &open_context<Owner, PyPartitionContext>,
    Owner::kName};

// Adds the table operations of a builder class in the order Python lists
// them. `Owner` is as for `table_ops::kMethod`, with `kParentKind` and
// `open_table` for `fork` and `partition`; `Between` are the class's own
// methods that Python lists between `group_by` and `detach`.
template <class Owner, const FunctionDecl*... Between>
void add_table_operations(ClassBuilder& builder) {
  namespace ops = table_ops;
  // Each add_method call registers one method, so the order of the calls below is the order in
  // which the class lists them.
  add_method<&ops::kMethod<Owner, &ops::filter>>(builder);
  add_method<&ops::kMethod<Owner, &ops::sort>>(builder);
  add_method<&ops::kMethod<Owner, &ops::limit>>(builder);
  add_method<&ops::kMethod<Owner, &ops::offset>>(builder);
  add_method<&ops::kMethod<Owner, &ops::offset_limit>>(builder);
  add_method<&ops::kMethod<Owner, &ops::drop>>(builder);
  add_method<&ops::kMethod<Owner, &ops::with_column>>(builder);
  add_method<&ops::kMethod<Owner, &ops::with_row_number>>(builder);
  add_method<&ops::kMethod<Owner, &ops::rename>>(builder);
  add_method<&ops::kMethod<Owner, &ops::rename_multiple>>(builder);
  add_method<&ops::kMethod<Owner, &ops::select_columns>>(builder);
  add_method<&ops::kMethod<Owner, &ops::select>>(builder);
  // join and with_columns_from take Owner a second time as their own template argument, unlike the
  // operations around them.
  add_method<&ops::kMethod<Owner, &ops::join<Owner>>>(builder);
  add_method<&ops::kMethod<Owner, &ops::with_columns_from<Owner>>>(builder);
  add_method<&ops::kMethod<Owner, &ops::group_by>>(builder);
  (add_method<Between>(builder), ...);
  add_method<&ops::kMethod<Owner, &ops::detach>>(builder);
  add_method<&ops::kMethod<Owner, &ops::set_table_name>>(builder);
  add_method<&kForkMethod<Owner>>(builder);
  add_method<&kPartitionMethod<Owner>>(builder);
  // breakdown and unpivot_builder go through kHandoverMethod instead of kMethod; the fork and
  // partition docstrings list both among the calls that take the table elsewhere.
  add_method<&ops::kHandoverMethod<Owner, &ops::breakdown>>(builder);
  add_method<&ops::kHandoverMethod<Owner, &ops::unpivot_builder>>(builder);
}

// ---- the branch classes ---------------------------------------------------
// `Branch` and `Context` as in parent_builder.hpp; `Branch` also names its
// context class (`kContextName`) and its docstring (`kDoc`). Both classes
// are generic over the builder that opened their context.

inline std::string finish_branch_doc(const std::string& context) {
  // The context name appears twice: for a context named ForkContext the text begins "...hand its
  // table back to its ForkContext" and ends "The ForkContext that opened the branch."
  return "Finish this branch and hand its table back to its " + context +
         "\n\n"
         "The branch can no longer be used; open the next branch, or union() the\n"
         "finished ones, on the context.\n\n"
         "Returns:\n"
         "    The " +
         context + " that opened the branch.";
}

// The annotation names the context parameterised by kBuilderTypeVar, the type variable that
// branch_builder_type declares on the class with builder.generic.
template <class Branch, class Context>
inline const FunctionDecl kFinishBranchMethod{
    {"finish_branch",
     {},
     std::string(Branch::kContextName) + "[" + kBuilderTypeVar + "]",
     finish_branch_doc(Branch::kContextName)},
    &finish_branch<Branch, Context>,
    Branch::kClassName};
// Shares its docstring with the owner classes' readers through kCurrentTableNameDoc.
template <class Branch>
inline const FunctionDecl kBranchCurrentTableName{
    {"current_table_name", {}, "str", kCurrentTableNameDoc},
    &branch_current_table_name<Branch>,
    Branch::kClassName};
template <class Branch>
inline const FunctionDecl kBranchListCurrentColumns{
    {"list_current_columns", {}, "list[str]", kListCurrentColumnsDoc},
    &branch_list_current_columns<Branch>,
    Branch::kClassName};

// The type object of the branch class, made on first use.
template <class Branch, class Context>
PyTypeObject* branch_builder_type() {
  using Class = PyClass<Branch>;
  // The early return means the class is built at most once for each Branch; later callers get the
  // cached type.
  if (Class::type() != nullptr) return Class::type();
  // The instance size and dealloc both come from the PyClass<Branch> wrapper, so an instance holds
  // one Branch value.
  ClassBuilder builder(Branch::kClassName, sizeof(Instance<Branch>), &Class::dealloc);
  builder.doc(Branch::kDoc);
  // Declares the type variable with its default, which the finish_branch annotation refers to.
  builder.generic(kBuilderTypeVar, kBuilderTypeVarDefault);
  // BranchOwner<Branch> stands in as Owner and no Between methods are passed, so a branch has
  // nothing of its own between group_by and detach.
  add_table_operations<BranchOwner<Branch>>(builder);
  add_method<&kFinishBranchMethod<Branch, Context>>(builder);
  add_method<&kBranchListCurrentColumns<Branch>>(builder);
  add_method<&kBranchCurrentTableName<Branch>>(builder);
  // Stores the type before returning; the check at the top of the function depends on this to skip
  // rebuilding.
  Class::set_type(builder.build());
  return Class::type();
}

}  // namespace orvik::py
