// The kesu-indexer command line: the automation commands first, then one of
// six command words with its options, results on standard output, and a
// failure as "Error: " and the message in quoted form on standard error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/index_build.hpp"
#include "search/index_open.hpp"
#include "walk/media_walk.hpp"

namespace kesu::index {

inline constexpr std::string_view INDEXER_TOOL_ID = "kesu-indexer";
inline constexpr std::string_view INDEXER_VERSION = "0.1.0";

// Written to standard error for a missing or unknown command word (453 bytes).
inline constexpr std::string_view USAGE_TEXT =
    "usage:\n"
    "  kesu-indexer prune-cache --out <index-root>\n"
    "  kesu-indexer rebuild --media-root <dir> [--media-root <dir> ...] --out <index-root>\n"
    "  kesu-indexer build --media-root <dir> [--media-root <dir> ...] --out <index-dir>\n"
    "  kesu-indexer watch --media-root <dir> [--media-root <dir> ...] --out <index-root> "
    "[--interval-seconds <n>]\n"
    "  kesu-indexer search --index <index-dir-or-root> --query <text> [--distance <n>]\n"
    "  kesu-indexer bench --media-root <dir>\n";

inline constexpr std::uint32_t DEFAULT_DISTANCE = 2;
inline constexpr std::uint64_t DEFAULT_INTERVAL_SECONDS = 300;

inline constexpr std::string_view ARGUMENTS_NOT_UTF8 = "arguments must be valid UTF-8";

// The search record lists at most this many results, the smallest ordinals.
inline constexpr std::size_t MAX_SEARCH_RESULTS = 25;

// The argument right after the first argument equal to `name`; nothing when
// no argument equals it or that one is the last.
std::optional<std::string> option_value(const std::vector<std::string>& arguments,
                                        std::string_view name);

// The argument after every argument equal to `name`, in order; a last
// argument equal to `name` gives nothing.
std::vector<std::string> collect_option_paths(const std::vector<std::string>& arguments,
                                              std::string_view name);

// A number option's value: one or more ASCII digits, optionally after one
// "+", at most `max`; anything else (empty, "-", spaces, overflow) nothing.
std::optional<std::uint64_t> parse_count_option(std::string_view value, std::uint64_t max);

// --distance: a 32-bit count, 2 when absent or invalid.
std::uint32_t distance_option(const std::vector<std::string>& arguments);

// --interval-seconds: a 64-bit count, 300 when absent or invalid, 0 raised to 1.
std::uint64_t interval_seconds_option(const std::vector<std::string>& arguments);

// The build record: one compact line with the five values, times with six
// decimals, and a line feed.
std::string build_record(const BuildStats& stats);

// The search record in pretty layout: the normalised query, the distance as
// given, the two times with six decimals, the number of `ordinals` (sorted,
// distinct) and the first 25 of them, each labelled "artist - title" from
// `tracks`, or "track #n" for an ordinal beyond them.
std::string search_record(std::string_view normalized_query, std::uint32_t distance, double load_ms,
                          double search_ms, const std::vector<std::uint32_t>& ordinals,
                          const TrackTable& tracks);

// What opens an index folder or root with a number of worker threads;
// open_index unless a test says otherwise.
using IndexOpener = platform::Result<OpenIndex> (*)(const std::string& path,
                                                    unsigned worker_threads);

// Opens `path` for a search beside sweeps: a sweep may publish a new
// generation and prune the one the open had begun with, so a failed open is
// tried again while current.txt names another generation after it than
// before it, at most four opens in all, each with `worker_threads` threads
// beside the caller. Returns the last open's result.
inline constexpr int MAX_OPEN_ATTEMPTS = 4;
platform::Result<OpenIndex> open_live_index(const std::string& path, unsigned worker_threads,
                                            IndexOpener open = &open_index);

// The line that reports a failed command: "Error: ", the message in quoted
// form (ill-formed UTF-8 shown as U+FFFD), a line feed.
std::string error_line(std::string_view message);

// The program's main routine over its arguments (the program path first).
// Returns the exit code: 0 success, 1 a failed command, 2 after the usage
// text, or the automation command's own code. The worker threads of its
// builds and opens are chosen once, at its start (indexer_worker_threads()).
int run_indexer(const std::vector<std::string>& arguments);

}  // namespace kesu::index
