/*
 * Runs one review command from its arguments to its exit code. dispatch_review_command first
 * offers the arguments to the automation handler, then run_review parses them, builds the report,
 * prints it and derives the code. The table row chosen while parsing travels with the command and
 * supplies the plan's size limit and messages. Errors pass upwards as results until
 * dispatch_review_command writes them to standard error and returns 1, while 2 marks a report that
 * was printed but is not ready.
 */
#include "review/entry.hpp"

#include <algorithm>
#include <new>
#include <string_view>

#include "front_end/automation.hpp"
#include "console.hpp"
#include "files.hpp"
#include "tags/id3v2.hpp"
#include "tags/legacy.hpp"
#include "review/compatibility_command.hpp"
#include "review/id3v1_command.hpp"
#include "review/legacy_plan.hpp"
#include "text.hpp"

namespace kesu::review {

using platform::Bytes;
using platform::ByteSpan;
using platform::Json;
using platform::ReadOnlyFile;
using platform::Result;

namespace {

constexpr char ERROR_PREFIX[] = "Kesu Inkwheel: ";
constexpr std::string_view OUT_OF_MEMORY_LINE = "Kesu Inkwheel: out of memory\n";
constexpr char READY_MEMBER[] = "ready";

// The leading tag as its size reader bounds it: the header first, then the
// rest of the tag, so nothing past the tag is read.
template <typename SizeReader>
Result<Bytes> read_leading_tag_bytes(const ReadOnlyFile& file, SizeReader read_size) {
  // The size reader is a parameter because the two tag readers measure a header differently while
  // the reading around them is the same.
  KESU_ASSIGN_OR_RETURN(Bytes bytes, file.read_up_to(0, tags::ID3_HEADER_BYTES));
  KESU_ASSIGN_OR_RETURN(const std::uint64_t size, read_size(ByteSpan(bytes)));
  // Besides saving a read, the test keeps the unsigned subtraction from wrapping when the tag is
  // no longer than what was already read.
  if (size > bytes.size()) {
    KESU_ASSIGN_OR_RETURN(Bytes rest, file.read_up_to(bytes.size(), size - bytes.size()));
    bytes.insert(bytes.end(), rest.begin(), rest.end());
  }
  return bytes;
}

Result<tags::Id3Tag> read_leading_tag(const ReadOnlyFile& file) {
  KESU_ASSIGN_OR_RETURN(Bytes bytes, read_leading_tag_bytes(file, [](ByteSpan header) {
                          return tags::read_id3v2_tag_size(header);
                        }));
  return tags::parse_id3v2_tag(bytes);
}

// Returns raw bytes rather than a parsed tag, because both legacy paths, with and without a plan,
// start from the bytes.
Result<Bytes> read_legacy_tag_bytes(const ReadOnlyFile& file) {
  return read_leading_tag_bytes(file, [](ByteSpan header) -> Result<std::uint64_t> {
    KESU_ASSIGN_OR_RETURN(const std::size_t size, tags::read_legacy_id3_tag_size(header));
    return std::uint64_t{size};
  });
}

Result<std::optional<Json>> read_optional_plan(const ReviewCommand& command) {
  // An empty optional means that no plan was named. A plan that was named but cannot be read is an
  // error instead.
  if (!command.plan) return std::optional<Json>();
  KESU_ASSIGN_OR_RETURN(Json plan, read_review_plan(*command.plan, *command.row));
  return std::optional<Json>(std::move(plan));
}

// Reads what the command needs, in order: the file's tag or tail first, so a
// tag error wins over a plan that cannot be read, then the plan; then the
// command's report.
Result<Json> build_report(const ReviewCommand& command) {
  KESU_ASSIGN_OR_RETURN(const ReadOnlyFile file, ReadOnlyFile::open(command.file));
  switch (command.row->command) {
    case ReviewCommandWord::kInspect: {
      KESU_ASSIGN_OR_RETURN(tags::Id3Tag tag, read_leading_tag(file));
      // The fields are moved into the report, which is why this tag is not const as in the next
      // case.
      return Json(std::move(tag.fields));
    }
    case ReviewCommandWord::kCompatibility: {
      KESU_ASSIGN_OR_RETURN(const tags::Id3Tag tag, read_leading_tag(file));
      KESU_ASSIGN_OR_RETURN(const std::optional<Json> plan, read_optional_plan(command));
      // Dereferencing needs a plan to be present. That rests on this command's row requiring one,
      // since parse_review_command then refuses arguments without it.
      return run_compatibility_command(tag, *plan);
    }
    case ReviewCommandWord::kId3v1: {
      KESU_ASSIGN_OR_RETURN(const Bytes tail, read_id3v1_tail(file));
      KESU_ASSIGN_OR_RETURN(const std::optional<Json> plan, read_optional_plan(command));
      // A null pointer stands for no plan. Otherwise it points into the local optional, which
      // outlives the call.
      return run_id3v1_command(tail, plan ? &*plan : nullptr);
    }
    case ReviewCommandWord::kLegacy: {
      KESU_ASSIGN_OR_RETURN(const Bytes tag, read_legacy_tag_bytes(file));
      KESU_ASSIGN_OR_RETURN(const std::optional<Json> plan, read_optional_plan(command));
      // Without a plan the tag is just reviewed; with one, the plan is applied and the report is
      // taken from that result.
      if (!plan) return tags::review_legacy_id3_tag(tag);
      // The plan reader already refused a plan that is not an object.
      KESU_ASSIGN_OR_RETURN(CompatibilityResult result, apply_legacy_plan(tag, plan->as_object()));
      // A member of a local object is not moved implicitly on return, so the move is spelled out
      // to avoid copying the report.
      return std::move(result.report);
    }
  }
  // Reached just for a command value outside the enumerators, as the cases above return.
  return platform::fail(std::string(USAGE_TEXT));
}

Result<int> run_review(std::vector<std::string> arguments) {
  KESU_ASSIGN_OR_RETURN(const ReviewCommand command, parse_review_command(std::move(arguments)));
  KESU_ASSIGN_OR_RETURN(const Json report, build_report(command));
  // Printing comes before the exit code, so a failed write ends as an error with code 1 rather
  // than as 0 or 2.
  KESU_RETURN_IF_ERROR(print_structured_report(report, command.format));
  return review_exit_code(command.row->command, report);
}

}  // namespace

Result<ReviewCommand> parse_review_command(std::vector<std::string> arguments) {
  ReviewCommand command;
  // Has to run before the arguments are counted, because the counts below expect a word, a file
  // and perhaps a plan.
  KESU_RETURN_IF_ERROR(tags::take_format_option(arguments, command.format));
  const auto usage = [] { return platform::fail(std::string(USAGE_TEXT)); };
  if (arguments.empty()) return usage();
  // Just the command word must be UTF-8 here; the file and plan paths are passed on unchecked.
  if (!platform::is_valid_utf8(arguments[0])) return platform::fail(COMMAND_WORD_NOT_UTF8);
  const auto row = std::ranges::find(REVIEW_COMMANDS, arguments[0], &ReviewCommandRow::word);
  if (row == REVIEW_COMMANDS.end()) return usage();
  const std::size_t after_word = arguments.size() - 1;
  // The last alternative is the optional plan: one argument after the word is the file alone, two
  // are the file and the plan.
  const bool counted = row->plan == PlanArgument::kNone       ? after_word == 1
                       : row->plan == PlanArgument::kRequired ? after_word == 2
                                                              : after_word == 1 || after_word == 2;
  if (!counted) return usage();
  // Points into the command table instead of copying the row, so it can be used as long as the
  // table exists.
  command.row = &*row;
  command.file = std::move(arguments[1]);
  if (after_word == 2) command.plan = std::move(arguments[2]);
  return command;
}

Result<Json> read_review_plan(const std::string& path, const ReviewCommandRow& row) {
  // Asking for one byte above the limit reveals an oversized file without reading it whole. With a
  // limit of 1000, a result of 1000 bytes is accepted and 1001 is refused.
  KESU_ASSIGN_OR_RETURN(const Bytes bytes, platform::read_file_prefix(path, row.plan_limit + 1));
  if (bytes.size() > row.plan_limit) return platform::fail(std::string(row.plan_too_large));
  KESU_ASSIGN_OR_RETURN(Json plan, tags::read_structured_input(bytes, tags::STRUCTURED_BYTE_LIMIT));
  // Lets later code call as_object on the plan without testing its type again.
  if (!plan.is_object()) return platform::fail(std::string(row.plan_not_object));
  return plan;
}

int review_exit_code(ReviewCommandWord command, const Json& report) {
  // Null when the report is no object or has no such member. The commands below treat that absence
  // differently.
  const Json* ready = report.is_object() ? report.as_object().find(READY_MEMBER) : nullptr;
  const bool is_true = ready && ready->is_bool() && ready->as_bool();
  switch (command) {
    case ReviewCommandWord::kInspect:
      return 0;
    case ReviewCommandWord::kCompatibility:
      // A missing or non-boolean member counts as not ready here.
      return is_true ? 0 : 2;
    case ReviewCommandWord::kId3v1:
    case ReviewCommandWord::kLegacy:
      // A missing member gives 0 here, and a member that is present but not true gives 2.
      return ready && !is_true ? 2 : 0;
  }
  return 0;
}

Result<void> print_structured_report(const Json& report, tags::StructuredFormat format) {
  // The whole text is produced before any is written, so a report that cannot be rendered leaves
  // standard output untouched.
  KESU_ASSIGN_OR_RETURN(const std::string text, tags::write_structured_output(report, format));
  return platform::write_stdout(text, "\n");
}

int dispatch_review_command(const std::vector<std::string>& arguments) {
  try {
    // If the automation handler takes the arguments, its code is final and no review runs.
    if (auto handled = tags::run_automation_command(arguments, REVIEW_TOOL_ID, REVIEW_TOOL_VERSION))
      return *handled;
    // run_review takes its arguments by value and moves from them, so it works on a copy of the
    // caller's list.
    const auto code = run_review(arguments);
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

}  // namespace kesu::review
