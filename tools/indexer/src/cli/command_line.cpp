/*
 * Turns the argument list into one command run and an exit code. run_indexer sets up the process
 * and catches running out of memory; run_indexer_command gives the automation commands first
 * refusal, checks the text for UTF-8 and looks the command word up in COMMANDS. The handler it
 * finds reads its options from the full argument list, has the work done elsewhere and hands back
 * a Result. Success leaves a record on standard output where the handler writes one, and an error
 * travels back up to report_failure.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "tables/search_keys.hpp"
#include "clock.hpp"
#include "common/ordered_work.hpp"
#include "common/output_helpers.hpp"
#include "console.hpp"
#include "front_end/automation.hpp"
#include "quoted.hpp"
#include "search/fuzzy_search.hpp"
#include "search/index_open.hpp"
#include "store/generation_store.hpp"
#include "store/index_maintenance.hpp"
#include "text.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

using Arguments = std::vector<std::string>;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// Has the shape error_line would give, but written out beforehand: error_line builds strings,
// which may fail again when memory has just run out.
constexpr std::string_view OUT_OF_MEMORY_LINE = "Error: \"out of memory\"\n";

constexpr std::string_view MEDIA_ROOT_OPTION = "--media-root";
constexpr std::string_view OUT_OPTION = "--out";
constexpr std::string_view INDEX_OPTION = "--index";
constexpr std::string_view QUERY_OPTION = "--query";
constexpr std::string_view DISTANCE_OPTION = "--distance";
constexpr std::string_view INTERVAL_OPTION = "--interval-seconds";

// An option that is absent and one that stands last with no value give the same message, so "build
// --out" reports "--out is required". An empty string given as the value passes.
Result<std::string> required_option(const Arguments& arguments, std::string_view name) {
  auto value = option_value(arguments, name);
  if (!value) return fail(std::string(name) + " is required");
  return std::move(*value);
}

Result<void> run_build(const Arguments& arguments, unsigned worker_threads) {
  const std::vector<std::string> media_roots = collect_option_paths(arguments, MEDIA_ROOT_OPTION);
  KESU_ASSIGN_OR_RETURN(const std::string out, required_option(arguments, OUT_OPTION));
  // The lock is a local of this function, so it outlives the build, the identity check and the
  // writing of the record.
  KESU_ASSIGN_OR_RETURN(const IndexWriterLock lock, lock_index_writer(out));
  // Written through the folder the lock holds: swapped for a link
  // meanwhile, it still takes every file.
  KESU_ASSIGN_OR_RETURN(const BuildStats stats,
                        build_index_dir(media_roots, lock.folder, worker_threads));
  // The record speaks for the folder at --out, and another one put there
  // meanwhile is not the one built.
  KESU_ASSIGN_OR_RETURN(const platform::FileIdentity built, lock.folder.identity());
  KESU_ASSIGN_OR_RETURN(const platform::Folder now_at_out, platform::Folder::open(out));
  // Comes before the record is written, so a run that fails this check prints an error and no
  // record claiming success.
  KESU_RETURN_IF_ERROR(check_built_folder(now_at_out, built));
  return platform::write_stdout(build_record(stats));
}

Result<void> run_search(const Arguments& arguments, unsigned worker_threads) {
  KESU_ASSIGN_OR_RETURN(const std::string index_path, required_option(arguments, INDEX_OPTION));
  KESU_ASSIGN_OR_RETURN(const std::string query, required_option(arguments, QUERY_OPTION));
  const std::uint32_t distance = distance_option(arguments);
  const platform::MonotonicInstant load_clock = platform::monotonic_now();
  // Checked before the index is opened, so an overlong query does not cost a load. A query of
  // exactly MAX_QUERY_BYTES bytes is accepted.
  if (query.size() > MAX_QUERY_BYTES) return fail(std::string(ADMISSION_EXCEEDED));
  KESU_ASSIGN_OR_RETURN(const OpenIndex index, open_live_index(index_path, worker_threads));
  const double load_ms = platform::milliseconds_since(load_clock);
  // Used for the record; search_tracks below gets the query as given. It sits between the two
  // clocks, so neither time includes it.
  const std::string normalized = normalize_search_text(query);

  const platform::MonotonicInstant search_clock = platform::monotonic_now();
  KESU_ASSIGN_OR_RETURN(std::vector<std::uint32_t> ordinals, search_tracks(index, query, distance));
  // unique drops only neighbouring duplicates, so the sort must come first: 7, 3, 7 becomes 3, 7,
  // 7 and then 3, 7. search_record also relies on the order, since it lists the front of this
  // vector as the smallest ordinals.
  std::sort(ordinals.begin(), ordinals.end());
  ordinals.erase(std::unique(ordinals.begin(), ordinals.end()), ordinals.end());
  const double search_ms = platform::milliseconds_since(search_clock);
  return platform::write_stdout(
      search_record(normalized, distance, load_ms, search_ms, ordinals, index.tracks));
}

Result<void> run_rebuild(const Arguments& arguments, unsigned worker_threads) {
  const std::vector<std::string> media_roots = collect_option_paths(arguments, MEDIA_ROOT_OPTION);
  KESU_ASSIGN_OR_RETURN(const std::string out, required_option(arguments, OUT_OPTION));
  (void)interval_seconds_option(arguments);  // read, as watch does, and not used
  return rebuild_command(out, media_roots, worker_threads);
}

Result<void> run_watch(const Arguments& arguments, unsigned worker_threads) {
  const std::vector<std::string> media_roots = collect_option_paths(arguments, MEDIA_ROOT_OPTION);
  KESU_ASSIGN_OR_RETURN(const std::string out, required_option(arguments, OUT_OPTION));
  // No return statement follows, so this function depends on watch_command not returning normally.
  // Should that change, its result has to be returned here.
  watch_command(out, media_roots, interval_seconds_option(arguments), worker_threads);
}

Result<void> run_prune_cache(const Arguments& arguments, unsigned worker_threads) {
  KESU_ASSIGN_OR_RETURN(const std::string out, required_option(arguments, OUT_OPTION));
  return prune_cache_command(out, worker_threads);
}

Result<void> run_bench(const Arguments& arguments, unsigned worker_threads) {
  // Takes the first --media-root; unlike the build commands, further ones are ignored.
  KESU_ASSIGN_OR_RETURN(const std::string media_root,
                        required_option(arguments, MEDIA_ROOT_OPTION));
  return bench_command(media_root, worker_threads);
}

struct IndexerCommand {
  std::string_view word;
  Result<void> (*run)(const Arguments&, unsigned worker_threads);
};

// The words are matched exactly and USAGE_TEXT lists them separately, so a new command needs both.
// The array size must equal the number of entries: a larger one would add an entry with an empty
// word and a null function, which an empty argument would match and call.
constexpr std::array<IndexerCommand, 6> COMMANDS = {{
    {"build", &run_build},
    {"search", &run_search},
    {"rebuild", &run_rebuild},
    {"watch", &run_watch},
    {"prune-cache", &run_prune_cache},
    {"bench", &run_bench},
}};

// A failed write to standard error is dropped, as there is nowhere left to report it; the exit
// code still tells the caller.
int report_failure(std::string_view message) {
  (void)platform::write_stderr(error_line(message));
  return EXIT_FAILED;
}

}  // namespace

// The value is taken as it stands, even when it looks like an option: "--index --query x" gives
// "--query" for --index and "x" for --query. The scan starts at the program path and includes the
// command word.
std::optional<std::string> option_value(const Arguments& arguments, std::string_view name) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != name) continue;
    if (i + 1 < arguments.size()) return arguments[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> collect_option_paths(const Arguments& arguments, std::string_view name) {
  std::vector<std::string> values;
  // Writing the bound as i + 1 keeps an empty list from wrapping below zero. A value taken is not
  // skipped, so "--media-root --media-root a" gives both "--media-root" and "a".
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == name) values.push_back(arguments[i + 1]);
  return values;
}

std::optional<std::uint64_t> parse_count_option(std::string_view value, std::uint64_t max) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused too. In "++5" the second "+"
  // reaches the digit check and fails there.
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests whether n * 10 + digit would pass max without computing it, since that could wrap.
    // With max 4294967295 and n 429496729, digit 5 gives a limit of 429496729 and passes, while
    // digit 6 gives 429496728 and is refused. max must be at least 9, or max - digit itself could
    // wrap; both callers pass the largest value of a type.
    if (n > (max - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::uint32_t distance_option(const Arguments& arguments) {
  const auto value = option_value(arguments, DISTANCE_OPTION);
  if (!value) return DEFAULT_DISTANCE;
  const auto n = parse_count_option(*value, std::numeric_limits<std::uint32_t>::max());
  // The parse was capped at the 32-bit maximum, so the cast loses nothing. An explicit 0 is kept,
  // unlike for the interval.
  return n ? static_cast<std::uint32_t>(*n) : DEFAULT_DISTANCE;
}

std::uint64_t interval_seconds_option(const Arguments& arguments) {
  const auto value = option_value(arguments, INTERVAL_OPTION);
  if (!value) return DEFAULT_INTERVAL_SECONDS;
  const auto n = parse_count_option(*value, std::numeric_limits<std::uint64_t>::max());
  if (!n) return DEFAULT_INTERVAL_SECONDS;
  return *n == 0 ? 1 : *n;
}

std::string build_record(const BuildStats& stats) {
  return "{\"name\":\"kesu_indexer_build\",\"tracks\":" + std::to_string(stats.tracks) +
         ",\"keys\":" + std::to_string(stats.keys) +
         ",\"indexBytes\":" + std::to_string(stats.index_bytes) +
         ",\"scanMs\":" + format_fixed(stats.scan_ms, 6) +
         ",\"buildMs\":" + format_fixed(stats.build_ms, 6) + ",\"ok\":true}\n";
}

std::string search_record(std::string_view normalized_query, std::uint32_t distance, double load_ms,
                          double search_ms, const std::vector<std::uint32_t>& ordinals,
                          const TrackTable& tracks) {
  std::string out = "{\n";
  out += "  \"name\": \"kesu_indexer_search\",\n";
  out += "  \"query\": " + quoted_json_text(normalized_query) + ",\n";
  out += "  \"distance\": " + std::to_string(distance) + ",\n";
  out += "  \"loadMs\": " + format_fixed(load_ms, 6) + ",\n";
  out += "  \"searchMs\": " + format_fixed(search_ms, 6) + ",\n";
  out += "  \"matches\": " + std::to_string(ordinals.size()) + ",\n";
  out += "  \"results\": [\n";
  // "matches" above counts all the ordinals while the list is cut: 40 ordinals give "matches": 40
  // and 25 entries.
  const std::size_t shown = std::min(ordinals.size(), MAX_SEARCH_RESULTS);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::uint32_t n = ordinals[i];
    const std::string label =
        n < tracks.size() ? std::string(tracks[n].artist) + " - " + std::string(tracks[n].title)
                          : "track #" + std::to_string(n);
    out +=
        "    {\"ordinal\": " + std::to_string(n) + ", \"label\": " + quoted_json_text(label) + "}";
    // JSON allows no comma after the last entry, and the last one is that of the shown entries,
    // not of all ordinals.
    out += i + 1 < shown ? ",\n" : "\n";
  }
  out += "  ],\n";
  out += "  \"ok\": true\n";
  out += "}\n";
  return out;
}

Result<OpenIndex> open_live_index(const std::string& path, unsigned worker_threads,
                                  IndexOpener open) {
  for (int attempt = 1;; ++attempt) {
    // Read before the open, so that a generation published while the open runs shows up as a
    // difference afterwards. Each new attempt reads it afresh.
    const auto before = resolve_index_dir(path);
    auto index = open(path, worker_threads);
    // Without a generation read beforehand there is nothing to compare, so the failure is returned
    // at once. The last attempt returns without reading the generation again.
    if (index.ok() || !before.ok() || attempt == MAX_OPEN_ATTEMPTS) return index;
    const auto after = resolve_index_dir(path);
    // The same generation before and after means the failure was not caused by a switch, and
    // trying again would likely meet it again.
    if (!after.ok() || *after == *before) return index;
  }
}

std::string error_line(std::string_view message) {
  return "Error: " + platform::quote_text(utf8_lossy(message)) + "\n";
}

namespace {

int run_indexer_command(const Arguments& arguments, unsigned worker_threads) {
  // An empty list has no program path to skip, and begin() + 1 would then point past its end.
  const Arguments after_program(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  if (const auto handled =
          tags::run_automation_command(after_program, INDEXER_TOOL_ID, INDEXER_VERSION))
    return *handled;

  // Runs after the automation commands, which therefore see the arguments unchecked, and leaves
  // out the program path, which may hold any bytes.
  for (const std::string& argument : after_program)
    if (!platform::is_valid_utf8(argument)) return report_failure(ARGUMENTS_NOT_UTF8);
  if (arguments.size() < 2) {
    (void)platform::write_stderr(USAGE_TEXT);
    return EXIT_USAGE;
  }
  for (const IndexerCommand& command : COMMANDS) {
    if (arguments[1] != command.word) continue;
    // Handlers get the full list, program path included, not after_program.
    const auto result = command.run(arguments, worker_threads);
    return result.ok() ? EXIT_OK : report_failure(result.error());
  }
  (void)platform::write_stderr(USAGE_TEXT);
  return EXIT_USAGE;
}

}  // namespace

int run_indexer(const Arguments& arguments) {
  // A closed pipe, or a file grown to the size limit, then fails a write
  // instead of ending the process.
  platform::ignore_broken_pipes();
  platform::ignore_file_size_limit_signal();
  try {
    // The thread count is chosen inside the try, so running out of memory there is reported as
    // well. Exceptions other than std::bad_alloc pass through.
    return run_indexer_command(arguments, indexer_worker_threads());
  } catch (const std::bad_alloc&) {
    // The unwinding gave back what the command held; the line is fixed text.
    (void)platform::write_stderr(OUT_OF_MEMORY_LINE);
    return EXIT_FAILED;
  }
}

}  // namespace kesu::index
