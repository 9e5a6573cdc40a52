#include "binding/signature.hpp"

#include <algorithm>

#include <orvik/json/writer.hpp>

namespace orvik::py {
namespace {

std::string parameter_list(const Signature& sig, bool is_method, bool for_stub) {
  std::string out;
  auto add = [&](const std::string& text) {
    if (!out.empty()) out += ", ";
    out += text;
  };
  if (is_method) add(for_stub ? "self" : "$self");
  for (const Param& p : sig.params) {
    std::string text = p.name;
    if (for_stub) text += ": " + p.annotation;
    if (p.default_value) text += (for_stub ? " = " : "=") + *p.default_value;
    add(text);
  }
  return out;
}

std::string stub_function(const Signature& sig, bool is_method, const std::string& indent) {
  return indent + "def " + sig.name + "(" + parameter_list(sig, is_method, true) + ") -> " +
         sig.returns + ": ...\n";
}

// The constructor is the type's `__new__` (Python calls no `__init__` of
// ours), so the stub declares that.
std::string stub_constructor(const Signature& sig) {
  std::string params = parameter_list(sig, false, true);
  return "    def __new__(cls" + (params.empty() ? "" : ", " + params) + ") -> typing.Self: ...\n";
}

std::string quoted(const std::string& text) {
  std::string out;
  json::JsonWriter w(out, json::Layout::Compact);
  w.string(text);
  return out;
}

void write_params(json::JsonWriter& w, const std::vector<Param>& params) {
  w.begin_array();
  for (const Param& p : params) {
    w.begin_object();
    w.key("name");
    w.string(p.name);
    w.key("annotation");
    w.string(p.annotation);
    w.key("default");
    if (p.default_value)
      w.string(*p.default_value);
    else
      w.null();
    w.end_object();
  }
  w.end_array();
}

const std::string& published_name(const Signature& sig) {
  return sig.published_name.empty() ? sig.name : sig.published_name;
}

void write_class_record(json::JsonWriter& w, const ClassSignature& cls) {
  w.begin_object();
  w.key("kind");
  w.string("class");
  w.key("name");
  w.string(cls.name);
  w.key("parameters");
  write_params(w, cls.constructor ? cls.constructor->params : std::vector<Param>{});
  w.key("returns");
  w.string(cls.name);
  w.key("doc");
  w.string(cls.doc);
  w.key("exported");
  w.boolean(cls.exported);
  w.end_object();
}

void write_function_record(json::JsonWriter& w, const Signature& sig, const ClassSignature* owner,
                           bool is_static) {
  w.begin_object();
  w.key("kind");
  w.string(owner ? "method" : "function");
  w.key("name");
  w.string(published_name(sig));
  if (owner) {
    w.key("class");
    w.string(owner->name);
    w.key("static");
    w.boolean(is_static);
  }
  w.key("parameters");
  write_params(w, sig.params);
  w.key("returns");
  w.string(sig.returns);
  w.key("doc");
  w.string(sig.doc);
  w.end_object();
}

}  // namespace

std::string Signature::text_signature(bool is_method) const {
  return name + "(" + parameter_list(*this, is_method, false) + ")";
}

std::string Signature::docstring(bool is_method) const {
  return text_signature(is_method) + "\n--\n\n" + doc;
}

std::size_t Signature::required_count() const {
  std::size_t n = 0;
  for (const Param& p : params) n += p.default_value ? 0 : 1;
  return n;
}

std::string ClassSignature::docstring() const {
  if (!constructor) return doc;
  Signature sig = *constructor;
  sig.name = name;
  return sig.docstring(false);
}

SignatureRegistry& SignatureRegistry::instance() {
  static SignatureRegistry registry;
  return registry;
}

void SignatureRegistry::start_module() {
  exports_.clear();
}
void SignatureRegistry::add_export(std::string name) {
  exports_.push_back(std::move(name));
}
void SignatureRegistry::add_function(const Signature& function) {
  for (const Signature& known : functions_) {
    if (known.name == function.name) return;
  }
  functions_.push_back(function);
}
void SignatureRegistry::add_class(const ClassSignature& cls) {
  for (const ClassSignature& known : classes_) {
    if (known.name == cls.name) return;
  }
  classes_.push_back(cls);
}

std::string SignatureRegistry::json() const {
  std::string text;
  json::JsonWriter w(text, json::Layout::Indented);
  w.begin_array();
  for (const ClassSignature& cls : classes_) {
    write_class_record(w, cls);
    for (const MethodSignature& m : cls.methods)
      write_function_record(w, *m.sig, &cls, m.is_static);
  }
  for (const Signature& f : functions_) write_function_record(w, f, nullptr, false);
  w.end_array();
  return text + "\n";
}

std::string SignatureRegistry::stub() const {
  std::string out =
      "# Generated from the module's own declarations; do not edit.\n"
      "import datetime\n"
      "import enum\n"
      "import types\n"
      "import typing\n"
      "import typing_extensions\n\n";
  out += "__all__ = [\n";
  for (const std::string& name : exports_) out += "    " + quoted(name) + ",\n";
  out += "]\n\n";
  out += "__version__: str\n\n";
  std::vector<std::string> type_vars;
  for (const ClassSignature& cls : classes_) {
    for (const TypeVarDecl& var : cls.type_vars) {
      if (std::find(type_vars.begin(), type_vars.end(), var.name) != type_vars.end()) continue;
      type_vars.push_back(var.name);
      // typing.TypeVar takes a default only from Python 3.13 on.
      if (var.default_type.empty()) {
        out += var.name + " = typing.TypeVar(" + quoted(var.name) + ")\n";
      } else {
        out += var.name + " = typing_extensions.TypeVar(" + quoted(var.name) +
               ", default=" + var.default_type + ")\n";
      }
    }
  }
  if (!type_vars.empty()) out += "\n";
  for (const ClassSignature& cls : classes_) {
    bool subclassable = false;
    std::string bases;
    for (const std::string& b : cls.bases) {
      if (b == "<subclassable>") {
        subclassable = true;
        continue;
      }
      bases += bases.empty() ? b : ", " + b;
    }
    if (!cls.type_vars.empty()) {
      std::string generic = "typing.Generic[";
      for (std::size_t i = 0; i < cls.type_vars.size(); ++i) {
        generic += (i == 0 ? "" : ", ") + cls.type_vars[i].name;
      }
      bases += (bases.empty() ? "" : ", ") + generic + "]";
    }
    // A class Python may extend still has a layout of its own, so no class
    // with another layout can be a base beside it.
    out += subclassable ? "@typing_extensions.disjoint_base\n" : "@typing.final\n";
    out += "class " + cls.name + (bases.empty() ? "" : "(" + bases + ")") + ":\n";
    const std::size_t body_start = out.size();
    for (const std::string& line : cls.extra_stub_lines) out += "    " + line + "\n";
    if (cls.constructor) out += stub_constructor(*cls.constructor);
    for (const PropertyDecl& p : cls.properties) {
      out += "    @property\n    def " + p.name + "(self) -> " + p.annotation + ": ...\n";
      if (p.writable) {
        out += "    @" + p.name + ".setter\n    def " + p.name + "(self, value: " + p.annotation +
               ") -> None: ...\n";
      }
    }
    for (const MethodSignature& m : cls.methods) {
      if (m.is_static) out += "    @staticmethod\n";
      out += stub_function(*m.sig, !m.is_static, "    ");
    }
    if (out.size() == body_start) out += "    ...\n";
    out += "\n";
  }
  for (const Signature& f : functions_) out += stub_function(f, false, "") + "\n";
  return out;
}

}  // namespace orvik::py
