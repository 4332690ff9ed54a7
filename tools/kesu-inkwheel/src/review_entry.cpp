/*
 * Runs one command line and turns its outcome into an exit code. Automation commands get the first
 * chance; what they decline goes to run_review, which accepts `inspect` with one path. That path
 * leads from reading the tag at the start of the file, through its fields as JSON, to a report on
 * standard output. Failures travel up as Result values, and dispatch_review_command turns them
 * into one prefixed line on standard error and exit code 1.
 */
#include "review_entry.hpp"

#include <new>
#include <string_view>

#include "automation.hpp"
#include "console.hpp"
#include "files.hpp"
#include "id3v2.hpp"
#include "text.hpp"

namespace kesu::inkwheel {

using platform::Json;
using platform::Result;

const char USAGE_TEXT[] =
    "Usage: kesu-inkwheel inspect <file.mp3>\n"
    "       kesu-inkwheel compatibility <file.mp3> <plan.json>\n"
    "       kesu-inkwheel id3v1 <file.mp3> [plan.json]\n"
    "       kesu-inkwheel legacy <file.mp3> [plan.json]\n"
    "Plans accept JSON/GCF; --format json|gcf|auto selects report output.\n"
    "Reviews are read-only; exit 2 means unresolved choices.";

namespace {

constexpr char TOOL_ID[] = "KesuInkwheel";
constexpr char TOOL_VERSION[] = "0.20.0";
constexpr char ERROR_PREFIX[] = "Kesu Inkwheel: ";
// Holds the whole line, prefix included, so that reporting exhausted memory builds no string; the
// other error path concatenates and may allocate.
constexpr std::string_view OUT_OF_MEMORY_LINE = "Kesu Inkwheel: out of memory\n";

// The leading ID3v2.3/2.4 tag of the file: its header first, then the rest.
Result<tags::Id3Tag> read_leading_tag(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(platform::ReadOnlyFile file, platform::ReadOnlyFile::open(path));
  KESU_ASSIGN_OR_RETURN(platform::Bytes bytes, file.read_up_to(0, tags::ID3_HEADER_BYTES));
  KESU_ASSIGN_OR_RETURN(std::uint64_t size, tags::read_id3v2_tag_size(bytes));
  // The second read starts where the first ended, so the parts join without gap or overlap. A size
  // already covered by the first read needs no second one.
  if (size > bytes.size()) {
    KESU_ASSIGN_OR_RETURN(platform::Bytes rest, file.read_up_to(bytes.size(), size - bytes.size()));
    bytes.insert(bytes.end(), rest.begin(), rest.end());
  }
  return tags::parse_id3v2_tag(bytes);
}

Result<void> inspect(const std::string& path, tags::StructuredFormat format) {
  KESU_ASSIGN_OR_RETURN(tags::Id3Tag tag, read_leading_tag(path));
  return print_structured_report(Json(tag.fields), format);
}

Result<int> run_review(std::vector<std::string> arguments) {
  tags::StructuredFormat format = tags::StructuredFormat::kJson;
  // Must run before the argument count is tested, because `inspect` matches only when exactly two
  // arguments are left. It works on this function's own copy of the list.
  KESU_RETURN_IF_ERROR(tags::take_format_option(arguments, format));
  // The plan commands (compatibility, id3v1, legacy) are not part of this build.
  if (arguments.size() == 2 && arguments[0] == "inspect") {
    KESU_RETURN_IF_ERROR(inspect(arguments[1], format));
    return 0;
  }
  return platform::fail(USAGE_TEXT);
}

}  // namespace

Result<void> print_structured_report(const Json& report, tags::StructuredFormat format) {
  KESU_ASSIGN_OR_RETURN(std::string text, tags::write_structured_output(report, format));
  return platform::write_stdout(text, "\n");
}

int dispatch_review_command(const std::vector<std::string>& arguments) {
  try {
    // The test asks whether a code came back, not what it is, so a returned 0 also ends the run
    // here.
    if (auto handled = tags::run_automation_command(arguments, TOOL_ID, TOOL_VERSION))
      return *handled;
    auto code = run_review(arguments);
    if (!code.ok()) {
      (void)platform::write_stderr(std::string(ERROR_PREFIX) + code.error() + "\n");
      return 1;
    }
    return *code;
  } catch (const std::bad_alloc&) {
    // The unwinding gave back what the review held; the line is fixed text.
    (void)platform::write_stderr(OUT_OF_MEMORY_LINE);
    return 1;
  }
}

}  // namespace kesu::inkwheel
