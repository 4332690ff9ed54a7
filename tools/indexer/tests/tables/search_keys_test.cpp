/*
 * Checks how free text becomes search keys and how a posting table stores ordinals under such
 * keys. The first tests cover normalizing, the sorted word key and the word pairs built from the
 * same kind of text. The rest fill a table through add_posting, read it back by key or through the
 * sorted view, and drive it to its bounds. Tests of a bound go through expect_refused, which takes
 * a Snapshot on both sides of the failing call, so a refusal has to leave table and admission
 * counts as they were.
 */
#include "tables/search_keys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace kesu::index {
namespace {

using Ordinals = std::vector<std::uint32_t>;

TEST(SearchKeys, Normalize) {
  struct Case {
    std::string text;
    const char* normalized;
  };
  // Some literals are cut in two because a hex escape takes every hex digit that follows: without
  // the cut, "\x01" would swallow the "d" after it.
  const Case cases[] = {
      {"  Hello,   World!!  ", "hello world"},
      {"Tarno/Vell - Misty Harbour", "tarno vell misty harbour"},
      {"Track_01", "track 01"},
      {"Caf\xC3\xA9 Ol\xC3\xA9", "caf ol"},
      {"--!!--", ""},
      {"     ", ""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4", ""},
      {"", ""},
      {"a\tb\nc\x01"
       "d\x7f"
       "e",
       "a b c d e"},
      {"ABCxyz019", "abcxyz019"},
      {"R\xC3\xB6yksopp", "r yksopp"},
      // Bytes that are not UTF-8 are separators like any non-ASCII byte.
      {"a\xFF\xFE"
       "b\xC3",
       "a b"},
  };
  for (const auto& c : cases) {
    const std::string n = normalize_search_text(c.text);
    EXPECT_EQ(n, c.normalized) << c.text;
    // Dropping or merging separators can only shorten the text, so the result never outgrows its
    // input.
    EXPECT_LE(n.size(), c.text.size());
  }
}

// Words are lower-cased before repeats are dropped, so "The" and "the" become one. Sorting is by
// bytes, not by number: "10" comes before "9", and a word comes before a longer one it begins.
TEST(SearchKeys, SortedTokenKey) {
  EXPECT_EQ(sorted_token_key("The Road, the River"), "river road the");
  EXPECT_EQ(sorted_token_key("b a c a"), "a b c");
  EXPECT_EQ(sorted_token_key("!!"), "");
  EXPECT_EQ(sorted_token_key("10 9 1"), "1 10 9");
  EXPECT_EQ(sorted_token_key("ab a"), "a ab");
}

TEST(SearchKeys, TokenPairKeys) {
  EXPECT_EQ(token_pair_keys("b a c"), (std::vector<std::string>{"a b", "a c", "b c"}));
  EXPECT_EQ(token_pair_keys("a a"), std::vector<std::string>{});
  EXPECT_EQ(token_pair_keys("solo"), std::vector<std::string>{});
  EXPECT_EQ(token_pair_keys(""), std::vector<std::string>{});
  EXPECT_EQ(token_pair_keys("The Road, the River"),
            (std::vector<std::string>{"river road", "river the", "road the"}));

  const auto eight = token_pair_keys("h g f e d c b a");
  // Eight distinct words give 8 * 7 / 2 = 28 pairs. "a" leads the first seven, at indexes 0 to 6,
  // so "b c" follows at 7.
  ASSERT_EQ(eight.size(), 28u);
  EXPECT_EQ(eight.front(), "a b");
  EXPECT_EQ(eight[6], "a h");
  EXPECT_EQ(eight[7], "b c");
  EXPECT_EQ(eight.back(), "g h");
  // A ninth distinct word yields no pairs at all, not a shortened list.
  EXPECT_TRUE(token_pair_keys("i h g f e d c b a").empty());
  // Repeated words count once: nine words, eight distinct.
  EXPECT_EQ(token_pair_keys("a b c d e f g h a").size(), 28u);
}

TEST(PostingTable, AddsAndSkips) {
  // Declared before the table built on it, so it is destroyed after it.
  ResourceAdmission admission;
  PostingTable table(admission);
  // Keys under two bytes succeed without being stored or charged.
  EXPECT_TRUE(add_posting(table, "", 1).ok());
  EXPECT_TRUE(add_posting(table, "a", 1).ok());
  EXPECT_EQ(table.key_count(), 0u);
  EXPECT_EQ(admission.held(), 0u);

  ASSERT_TRUE(add_posting(table, "hello", 3).ok());
  ASSERT_TRUE(add_posting(table, "hello", 3).ok());
  ASSERT_TRUE(add_posting(table, "hello", 5).ok());
  ASSERT_TRUE(add_posting(table, "ab", 4).ok());
  EXPECT_EQ(table.ordinals_of("hello"), (Ordinals{3, 5}));
  EXPECT_EQ(table.ordinals_of("ab"), (Ordinals{4}));
  EXPECT_EQ(table.postings(), 3u);
  // A new key adds its length plus 8 to the estimate and a further ordinal adds 7, giving 13 + 7 +
  // 10 = 30. The repeated 3 adds nothing.
  EXPECT_EQ(table.estimated_bytes(), (5 + 8) + 7 + (2 + 8));
  // Admission is charged separately: twice the key length plus 136 for a new key, 8 for a further
  // ordinal, so 146 + 8 + 140 = 294.
  EXPECT_EQ(admission.held(), (2 * 5 + 136) + 8 + (2 * 2 + 136));
  // Only the last ordinal is compared.
  ASSERT_TRUE(add_posting(table, "hello", 3).ok());
  EXPECT_EQ(table.ordinals_of("hello"), (Ordinals{3, 5, 3}));

  // Byte order, shorter first.
  ASSERT_TRUE(add_posting(table, "hello world", 1).ok());
  // Upper case sorts before lower case in byte order, which puts "Z9" first.
  ASSERT_TRUE(add_posting(table, "Z9", 1).ok());
  std::vector<std::string> order;
  const SortedPostings sorted = sorted_postings(table);
  for (std::size_t rank = 0; rank < sorted.size(); ++rank)
    order.push_back(std::string(sorted.key(rank)));
  EXPECT_EQ(order, (std::vector<std::string>{"Z9", "ab", "hello", "hello world"}));
}

// The ordered view against a map filled with the same additions: keys in
// byte order, each list in the order its ordinals were added.
TEST(PostingTable, SortedPostingsMatchAnOrderedMap) {
  ResourceAdmission admission;
  PostingTable table(admission);
  std::map<std::string, Ordinals> expected;
  // The fixed seed gives the same additions on every run.
  std::mt19937 rng(11);
  const char* const words[] = {"catalog", "artist", "catalogue", "a", "venue standard", "z9"};
  for (std::uint32_t ordinal = 0; ordinal < 3000; ++ordinal) {
    for (int k = 0; k < 6; ++k) {
      std::string key = words[rng() % 6];
      if (rng() % 2) key += " " + std::to_string(rng() % 50);
      // Now and then an ordinal out of order: kept as added.
      const std::uint32_t added = rng() % 50 == 0 ? ordinal / 2 : ordinal;
      ASSERT_TRUE(add_posting(table, key, added).ok());
      if (key.size() < 2) continue;  // "a" alone is too short to be stored
      auto& list = expected[key];
      // Mirrors the table's own rule: an ordinal equal to the last one in its list is skipped,
      // while an earlier one is kept again.
      if (list.empty() || list.back() != added) list.push_back(added);
    }
  }
  const SortedPostings sorted = sorted_postings(table);
  ASSERT_EQ(sorted.size(), expected.size());
  std::size_t rank = 0;
  for (const auto& [key, ordinals] : expected) {
    EXPECT_EQ(sorted.key(rank), key);
    const auto got = sorted.ordinals(rank);
    EXPECT_EQ(Ordinals(got.begin(), got.end()), ordinals) << key;
    ++rank;
  }
}

// What add_posting must leave alone when it fails.
struct Snapshot {
  std::size_t keys;
  std::uint64_t postings;
  std::uint64_t estimated_bytes;
  std::uint64_t held;
  // Not asked of the table's own admission, unlike held, so a refusal that restored only one of
  // the two counts would show.
  std::uint64_t admitted;

  explicit Snapshot(const PostingTable& t)
      : keys(t.key_count()),
        postings(t.postings()),
        estimated_bytes(t.estimated_bytes()),
        held(t.admission().held()),
        admitted(admitted_bytes()) {}
  bool operator==(const Snapshot&) const = default;
};

// Expects the add to fail with the admission error and to change nothing. A failed ASSERT here
// leaves only this helper; the calling test goes on.
void expect_refused(PostingTable& table, std::string key, std::uint32_t ordinal) {
  const Snapshot before(table);
  // Also asked for keys the table never stored, so ordinals_of has to accept those.
  const std::size_t list = table.ordinals_of(key).size();
  const auto r = add_posting(table, key, ordinal);
  // Cut to 20 bytes because KeyLength passes a key of 65537.
  ASSERT_FALSE(r.ok()) << key.substr(0, 20);
  EXPECT_EQ(r.error(), "index resource admission exceeded");
  EXPECT_TRUE(Snapshot(table) == before);
  EXPECT_EQ(table.ordinals_of(key).size(), list);
}

// The bound is inclusive: 65536 bytes are stored, one more is refused.
TEST(PostingTable, KeyLength) {
  ResourceAdmission admission;
  PostingTable table(admission);
  ASSERT_TRUE(add_posting(table, std::string(65536, 'k'), 0).ok());
  expect_refused(table, std::string(65537, 'k'), 0);
}

TEST(PostingTable, OrdinalsPerKey) {
  ResourceAdmission admission;
  PostingTable table(admission);
  for (std::uint32_t i = 0; i < 500000; ++i) ASSERT_TRUE(add_posting(table, "busy", i).ok());
  expect_refused(table, "busy", 500000);
  // The same ordinal as the last one is no addition and still succeeds.
  EXPECT_TRUE(add_posting(table, "busy", 499999).ok());
  // The bound is on the length of one key's list, not on the ordinal's value or the table's total,
  // so another key still takes 500000.
  EXPECT_TRUE(add_posting(table, "other", 500000).ok());
}

TEST(PostingTable, KeyCountAndPostingBounds) {
  // The real bounds (16,000,000 keys, 32,000,000 postings) lie beyond the
  // admission of one handle; scaled limits reach the same checks.
  ResourceAdmission admission;
  PostingTable table(admission, PostingLimits{.max_keys = 3, .max_postings = 6});
  for (const char* key : {"k1", "k2", "k3"}) ASSERT_TRUE(add_posting(table, key, 1).ok());
  // Only three of six postings are used, so the key bound alone refuses this.
  expect_refused(table, "k4", 1);
  ASSERT_TRUE(add_posting(table, "k1", 2).ok());
  ASSERT_TRUE(add_posting(table, "k2", 2).ok());
  ASSERT_TRUE(add_posting(table, "k3", 2).ok());
  EXPECT_EQ(table.postings(), 6u);
  // "k1" exists already, so here it is the posting bound that refuses.
  expect_refused(table, "k1", 3);
  expect_refused(table, "k9", 3);
}

TEST(PostingTable, EstimateBound) {
  ResourceAdmission admission;
  // The first posting brings the estimate to 12 and the second to exactly 19, which is still
  // allowed; a third would make 26.
  PostingTable table(admission, PostingLimits{.max_estimated_bytes = (4 + 8) + 7});
  ASSERT_TRUE(add_posting(table, "abcd", 1).ok());
  ASSERT_TRUE(add_posting(table, "abcd", 2).ok());
  EXPECT_EQ(table.estimated_bytes(), 19u);
  expect_refused(table, "abcd", 3);
  expect_refused(table, "xy", 3);
}

TEST(PostingTable, RefusedAdmission) {
  ResourceAdmission admission;
  // Leaves room for exactly 150 bytes, which the first key uses up. After that even the 8 bytes of
  // a further ordinal are refused.
  ASSERT_TRUE(admit_resources(admission, HANDLE_ADMISSION_LIMIT - 150).ok());
  PostingTable table(admission);
  ASSERT_TRUE(add_posting(table, "abcdefg", 1).ok());  // 2 * 7 + 136 = 150
  expect_refused(table, "abcdefg", 2);
  expect_refused(table, "zz", 2);
  EXPECT_EQ(admission.held(), HANDLE_ADMISSION_LIMIT);
}

}  // namespace
}  // namespace kesu::index
