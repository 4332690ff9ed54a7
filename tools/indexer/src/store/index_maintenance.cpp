/*
 * Drives index builds from the command level: the table building, publishing and pruning are done
 * by functions called here, and this code fixes their order, their cleanup and what gets printed.
 * The rebuild and watch commands both go through run_index_sweep, which wraps sweep_guarded around
 * sweep_locked and turns the outcome into report lines. Within a sweep the order is lock, name,
 * staging folder, build, publish, prune, and a failure before the publication has succeeded ends
 * the sweep. The bench command takes no writer lock, since it builds in a temporary folder of its
 * own.
 */
#include "store/index_maintenance.hpp"

#include <new>
#include <optional>
#include <utility>

#include "common/index_paths.hpp"
#include "common/output_helpers.hpp"
#include "console.hpp"
#include "directory.hpp"
#include "search/bench_queries.hpp"
#include "search/fuzzy_search.hpp"
#include "search/index_open.hpp"
#include "store/generation_store.hpp"
#include "tables/search_keys.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

Result<std::string> generation_name_now() {
  KESU_ASSIGN_OR_RETURN(const platform::UnixTime now, platform::unix_time_now());
  return generation_name(now);
}

// Steps of the sweep from taking the lock to pruning; the lock is released
// when this returns, before anything is reported.
Result<BuildStats> sweep_locked(const std::string& root,
                                const std::vector<std::string>& media_roots,
                                unsigned worker_threads) {
  // Held as a local until return, so the build, the publication and the pruning all happen under
  // one lock. The name is read from the clock only after the lock is obtained.
  KESU_ASSIGN_OR_RETURN(const IndexWriterLock lock, lock_index_writer(root));
  KESU_ASSIGN_OR_RETURN(const std::string name, generation_name_now());
  KESU_ASSIGN_OR_RETURN(StagingFolder made, create_staging_dir(lock, name));
  const std::string staged = std::move(made.path);

  // The folder the build writes in, told apart from any other that is put
  // at its name later: only this one is published, or removed again.
  std::optional<platform::FileIdentity> identity;
  // The build runs in a lambda so that the folder handle is destroyed on success and on failure
  // alike, before either the removal or the publication below.
  auto built = [&]() -> Result<BuildStats> {
    // The handle opened and checked right after the folder was made; it is
    // closed before the publication, which Windows would refuse otherwise.
    const platform::Folder folder = std::move(made.folder);
    // Recorded before the build starts, so that a build that fails midway can still be cleaned up
    // by identity.
    KESU_ASSIGN_OR_RETURN(identity, folder.identity());
    return build_index_dir(media_roots, folder, worker_threads);
  }();
  if (!built.ok()) {
    // An empty identity means that reading it failed; the staging folder is then left alone,
    // because nothing could prove it is the same one. The result of the removal is dropped so that
    // the caller gets the build's error.
    if (identity) (void)remove_staging_dir(lock, name, *identity);
    return built;
  }
  const BuildStats stats = *built;
  print_progress(SWEEP_REPLACING_PERCENT, stats.tracks, stats.tracks, SWEEP_REPLACING_STATUS);
  // Dereferencing identity is valid here: the lambda succeeds only after assigning it.
  if (auto published = publish_generation(lock, staged, name, *identity, worker_threads);
      !published.ok()) {
    (void)remove_staging_dir(lock, name, *identity);
    return std::move(published).take_error();
  }
  print_progress(SWEEP_REMOVING_PERCENT, stats.tracks, stats.tracks, SWEEP_REMOVING_STATUS);
  // The new generation is already published at this point, so a failed prune yields a warning and
  // the sweep still returns its stats.
  if (!prune_generations(lock, worker_threads).ok())
    (void)platform::write_stderr(CLEANUP_DEFERRED_LINE);
  return stats;
}

// A sweep that runs out of memory fails like any other, so watch goes on and
// rebuild reports FAILED.
Result<BuildStats> sweep_guarded(const std::string& root,
                                 const std::vector<std::string>& media_roots,
                                 unsigned worker_threads) {
  try {
    // An exception unwinds sweep_locked first, so the lock is already released when the handler
    // below runs.
    return sweep_locked(root, media_roots, worker_threads);
  } catch (const std::bad_alloc&) {
    return fail(platform::OUT_OF_MEMORY);
  }
}

}  // namespace

// The nanoseconds are padded to nine digits so that joining the two texts equals the sum: 5 s and
// 42 ns give "5" + "0000000" + "42", that is 5000000042. With zero seconds the padding is skipped,
// as it would produce leading zeros. The nanoseconds must be below 10^9, or the unsigned 9 -
// size() would wrap.
std::string generation_name(platform::UnixTime time) {
  // seconds * 10^9 + nanoseconds, in decimal without a 128-bit product.
  if (time.seconds == 0) return std::to_string(time.nanoseconds);
  std::string nanoseconds = std::to_string(time.nanoseconds);
  return std::to_string(time.seconds) + std::string(9 - nanoseconds.size(), '0') + nanoseconds;
}

std::string updated_line(const BuildStats& stats) {
  return "UPDATED\ttracks=" + std::to_string(stats.tracks) +
         "\tkeys=" + std::to_string(stats.keys) +
         "\tindexBytes=" + std::to_string(stats.index_bytes) +
         "\tscanMs=" + format_fixed(stats.scan_ms, 3) +
         "\tbuildMs=" + format_fixed(stats.build_ms, 3) + "\n";
}

std::string published_line(const BuildStats& stats) {
  return "kesu-indexer: published " + std::to_string(stats.tracks) + " tracks, " +
         std::to_string(stats.keys) + " keys, " + std::to_string(stats.index_bytes) + " bytes in " +
         format_fixed(stats.scan_ms + stats.build_ms, 3) + " ms\n";
}

std::string sweep_failed_line(std::string_view message) {
  return "kesu-indexer: index sweep failed: " + std::string(message) + "\n";
}

Result<BuildStats> run_index_sweep(const std::string& root,
                                   const std::vector<std::string>& media_roots,
                                   unsigned worker_threads) {
  auto outcome = sweep_guarded(root, media_roots, worker_threads);
  // The index is published or not by now; a report nobody can read does not
  // undo a publication, nor mend a failure.
  if (outcome.ok()) {
    (void)platform::write_stdout(updated_line(*outcome));
    (void)platform::write_stderr(published_line(*outcome));
  } else {
    (void)platform::write_stdout(SWEEP_FAILED_LINE);
    (void)platform::write_stderr(sweep_failed_line(outcome.error()));
  }
  return outcome;
}

Result<void> rebuild_command(const std::string& root, const std::vector<std::string>& media_roots,
                             unsigned worker_threads) {
  PROGRESS_ENABLED = true;
  // Only the error is passed on; the stats were already printed by the sweep.
  KESU_RETURN_IF_ERROR(run_index_sweep(root, media_roots, worker_threads));
  return {};
}

void watch_command(const std::string& root, const std::vector<std::string>& media_roots,
                   std::uint64_t interval_seconds, unsigned worker_threads) {
  PROGRESS_ENABLED = true;
  // A zero interval would put each deadline at the sweep's own start, leaving no pause between
  // sweeps.
  if (interval_seconds == 0) interval_seconds = 1;
  for (;;) {
    // Taken before the sweep, so its duration counts towards the interval: with 60 seconds and a
    // sweep of 20, the sleep lasts about 40.
    const platform::MonotonicInstant started = platform::monotonic_now();
    // A failed sweep is reported by its own lines and then dropped.
    (void)run_index_sweep(root, media_roots, worker_threads);
    platform::sleep_until(platform::monotonic_after(started, interval_seconds));
  }
}

Result<void> prune_cache_command(const std::string& root, unsigned worker_threads) {
  {
    // The inner block releases the lock before the line is written, so a slow reader of the output
    // does not hold up other writers.
    KESU_ASSIGN_OR_RETURN(const IndexWriterLock lock, lock_index_writer(root));
    KESU_RETURN_IF_ERROR(prune_generations(lock, worker_threads));
  }
  return platform::write_stdout(PRUNED_LINE);
}

// Leaves the "queries" array open: the text is valid JSON only once the query lines and
// BENCH_RECORD_CLOSING follow it.
std::string bench_record_opening(const BuildStats& stats) {
  return "{\n"
         "  \"name\": \"kesu_indexer_bench\",\n"
         "  \"tracks\": " +
         std::to_string(stats.tracks) + ",\n  \"keys\": " + std::to_string(stats.keys) +
         ",\n  \"indexBytes\": " + std::to_string(stats.index_bytes) +
         ",\n  \"scanMs\": " + format_fixed(stats.scan_ms, 6) +
         ",\n  \"buildMs\": " + format_fixed(stats.build_ms, 6) + ",\n  \"queries\": [\n";
}

std::string bench_query_line(std::string_view name, std::string_view query, std::uint32_t distance,
                             std::uint64_t prefix_matches, std::uint64_t fuzzy_matches,
                             double prefix_ms, double fuzzy_ms, bool last) {
  return "    {\"name\": " + quoted_json_text(name) + ", \"query\": " + quoted_json_text(query) +
         ", \"distance\": " + std::to_string(distance) +
         ", \"prefixMatches\": " + std::to_string(prefix_matches) +
         ", \"fuzzyMatches\": " + std::to_string(fuzzy_matches) +
         ", \"prefixMs\": " + format_fixed(prefix_ms, 6) +
         ", \"fuzzyMs\": " + format_fixed(fuzzy_ms, 6) + "}" + (last ? "\n" : ",\n");
}

Result<void> bench_command(const std::string& media_root, unsigned worker_threads) {
  KESU_ASSIGN_OR_RETURN(const std::string name, generation_name_now());
  const std::string folder = join_path(platform::temporary_directory(),
                                       std::string(BENCH_FOLDER_PREFIX) + name, NATIVE_PATH_STYLE);
  // This overload takes a path and creates the folder itself, unlike the sweep, which passes an
  // already opened handle.
  KESU_ASSIGN_OR_RETURN(const BuildStats stats,
                        build_index_dir({media_root}, folder, worker_threads));
  {
    // The inner block ends the index's lifetime before the folder is removed.
    KESU_ASSIGN_OR_RETURN(const OpenIndex index, open_index(folder, worker_threads));
    KESU_RETURN_IF_ERROR(platform::write_stdout(bench_record_opening(stats)));
    for (std::size_t i = 0; i < BENCH_QUERIES.size(); ++i) {
      const BenchQuery& row = BENCH_QUERIES[i];
      // Normalised once, outside both timings; the record shows this form, not the text of the
      // table row.
      const std::string query = normalize_search_text(row.query);
      const platform::MonotonicInstant prefix_clock = platform::monotonic_now();
      // The prefix pass passes distance 0, and row.distance applies to the fuzzy pass alone.
      KESU_ASSIGN_OR_RETURN(const std::uint64_t prefix_matches,
                            search_tracks_bench(index, query, 0, /*prefix_only=*/true));
      const double prefix_ms = platform::milliseconds_since(prefix_clock);
      const platform::MonotonicInstant fuzzy_clock = platform::monotonic_now();
      KESU_ASSIGN_OR_RETURN(const std::uint64_t fuzzy_matches,
                            search_tracks_bench(index, query, row.distance, /*prefix_only=*/false));
      const double fuzzy_ms = platform::milliseconds_since(fuzzy_clock);
      // Written after both clocks are read, so output time is in neither figure. The comma is left
      // out when i + 1 reaches the table's size, as JSON allows none after the last element.
      KESU_RETURN_IF_ERROR(platform::write_stdout(
          bench_query_line(row.name, query, row.distance, prefix_matches, fuzzy_matches, prefix_ms,
                           fuzzy_ms, i + 1 == BENCH_QUERIES.size())));
    }
    KESU_RETURN_IF_ERROR(platform::write_stdout(BENCH_RECORD_CLOSING));
  }
  (void)platform::remove_tree(folder);
  // The record is complete by now, so a folder that could not be removed does not fail the
  // command.
  return {};
}

}  // namespace kesu::index
