#include "tables/posting_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fst/fst.hpp"
#include "fst_test_util.hpp"

namespace kesu::index {
namespace {

using fst::testing::build_or_die;
using fst::testing::Pairs;
using fst::testing::varied_pairs;

// The lines from `first` on as one piece of postings.tsv, each key with an
// ordinal of its own.
TextPiece piece_of(const std::vector<std::string>& keys, std::size_t first) {
  std::string text;
  for (std::size_t row = first; row < keys.size(); ++row)
    text += keys[row] + "\t" + std::to_string(row % 7) + "\n";
  TextPiece piece;
  piece.bytes = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(piece.bytes.get(), text.data(), text.size());
  piece.capacity = text.size() + 1;
  piece.size = text.size();
  return piece;
}

// A piece as the parse leaves it: its rows, its first key's value and its
// own first fault.
struct Parsed {
  std::vector<std::uint32_t> ordinals, ends;
  bool first_found = false;
  std::uint64_t first_value = 0;
  RowStep step = RowStep::kNone;
  std::string fault;
  bool operator==(const Parsed&) const = default;
};

Parsed parse(const fst::Fst& fst, const std::vector<std::string>& keys, std::size_t first,
             bool walk) {
  PostingPiece piece;
  piece.text = piece_of(keys, first);
  PostingScratch scratch(fst, walk);
  parse_posting_piece(piece, scratch);
  return {piece.rows.ordinals, piece.rows.ends,  piece.first_found,
          piece.first_value,   piece.fault_step, piece.fault};
}

std::string describe(const Parsed& parsed) {
  return std::to_string(parsed.ends.size()) + " rows, " +
         (parsed.first_found ? "first " + std::to_string(parsed.first_value) : "no first") +
         ", fault \"" + parsed.fault + "\"";
}

// Pieces starting at each of `firsts` (and at rows 0 and 1) give the same
// rows, first value and fault with the walk as with lookups alone.
void expect_walk_as_lookups(const platform::Bytes& bytes, const std::vector<std::string>& keys,
                            std::vector<std::size_t> firsts, const std::string& name) {
  auto fst = fst::Fst::open(bytes);
  ASSERT_TRUE(fst.ok()) << name;
  firsts.push_back(0);
  firsts.push_back(1);
  for (const std::size_t first : firsts) {
    if (first >= keys.size()) continue;
    const Parsed walked = parse(*fst, keys, first, true);
    const Parsed looked_up = parse(*fst, keys, first, false);
    EXPECT_EQ(walked, looked_up) << name << ", piece from row " << first << ": walk "
                                 << describe(walked) << ", lookups " << describe(looked_up);
  }
}

std::vector<std::string> keys_of(const Pairs& pairs) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : pairs) keys.push_back(key);
  return keys;
}

void renumber(Pairs& pairs) {
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i].second = i;
}

// Key maps and postings that disagree as damaged indexes do. The rows are
// the keys of the intact map, in its order; the map is built from `pairs`
// once `damage` has changed them (or the rows). Each gives, from row 0 on,
// the fault of the named row, and the walk gives what lookups give for
// pieces starting before, at and after the damage.
TEST(PostingPiece, WalkAndLookupsFailAlikeOnDamagedMaps) {
  const Pairs intact = varied_pairs();
  const std::size_t k = intact.size() / 2;
  const std::string disagree(KEY_AND_POSTING_DISAGREE);
  struct Case {
    const char* name;
    std::function<void(Pairs& map, std::vector<std::string>& rows)> damage;
    std::size_t row;  // of the fault, or the rows' count for none
    std::string message;
  };
  const std::vector<Case> cases = {
      {"intact", [](Pairs&, std::vector<std::string>&) {}, intact.size(), ""},
      {"a key missing", [&](Pairs& map, std::vector<std::string>&) { map.erase(map.begin() + k); },
       k, disagree},
      {"a key missing, the values after it one less",
       [&](Pairs& map, std::vector<std::string>&) {
         map.erase(map.begin() + k);
         renumber(map);
       },
       k, disagree},
      {"one extra key between two rows",
       [&](Pairs& map, std::vector<std::string>&) {
         map.insert(map.begin() + k + 1, {map[k].first + "\x01", 0});
         renumber(map);
       },
       k + 1, disagree},
      // Lookups do not see a key no row holds.
      {"one extra key of its own value",
       [&](Pairs& map, std::vector<std::string>&) {
         map.insert(map.begin() + k + 1, {map[k].first + "\x01", 7777});
       },
       intact.size(), ""},
      {"two rows swapped",
       [&](Pairs&, std::vector<std::string>& rows) { std::swap(rows[k], rows[k + 1]); }, k,
       disagree},
      {"two values swapped",
       [&](Pairs& map, std::vector<std::string>&) { std::swap(map[k].second, map[k + 1].second); },
       k, disagree},
      {"a value off by one", [&](Pairs& map, std::vector<std::string>&) { ++map[k].second; }, k,
       disagree},
      {"the values from a row on off by one",
       [&](Pairs& map, std::vector<std::string>&) {
         for (std::size_t i = k; i < map.size(); ++i) ++map[i].second;
       },
       k, disagree},
      {"the map shorter than the rows",
       [&](Pairs& map, std::vector<std::string>&) { map.resize(k); }, k, disagree},
      {"a row's key a beginning of the map's",
       [&](Pairs& map, std::vector<std::string>&) { map[k].first += "\x01"; }, k, disagree},
  };
  for (const Case& c : cases) {
    Pairs map = intact;
    std::vector<std::string> rows = keys_of(intact);
    c.damage(map, rows);
    const platform::Bytes bytes = build_or_die(map);
    auto fst = fst::Fst::open(bytes);
    ASSERT_TRUE(fst.ok());
    const Parsed whole = parse(*fst, rows, 0, true);
    EXPECT_EQ(whole.ends.size(), c.row) << c.name;
    EXPECT_EQ(whole.fault, c.message) << c.name;
    expect_walk_as_lookups(bytes, rows, {k - 1, k, k + 1, k + 2, rows.size() - 41}, c.name);
  }
}

// Nodes that cannot be decoded or that take an input twice, among others:
// every byte of the map's nodes set to each of a few values. Whatever a
// lookup then meets, the walk gives the same rows and fault.
TEST(PostingPiece, WalkAndLookupsFailAlikeOnEveryByteOfTheMap) {
  const Pairs pairs = varied_pairs();
  const platform::Bytes good = build_or_die(pairs);
  const std::vector<std::string> rows = keys_of(pairs);
  int corrupt = 0;
  for (std::size_t at = 16; at + 20 < good.size(); ++at) {
    for (const std::uint8_t value :
         {std::uint8_t(good[at] ^ 1), std::uint8_t(good[at] ^ 0x40), std::uint8_t(good[at] + 1),
          std::uint8_t(0xFF), std::uint8_t(0x00)}) {
      if (value == good[at]) continue;
      platform::Bytes bytes = good;
      bytes[at] = value;
      auto fst = fst::Fst::open(bytes);
      ASSERT_TRUE(fst.ok());
      if (parse(*fst, rows, 0, false).fault.starts_with("corrupt key map")) ++corrupt;
      expect_walk_as_lookups(bytes, rows, {rows.size() / 3, rows.size() / 2},
                             "byte " + std::to_string(at) + " set to " + std::to_string(value));
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(corrupt, 0);  // some of them meet a node that cannot be decoded
}

}  // namespace
}  // namespace kesu::index
