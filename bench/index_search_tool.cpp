// Opens one index folder and times searches on it beside a brute-force linear
// scan over every key (normalise, expand the variants, bounded edit distance
// against each key, map through the postings). Used by index_search_bench.py.
//
// usage: index_search_tool INDEX_DIR [RUNS]
// Prints one JSON line for the open, then one per query and distance.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tables/index_build.hpp"
#include "tables/search_keys.hpp"
#include "clock.hpp"
#include "common/output_helpers.hpp"
#include "search/bench_queries.hpp"
#include "search/fuzzy_search.hpp"
#include "search/index_open.hpp"

using namespace kesu::index;
namespace platform = kesu::platform;

namespace {

// A kibibyte figure of /proc/self/status ("VmHWM", "VmRSS").
long status_kib(const std::string& field) {
  // Returns -1 when no line of the file starts with the field name.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // A match at position 0 plus the colon makes this an exact test of the field name; atol then
    // skips the padding before the number and stops at the unit behind it.
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Opening at the end makes the first tellg the size. A file that can't be opened counts as 0
// bytes, so the sum in main doesn't show that it is missing.
std::uint64_t file_size(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<std::uint64_t>(in.tellg()) : 0;
}

// Edit distance of a and b when it is at most d, else d + 1.
std::size_t bounded_distance(std::string_view a, std::string_view b, std::size_t d,
                             std::vector<std::size_t>& row) {
  // Each insertion or deletion changes the length by one, so a length gap above d already settles
  // the answer. The sums stand on the side of d because an unsigned subtraction could wrap.
  if (a.size() > b.size() + d || b.size() > a.size() + d) return d + 1;
  row.resize(b.size() + 1);
  // One row of the edit table is kept: row[j] is the distance between the prefix of a read so far
  // and the first j bytes of b. Before any byte of a, that is j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The row is overwritten in place, so diagonal keeps the previous row's value at j - 1, which
    // row[j - 1] no longer holds. For "cat" and "cut" the row goes 0 1 2 3, then 1 0 1 2, then 2 1
    // 1 2, then 3 2 2 1, and the last cell gives distance 1.
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t lowest = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
      lowest = std::min(lowest, row[j]);
    }
    // The lowest value of a row never falls from one row to the next, so once it passes d the
    // final cell must pass it too.
    if (lowest > d) return d + 1;
  }
  // The last cell can be above d although another cell of its row was not; the clamp keeps the
  // promised d + 1.
  return std::min(row[b.size()], d + 1);
}

// The reference answer for search_tracks. keys[r] must be the key of postings row r, because the
// position in keys is handed to resolve_postings as the row.
std::vector<std::uint32_t> linear_scan(const OpenIndex& index, const std::vector<std::string>& keys,
                                       const std::string& query, std::uint32_t distance) {
  const std::string q = normalize_search_text(query);
  if (q.empty()) return {};
  const auto variants = query_variants(q);
  const std::size_t d = std::min(distance, MAX_SEARCH_DISTANCE);
  std::vector<std::uint64_t> rows;
  std::vector<std::size_t> scratch;
  for (std::size_t r = 0; r < keys.size(); ++r) {
    for (const std::string& v : variants) {
      if (bounded_distance(keys[r], v, d, scratch) <= d) {
        rows.push_back(r);
        // One matching variant is enough, and leaving here keeps a row from entering the list
        // twice.
        break;
      }
    }
  }
  auto ordinals = resolve_postings(index, rows).value();
  // main compares this list element by element with the sorted search result, so the order
  // matters.
  std::sort(ordinals.begin(), ordinals.end());
  return ordinals;
}

// Needs at least one run, as an empty list has no middle. With 9 runs it returns the fifth
// smallest time, with 2 runs the larger one.
template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = platform::monotonic_now();
    f();
    times.push_back(platform::milliseconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: index_search_tool INDEX_DIR [RUNS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Text that isn't a number reads as 0 and is raised to 1, which keeps median_ms within its
  // precondition.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

  std::uint64_t files = 0;
  for (const auto name : {TRACKS_FILE, POSTINGS_FILE, KEYS_FILE, MANIFEST_FILE})
    files += file_size(dir + "/" + std::string(name));
  // The resident size before the open is the base that is taken off the peak below.
  const long rss_before = status_kib("VmRSS");
  const auto load_start = platform::monotonic_now();
  auto opened = open_index(dir, indexer_worker_threads());
  const double first_load_ms = platform::milliseconds_since(load_start);
  if (!opened.ok()) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().c_str());
    return 1;
  }
  // Read before the repeated opens, since VmHWM is the high mark of the whole process and they
  // could raise it.
  const long peak_after = status_kib("VmHWM");
  const OpenIndex index = std::move(opened).value();
  // Further opens for a steadier time; each is dropped before the next.
  const double load_ms = std::min(first_load_ms, median_ms(std::max(1, runs / 3), [&] {
                                    auto again = open_index(dir, indexer_worker_threads());
                                    if (!again.ok()) std::abort();
                                  }));
  std::printf(
      "{\"kind\":\"open\",\"tracks\":%zu,\"keys\":%zu,\"fileBytes\":%llu,\"loadMs\":%s,"
      "\"openPeakBytes\":%lld}\n",
      index.tracks.size(), index.postings.size(), static_cast<unsigned long long>(files),
      format_fixed(load_ms, 3).c_str(), static_cast<long long>(peak_after - rss_before) * 1024);

  std::vector<std::string> keys(index.postings.size());
  // The value of each entry is used as its row number, which gives linear_scan the alignment it
  // relies on. The text is copied out, so the scans don't go through the stream.
  auto stream = index.keys.stream();
  while (stream.next().value()) keys[stream.value()] = std::string(stream.key_text());

  struct Query {
    std::string name;
    std::string text;
    std::uint32_t distance;
  };
  std::vector<Query> queries;
  for (const BenchQuery& q : BENCH_QUERIES) {
    queries.push_back({std::string(q.name), std::string(q.query), q.distance});
    // Every query also runs at distance 2, unless that is its own distance and would only repeat
    // the line.
    if (q.distance != 2) queries.push_back({std::string(q.name), std::string(q.query), 2});
  }
  const std::string eight = "solvenar tinkory zelto nights catalog artist venue standard";
  queries.push_back({"eight_words", eight, 2});
  queries.push_back({"eight_words", eight, 3});

  for (const Query& q : queries) {
    std::vector<std::uint32_t> found;
    // The sort is inside the timed part, as it is in linear_scan, so both times cover the same
    // work. found keeps the result of the last run.
    const double search_ms = median_ms(runs, [&] {
      found = search_tracks(index, q.text, q.distance).value();
      std::sort(found.begin(), found.end());
    });
    std::vector<std::uint32_t> scanned;
    // The scan gets a third of the runs, at least one: 3 for the default 9.
    const double scan_ms = median_ms(
        std::max(1, runs / 3), [&] { scanned = linear_scan(index, keys, q.text, q.distance); });
    // Names go into the JSON unescaped, so they must not hold quotes or backslashes. A false
    // "same" means the search and the scan found different tracks.
    std::printf(
        "{\"kind\":\"query\",\"name\":\"%s\",\"distance\":%u,\"variants\":%zu,\"matches\":%zu,"
        "\"searchMs\":%s,\"scanMs\":%s,\"same\":%s}\n",
        q.name.c_str(), q.distance, query_variants(normalize_search_text(q.text)).size(),
        found.size(), format_fixed(search_ms, 3).c_str(), format_fixed(scan_ms, 3).c_str(),
        found == scanned ? "true" : "false");
  }
  // A mismatch doesn't change the exit status; the caller has to read "same".
  return 0;
}
