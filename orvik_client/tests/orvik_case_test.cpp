/*
 * Runs the orvik_case command-line tool as a child process through the shell, feeding it JSON from
 * a temporary file on standard input, and checks its printed output and exit status. The tool's
 * path comes from the ORVIK_CASE environment variable, and the test is skipped when that is not
 * set. The expected exit statuses are 0 when the value is written back, 1 when the text or value
 * fails with the message printed, and 2 for an unknown type name.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// exit_code is -1 when the tool could not be started or did not exit normally.
struct ToolRun {
  std::string output;
  int exit_code;
};

// Runs the orvik_case tool (its path comes from CTest) on `input`.
ToolRun run_case(const std::string& arguments, const std::string& input) {
  const char* tool = std::getenv("ORVIK_CASE");
  if (tool == nullptr) return {"ORVIK_CASE is not set", -1};
  // Every run reuses the same file name, so runs within one test must happen one after another.
  std::string input_path = ::testing::TempDir() + "orvik_case_input.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(input_path, std::ios::binary) << input;
  std::string command = std::string(tool) + " " + arguments + " < " + input_path;
  // Only the child's standard output is read back; standard error is not captured.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"cannot start the tool", -1};
  std::string output;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  // A child ended by a signal is reported as -1 rather than as an exit status.
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(OrvikCase, WritesBackOrPrintsTheFailure) {
  if (std::getenv("ORVIK_CASE") == nullptr) GTEST_SKIP() << "run through CTest";
  ToolRun compact = run_case("ValueNodeRef", R"( [ "orders" , "amount" ] )");
  EXPECT_EQ(compact.output, "[\"orders\",\"amount\"]\n");
  EXPECT_EQ(compact.exit_code, 0);

  ToolRun indented = run_case("ValueNodeRef --indent", R"(["orders","amount"])");
  EXPECT_EQ(indented.output, "[\n  \"orders\",\n  \"amount\"\n]\n");
  EXPECT_EQ(indented.exit_code, 0);

  ToolRun bad_value = run_case("ValueNodeRef", "[1]");
  EXPECT_EQ(bad_value.output, "data did not match any variant of untagged enum Raw\n");
  EXPECT_EQ(bad_value.exit_code, 1);

  ToolRun bad_text = run_case("ValueNodeRef", "[\"a\",\n\"b\"] x");
  EXPECT_EQ(bad_text.output, "trailing characters at line 2 column 6\n");
  EXPECT_EQ(bad_text.exit_code, 1);

  EXPECT_EQ(run_case("NoSuchType", "1").exit_code, 2);
}

}  // namespace
