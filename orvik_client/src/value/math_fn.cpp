/*
 * Reads and writes MathFn values in the json layer's tagged-variant form and releases their child
 * expressions during teardown. read_math_fn resolves an alternative by name: most take a single
 * input expression as a newtype payload, while Log, Pow and Rank are struct variants with named
 * fields. serialize and release_children visit the variant with an Overloaded set in which a
 * generic lambda covers each alternative that has no exact-typed overload. Child expressions go
 * through Expression's own serialize and read_expression_ptr.
 */
#include "orvik/value/math_fn.hpp"

#include "orvik/value/expression.hpp"
#include "teardown.hpp"
#include "tree_io.hpp"

namespace orvik {
namespace {

constexpr std::string_view kType = "MathFn";

constexpr json::FieldSpec kLogFields[] = {{"input"}, {"base"}};
constexpr json::FieldSpec kPowFields[] = {{"input"}, {"power"}};
// seed carries the second flag and is written as none when it holds no value.
constexpr json::FieldSpec kRankFields[] = {{"input"}, {"rank_options"}, {"seed", true}};

// Must follow the order of MathFn::kVariantNames, since the writer sends fn.index() as the tag and
// the reader switches on the resolved position.
enum Index : std::size_t {
  kAbs,
  kNaturalLog,
  kExp,
  kLog,
  kPow,
  kSqrt,
  kSin,
  kCos,
  kTan,
  kArcSin,
  kArcCos,
  kArcTan,
  kRank,
};

// The one-payload variants, all of the shape {input}.
template <class T>
Expected<MathFn, Error> read_unary(std::optional<json::Value>&& payload) {
  // read_expression_payload reads the newtype payload as one expression; T is an alternative whose
  // only member is input.
  ORVIK_TRY_ASSIGN(ExpressionPtr input, detail::read_expression_payload(std::move(payload)));
  return MathFn(T{std::move(input)});
}

Expected<MathFn, Error> read_log(std::optional<json::Value>&& payload) {
  MathFn::Log out;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kLogFields, [&](std::size_t field, json::Value&& value) {
        // Field 0 is the input expression; any other field number is the floating-point base.
        if (field == 0) return orvik::assign(out.input, read_expression_ptr(std::move(value)));
        return orvik::assign(out.base, json::read_f64(std::move(value)));
      }));
  return MathFn(std::move(out));
}

Expected<MathFn, Error> read_pow(std::optional<json::Value>&& payload) {
  // read_expression_fields returns the expressions in kPowFields order, so values[0] is the input
  // and values[1] the power.
  ORVIK_TRY_ASSIGN(auto values, detail::read_expression_fields(std::move(payload), kPowFields));
  return MathFn(MathFn::Pow{std::move(values[0]), std::move(values[1])});
}

Expected<MathFn, Error> read_rank(std::optional<json::Value>&& payload) {
  MathFn::Rank out;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kRankFields, [&](std::size_t field, json::Value&& value) {
        switch (field) {
          case 0:
            return orvik::assign(out.input, read_expression_ptr(std::move(value)));
          case 1:
            return orvik::assign(out.rank_options,
                                 json::deserialize<RankOptions>(std::move(value)));
          default:
            // A null seed leaves the field empty.
            return orvik::assign(
                out.seed, json::read_optional<std::uint64_t>(std::move(value), json::read_u64));
        }
      }));
  return MathFn(std::move(out));
}

Expected<MathFn, Error> read_math_fn(json::Value&& value) {
  ORVIK_TRY_ASSIGN(json::VariantAccess access,
                   json::read_variant(std::move(value), MathFn::kVariantNames));
  switch (access.index) {
    case kAbs:
      return read_unary<MathFn::Abs>(std::move(access.payload));
    case kNaturalLog:
      return read_unary<MathFn::NaturalLog>(std::move(access.payload));
    case kExp:
      return read_unary<MathFn::Exp>(std::move(access.payload));
    case kLog:
      return read_log(std::move(access.payload));
    case kPow:
      return read_pow(std::move(access.payload));
    case kSqrt:
      return read_unary<MathFn::Sqrt>(std::move(access.payload));
    case kSin:
      return read_unary<MathFn::Sin>(std::move(access.payload));
    case kCos:
      return read_unary<MathFn::Cos>(std::move(access.payload));
    case kTan:
      return read_unary<MathFn::Tan>(std::move(access.payload));
    case kArcSin:
      return read_unary<MathFn::ArcSin>(std::move(access.payload));
    case kArcCos:
      return read_unary<MathFn::ArcCos>(std::move(access.payload));
    case kArcTan:
      return read_unary<MathFn::ArcTan>(std::move(access.payload));
    // Position kRank, the last entry, takes the default branch.
    default:
      return read_rank(std::move(access.payload));
  }
}

}  // namespace

void serialize(const MathFn& fn, json::Serializer& out) {
  const std::size_t index = fn.index();
  const std::string_view name = fn.variant_name();
  // Generic lambda for the input-only alternatives; for Log, Pow and Rank, overload resolution
  // prefers the exact-typed lambdas below over this template, so only the others reach it.
  auto unary = [&](const auto& v) -> void {
    detail::write_expression_variant(kType, index, name, *v.input, out);
  };
  std::visit(detail::Overloaded{
                 unary,
                 [&](const MathFn::Log& v) {
                   out.begin_struct_variant(kType, static_cast<std::uint32_t>(index), name, 2);
                   out.field("input");
                   serialize(*v.input, out);
                   out.field("base");
                   out.f64(v.base);
                   out.end_struct_variant();
                 },
                 [&](const MathFn::Pow& v) {
                   // Uses the same kPowFields list as the reader, with the pointers given in that
                   // order.
                   detail::write_expression_fields<2>(kType, index, name, kPowFields,
                                                      {&v.input, &v.power}, out);
                 },
                 [&](const MathFn::Rank& v) {
                   out.begin_struct_variant(kType, static_cast<std::uint32_t>(index), name, 3);
                   out.field("input");
                   serialize(*v.input, out);
                   out.field("rank_options");
                   serialize(v.rank_options, out);
                   out.field("seed");
                   // An absent seed is written as none.
                   if (v.seed) {
                     out.u64(*v.seed);
                   } else {
                     out.none();
                   }
                   out.end_struct_variant();
                 },
             },
             fn.variant());
}

namespace detail {

// The generic lambda takes input from every alternative except Pow, whose own overload also
// releases power; Log and Rank give up only their input here.
void release_children(MathFn& fn, ChildSink& sink) {
  std::visit(Overloaded{
                 [&](auto& v) -> void { sink.take(v.input); },
                 [&](MathFn::Pow& v) {
                   sink.take(v.input);
                   sink.take(v.power);
                 },
             },
             fn.variant());
}

}  // namespace detail

}  // namespace orvik

namespace orvik::json {

template <>
Expected<MathFn, Error> deserialize<MathFn>(Value&& value) {
  // Unlike the Expression entry point, this does not wrap its work in with_stack; nested inputs
  // reach Expression through read_expression_ptr.
  return read_math_fn(std::move(value));
}

}  // namespace orvik::json
