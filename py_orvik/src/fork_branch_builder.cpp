// ForkBranchBuilder: the table operations on one branch of a fork.
#include "fork_branch_builder.hpp"

#include "fork_context.hpp"
#include "partition_context.hpp"
#include "table_operations.hpp"

namespace orvik::py {
namespace {

using Class = PyClass<PyForkBranchBuilder>;
using Owner = BranchOwner<PyForkBranchBuilder>;

template <const table_ops::TableOperation& (*Op)()>
constexpr const FunctionDecl* kOperation = &table_ops::kMethod<Owner, Op>;

const FunctionDecl kFinishBranch{{"finish_branch", {}, "ForkContext"},
                                 &finish_branch<PyForkBranchBuilder, PyForkContext>,
                                 "ForkBranchBuilder"};
const FunctionDecl kCurrentTableName{{"current_table_name", {}, "str"},
                                     &branch_current_table_name<PyForkBranchBuilder>,
                                     "ForkBranchBuilder"};
const FunctionDecl kListCurrentColumns{{"list_current_columns", {}, "list[str]"},
                                       &branch_list_current_columns<PyForkBranchBuilder>,
                                       "ForkBranchBuilder"};

}  // namespace

PyTypeObject* fork_branch_builder_type() {
  if (Class::type() != nullptr) return Class::type();
  ClassBuilder builder("ForkBranchBuilder", sizeof(Instance<PyForkBranchBuilder>), &Class::dealloc);
  builder.doc("Fork branch builder with full TableOps capabilities");
  add_method<kOperation<&table_ops::filter>>(builder);
  add_method<kOperation<&table_ops::sort>>(builder);
  add_method<kOperation<&table_ops::limit>>(builder);
  add_method<kOperation<&table_ops::offset>>(builder);
  add_method<kOperation<&table_ops::offset_limit>>(builder);
  add_method<kOperation<&table_ops::drop>>(builder);
  add_method<kOperation<&table_ops::with_column>>(builder);
  add_method<kOperation<&table_ops::with_row_number>>(builder);
  add_method<kOperation<&table_ops::rename>>(builder);
  add_method<kOperation<&table_ops::rename_multiple>>(builder);
  add_method<kOperation<&table_ops::select_columns>>(builder);
  add_method<kOperation<&table_ops::select>>(builder);
  add_method<kOperation<&table_ops::join<Owner>>>(builder);
  add_method<kOperation<&table_ops::with_columns_from<Owner>>>(builder);
  add_method<kOperation<&table_ops::group_by>>(builder);
  add_method<kOperation<&table_ops::detach>>(builder);
  add_method<kOperation<&table_ops::set_table_name>>(builder);
  add_method<&kForkMethod<Owner>>(builder);
  add_method<&kPartitionMethod<Owner>>(builder);
  add_method<&table_ops::kHandoverMethod<Owner, &table_ops::breakdown>>(builder);
  add_method<&table_ops::kHandoverMethod<Owner, &table_ops::unpivot_builder>>(builder);
  add_method<&kFinishBranch>(builder);
  add_method<&kListCurrentColumns>(builder);
  add_method<&kCurrentTableName>(builder);
  Class::set_type(builder.build());
  return Class::type();
}

ObjectRef wrap_fork_branch(dsl::ForkBranchBuilder inner, PyObject* context) {
  return Class::create(PyForkBranchBuilder{std::move(inner), ObjectRef::borrow(context)},
                       fork_branch_builder_type());
}

}  // namespace orvik::py
