#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvik::py {

// One parameter as Python sees it. Every parameter may be given by position
// or by name.
struct Param {
  std::string name;
  // The type annotation, as Python source ("str", "Expression | None").
  std::string annotation = "object";
  // The default, as Python source ("None"); absent for a required parameter.
  std::optional<std::string> default_value = std::nullopt;
};

// The one declaration of a function or method: it drives argument binding,
// the docstring with its text signature, the stub and the published
// signature data.
struct Signature {
  std::string name;
  std::vector<Param> params;
  std::string returns = "None";
  // The docstring after the signature line.
  std::string doc = {};
  // The name in the published data when it differs from `name`.
  std::string published_name = {};

  // "name(a, b=None)"; methods start with "$self".
  std::string text_signature(bool is_method) const;
  // The text signature line, "--", an empty line, then `doc`.
  std::string docstring(bool is_method) const;
  std::size_t required_count() const;
};

// One read-write or read-only attribute of a class.
struct PropertyDecl {
  std::string name;
  std::string annotation;
  std::string doc = {};
  bool writable = false;
};

// One method of a class as the stub and the signature data see it.
struct MethodSignature {
  const Signature* sig;
  bool is_static = false;
};

// A type variable of the stub, and the type a bare use of a class generic
// over it stands for (PEP 696; none when empty).
struct TypeVarDecl {
  std::string name;
  std::string default_type;
};

// The published face of a class: its constructor (absent when Python cannot
// call it), methods and properties, class attributes for the stub.
struct ClassSignature {
  std::string name;
  std::string doc;
  std::optional<Signature> constructor;
  std::vector<MethodSignature> methods;
  std::vector<PropertyDecl> properties;
  // Stub lines placed in the class body as they are ("__match_args__: tuple[str]").
  std::vector<std::string> extra_stub_lines;
  std::vector<std::string> bases;
  // The type variables the class is generic over in the stub, in order.
  std::vector<TypeVarDecl> type_vars;
  // Whether the module adds the class under its name (some classes exist
  // only as return values).
  bool exported = true;

  std::string docstring() const;
};

// Everything the module publishes, collected while it is built: the stub and
// the signature data are generated from the same records.
class SignatureRegistry {
 public:
  static SignatureRegistry& instance();

  // Called when a module initialisation starts: a retried import records its
  // names again. Functions and classes are recorded once.
  void start_module();
  // A name added to the module, in `__all__` order (repeats kept).
  void add_export(std::string name);
  void add_function(const Signature& function);
  void add_class(const ClassSignature& cls);

  // A JSON array with one record per function, class and method.
  std::string json() const;
  // The `.pyi` text for the module.
  std::string stub() const;

 private:
  std::vector<std::string> exports_;
  std::vector<Signature> functions_;
  std::vector<ClassSignature> classes_;
};

}  // namespace orvik::py
