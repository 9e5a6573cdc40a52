/*
 * Checks that read_node_document turns JSON text into nodes and that write_node_document writes
 * them back, comparing each outcome with either the expected compact text or the exact failure
 * message, line and column included. decode folds both outcomes into one string, expand swaps the
 * @Q, @W and @L shorthands for their full text, and run_cases applies both to a list of Case
 * pairs. The groups cover the document's outer shape, node members in object and array form,
 * metadata, the spec's type field, the built-in kinds, table operations, the nesting limit, exact
 * write-read-write round trips and concurrent reads.
 */
#include "orvik/graph/node_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "graph_cases.hpp"
#include "orvik/graph/node_writer.hpp"
#include "orvik/graph/registry.hpp"

namespace orvik {
namespace {

// The document read and written back compactly, or the failure text.
std::string decode(std::string_view text) {
  // On failure the error's message, with its line and column, is returned in place of the text, so
  // one EXPECT_EQ checks success and failure alike.
  Expected<std::vector<Node>, Error> nodes = read_node_document(text);
  if (!nodes) return nodes.error().message;
  // Compact layout leaves no white space, so expected texts can be written on one line.
  return write_node_document(*nodes, json::Layout::Compact);
}

// Case texts use @Q for a minimal SqlValueNode spec and @W for it as it is
// written back; @L for the list of the six table operations.
std::string expand(std::string_view text) {
  // Holds only the four required members; column_name is absent.
  static constexpr std::string_view kQ =
      R"({"type":"SqlValueNode","sql_projection":"p","data_view_name":"v","data_type":"Int"})";
  // Same as kQ plus "column_name":null, since an absent column_name is written back explicitly as
  // null.
  static constexpr std::string_view kW =
      R"({"type":"SqlValueNode","sql_projection":"p","data_view_name":"v","data_type":"Int","column_name":null})";
  // The tail of the "unknown variant" message for table operations, in declaration order.
  static constexpr std::string_view kL =
      "one of `Sort`, `Filter`, `Limit`, `Select`, `WithColumns`, `WithRowNumber`";
  std::string out;
  // Scans byte by byte; an '@' not followed by Q, W or L is copied as is, so "@@Q" gives "@"
  // followed by kQ.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The i + 1 bound keeps a trailing '@' from reading past the end; it is copied literally.
    if (text[i] == '@' && i + 1 < text.size() &&
        std::string_view("QWL").find(text[i + 1]) != std::string_view::npos) {
      out += text[i + 1] == 'Q' ? kQ : (text[i + 1] == 'W' ? kW : kL);
      // Skips the letter just consumed so it is not copied again.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One decoding check: input text and the expected outcome, both possibly holding shorthands.
struct Case {
  std::string_view input;
  // The compact document written back, or the exact failure.
  std::string_view expected;
};

// Runs every case, not stopping at the first mismatch, since EXPECT_EQ does not abort.
void run_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    std::string input = expand(c.input);
    // Both sides are expanded; the expanded input is printed on failure so the exact column can be
    // checked against it.
    EXPECT_EQ(decode(input), expand(c.expected)) << input;
  }
}

// A table spec whose only operation is `op`, and its failure prefix.
std::string table_with(std::string_view op) {
  // Wraps one operation in a document with one node named "t" whose Table spec has no value nodes,
  // so any failure belongs to that operation.
  return R"([{"name":"t","spec":{"type":"Table","value_nodes":[],"table_operations":[)" +
         std::string(op) + "]}}]";
}

TEST(NodeDecoder, DocumentShape) {
  run_cases({
      {"[]", "[]"},
      {" [ \n\t ] \r\n", "[]"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[]\n\n ]", "trailing characters at line 3 column 2"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"\"nodes\"", "invalid type: string \"nodes\", expected a sequence at line 1 column 7"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  x", "expected value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[5]", "invalid type: integer `5`, expected struct Node at line 1 column 2"},
      {"[null]", "invalid type: null, expected struct Node at line 1 column 5"},
      // A failure in a later node, on a later line, ends the whole reading.
      {"[{\"name\":\"a\",\"spec\":@Q},\n {\"name\":\"b\"}\n]",
       "missing field `spec` at line 2 column 13"},
      {"[{\"name\":\"a\",\"spec\":@Q},]", "trailing comma at line 1 column 106"},
  });
}

// A node reads from an object with any key order, or from an array of name, spec, metadata and
// _priv; the array needs at least the first two, and a fifth element fails as trailing characters.
// _priv accepts only null, and is never written back.
TEST(NodeDecoder, NodeMembers) {
  run_cases({
      // Object form: any order, undeclared members skipped whatever they hold.
      {R"([{"spec":@Q,"x":[{"deep":[1,{}]}],"name":""}])", R"([{"name":"","spec":@W}])"},
      {R"([{"name":"a","spec":@Q,"_priv":null}])", R"([{"name":"a","spec":@W}])"},
      // Array form: name and spec, then metadata and _priv when present.
      {R"([["a",@Q]])", R"([{"name":"a","spec":@W}])"},
      {R"([["a",@Q,[true],null]])",
       R"([{"name":"a","spec":@W,"metadata":{"exclude_from_output":true}}])"},
      {R"([{"spec":@Q}])", "missing field `name` at line 1 column 93"},
      {R"([{"name":"a"}])", "missing field `spec` at line 1 column 13"},
      {R"([{"name":"a","spec":@Q,"name":"b"}])", "duplicate field `name` at line 1 column 111"},
      {R"([{"name":"a","spec":@Q,"spec":@Q}])", "duplicate field `spec` at line 1 column 111"},
      {R"([{"name":"a","_priv":null,"_priv":null}])",
       "duplicate field `_priv` at line 1 column 34"},
      {R"([{"name":"a","metadata":null,"metadata":{}}])",
       "duplicate field `metadata` at line 1 column 40"},
      {R"([{"name":5}])", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"([{"name":"a","_priv":0}])",
       "invalid type: integer `0`, expected unit at line 1 column 22"},
      {R"([{"name":"a","_priv":{}}])", "invalid type: map, expected unit at line 1 column 21"},
      {R"([[]])", "invalid length 0, expected struct Node with 4 elements at line 1 column 3"},
      {R"([["a"]])", "invalid length 1, expected struct Node with 4 elements at line 1 column 6"},
      {R"([["a",@Q,null,null,1]])", "trailing characters at line 1 column 101"},
      {R"([{"name":"a" "spec":@Q}])", "expected `,` or `}` at line 1 column 14"},
  });
}

// Metadata reads from an object or from an array of exclude_from_output then source. A null
// metadata is dropped, an empty one is kept as {}, members given as null are left out, and the
// writer puts exclude_from_output before source whatever the input order.
TEST(NodeDecoder, Metadata) {
  run_cases({
      {R"([{"name":"a","spec":@Q,"metadata":null}])", R"([{"name":"a","spec":@W}])"},
      {R"([{"name":"a","spec":@Q,"metadata":{}}])", R"([{"name":"a","spec":@W,"metadata":{}}])"},
      {R"([{"name":"a","spec":@Q,"metadata":[]}])", R"([{"name":"a","spec":@W,"metadata":{}}])"},
      {R"([{"name":"a","spec":@Q,"metadata":[null,"user"]}])",
       R"([{"name":"a","spec":@W,"metadata":{"source":"user"}}])"},
      {R"([{"name":"a","spec":@Q,"metadata":{"x":[1],"source":"s","exclude_from_output":false}}])",
       R"([{"name":"a","spec":@W,"metadata":{"exclude_from_output":false,"source":"s"}}])"},
      {R"([{"name":"a","spec":@Q,"metadata":{"exclude_from_output":null,"source":null}}])",
       R"([{"name":"a","spec":@W,"metadata":{}}])"},
      {R"([{"name":"a","spec":@Q,"metadata":{"exclude_from_output":1}}])",
       "invalid type: integer `1`, expected a boolean at line 1 column 139"},
      {R"([{"name":"a","spec":@Q,"metadata":{"source":"a","source":"b"}}])",
       "duplicate field `source` at line 1 column 138"},
      {R"([{"name":"a","spec":@Q,"metadata":[true,"s",1]}])",
       "trailing characters at line 1 column 126"},
      {R"([{"name":"a","spec":@Q,"metadata":[5]}])",
       "invalid type: integer `5`, expected a boolean at line 1 column 117"},
      {R"([{"name":"a","spec":@Q,"metadata":"x"}])",
       "invalid type: string \"x\", expected struct NodeMetadata at line 1 column 118"},
  });
}

// The spec must be a map with a string "type"; an unregistered type fails and lists the registered
// types, here only Breakdown. Duplicate keys inside a spec do not fail, unlike duplicate node
// members.
TEST(NodeDecoder, SpecShapeAndType) {
  run_cases({
      // Failures of the spec's content are placed after the spec, past white
      // space and the node's closing brace.
      {R"([{"name":"a","spec":{"inputs":[]} }])",
       R"(missing or non-string field "type" at line 1 column 35)"},
      {R"([{"spec":{"type":null},"name":"a"}])",
       R"(missing or non-string field "type" at line 1 column 22)"},
      {R"([["a",{"type":5} , 1]])", R"(missing or non-string field "type" at line 1 column 19)"},
      {R"([{"name":"a","spec":[]}])", "invalid type: sequence, expected a map at line 1 column 20"},
      {R"([{"name":"a","spec":"Union"}])",
       "invalid type: string \"Union\", expected a map at line 1 column 27"},
      {R"([{"name":"a","spec":{"type":"Union",}}])", "trailing comma at line 1 column 37"},
      {R"([{"name":"a","spec":{"type":"join"}}])",
       "Node type variant 'join' has not been registered. Registered types are [Breakdown] at "
       "line 1 column 36"},
      // A repeated key in a spec keeps its last value, "type" included.
      {R"([{"name":"a","spec":{"type":"Foo","inputs":["x"],"type":"Union","inputs":["y"]}}])",
       R"([{"name":"a","spec":{"type":"Union","inputs":["y"],"columns":null}}])"},
      {R"([{"name":"a","spec":{"type":"Breakdown","attributes":5}}])",
       "invalid type: integer `5`, expected a sequence at line 1 column 56"},
  });
}

// A failure inside a built-in kind is prefixed "Error deserializing <type>:". Optional members
// left out are written back as null, and the expected texts show ordering choices: top-level
// params keys come out sorted while nested maps keep their order, and a column mapping's array
// form is source then target_column.
TEST(NodeDecoder, BuiltInKinds) {
  run_cases({
      {R"([{"name":"j","spec":{"type":"Join"}}])",
       "Error deserializing Join: missing field `left` at line 1 column 36"},
      {R"([{"name":"j","spec":{"type":"Join","right":"r","join_mode":"Left","join_on":[]}}])",
       "Error deserializing Join: missing field `left` at line 1 column 80"},
      // The members are read in key order: join_mode before left.
      {R"([{"name":"j","spec":{"type":"Join","left":5,"join_mode":5}}])",
       "Error deserializing Join: invalid type: integer `5`, expected string or map at line 1 "
       "column 59"},
      {R"([{"name":"j","spec":{"type":"Join","left":"l","right":"r","join_mode":{"Left":null},"join_on":[]}}])",
       R"([{"name":"j","spec":{"type":"Join","left":"l","right":"r","join_mode":"Left","join_on":[],"suffix":null,"left_branch_name":null,"right_branch_name":null}}])"},
      {R"([{"name":"j","spec":{"type":"Join","left":"l","right":"r","join_mode":{"Left":0},"join_on":[]}}])",
       "Error deserializing Join: invalid type: integer `0`, expected unit at line 1 column 95"},
      {R"([{"name":"j","spec":{"type":"Join","left":"l","right":"r","join_mode":"left","join_on":[]}}])",
       "Error deserializing Join: unknown variant `left`, expected one of `Left`, `Right`, "
       "`Inner`, `Cross`, `Full`, `Semi`, `Anti` at line 1 column 91"},
      {R"([{"name":"j","spec":{"type":"Join","left":"l","right":"r","join_mode":"Left","join_on":[[{"Value":{"Int":1}}]]}}])",
       "Error deserializing Join: invalid length 1, expected a tuple of size 2 at line 1 column "
       "112"},
      {R"([{"name":"j","spec":{"type":"Join","left":"l","right":"r","join_mode":"Left","join_on":[[{"Value":{"Int":1}},{"Value":{"Int":1}},{"Value":{"Int":1}}]]}}])",
       "Error deserializing Join: invalid length 3, expected fewer elements in array at line 1 "
       "column 152"},
      {R"([{"name":"d","spec":{"type":"DerivedNode","rule_set":{"rules":[],"default":{"Value":{"Int":0}}}}}])",
       R"([{"name":"d","spec":{"type":"DerivedNode","rule_set":{"rules":[],"default":{"Value":{"Int":0}}},"depend_on":[],"column_name":null}}])"},
      {R"([{"name":"d","spec":{"type":"DerivedNode","depend_on":null,"rule_set":{"rules":[],"default":{"Value":{"Int":0}}}}}])",
       "Error deserializing DerivedNode: invalid type: null, expected a sequence at line 1 "
       "column 114"},
      {R"([{"name":"h","spec":{"type":"HttpValueNode","params":{"z":{"b":1,"a":2},"a":[1.5,null]},"data_view_name":"","data_type":"Bool","column_name":""}}])",
       R"([{"name":"h","spec":{"type":"HttpValueNode","params":{"a":[1.5,null],"z":{"b":1,"a":2}},"data_view_name":"","data_type":"Bool","column_name":""}}])"},
      {R"([{"name":"h","spec":{"type":"HttpValueNode","params":[],"data_view_name":"","data_type":"Bool","column_name":null}}])",
       "Error deserializing HttpValueNode: invalid type: null, expected a string at line 1 "
       "column 115"},
      {R"([{"name":"h","spec":{"type":"HttpValueNode","params":[],"data_view_name":"","data_type":"Bool","column_name":""}}])",
       "Error deserializing HttpValueNode: invalid type: sequence, expected a map at line 1 "
       "column 113"},
      {R"([{"name":"s","spec":{"type":"SqlValueNode","data_type":"Int"}}])",
       "Error deserializing SqlValueNode: missing field `sql_projection` at line 1 column 62"},
      {R"([{"name":"s","spec":{"type":"GraphQlArrayParam","param_name":"p","value":"v","data_view_name":"d","data_type":"Date","column_name":"c"}}])",
       R"([{"name":"s","spec":{"type":"GraphQlArrayParam","param_name":"p","value":"v","data_view_name":"d","data_type":"Date","column_name":"c"}}])"},
      {R"([{"name":"u","spec":{"type":"Union","inputs":["a",1]}}])",
       "Error deserializing Union: invalid type: integer `1`, expected a string at line 1 column "
       "54"},
      {R"([{"name":"g","spec":{"type":"GroupBy","attributes":[],"value_nodes":[]}}])",
       "Error deserializing GroupBy: missing field `filter` at line 1 column 72"},
      {R"([{"name":"p","spec":{"type":"Unpivot","retained_columns":[],"column_mappings":[[{"ByName":"a"}]]}}])",
       "Error deserializing Unpivot: invalid length 1, expected struct ColumnMapping with 2 "
       "elements at line 1 column 98"},
      {R"([{"name":"p","spec":{"type":"Unpivot","retained_columns":[],"column_mappings":[[{"ByName":"a"},"t"],{"target_column":"u","source":{"ByDataType":{"potential_sources":[],"data_type":"Int"}}}]}}])",
       R"([{"name":"p","spec":{"type":"Unpivot","retained_columns":[],"column_mappings":[{"source":{"ByName":"a"},"target_column":"t"},{"source":{"ByDataType":{"data_type":"Int","potential_sources":[]}},"target_column":"u"}],"write_unpivoted_column_name":null,"write_unpivoted_column_type":null,"attribute_index_name":null,"index_name":null}}])"},
      {R"([{"name":"p","spec":{"type":"Unpivot","retained_columns":[],"column_mappings":[5]}}])",
       "Error deserializing Unpivot: invalid type: integer `5`, expected struct ColumnMapping at "
       "line 1 column 83"},
      {R"([{"name":"p","spec":{"type":"Unpivot","retained_columns":[],"column_mappings":[[{"ByDataType":["Int",[]]},"t"]]}}])",
       "Error deserializing Unpivot: invalid type: sequence, expected struct variant at line 1 "
       "column 113"},
      {R"([{"name":"p","spec":{"type":"Unpivot","retained_columns":[],"column_mappings":[[{"ByNombre":"a"},"t"]]}}])",
       "Error deserializing Unpivot: unknown variant `ByNombre`, expected `ByName` or "
       "`ByDataType` at line 1 column 104"},
      {R"([{"name":"p","spec":{"type":"Unpivot","retained_columns":[],"column_mappings":[[{"ByName":"a","ByDataType":{}},"t"]]}}])",
       "Error deserializing Unpivot: invalid value: map, expected map with a single key at line "
       "1 column 118"},
  });
}

// Each operation is placed alone in a Table node; a failure is reported after the node, so only
// the message varies between cases.
TEST(NodeDecoder, TableOperations) {
  // Every table operation failure carries this kind prefix.
  const std::string prefix = "Error deserializing Table: ";
  // Like Case, but the expected failure omits the prefix and position, which the loop adds.
  struct OpCase {
    std::string_view op;
    // The operation as written back, or the failure after the prefix.
    std::string_view expected;
  };
  // Limit's offset takes i64 and its limit u32: 4294967295 is accepted and 4294967296 rejected,
  // while 9223372036854775808, one past the i64 maximum, fails. WithRowNumber takes exactly two
  // elements.
  const OpCase cases[] = {
      {R"({"Limit":{"offset":-5}})", R"({"Limit":{"offset":-5,"limit":null}})"},
      {R"({"Limit":{}})", R"({"Limit":{"offset":null,"limit":null}})"},
      {R"({"Limit":{"limit":4294967295,"x":1}})",
       R"({"Limit":{"offset":null,"limit":4294967295}})"},
      {R"({"Limit":{"offset":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"Limit":{"limit":10.0}})", "invalid type: floating point `10.0`, expected u32"},
      {R"({"Limit":{"limit":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"Limit":[1,2]})", "invalid type: sequence, expected struct variant"},
      {R"("Limit")", "invalid type: unit variant, expected struct variant"},
      {R"({"WithRowNumber":["rn",null]})", R"({"WithRowNumber":["rn",null]})"},
      {R"({"WithRowNumber":["rn"]})",
       "invalid length 1, expected tuple variant TableOperation::WithRowNumber with 2 elements"},
      {R"({"WithRowNumber":[]})",
       "invalid type: null, expected tuple variant TableOperation::WithRowNumber"},
      {R"({"WithRowNumber":["rn",1,2]})", "invalid length 3, expected fewer elements in array"},
      {R"({"WithRowNumber":["rn",-1]})", "invalid value: integer `-1`, expected u32"},
      {R"({"WithRowNumber":"rn"})", "invalid type: string \"rn\", expected tuple variant"},
      {R"("Sort")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Sort":[[{"Value":{"Int":1}},true,false]]})",
       R"({"Sort":[{"by":{"Value":{"Int":1}},"descending":true,"nulls_last":false}]})"},
      {R"({"Sort":[[{"Value":{"Int":1}},true]]})",
       "invalid length 2, expected struct SortBy with 3 elements"},
      {R"({"Sort":[{"by":{"Value":{"Int":1}},"descending":0,"nulls_last":true}]})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"Sort":[{"by":{"Value":{"Int":1}},"descending":true}]})", "missing field `nulls_last`"},
      {R"({"Sort":["x"]})", "invalid type: string \"x\", expected struct SortBy"},
      {R"({"Sort":{}})", "invalid type: map, expected a sequence"},
      {R"({"Select":[["c",{"Value":{"Node":"x"}}]]})",
       R"({"Select":[["c",{"Value":{"Node":"x"}}]]})"},
      {R"({"WithColumns":[["c"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"Filter":"True"})", R"({"Filter":"True"})"},
      {R"({"Top":1})", "unknown variant `Top`, expected @L"},
      {R"({"Sort":[],"Filter":"True"})", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
  };
  // Each case builds its input, decodes it, and picks the success or failure comparison.
  for (const OpCase& c : cases) {
    std::string input = table_with(c.op);
    std::string got = decode(input);
    std::string expected = expand(c.expected);
    // A written operation starts with '{' or '"'; every failure text starts with a letter, so the
    // first character chooses the branch.
    if (expected.front() == '{' || expected.front() == '"') {
      EXPECT_EQ(got,
                R"([{"name":"t","spec":{"type":"Table","value_nodes":[],"table_operations":[)" +
                    expected + "]}}]")
          << input;
    } else {
      // Every failure of the record is placed after the node: at the end.
      EXPECT_EQ(got, prefix + expected + " at line 1 column " + std::to_string(input.size() - 1))
          << input;
    }
  }
}

// The reader's nesting limit holds across the node, its spec and the
// values inside it: 10,000 levels read (and write back the same), one more
// fails where the extra level opens.
TEST(NodeDecoder, NestingLimit) {
  // Builds a document whose deepest value sits `depth` levels down; depth must be at least 4, or
  // the size_t subtraction wraps.
  auto params_document = [](std::size_t depth) {
    // [ { "spec": { "params": { "p": [[...]] } } } ]: four levels before the
    // arrays.
    std::string text = R"([{"name":"h","spec":{"type":"HttpValueNode","params":{"p":)";
    // Adds depth - 4 empty nested arrays inside "p", giving depth levels in all.
    text += std::string(depth - 4, '[') + std::string(depth - 4, ']');
    text += R"(},"data_view_name":"v","data_type":"Int","column_name":"c"}}])";
    return text;
  };
  // Exactly at the limit: reads and writes back byte for byte.
  std::string deepest = params_document(json::kMaxNesting);
  EXPECT_EQ(decode(deepest), deepest);
  std::string too_deep = params_document(json::kMaxNesting + 1);
  // find(":[") + 1 lands on the first array bracket, at 0-based index b; the kMaxNesting - 3
  // brackets end at index b + kMaxNesting - 4, so the next one, opening level kMaxNesting + 1, is
  // at 1-based column b + kMaxNesting - 3.
  std::size_t extra =
      too_deep.find('[', std::string_view(too_deep).find(":[") + 1) + (json::kMaxNesting - 3);
  EXPECT_EQ(decode(too_deep), "recursion limit exceeded at line 1 column " + std::to_string(extra));

  // A condition as deep as the limit allows, through the registry.
  auto breakdown_document = [](std::size_t depth) {
    // List, node and spec make three levels; the filter adds depth - 3 nested Not maps around
    // "True".
    std::string text =
        R"([{"name":"b","spec":{"type":"Breakdown","attributes":[],"value_nodes":[],"filter":)";
    // Each {"Not": opens one level, closed by the matching brace added below.
    for (std::size_t i = 0; i < depth - 3; ++i) text += R"({"Not":)";
    text += R"("True")" + std::string(depth - 3, '}');
    text += R"(,"node_id_separator":null,"level_operations":[]}}])";
    return text;
  };
  std::string deep_filter = breakdown_document(json::kMaxNesting);
  // Reads directly rather than through decode so a failure's message can be shown with ASSERT.
  Expected<std::vector<Node>, Error> nodes = read_node_document(deep_filter);
  ASSERT_TRUE(nodes.has_value()) << nodes.error().message;
  EXPECT_EQ(write_node_document(*nodes, json::Layout::Compact), deep_filter);
  // rfind at position 0 tests only the prefix; the column of this failure is not checked.
  EXPECT_EQ(decode(breakdown_document(json::kMaxNesting + 1)).rfind("recursion limit exceeded", 0),
            0u);
}

// What the writer writes reads back into nodes that write the very same
// text, in both layouts.
const std::string_view kEveryKind =
    R"([{"name":"s","spec":{"type":"SqlValueNode","sql_projection":"SELECT \"a\"\t\u0001 é","data_view_name":"V","data_type":"Int","column_name":null}},)"
    R"({"name":"g","spec":{"type":"GraphQlArrayParam","param_name":"p","value":"v","data_view_name":"V","data_type":"String","column_name":"gc"},"metadata":{}},)"
    R"({"name":"h","spec":{"type":"HttpValueNode","params":{"a":[true,"x",1.5,-3,null,1e-7],"b":{"n":18446744073709551615}},"data_view_name":"V","data_type":"Float","column_name":"hc"},"metadata":{"source":"user"}},)"
    R"({"name":"d","spec":{"type":"DerivedNode","rule_set":{"rules":[{"condition":{"IsEmpty":{"Value":{"Node":"x"}}},"on_match":{"Value":{"Int":1}},"priority":3}],"default":{"Value":{"Int":0}}},"depend_on":["s"],"column_name":"dc"},"metadata":{"exclude_from_output":true,"source":"system"}},)"
    R"({"name":"j","spec":{"type":"Join","left":"t1","right":"t2","join_mode":"Semi","join_on":[[{"Value":{"Node":"a"}},{"Value":{"Node":["t2","b"]}}]],"suffix":"_right","left_branch_name":null,"right_branch_name":"rb"},"metadata":{"exclude_from_output":false}},)"
    R"({"name":"f","spec":{"type":"Fork","value_nodes":["a",["t","b"]]}},)"
    R"({"name":"gb","spec":{"type":"GroupBy","attributes":["k"],"value_nodes":[{"Sum":["t","amount"]},{"WeightedMedian":{"value":"price","weight":"qty"}},{"Unique":"u"}],"filter":{"Not":"False"}}},)"
    R"({"name":"u","spec":{"type":"Union","inputs":["a","b"],"columns":null}},)"
    R"({"name":"u2","spec":{"type":"Union","inputs":[],"columns":["x","y"]}},)"
    R"({"name":"t","spec":{"type":"Table","value_nodes":[["s","c"],"x"],"table_operations":[{"Sort":[{"by":{"Value":{"Node":"x"}},"descending":true,"nulls_last":false}]},{"Filter":{"Greater":[{"Value":{"Node":"x"}},{"Value":{"Int":1}}]}},{"Limit":{"offset":-1,"limit":null}},{"Select":[["a",{"Value":{"Node":["t","x"]}}]]},{"WithColumns":[]},{"WithRowNumber":["rn",null]},{"Limit":{"offset":null,"limit":4294967295}},{"WithRowNumber":["rn1",1]}]}},)"
    R"({"name":"p","spec":{"type":"Unpivot","retained_columns":["id"],"column_mappings":[{"source":{"ByName":"a"},"target_column":"v"},{"source":{"ByDataType":{"data_type":"Date","potential_sources":["b",["n","c"]]}},"target_column":"w"}],"write_unpivoted_column_name":"name","write_unpivoted_column_type":null,"attribute_index_name":null,"index_name":"i"}},)"
    R"({"name":"b","spec":{"type":"Breakdown","attributes":["k",["n","c"]],"value_nodes":[{"Avg":"x"}],"filter":"True","node_id_separator":"/","level_operations":[[null,{"Limit":{"offset":2,"limit":null}}],[{"start":0,"end":1},{"Filter":"False"}]]}}])";

// Everything kEveryKind holds is written back unchanged, and in both layouts a written text reads
// back into equal nodes that write the same text.
TEST(NodeDecoder, WriteReadWriteIsExact) {
  EXPECT_EQ(decode(kEveryKind), kEveryKind);
  Expected<std::vector<Node>, Error> nodes = read_node_document(kEveryKind);
  ASSERT_TRUE(nodes.has_value()) << nodes.error().message;
  // Twelve nodes, one per entry of kEveryKind.
  ASSERT_EQ(nodes->size(), 12u);
  // The Breakdown node, a registered type, is held as a GenericSpecBox rather than a built-in
  // variant.
  EXPECT_TRUE(std::holds_alternative<GenericSpecBox>(nodes->back().spec));

  // The indented layout must also read back, so white space between tokens is accepted everywhere
  // the writer puts it.
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented}) {
    const std::string written = write_node_document(*nodes, layout);
    Expected<std::vector<Node>, Error> again = read_node_document(written);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(write_node_document(*again, layout), written);
    // Besides the text, the node values compare equal, so no member is lost between layouts.
    EXPECT_TRUE(*again == *nodes);
  }
  // A node the builders make (a reference with an empty node part) comes
  // back with the column text in both parts, and writes the same.
  std::vector<Node> built = {
      Node{NodeName("f"), Fork{{testing::ref("", "a"), testing::ref("t", "b")}}, std::nullopt}};
  // Uses the writer's default layout.
  const std::string written = write_node_document(built);
  Expected<std::vector<Node>, Error> again = read_node_document(written);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(write_node_document(*again), written);
  // The reference built with an empty node part reads back with the column text in both parts,
  // ref("a", "a"), yet writes the same text.
  EXPECT_EQ(std::get<Fork>(again->front().spec).value_nodes.front(), testing::ref("a", "a"));
}

// Reading shares no writable state between calls: concurrent decodes give the same text as a
// single one.
TEST(NodeDecoder, ManyThreadsReadAtOnce) {
  std::vector<std::thread> threads;
  // One slot per thread; each thread writes only its own slot, so no lock is needed.
  std::vector<std::string> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // i is captured by value so each thread keeps its own index while the loop moves on.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) results[i] = decode(kEveryKind);
    });
  }
  // All threads are joined before any result is read.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, kEveryKind);
}

}  // namespace
}  // namespace orvik
