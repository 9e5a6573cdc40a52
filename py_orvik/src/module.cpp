// The body of `_orvik_ext`: made once per process on the first import.
#include <orvik/support/log.hpp>

#include "binding/convert.hpp"
#include "binding/error.hpp"
#include "binding/interruptible_call.hpp"
#include "binding/module_builder.hpp"
#include "breakdown_builder.hpp"
#include "column_functions.hpp"
#include "enums.hpp"
#include "execution.hpp"
#include "expression.hpp"
#include "fork_branch_builder.hpp"
#include "fork_context.hpp"
#include "log_bridge.hpp"
#include "node_metadata.hpp"
#include "orvik_config.hpp"
#include "partition_branch_builder.hpp"
#include "partition_context.hpp"
#include "source_columns.hpp"
#include "source_node.hpp"
#include "table_builder.hpp"
#include "unpivot_builder.hpp"
#include "when_builders.hpp"

namespace orvik::py {
namespace {

constexpr const char* kVersion = "0.6.0";

// The method table is empty: register_module adds every class and function to the module object
// after it is created.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_orvik_ext",
    "Python bindings for Orvik Engine - New Architecture",
    // Not -1: a later import then calls the init function again, which hands
    // back the one module of this process (or refuses another interpreter).
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module is kept for the life of the process; a later import returns it.
PyObject* cached_module = nullptr;
// Stays -1 until the first import succeeds. It then holds the ID of the interpreter that built
// cached_module, and each later import compares against it.
int64_t owning_interpreter = -1;

// Takes no arguments and returns None once every cached logger and level has been dropped.
ObjectRef reset_native_log_filter(PyObject*, const Args&) {
  reset_log_cache();
  return none();
}

const FunctionDecl kResetNativeLogFilter{
    {"reset_native_log_filter",
     {},
     "None",
     "Reset the cached native-to-Python log-level filter.\n\n"
     "Call this after reconfiguring Python's logging (for example after changing a\n"
     "logger's level) so that the new effective level is picked up by native log records."},
    &reset_native_log_filter};

// Imports logging and hands it to the bridge. If the import fails, the Python error becomes a
// runtime_error whose text ends with the exception's str, as in "Failed to initialize python
// logging: No module named ...".
void install_logging() {
  ObjectRef logging = ObjectRef::steal(PyImport_ImportModule("logging"));
  if (!logging) {
    ObjectRef description;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalised so that value is an exception instance whose str gives its message.
    PyErr_NormalizeException(&type, &value, &traceback);
    ObjectRef t = ObjectRef::steal(type), v = ObjectRef::steal(value),
              tb = ObjectRef::steal(traceback);
    // If str() itself fails, description stays empty and the text gets no suffix.
    description = ObjectRef::steal(v ? PyObject_Str(v.get()) : nullptr);
    std::string text = "Failed to initialize python logging";
    if (description) {
      Py_ssize_t size = 0;
      if (const char* d = PyUnicode_AsUTF8AndSize(description.get(), &size)) {
        text += ": " + std::string(d, static_cast<std::size_t>(size));
      }
    }
    // Clears any error raised by str() or the UTF-8 conversion, so only the C++ exception carries
    // the failure.
    PyErr_Clear();
    throw std::runtime_error(text);
  }
  install_log_bridge(logging.get());
}

// The log bridge is installed before anything is registered. If a later step fails, it stays
// installed, and a retried import keeps it, since install_log_bridge does nothing when a bridge
// already exists.
void register_module(PyObject* module) {
  install_logging();
  track_main_thread();
  ModuleBuilder builder(module);
  builder.add("__version__", check(PyUnicode_FromString(kVersion)));
  // Classes, in the order of `__all__`.
  builder.add_class("PyDataType", py_data_type_type());
  builder.add_class("OrvikConfig", orvik_config_type());
  builder.add_class("Expression", expression_type());
  builder.add_class("Condition", condition_type());
  builder.add_class("WhenBuilder", when_builder_type());
  builder.add_class("ThenBuilder", then_builder_type());
  builder.add_class("ChainedWhenBuilder", chained_when_builder_type());
  builder.add_class("TableBuilder", table_builder_type());
  builder.add_class("SourceNode", source_node_type());
  builder.add_class("SqlValueNode", sql_value_node_type());
  builder.add_class("ForkContext", fork_context_type());
  builder.add_class("ForkBranchBuilder", fork_branch_builder_type());
  builder.add_class("PartitionContext", partition_context_type());
  builder.add_class("PartitionBranchBuilder", partition_branch_builder_type());
  builder.add_class("BreakdownBuilder", breakdown_builder_type());
  builder.add_class("UnpivotBuilder", unpivot_builder_type());
  builder.add_class("NodeMetadata", node_metadata_type());
  register_data_types_module(builder);
  register_join_mode_module(builder);
  // Functions, in the order of `__all__`.
  builder.add_function<&kCol>();
  builder.add_function<&kLeftCol>();
  builder.add_function<&kRightCol>();
  builder.add_function<&kLitStr>();
  builder.add_function<&kLitInt>();
  builder.add_function<&kLitFloat>();
  builder.add_function<&kLitBool>();
  builder.add_function<&kLitDate>();
  builder.add_function<&kLitDatetime>();
  builder.add_function<&kLitValue>();
  builder.add_function<&kWhenCondition>();
  builder.add_function<&kRowIndex>();
  builder.add_function<&kLen>();
  add_source_column_functions(builder);
  builder.add_function<&kExecuteNodes>();
  builder.add_function<&kResetNativeLogFilter>();
}

// The first successful call builds and caches the module. Later calls from the same interpreter
// return a new reference to that one module, and any other interpreter gets ImportError.
PyObject* init_module() {
  int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  // A negative ID means the lookup failed with a Python error set; returning null passes that
  // error on.
  if (interpreter < 0) return nullptr;
  if (cached_module != nullptr) {
    if (interpreter != owning_interpreter) {
      throw import_error("_orvik_ext can be imported by one interpreter per process only");
    }
    return ObjectRef::borrow(cached_module).release();
  }
  ObjectRef module = check(PyModule_Create(&module_def));
  // owning_interpreter and cached_module are set only after registration succeeds, so a failed
  // import leaves them unset and the next import builds a new module.
  register_module(module.get());
  owning_interpreter = interpreter;
  // The cache keeps its own reference, which is never released, beside the one returned to the
  // importer.
  cached_module = ObjectRef(module).release();
  return module.release();
}

}  // namespace
}  // namespace orvik::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__orvik_ext() {
  // nullptr is the failure result, which the import protocol reads as an error having been set.
  return orvik::py::guard<PyObject*>(nullptr, orvik::py::init_module);
}

// The published signatures and the stub, generated from the declarations of
// the imported module; read at build time (through ctypes) to write the
// files installed beside the module.
extern "C" __attribute__((visibility("default"))) const char* orvik_signature_json() {
  // Built once on the first call and kept in a static, so the returned pointer stays valid after
  // this function returns and across calls.
  static std::string text = orvik::py::SignatureRegistry::instance().json();
  return text.c_str();
}
extern "C" __attribute__((visibility("default"))) const char* orvik_stub_text() {
  // Also static: the text is generated once and its pointer stays valid for the process.
  static std::string text = orvik::py::SignatureRegistry::instance().stub();
  return text.c_str();
}
