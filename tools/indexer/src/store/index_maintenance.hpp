// The commands that keep an index root current and measure the index:
// `rebuild` runs one sweep (build a new generation, publish it, prune the
// rest, all under the root's writer lock), `watch` runs sweeps at a fixed
// interval until the process is stopped, `prune-cache` removes obsolete
// generations, and `bench` builds a throw-away index and times five fixed
// queries against it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clock.hpp"
#include "result.hpp"
#include "tables/index_build.hpp"

namespace kesu::index {

inline constexpr std::string_view SWEEP_REPLACING_STATUS = "Replacing saved library cache";
inline constexpr std::string_view SWEEP_REMOVING_STATUS = "Removing previous cache files";
inline constexpr std::uint64_t SWEEP_REPLACING_PERCENT = 95;
inline constexpr std::uint64_t SWEEP_REMOVING_PERCENT = 97;

inline constexpr std::string_view SWEEP_FAILED_LINE = "FAILED\n";
inline constexpr std::string_view CLEANUP_DEFERRED_LINE =
    "kesu-indexer: published cache; obsolete-cache cleanup deferred\n";
inline constexpr std::string_view PRUNED_LINE =
    "Current media cache retained; obsolete generations removed\n";
inline constexpr std::string_view BENCH_FOLDER_PREFIX = "kesu-indexer-bench-";

// The decimal number of nanoseconds since the Unix epoch at `time`, without
// leading zeros: the name of a generation or of a bench folder.
std::string generation_name(platform::UnixTime time);

// The sweep's success line for standard output: "UPDATED", then tracks,
// keys, indexBytes, scanMs and buildMs (three decimals) as tab-separated
// key=value pairs, and a line feed.
std::string updated_line(const BuildStats& stats);

// The sweep's summary for standard error: "kesu-indexer: published N
// tracks, K keys, B bytes in T ms" (T = scanMs + buildMs, three decimals).
std::string published_line(const BuildStats& stats);

// The sweep's failure line for standard error, the message as plain text.
std::string sweep_failed_line(std::string_view message);

// One sweep of `root` over `media_roots`: takes the writer lock, builds a new
// generation in .staging, publishes it and prunes the others (a failed prune
// is only a warning), then writes "UPDATED" and the summary, or "FAILED" and
// the failure. The outcome is what happened to the index: a report line that
// cannot be written (a full disk, a reader gone) changes nothing of it. Its
// errors: "index writer is busy", the clock's, and those of
// create_staging_dir, build_index_dir and publish_generation ("index folder
// was replaced during the build" among them). A folder put at the staging
// name by another process is never removed. Its build and opens run
// `worker_threads` threads beside the caller, as do those of the commands
// below.
platform::Result<BuildStats> run_index_sweep(const std::string& root,
                                             const std::vector<std::string>& media_roots,
                                             unsigned worker_threads);

// `rebuild`: progress lines on, one sweep; fails with the sweep's message.
platform::Result<void> rebuild_command(const std::string& root,
                                       const std::vector<std::string>& media_roots,
                                       unsigned worker_threads);

// `watch`: progress lines on, then a sweep every `interval_seconds` (at
// least 1) from the start of the one before, whatever each sweep's outcome
// and whether anyone still reads its lines. Does not return.
[[noreturn]] void watch_command(const std::string& root,
                                const std::vector<std::string>& media_roots,
                                std::uint64_t interval_seconds, unsigned worker_threads);

// `prune-cache`: prunes `root` under its writer lock and writes the retained
// line. Fails with "index writer is busy" or prune_generations' error.
platform::Result<void> prune_cache_command(const std::string& root, unsigned worker_threads);

// The bench record's opening lines: name, the build's five values (times
// with six decimals) and the line that opens "queries".
std::string bench_record_opening(const BuildStats& stats);

// One element line of "queries" (times with six decimals), with a comma
// unless `last`, and a line feed.
std::string bench_query_line(std::string_view name, std::string_view query, std::uint32_t distance,
                             std::uint64_t prefix_matches, std::uint64_t fuzzy_matches,
                             double prefix_ms, double fuzzy_ms, bool last);

// The lines that close the bench record.
inline constexpr std::string_view BENCH_RECORD_CLOSING = "  ],\n  \"ok\": true\n}\n";

// `bench`: builds `media_root` into a fresh folder under the temporary
// folder, writes the record of the five BENCH_QUERIES (prefix and fuzzy
// pass apart, matched keys counted) and removes the folder. Fails with the
// clock's, the build's, the open's or the search's error, or a failed
// write; the folder is then left in place.
platform::Result<void> bench_command(const std::string& media_root, unsigned worker_threads);

}  // namespace kesu::index
