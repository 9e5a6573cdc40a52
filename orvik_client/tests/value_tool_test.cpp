// orvik_case knows every type of the expression and condition trees.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Captured standard output of one tool run and its exit status; -1 when the tool could not start
// or did not exit normally.
struct ToolRun {
  std::string output;
  int exit_code;
};

// Writes the input to a file in the test temp directory and runs the program named by ORVIK_CASE
// through the shell with that file as standard input, reading all output until end of stream
// before pclose collects the status.
ToolRun run_tool(const std::string& type, const std::string& input) {
  std::string input_path = ::testing::TempDir() + "value_tool_input.json";
  std::ofstream(input_path, std::ios::binary) << input;
  std::string command = std::string(std::getenv("ORVIK_CASE")) + " " + type + " < " + input_path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"cannot start the tool", -1};
  std::string output;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ValueTool, ReadsAndWritesEveryTreeType) {
  // The tool path comes only from the environment, so a run without it is skipped rather than
  // failed.
  if (std::getenv("ORVIK_CASE") == nullptr) GTEST_SKIP() << "run through CTest";
  struct Case {
    const char* type;
    const char* input;
    const char* output;
    int exit_code;
  };
  // Inputs in other accepted forms come back in the written form: a two-item array for
  // RankOptions, {"Min":null} as "Min", base 2 as 2.0, and RuleSet fields reordered. A failure
  // prints its message and exits with 1.
  static constexpr Case kCases[] = {
      {"Expression", R"({"Null": {"Value": {"Int": 1}}})", R"({"Null":{"Value":{"Int":1}}})", 0},
      {"Expression", R"({"Coalesce": []})", "Expected vector to have at least one element", 1},
      {"StringFn", R"({"Lowercase":{"Value":{"Int":1}}})", R"({"Lowercase":{"Value":{"Int":1}}})",
       0},
      {"MathFn", R"({"Log":{"input":{"Value":{"Int":1}},"base":2}})",
       R"({"Log":{"input":{"Value":{"Int":1}},"base":2.0}})", 0},
      {"RankOptions", R"(["Dense",true])", R"({"method":"Dense","descending":true})", 0},
      {"RankMethod", R"({"Min":null})", R"("Min")", 0},
      {"AggExpression", R"({"Len":null})", R"("Len")", 0},
      {"Aggregation", R"({"Sum":["t","x"]})", R"({"Sum":["t","x"]})", 0},
      {"Condition", R"({"Less":[]})", "invalid type: null, expected tuple variant Condition::Less",
       1},
      {"Rule", R"(["True",{"Value":{"Int":1}},null])",
       R"({"condition":"True","on_match":{"Value":{"Int":1}},"priority":null})", 0},
      {"RuleSet", R"({"default":{"Value":{"Int":1}},"rules":[]})",
       R"({"rules":[],"default":{"Value":{"Int":1}}})", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    ToolRun run = run_tool(c.type, c.input);
    // The tool ends both written values and failure messages with one newline.
    EXPECT_EQ(run.output, std::string(c.output) + "\n");
    EXPECT_EQ(run.exit_code, c.exit_code);
  }
}

}  // namespace
