/*
 * Reads and writes the string-function node StringFn as an externally tagged JSON variant and
 * hands its child expressions to the teardown sink. Reading resolves the tag to a position in
 * StringFn::kVariantNames and reads the payload by that position: one bare expression for
 * Uppercase and Lowercase, a five-field struct for ReplaceN, and an {input, <second>} pair of
 * expressions for the rest. Writing takes the index and name from the value itself and picks the
 * payload shape with a visitor. Index, the field tables and the visitors must agree on variant
 * order and field order.
 */
#include "orvik/value/string_fn.hpp"

#include "orvik/value/expression.hpp"
#include "teardown.hpp"
#include "tree_io.hpp"

namespace orvik {
namespace {

// The type name passed to every struct and newtype variant writer below.
constexpr std::string_view kType = "StringFn";

// Field order is both the order written and the index read: read_expression_fields stores field i
// into values[i], so "input" must stay first.
constexpr json::FieldSpec kZfillFields[] = {{"input"}, {"len"}};
// Positions 0 to 4 are the indices read_replace_n switches on; n, the last one, is read with
// read_optional and written as none when empty.
constexpr json::FieldSpec kReplaceNFields[] = {
    {"input"}, {"pattern"}, {"value"}, {"literal"}, {"n", true}};
// StripChars, StripCharsEnd and StripCharsStart all use this table, so their payloads share the
// field names input and chars.
constexpr json::FieldSpec kStripCharsFields[] = {{"input"}, {"chars"}};
constexpr json::FieldSpec kStripPrefixFields[] = {{"input"}, {"prefix"}};
constexpr json::FieldSpec kStripSuffixFields[] = {{"input"}, {"suffix"}};

// Must follow the order of StringFn::kVariantNames, because read_variant returns a position in
// that table and the switch compares it against these values; for example, a tag naming the fourth
// entry gives index 3, which is kReplaceN.
enum Index : std::size_t {
  kZfill,
  kUppercase,
  kLowercase,
  kReplaceN,
  kStripChars,
  kStripCharsEnd,
  kStripCharsStart,
  kStripPrefix,
  kStripSuffix,
};

// Builds the ReplaceN alternative field by field: literal is a bool, n is an optional 64-bit
// integer, and the other three fields are expressions.
Expected<StringFn, Error> read_replace_n(std::optional<json::Value>&& payload) {
  StringFn::ReplaceN out;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kReplaceNFields, [&](std::size_t field, json::Value&& value) {
        switch (field) {
          case 0:
            return orvik::assign(out.input, read_expression_ptr(std::move(value)));
          case 1:
            return orvik::assign(out.pattern, read_expression_ptr(std::move(value)));
          case 2:
            return orvik::assign(out.value, read_expression_ptr(std::move(value)));
          case 3:
            return orvik::assign(out.literal, json::read_bool(std::move(value)));
          default:
            return orvik::assign(
                out.n, json::read_optional<std::int64_t>(std::move(value), json::read_i64));
        }
      }));
  return StringFn(std::move(out));
}

// The variants of two expression fields, {input, <second>}.
template <class T>
Expected<StringFn, Error> read_pair_fields(std::optional<json::Value>&& payload,
                                           const json::FieldSpec (&fields)[2]) {
  // values[0] is the input and values[1] is the second field, matching the order of fields; T's
  // members must be declared in that same order for the brace initialization to place them
  // correctly.
  ORVIK_TRY_ASSIGN(auto values, detail::read_expression_fields(std::move(payload), fields));
  return StringFn(T{std::move(values[0]), std::move(values[1])});
}

// A failure in read_variant returns before the switch; the default branch takes StripSuffix, the
// last value of Index.
Expected<StringFn, Error> read_string_fn(json::Value&& value) {
  ORVIK_TRY_ASSIGN(json::VariantAccess access,
                   json::read_variant(std::move(value), StringFn::kVariantNames));
  switch (access.index) {
    case kZfill:
      return read_pair_fields<StringFn::Zfill>(std::move(access.payload), kZfillFields);
    // Uppercase and Lowercase carry a bare expression rather than a struct, so their payload is
    // read as a newtype.
    case kUppercase: {
      ORVIK_TRY_ASSIGN(ExpressionPtr input,
                       detail::read_expression_payload(std::move(access.payload)));
      return StringFn(StringFn::Uppercase{std::move(input)});
    }
    case kLowercase: {
      ORVIK_TRY_ASSIGN(ExpressionPtr input,
                       detail::read_expression_payload(std::move(access.payload)));
      return StringFn(StringFn::Lowercase{std::move(input)});
    }
    case kReplaceN:
      return read_replace_n(std::move(access.payload));
    case kStripChars:
      return read_pair_fields<StringFn::StripChars>(std::move(access.payload), kStripCharsFields);
    case kStripCharsEnd:
      return read_pair_fields<StringFn::StripCharsEnd>(std::move(access.payload),
                                                       kStripCharsFields);
    case kStripCharsStart:
      return read_pair_fields<StringFn::StripCharsStart>(std::move(access.payload),
                                                         kStripCharsFields);
    case kStripPrefix:
      return read_pair_fields<StringFn::StripPrefix>(std::move(access.payload), kStripPrefixFields);
    default:
      return read_pair_fields<StringFn::StripSuffix>(std::move(access.payload), kStripSuffixFields);
  }
}

}  // namespace

void serialize(const StringFn& fn, json::Serializer& out) {
  // The index and name come from the value rather than from Index, so the written tag follows
  // StringFn's own order.
  const std::size_t index = fn.index();
  const std::string_view name = fn.variant_name();
  // There is no generic lambda, so an alternative without its own lambda here fails to compile,
  // since std::visit needs a callable for each one.
  std::visit(detail::Overloaded{
                 [&](const StringFn::Zfill& v) {
                   // write_expression_fields pairs fields[i] with values[i], so the pointer list
                   // must follow the order of the table: input first, then len.
                   detail::write_expression_fields<2>(kType, index, name, kZfillFields,
                                                      {&v.input, &v.len}, out);
                 },
                 [&](const StringFn::Uppercase& v) {
                   detail::write_expression_variant(kType, index, name, *v.input, out);
                 },
                 [&](const StringFn::Lowercase& v) {
                   detail::write_expression_variant(kType, index, name, *v.input, out);
                 },
                 [&](const StringFn::ReplaceN& v) {
                   // 5 is the number of fields written below: input, pattern, value, literal and
                   // n.
                   out.begin_struct_variant(kType, static_cast<std::uint32_t>(index), name, 5);
                   out.field("input");
                   serialize(*v.input, out);
                   out.field("pattern");
                   serialize(*v.pattern, out);
                   out.field("value");
                   serialize(*v.value, out);
                   out.field("literal");
                   out.boolean(v.literal);
                   out.field("n");
                   // An empty n is written as none, so all five announced fields are always
                   // present.
                   if (v.n) {
                     out.i64(*v.n);
                   } else {
                     out.none();
                   }
                   out.end_struct_variant();
                 },
                 [&](const StringFn::StripChars& v) {
                   detail::write_expression_fields<2>(kType, index, name, kStripCharsFields,
                                                      {&v.input, &v.chars}, out);
                 },
                 [&](const StringFn::StripCharsEnd& v) {
                   detail::write_expression_fields<2>(kType, index, name, kStripCharsFields,
                                                      {&v.input, &v.chars}, out);
                 },
                 [&](const StringFn::StripCharsStart& v) {
                   detail::write_expression_fields<2>(kType, index, name, kStripCharsFields,
                                                      {&v.input, &v.chars}, out);
                 },
                 [&](const StringFn::StripPrefix& v) {
                   detail::write_expression_fields<2>(kType, index, name, kStripPrefixFields,
                                                      {&v.input, &v.prefix}, out);
                 },
                 [&](const StringFn::StripSuffix& v) {
                   detail::write_expression_fields<2>(kType, index, name, kStripSuffixFields,
                                                      {&v.input, &v.suffix}, out);
                 },
             },
             fn.variant());
}

namespace detail {

// Hands each alternative's expression children to the sink; ReplaceN's literal and n are plain
// values and need no handling. Because take skips null pointers and shared ones, only children
// that this node alone holds are queued for release.
void release_children(StringFn& fn, ChildSink& sink) {
  std::visit(Overloaded{
                 [&](StringFn::Zfill& v) {
                   sink.take(v.input);
                   sink.take(v.len);
                 },
                 [&](StringFn::Uppercase& v) { sink.take(v.input); },
                 [&](StringFn::Lowercase& v) { sink.take(v.input); },
                 [&](StringFn::ReplaceN& v) {
                   sink.take(v.input);
                   sink.take(v.pattern);
                   sink.take(v.value);
                 },
                 [&](StringFn::StripChars& v) {
                   sink.take(v.input);
                   sink.take(v.chars);
                 },
                 [&](StringFn::StripCharsEnd& v) {
                   sink.take(v.input);
                   sink.take(v.chars);
                 },
                 [&](StringFn::StripCharsStart& v) {
                   sink.take(v.input);
                   sink.take(v.chars);
                 },
                 [&](StringFn::StripPrefix& v) {
                   sink.take(v.input);
                   sink.take(v.prefix);
                 },
                 [&](StringFn::StripSuffix& v) {
                   sink.take(v.input);
                   sink.take(v.suffix);
                 },
             },
             fn.variant());
}

}  // namespace detail

}  // namespace orvik

namespace orvik::json {

template <>
Expected<StringFn, Error> deserialize<StringFn>(Value&& value) {
  return read_string_fn(std::move(value));
}

}  // namespace orvik::json
