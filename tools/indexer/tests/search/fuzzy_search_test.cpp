/*
 * Checks the fuzzy key search against a slow reference computed from the same postings table, then
 * against small hand-made indexes that each press on one limit. The generated test builds an index
 * from random file names, reads its postings back with read_postings and compares the search with
 * brute_force at distances 0 to 3. The later tests need no disk: MapWriter writes a key map node
 * by node, or index_of_keys builds one from a list, and index_over wraps it with postings and
 * tracks. A few shared nodes there spell out millions of paths, which is how the step budget is
 * made to run out.
 */
#include "search/fuzzy_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tables/index_build.hpp"
#include "fst/builder.hpp"
#include "fst/node.hpp"
#include "fst/pack.hpp"
#include "media_fixture.hpp"

namespace kesu::index {
namespace {

using namespace testing;

// --- An independent reference: the search by brute force over postings.tsv.

struct KeyRow {
  std::string key;
  // Kept in the order and with the repeats of the table row; brute_force sorts and merges them
  // through a set.
  std::vector<std::uint32_t> ordinals;
};

// The text up to the first tab is the key and each later field an ordinal. std::stoul throws on a
// field without digits, so a malformed table stops the test rather than passing as other numbers.
std::vector<KeyRow> read_postings(const std::string& path) {
  std::vector<KeyRow> rows;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    KeyRow row;
    std::getline(fields, row.key, '\t');
    for (std::string n; std::getline(fields, n, '\t');) row.ordinals.push_back(std::stoul(n));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Lower-case ASCII letters and digits; every run of anything else one space.
std::string reference_normalize(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char raw : text) {
    const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The space is written only once another letter or digit arrives, so separators at either
      // end leave nothing: "--Foo  Bar!" becomes "foo bar".
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.push_back(c);
    } else {
      gap = true;
    }
  }
  return out;
}

// Builds the texts a normalised query may match as: itself, its distinct words in sorted order,
// and each sorted pair of distinct words. "foo baz" gives "baz foo" and "foo baz"; the pair equals
// the sorted form, and the set keeps it once.
std::vector<std::string> reference_variants(const std::string& q) {
  std::set<std::string> words;
  std::istringstream in(q);
  for (std::string w; in >> w;) words.insert(w);
  std::set<std::string> variants{q};
  std::string sorted;
  for (const auto& w : words) sorted += (sorted.empty() ? "" : " ") + w;
  variants.insert(sorted);
  // Pairs are made for two to eight distinct words, so eight words add 28 pairs and nine add none.
  if (words.size() >= 2 && words.size() <= 8) {
    for (auto i = words.begin(); i != words.end(); ++i)
      for (auto j = std::next(i); j != words.end(); ++j) variants.insert(*i + " " + *j);
  }
  return {variants.begin(), variants.end()};
}

// Levenshtein distance kept in a single row: after step i, row[j] is the cost of turning the first
// i bytes of a into the first j bytes of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1,
// so the distance is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The previous row's value is the diagonal of the next column, so it must be saved before
      // row[j] is overwritten.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// What the search should give for one query at one distance. Keys are counted apart from ordinals
// because several matching keys can name the same track.
struct Reference {
  std::vector<std::uint32_t> ordinals;  // sorted, distinct
  std::uint64_t fuzzy_keys = 0;
  // Keys that begin with a variant. This does not depend on the distance, so the same count goes
  // into all four entries.
  std::uint64_t prefix_keys = 0;
};

// The expected answer at every distance 0 to 3 at once.
std::vector<Reference> brute_force(const std::vector<KeyRow>& rows, std::string_view query) {
  std::vector<Reference> by_distance(4);
  const std::string q = reference_normalize(query);
  if (q.empty()) return by_distance;
  const auto variants = reference_variants(q);
  std::vector<std::set<std::uint32_t>> found(4);
  for (const KeyRow& row : rows) {
    // The smallest distance to any variant. It stays at SIZE_MAX when every variant is too
    // different in length, and then no distance counts the key.
    std::size_t best = SIZE_MAX;
    bool prefixed = false;
    for (const auto& v : variants) {
      // Lengths further apart than 3 are further apart than every distance asked.
      const std::size_t gap =
          row.key.size() > v.size() ? row.key.size() - v.size() : v.size() - row.key.size();
      if (gap <= 3) best = std::min(best, edit_distance(row.key, v));
      prefixed = prefixed || row.key.starts_with(v);
    }
    for (std::size_t d = 0; d < 4; ++d) {
      // A key at distance 2 is skipped for 0 and 1 and counted for 2 and 3, so each larger
      // distance includes the smaller ones.
      if (best > d) continue;
      ++by_distance[d].fuzzy_keys;
      found[d].insert(row.ordinals.begin(), row.ordinals.end());
    }
    if (prefixed)
      for (auto& r : by_distance) ++r.prefix_keys;
  }
  for (std::size_t d = 0; d < 4; ++d)
    by_distance[d].ordinals.assign(found[d].begin(), found[d].end());
  return by_distance;
}

// A small stock of syllables makes words repeat across tracks and lie few edits apart, so near
// matches are common. They must stay lower-case ASCII, since random_phrase capitalises by
// arithmetic on the first letter.
constexpr const char* SYLLABLES[] = {"ka", "ro", "mi", "ten", "sol", "var", "lu", "zel",
                                     "to", "ne", "ri", "da",  "pon", "tin", "ko", "ry"};

std::string random_word(std::mt19937& rng) {
  std::string w;
  // The number of syllables, 1 to 3, is drawn once, before the loop starts.
  for (int i = 1 + rng() % 3; i > 0; --i) w += SYLLABLES[rng() % std::size(SYLLABLES)];
  return w;
}

// Draws between lo and hi words, both included; lo equal to hi gives a fixed number, as the
// eight-word queries use.
std::string random_phrase(std::mt19937& rng, int lo, int hi) {
  std::string out;
  for (int i = lo + static_cast<int>(rng() % (hi - lo + 1)); i > 0; --i) {
    std::string w = random_word(rng);
    // About half the words get a capital, so the search has to fold case to find them.
    if (rng() % 2) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

// A query near a track: its words, maybe reordered, with up to three typos.
std::string random_query(std::mt19937& rng, const std::vector<std::string>& names) {
  // Of ten kinds, 0 is a phrase unrelated to any chosen track, 1 is eight words long, 2 is a track
  // name shuffled and joined with commas, and the other seven start from the name as it is.
  const int kind = static_cast<int>(rng() % 10);
  if (kind == 0) return random_phrase(rng, 1, 3);
  // Eight words is the longest query that still gets pair variants, when no word repeats.
  if (kind == 1) return random_phrase(rng, 8, 8);
  std::string q = names[rng() % names.size()];
  if (kind == 2) {
    std::vector<std::string> words;
    std::istringstream in(q);
    for (std::string w; in >> w;) words.push_back(w);
    std::shuffle(words.begin(), words.end(), rng);
    q.clear();
    for (const auto& w : words) q += (q.empty() ? "" : ", ") + w;
  }
  // The check for an empty query must come before each round, because the position is drawn modulo
  // its size.
  for (int edits = static_cast<int>(rng() % 4); edits > 0 && !q.empty(); --edits) {
    const std::size_t at = rng() % q.size();
    const char letter = static_cast<char>('a' + rng() % 26);
    switch (rng() % 3) {
      case 0:
        // An insertion goes before an existing character, so this never appends at the end.
        q.insert(q.begin() + static_cast<std::ptrdiff_t>(at), letter);
        break;
      case 1:
        q.erase(at, 1);
        break;
      default:
        q[at] = letter;
    }
  }
  return q;
}

// Takes a copy, so the search result itself keeps its order. The searches list tracks in the order
// found, while the reference lists them ascending.
std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The fixed seeds make each run draw the same libraries and queries. A failure therefore comes
// back with the seed and query shown in the trace.
TEST(FuzzySearch, AgreesWithBruteForceOnGeneratedIndexes) {
  for (const unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TempDir lib;
    TempDir out;
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) {
      const std::string artist = rng() % 8 == 0 ? "" : random_phrase(rng, 1, 2);
      const std::string title = random_phrase(rng, 1, 4);
      const std::string stem = artist.empty() ? title : artist + " - " + title;
      // The running number keeps file names distinct even when two tracks draw the same artist and
      // title.
      lib.write("f" + std::to_string(i % 7) + "/" + stem + " " + std::to_string(i) + ".mp3",
                mpeg_frames(1));
      // With no artist this begins with a space, which normalisation drops from the query.
      names.push_back(artist + " " + title);
    }
    const std::string dir = out.at("index");
    ASSERT_TRUE(build_index_dir({lib.str()}, dir, indexer_worker_threads()).ok());
    const auto index = open_index(dir, indexer_worker_threads());
    ASSERT_TRUE(index.ok()) << index.error();
    // The reference reads the table the build wrote, so it judges the search alone and not how the
    // keys were made from file names.
    const auto rows = read_postings(dir + "/postings.tsv");

    // The queries must reach every distance for the comparison to mean much.
    std::vector<std::size_t> answered(4, 0);
    for (int n = 0; n < 50; ++n) {
      const std::string query = random_query(rng, names);
      SCOPED_TRACE(query);
      const auto expected = brute_force(rows, query);
      // One reference answer holds all four distances, so the slow pass over the rows runs once a
      // query.
      for (std::uint32_t d = 0; d <= 3; ++d) {
        const auto got = search_tracks(*index, query, d);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(sorted(*got), expected[d].ordinals) << "distance " << d;
        // Each track once, though several of its keys match.
        EXPECT_EQ(got->size(), expected[d].ordinals.size());
        if (d == 2) {
          // With false the bench counts the keys of the fuzzy pass, with true those of the prefix
          // pass.
          EXPECT_EQ(search_tracks_bench(*index, query, d, false).value(), expected[d].fuzzy_keys);
        }
        if (!got->empty()) ++answered[d];
      }
      EXPECT_EQ(search_tracks_bench(*index, query, 0, true).value(), expected[0].prefix_keys);
      // Distances beyond 3 search as 3.
      if (n % 8 == 0) {
        EXPECT_EQ(sorted(search_tracks(*index, query, 7).value()), expected[3].ordinals);
      }
    }
    // Out of 50 queries, more than five must find a track exactly, and each further distance must
    // answer more queries than the one before; otherwise the comparison could pass on empty
    // results.
    EXPECT_GT(answered[0], 5u);
    for (std::size_t d = 1; d < 4; ++d) EXPECT_GT(answered[d], answered[d - 1]);
  }
}

// The expected lists are in sorted order without repeats. "the road the river" shows both word
// rules: the repeated "the" counts once among the sorted words and pairs, yet stays twice in the
// query's own form.
TEST(FuzzySearch, QueryVariants) {
  struct Case {
    const char* query;
    std::vector<std::string> variants;
  };
  const Case cases[] = {
      {"baz", {"baz"}},
      {"baz foo", {"baz foo"}},
      {"foo baz", {"baz foo", "foo baz"}},
      {"the road the river",
       {"river road", "river road the", "river the", "road the", "the road the river"}},
      {"b a c", {"a b", "a b c", "a c", "b a c", "b c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(query_variants(c.query), c.variants) << c.query;
  // Eight words give the query, its sorted form and 8 * 7 / 2 = 28 pairs, which makes 30.
  EXPECT_EQ(query_variants("h g f e d c b a").size(), 30u);
  EXPECT_EQ(query_variants("i h g f e d c b a"),
            (std::vector<std::string>{"a b c d e f g h i", "i h g f e d c b a"}));
}

// --- Indexes made in memory, around key maps written node by node.

// Writes a key map by hand, nodes from the bottom up; every output is 0, so
// every key maps to row 0.
class MapWriter {
 public:
  // The header takes 16 bytes, so the first node starts at offset 16. The leading 3 is the format
  // version that Map::open expects.
  MapWriter() {
    fst::append_u64_le(bytes_, 3);
    fst::append_u64_le(bytes_, 0);
  }
  // Appends one node and returns the address of its last byte, which is how a parent's arc refers
  // to it. Children must therefore be written before their parents. Arcs are passed on as given,
  // and the callers here list them by ascending input.
  std::uint64_t node(bool is_final, const std::vector<std::pair<char, std::uint64_t>>& arcs) {
    fst::BuilderNode n;
    n.is_final = is_final;
    for (const auto& [input, target] : arcs)
      n.transitions.push_back({static_cast<std::uint8_t>(input), 0, target});
    // Taken before encoding, since encode_node appends to the same buffer.
    const std::uint64_t start = bytes_.size();
    fst::encode_node(n, start, last_, bytes_);
    last_ = bytes_.size() - 1;
    return last_;
  }
  // Levels of final nodes, `widths[i]` transitions out of level i, all to the
  // next level; the last level is the empty final state. Returns the top.
  std::uint64_t layers(const std::vector<int>& widths) {
    // Works from the last width back to the first, because each node needs the address of the
    // level below. Widths {2, 3} store two nodes, yet a walk from the top crosses 2 + 2 * 3 = 8
    // transitions.
    std::uint64_t below = fst::EMPTY_ADDRESS;
    for (auto w = widths.rbegin(); w != widths.rend(); ++w) {
      std::vector<std::pair<char, std::uint64_t>> arcs;
      for (int i = 0; i < *w; ++i) arcs.push_back({static_cast<char>('A' + i), below});
      // Each level is final, so every path ending at any level is a key of its own.
      below = node(true, arcs);
    }
    return below;
  }
  // Adds the 20-byte trailer of key count, root address and a four-byte field, so no node may be
  // written afterwards. The count is 1 however many keys the nodes spell.
  fst::Map finish(std::uint64_t root) {
    fst::append_u64_le(bytes_, 1);
    fst::append_u64_le(bytes_, root);
    fst::append_packed(bytes_, 0, 4);
    return fst::Map::open(bytes_).value();
  }

 private:
  platform::Bytes bytes_;
  // The address of the node written last, handed to encode_node with the next one.
  std::uint64_t last_ = fst::NONE_ADDRESS;
};

// Joins a key map with postings and bare tracks whose only content is their ordinals, 0 to tracks
// - 1. Nothing here checks that the parts agree, which lets a test point a row at a track that
// does not exist.
OpenIndex index_over(fst::Map keys, std::vector<std::vector<std::uint32_t>> rows,
                     std::size_t tracks) {
  PostingRows postings;
  for (const auto& row : rows) postings.append(row);
  std::vector<TrackRecord> records(tracks);
  for (std::size_t i = 0; i < tracks; ++i) records[i].ordinal = static_cast<std::uint32_t>(i);
  return OpenIndex{"/lib", std::move(keys), std::move(postings), TrackTable(records), {}};
}

// Gives each key the number of its row as its value, in list order. The callers list keys
// ascending, the order the map is built in.
OpenIndex index_of_keys(const std::vector<std::pair<std::string, std::vector<std::uint32_t>>>& keys,
                        std::size_t tracks) {
  std::vector<std::pair<std::string, std::uint64_t>> pairs;
  std::vector<std::vector<std::uint32_t>> rows;
  for (const auto& [key, ordinals] : keys) {
    pairs.push_back({key, rows.size()});
    rows.push_back(ordinals);
  }
  return index_over(fst::Map::open(fst::build_fst(pairs).value()).value(), rows, tracks);
}

const std::string BUDGET(SEARCH_BUDGET_EXCEEDED);
const std::string ADMISSION(ADMISSION_EXCEEDED);

TEST(FuzzySearch, PrefixPassBelowOneLetterRunsOutOfSteps) {
  // 40 + 40^2 + 40^3 + 40^4 + 4 * 40^4, about 12.9 million transitions below "a".
  MapWriter writer;
  const std::uint64_t below = writer.layers({40, 40, 40, 40, 4});
  const std::uint64_t root = writer.node(false, {{'a', below}});
  const OpenIndex index = index_over(writer.finish(root), {{0}}, 1);
  const auto prefix = search_tracks_bench(index, "a", 0, true);
  ASSERT_FALSE(prefix.ok());
  EXPECT_EQ(prefix.error(), BUDGET);
  // The fuzzy pass at distance 0 follows the variant only.
  EXPECT_EQ(search_tracks_bench(index, "a", 0, false).value(), 1u);
  // "A!" normalises to "a" and still finds its track, although the prefix pass over the same index
  // runs out.
  EXPECT_EQ(search_tracks(index, "A!", 0).value(), std::vector<std::uint32_t>{0});
}

TEST(FuzzySearch, BothPassesDrawOnOneBudget) {
  // Below "a": about 2.6 million transitions within distance 3, 7.7 million in all.
  MapWriter writer;
  const std::uint64_t below = writer.layers({40, 40, 40, 40, 2});
  const std::uint64_t root = writer.node(false, {{'a', below}});
  const OpenIndex index = index_over(writer.finish(root), {{0}}, 1);
  // The count is of distinct rows. Millions of keys lie below "a", but all have the value 0, so
  // the answer is 1.
  EXPECT_EQ(search_tracks_bench(index, "a", 0, true).value(), 1u);
  EXPECT_EQ(search_tracks_bench(index, "a", 3, false).value(), 1u);
  // Each pass fits the budget alone; together they need about 10.4 million steps and do not.
  const auto both = search_index_keys(index, "a", 3, true, true);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), BUDGET);
}

TEST(FuzzySearch, AllVariantsDrawOnOneBudget) {
  // "a b" and "b a" both lead into one shared subtree of 5.7 million transitions.
  MapWriter writer;
  const std::uint64_t shared = writer.layers({30, 30, 30, 30, 6});
  const std::uint64_t after_a = writer.node(false, {{'b', shared}});
  const std::uint64_t a_space = writer.node(false, {{' ', after_a}});
  const std::uint64_t after_b = writer.node(false, {{'a', shared}});
  const std::uint64_t b_space = writer.node(false, {{' ', after_b}});
  const std::uint64_t root = writer.node(false, {{'a', a_space}, {'b', b_space}});
  const OpenIndex index = index_over(writer.finish(root), {{0}}, 1);
  // The words are already in order, so there is one variant and one walk of the shared subtree.
  EXPECT_EQ(search_tracks_bench(index, "a b", 0, true).value(), 1u);
  // Here "a b" and "b a" are both variants, and two walks come to about 11.4 million transitions.
  const auto both = search_tracks_bench(index, "b a", 0, true);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), BUDGET);
}

// The length and NUL checks look at the raw bytes: 1,024 exclamation marks give an empty answer
// and 1,025 are refused, though both normalise to nothing. The strings with NUL carry an explicit
// length, since a plain literal would end at it.
TEST(FuzzySearch, QueryLimitsComeBeforeNormalisation) {
  const OpenIndex index = index_of_keys({{"foo bar", {0}}}, 1);
  struct Case {
    std::string query;
    bool fails;
  };
  const Case cases[] = {
      {std::string(1024, '!'), false},    {std::string(1025, '!'), true},
      {std::string(1, '\0'), true},       {"zzz", false},
      {std::string("foo\0bar", 7), true},
  };
  for (const Case& c : cases) {
    const auto tracks = search_tracks(index, c.query, 2);
    const auto bench = search_tracks_bench(index, c.query, 2, true);
    if (c.fails) {
      ASSERT_FALSE(tracks.ok());
      EXPECT_EQ(tracks.error(), ADMISSION);
      ASSERT_FALSE(bench.ok());
      EXPECT_EQ(bench.error(), ADMISSION);
    } else {
      EXPECT_TRUE(tracks.ok() && tracks->empty()) << c.query.size();
      EXPECT_EQ(bench.value(), 0u);
    }
  }
  // A query of exactly 1,024 bytes is searched.
  const std::string padded = "foo bar" + std::string(1017, ' ');
  // Seven letters and spaces plus 1,017 spaces normalise to "foo bar", which matches exactly.
  EXPECT_EQ(search_tracks(index, padded, 0).value(), std::vector<std::uint32_t>{0});
}

// Bytes outside ASCII letters and digits count as separators, so accented or Japanese text alone
// leaves an empty query. It must find nothing even in the prefix pass, where an empty text would
// begin every key.
TEST(FuzzySearch, QueriesThatNormaliseToNothing) {
  const OpenIndex index = index_of_keys({{"foo bar", {0}}}, 1);
  for (const char* query :
       {"", "!!! --- ...", "   ", "\xc3\xa9\xc3\xa8", "\xe6\x97\xa5\xe6\x9c\xac"}) {
    EXPECT_EQ(search_tracks(index, query, 3).value(), std::vector<std::uint32_t>{}) << query;
    EXPECT_EQ(search_tracks_bench(index, query, 3, true).value(), 0u) << query;
  }
}

// The query has 30 * 14 = 420 bytes, well inside the length limit. At distance 3 it fails with the
// same message as a spent step budget.
TEST(FuzzySearch, AutomatonSizeLimit) {
  std::string query;
  for (int i = 0; i < 30; ++i) query += "karaoke night ";
  const OpenIndex index = index_of_keys({{"karaoke night", {0}}}, 1);
  const auto wide = search_tracks(index, query, 3);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error(), BUDGET);
  // At distance 0 the query is answered: its distinct words sort to "karaoke night", which is the
  // key.
  EXPECT_EQ(search_tracks(index, query, 0).value(), std::vector<std::uint32_t>{0});
}

TEST(FuzzySearch, BenchCountsKeysAndSearchListsTracks) {
  // Three keys, one track: the pair variants of "bar baz foo" match all three.
  const OpenIndex index = index_of_keys({{"bar baz", {0}}, {"bar foo", {0}}, {"baz foo", {0}}}, 1);
  EXPECT_EQ(search_tracks_bench(index, "foo baz bar", 0, false).value(), 3u);
  EXPECT_EQ(search_tracks(index, "foo baz bar", 0).value(), std::vector<std::uint32_t>{0});
}

TEST(FuzzySearch, ResolvingPostings) {
  // Three rows and three tracks. The row of "cc" names ordinal 5, which no track has, and the rows
  // of "aa" and "bb" overlap.
  const OpenIndex index = index_of_keys({{"aa", {2, 0}}, {"bb", {0, 1, 2}}, {"cc", {5}}}, 3);
  // First appearance order, each ordinal once.
  EXPECT_EQ(resolve_postings(index, std::vector<std::uint64_t>{0, 1}).value(),
            (std::vector<std::uint32_t>{2, 0, 1}));
  const auto row = resolve_postings(index, std::vector<std::uint64_t>{3});
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error(), "missing index posting");
  const auto track = resolve_postings(index, std::vector<std::uint64_t>{0, 2});
  ASSERT_FALSE(track.ok());
  EXPECT_EQ(track.error(), "missing index track");

  // Repeated ordinals count as visits too: two rows of a million zeros resolve to one track, while
  // a single visit more, 2,000,001, is refused. The keys come from a small index only because an
  // OpenIndex needs a map.
  const OpenIndex wide = index_over(
      index_of_keys({{"aa", {}}, {"bb", {}}}, 1).keys,
      {std::vector<std::uint32_t>(1'000'000, 0), std::vector<std::uint32_t>(1'000'000, 0)}, 1);
  EXPECT_EQ(resolve_postings(wide, std::vector<std::uint64_t>{0, 1}).value(),
            std::vector<std::uint32_t>{0});
  OpenIndex wider = index_over(
      index_of_keys({{"aa", {}}, {"bb", {}}}, 1).keys,
      {std::vector<std::uint32_t>(1'000'000, 0), std::vector<std::uint32_t>(1'000'001, 0)}, 1);
  const auto visits = resolve_postings(wider, std::vector<std::uint64_t>{0, 1});
  ASSERT_FALSE(visits.ok());
  EXPECT_EQ(visits.error(), BUDGET);
}

TEST(FuzzySearch, HitSetLimit) {
  SearchHits hits;
  for (std::uint64_t row = 0; row < MAX_SEARCH_HITS; ++row)
    ASSERT_TRUE(add_search_hit(hits, row).ok());
  // A row already in the full set is accepted, since it adds nothing.
  EXPECT_TRUE(add_search_hit(hits, 7).ok());
  const auto more = add_search_hit(hits, MAX_SEARCH_HITS);
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error(), BUDGET);
  // The refused row was not added, so the set stays at its limit.
  EXPECT_EQ(hits.size(), MAX_SEARCH_HITS);
}

}  // namespace
}  // namespace kesu::index
