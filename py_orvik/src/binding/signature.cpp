#include "binding/signature.hpp"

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

std::string stub_function(const Signature& sig, bool is_method, const std::string& indent,
                          const std::string& name_override = {}) {
  const std::string& name = name_override.empty() ? sig.name : name_override;
  std::string out = indent + "def " + name + "(" + parameter_list(sig, is_method, true) +
                    ") -> " + sig.returns + ":\n";
  return out + indent + "    ...\n";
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
    if (p.default_value) w.string(*p.default_value);
    else w.null();
    w.end_object();
  }
  w.end_array();
}

void write_record(json::JsonWriter& w, const char* kind, const std::string& name,
                  const std::string* owner, const Signature* sig, const std::string& doc) {
  w.begin_object();
  w.key("kind");
  w.string(kind);
  w.key("name");
  w.string(name);
  if (owner) {
    w.key("class");
    w.string(*owner);
  }
  w.key("parameters");
  if (sig) write_params(w, sig->params);
  else write_params(w, {});
  w.key("returns");
  w.string(sig ? sig->returns : name);
  w.key("doc");
  w.string(doc);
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

void SignatureRegistry::add_function(const Signature& function) { functions_.push_back(function); }
void SignatureRegistry::add_class(const ClassSignature& cls) {
  for (const ClassSignature& known : classes_) {
    if (known.name == cls.name) return;
  }
  classes_.push_back(cls);
}
void SignatureRegistry::add_stub_preamble(std::string text) { preamble_.push_back(std::move(text)); }

std::string SignatureRegistry::json() const {
  std::string text;
  json::JsonWriter w(text, json::Layout::Indented);
  w.begin_array();
  for (const ClassSignature& cls : classes_) {
    write_record(w, "class", cls.name, nullptr, cls.constructor ? &*cls.constructor : nullptr,
                 cls.doc);
    for (const Signature* m : cls.methods) {
      write_record(w, "method", m->published_name.empty() ? m->name : m->published_name,
                   &cls.name, m, m->doc);
    }
  }
  for (const Signature& f : functions_) {
    write_record(w, "function", f.published_name.empty() ? f.name : f.published_name, nullptr,
                 &f, f.doc);
  }
  w.end_array();
  return text + "\n";
}

std::string SignatureRegistry::stub() const {
  std::string out =
      "# Generated from the module's own declarations; do not edit.\n"
      "import datetime\n"
      "import enum\n"
      "import typing\n\n";
  for (const std::string& text : preamble_) out += text + "\n";
  out += "__version__: str\n\n";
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
    if (!subclassable) out += "@typing.final\n";
    out += "class " + cls.name + (bases.empty() ? "" : "(" + bases + ")") + ":\n";
    const std::size_t body_start = out.size();
    for (const std::string& line : cls.extra_stub_lines) out += "    " + line + "\n";
    if (cls.constructor) {
      out += stub_function(*cls.constructor, true, "    ", "__init__");
    }
    for (const PropertyDecl& p : cls.properties) {
      out += "    @property\n    def " + p.name + "(self) -> " + p.annotation + ": ...\n";
      if (p.writable) {
        out += "    @" + p.name + ".setter\n    def " + p.name + "(self, value: " + p.annotation +
               ") -> None: ...\n";
      }
    }
    for (const Signature* m : cls.methods) out += stub_function(*m, true, "    ");
    if (out.size() == body_start) out += "    ...\n";
    out += "\n";
  }
  for (const Signature& f : functions_) out += stub_function(f, false, "") + "\n";
  return out;
}

}  // namespace orvik::py
