// The failure and fallback paths of the structured output, through
// "data encode" of both programs.
#include <gtest/gtest.h>

#include <string>

#include "run_program.hpp"

namespace kesu {
namespace {

const std::string PROGRAMS[] = {std::string(KESU_BINARY_DIR) + "/bin/kesu-inkwheel",
                                std::string(KESU_BINARY_DIR) + "/bin/kesu-indexer"};

constexpr char INT64_REFUSAL[] =
    "out_of_range: integer 18446744073709551615 is outside the canonical int64 domain "
    "[-9223372036854775808, 9223372036854775807]; model larger values as strings (SPEC 2.3.2)";
constexpr char NO_ROUND_TRIP[] = "GCF output cannot round-trip exactly";

// Fourteen letters: 49 bytes of GCF text and 49 of JSON.
constexpr char TIE[] = R"({"r":[{"kkkkkkkkkkkkkk":0},{"kkkkkkkkkkkkkk":1}]})";
constexpr char TIE_GCF[] = "GCF profile=generic\n## r [2]{kkkkkkkkkkkkkk}\n0\n1\n";
// Fifteen letters: 50 bytes of GCF text against 51.
constexpr char SHORTER[] = R"({"r":[{"kkkkkkkkkkkkkkk":0},{"kkkkkkkkkkkkkkk":1}]})";
constexpr char SHORTER_GCF[] = "GCF profile=generic\n## r [2]{kkkkkkkkkkkkkkk}\n0\n1\n";
// Rows whose members stand in another order than the table's columns.
constexpr char REORDERED[] =
    R"([{"a":1,"b":2},{"b":3,"a":4},{"a":5,"b":6},{"b":7,"a":8},{"a":9,"b":0},{"a":1,"b":1}])";
constexpr char REORDERED_GCF[] = "GCF profile=generic\n## [6]{a,b}\n1|2\n4|3\n5|6\n8|7\n9|0\n1|1\n";

std::string error_record(const std::string& message) {
  return R"({"schemaVersion":1,"status":"error","message":")" + message + "\"}\n";
}

TEST(StructuredOutputProgram, FailuresAndFallbacks) {
  struct Case {
    std::string input;
    const char* format;
    std::string out;      // with the line feed the command adds to JSON
    std::string message;  // the error record's, when it fails
  };
  const Case cases[] = {
      // The encoder refuses an unsigned integer above the int64 range.
      {R"({"n":18446744073709551615})", "gcf", "", INT64_REFUSAL},
      {R"({"n":18446744073709551615})", "auto", "{\"n\":18446744073709551615}\n", ""},
      // An integral float is written "1" and reads back as an integer.
      {R"({"x":1.0})", "gcf", "", NO_ROUND_TRIP},
      {R"({"x":1.0})", "auto", "{\"x\":1.0}\n", ""},
      {R"([2.0,1.5])", "gcf", "", NO_ROUND_TRIP},
      {R"([2.0,1.5])", "auto", "[2.0,1.5]\n", ""},
      // Equal lengths give JSON; one byte less gives GCF.
      {TIE, "gcf", TIE_GCF, ""},
      {TIE, "auto", std::string(TIE) + "\n", ""},
      {SHORTER, "auto", SHORTER_GCF, ""},
      // The round-trip check does not compare member order.
      {REORDERED, "gcf", REORDERED_GCF, ""},
      {REORDERED, "auto", REORDERED_GCF, ""},
  };
  for (const std::string& program : PROGRAMS) {
    for (const Case& c : cases) {
      const auto run =
          testing::run_program(program, {"data", "encode", "-", "--format", c.format}, c.input);
      const std::string what = program + " " + c.format + " " + c.input;
      EXPECT_EQ(run.exit_code, c.message.empty() ? 0 : 1) << what;
      EXPECT_EQ(run.out, c.out) << what;
      EXPECT_EQ(run.err, c.message.empty() ? "" : error_record(c.message)) << what;
    }
  }
}

}  // namespace
}  // namespace kesu
