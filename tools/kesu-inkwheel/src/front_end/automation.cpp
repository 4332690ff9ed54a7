/*
 * Answers the `data` and `capabilities` command lines and leaves all others to the caller. A
 * command yields one JSON value and an output format; a single place then renders and prints that
 * value, so the commands themselves write nothing to standard output. Failures at any stage come
 * back as a message, which becomes a JSON error record on standard error and exit code 1.
 */
#include "front_end/automation.hpp"

#include <array>
#include <cstdint>

#include "console.hpp"
#include "files.hpp"
#include "json.hpp"
#include "json_writer.hpp"
#include "front_end/structured_io.hpp"
#include "text.hpp"

namespace kesu::tags {

namespace {

using platform::Json;
using platform::Result;

constexpr char DATA_USAGE[] = "Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]";
constexpr char CAPABILITIES_ONLY_FORMAT[] = "capabilities accepts only --format";
constexpr char INDEXER_TOOL_ID[] = "kesu-indexer";

// One byte over the limit, so that oversized input is recognised without reading it all.
constexpr std::uint64_t DATA_READ_BYTES = STRUCTURED_BYTE_LIMIT + 1;

bool is_utf8(const std::string& s) { return platform::is_valid_utf8(s); }

// The four commands that close the list depend only on the tool id.
constexpr std::array<const char*, 4> INDEXER_COMMANDS = {"build", "watch", "search", "bench"};
constexpr std::array<const char*, 4> REVIEW_COMMANDS = {"inspect", "compatibility", "id3v1",
                                                        "legacy"};

// Any tool id other than the indexer's gets the review commands. The record is built without
// reading any input.
Json capabilities_record(std::string_view tool_id, std::string_view version) {
  Json::Array commands{Json("capabilities"), Json("data encode"), Json("data decode"),
                       Json("data stats")};
  for (const char* c : tool_id == INDEXER_TOOL_ID ? INDEXER_COMMANDS : REVIEW_COMMANDS)
    commands.emplace_back(c);
  Json::Object record;
  record.set("schemaVersion", Json(1));
  record.set("tool", Json(tool_id));
  record.set("version", Json(version));
  record.set("formats", Json(Json::Array{Json("json"), Json("gcf"), Json("auto")}));
  record.set("commands", Json(std::move(commands)));
  record.set("maximumBytes", Json(STRUCTURED_BYTE_LIMIT));
  record.set("dataCommandsReadOnly", Json(true));
  record.set("mediaCommandsReadOnly", Json(true));
  return Json(std::move(record));
}


Json stats_record(std::uint64_t json_bytes, std::uint64_t gcf_bytes) {
  Json::Object record;
  record.set("schemaVersion", Json(1));
  record.set("jsonBytes", Json(json_bytes));
  record.set("gcfBytes", Json(gcf_bytes));
  // GCF must be strictly smaller to be selected: 80 against 100 bytes gives "gcf", while equal
  // sizes give "json".
  record.set("selected", Json(gcf_bytes < json_bytes ? "gcf" : "json"));
  return Json(std::move(record));
}

// Runs the command; its value is what goes to standard output.
Result<Json> run_command(std::vector<std::string> arguments, std::string_view tool_id,
                         std::string_view version, StructuredFormat& format) {
  // A copy, because the erase below would leave a reference to the first argument pointing at
  // something else. The caller guarantees that the list is not empty.
  const std::string word = arguments.front();
  arguments.erase(arguments.begin());
  std::string sub_word;
  if (word == "data") {
    if (arguments.empty() || !is_utf8(arguments.front())) return platform::fail(DATA_USAGE);
    sub_word = arguments.front();
    arguments.erase(arguments.begin());
    // Only the default; take_format_option may replace it. It has to be set first, or it would
    // overwrite the user's choice.
    format = sub_word == "encode" ? StructuredFormat::kGcf : StructuredFormat::kJson;
  } else {
    format = StructuredFormat::kJson;
  }
  // Runs before the arguments are counted, so that the option does not count as one: `data encode
  // - --format json` must leave only "-". A bad option is thus reported ahead of an unknown
  // subcommand.
  KESU_RETURN_IF_ERROR(take_format_option(arguments, format));

  if (word == "capabilities") {
    if (!arguments.empty()) return platform::fail(CAPABILITIES_ONLY_FORMAT);
    return capabilities_record(tool_id, version);
  }
  if (arguments.size() != 1 ||
      (sub_word != "encode" && sub_word != "decode" && sub_word != "stats"))
    return platform::fail(DATA_USAGE);

  const std::string& source = arguments.front();
  KESU_ASSIGN_OR_RETURN(platform::Bytes input,
                        source == "-" ? platform::read_stdin_prefix(DATA_READ_BYTES)
                                      : platform::read_file_prefix(source, DATA_READ_BYTES));
  KESU_ASSIGN_OR_RETURN(Json value, read_structured_input(input, STRUCTURED_BYTE_LIMIT));
  // Encode and decode share this path: both return the value read and differ only in the default
  // format it is later written in.
  if (sub_word != "stats") return value;

  // The JSON length is all the record needs of the first text.
  if (platform::compact_json_size(value) > STRUCTURED_BYTE_LIMIT)
    return platform::fail(STRUCTURED_OUTPUT_TOO_LARGE);
  // Always GCF here, as its size is what is measured; `format` affects only how the resulting
  // record is printed.
  KESU_ASSIGN_OR_RETURN(std::string gcf, write_structured_output(value, StructuredFormat::kGcf));
  return stats_record(platform::compact_json_size(value), gcf.size());
}

// The record is compact JSON even when another format was asked for. A failed write to standard
// error is ignored, since the exit code still tells of the failure.
int report_failure(const std::string& message) {
  Json::Object record;
  record.set("schemaVersion", Json(1));
  record.set("status", Json("error"));
  record.set("message", Json(message));
  (void)platform::write_stderr(platform::to_compact_json(Json(std::move(record))) + "\n");
  return 1;
}

}  // namespace

std::optional<int> run_automation_command(const std::vector<std::string>& arguments,
                                          std::string_view tool_id, std::string_view version) {
  // The empty check must come first, as front() needs an element. Returning nothing, rather than
  // an error, lets the program go on to its own commands.
  if (arguments.empty() || !is_utf8(arguments.front())) return std::nullopt;
  if (arguments.front() != "data" && arguments.front() != "capabilities") return std::nullopt;

  // Filled in by run_command through a reference, so it may be read for the output only after that
  // call.
  StructuredFormat format = StructuredFormat::kJson;
  auto output = run_command(arguments, tool_id, version, format);
  if (!output.ok()) return report_failure(output.error());
  auto text = write_structured_output(*output, format);
  if (!text.ok()) return report_failure(text.error());
  // Ends the output with a line break without doubling one the text already has; empty text gets
  // one too.
  const bool ends_line = !text->empty() && text->back() == '\n';
  auto written = platform::write_stdout(*text, ends_line ? "" : "\n");
  // Output that could not be written makes the command fail, though part of it may already have
  // gone out.
  if (!written.ok()) return report_failure(written.error());
  return 0;
}

}  // namespace kesu::tags
