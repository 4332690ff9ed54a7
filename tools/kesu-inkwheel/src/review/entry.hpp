// The kesu-inkwheel program's entry: the automation commands first, then one
// of the four review commands on one audio file, which is only ever read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "result.hpp"
#include "front_end/structured_io.hpp"

namespace kesu::review {

inline constexpr char REVIEW_TOOL_ID[] = "KesuInkwheel";
inline constexpr char REVIEW_TOOL_VERSION[] = "0.20.0";

// The usage text (323 bytes, no final line feed), printed as an error message.
inline constexpr std::string_view USAGE_TEXT =
    "Usage: kesu-inkwheel inspect <file.mp3>\n"
    "       kesu-inkwheel compatibility <file.mp3> <plan.json>\n"
    "       kesu-inkwheel id3v1 <file.mp3> [plan.json]\n"
    "       kesu-inkwheel legacy <file.mp3> [plan.json]\n"
    "Plans accept JSON/GCF; --format json|gcf|auto selects report output.\n"
    "Reviews are read-only; exit 2 means unresolved choices.";

// A command word that is not UTF-8; paths may be any bytes.
inline constexpr char COMMAND_WORD_NOT_UTF8[] = "arguments must be valid UTF-8";

enum class ReviewCommandWord { kInspect, kCompatibility, kId3v1, kLegacy };

// Whether a command takes a PLAN argument after its FILE.
enum class PlanArgument { kNone, kRequired, kOptional };

// One row of the command table: the word, its plan argument, the plan file's
// byte bound and the messages for a larger plan and a plan that is not an
// object.
struct ReviewCommandRow {
  std::string_view word;
  ReviewCommandWord command;
  PlanArgument plan;
  std::uint64_t plan_limit;
  std::string_view plan_too_large;
  std::string_view plan_not_object;
};

inline constexpr std::array<ReviewCommandRow, 4> REVIEW_COMMANDS = {{
    {"inspect", ReviewCommandWord::kInspect, PlanArgument::kNone, 0, "", ""},
    {"compatibility", ReviewCommandWord::kCompatibility, PlanArgument::kRequired, 33'554'432,
     "Compatibility plan exceeds 32 MiB", "Plan must be a JSON object"},
    {"id3v1", ReviewCommandWord::kId3v1, PlanArgument::kOptional, 524'288,
     "ID3v1 plan exceeds 512 KiB", "Plan must be an object"},
    {"legacy", ReviewCommandWord::kLegacy, PlanArgument::kOptional, 33'554'432,
     "Legacy plan exceeds 32 MiB", "Plan must be an object"},
}};

// A command line matched against the command table.
struct ReviewCommand {
  const ReviewCommandRow* row = nullptr;
  std::string file;
  std::optional<std::string> plan;
  tags::StructuredFormat format = tags::StructuredFormat::kJson;
};

// Takes the first "--format" pair out of `arguments` (later ones stay and
// count as arguments) and matches the rest against the command table, words
// compared byte for byte. Messages: "--format requires json, gcf or auto",
// COMMAND_WORD_NOT_UTF8, USAGE_TEXT (no arguments, an unknown word, a missing
// FILE or PLAN, an extra argument).
platform::Result<ReviewCommand> parse_review_command(std::vector<std::string> arguments);

// Reads the plan file (at most the row's limit + 1 bytes) and decodes it as
// JSON or GCF within the structured-input bound (64 MiB). Messages: the system's error text, the
// row's size and not-object messages, and those of read_structured_input.
platform::Result<platform::Json> read_review_plan(const std::string& path,
                                                  const ReviewCommandRow& row);

// The exit code once `report` is printed: compatibility 0 only when "ready"
// is true; id3v1 and legacy 2 when "ready" is present and not true, else 0;
// inspect 0.
int review_exit_code(ReviewCommandWord command, const platform::Json& report);

// Writes `report` in `format` and one line feed to standard output. Failure:
// write_structured_output's message or the system's error text.
platform::Result<void> print_structured_report(const platform::Json& report,
                                               tags::StructuredFormat format);

// Runs the program on its arguments (without the program path, as the system
// gave them) and returns the exit code: 0 done, 1 after "Kesu Inkwheel: " and
// the message on standard error, 2 when a printed report has unresolved
// choices, or the automation command's code.
int dispatch_review_command(const std::vector<std::string>& arguments);

}  // namespace kesu::review
