// Round trip of random bounded values: every text the encoder writes is read
// back by decode_gcf to an equal value, and the byte limit cuts exactly at
// the text's size.
//
// The values keep out of the two cases whose written forms cannot carry
// them (see GcfEncodeRoundTrip.ValuesTheFormsCannotCarry): integral floats
// below 2^53, and keys holding ">" in the elements of an array that is a
// member of a table row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decode.hpp"
#include "generic.hpp"
#include "json_writer.hpp"

namespace kesu::gcf {
namespace {

using platform::JsonObject;

// Names key, _key and __key make a keyed map lengthen the name of its own key column. None of
// these names holds ">", which the inner keys of record_template rely on.
const char* const KEYS[] = {"a",  "b",    "c",   "id",   "key", "_key",   "__key", "x y",
                            "1",  "true", "",    "\"q",  "é",   "k|v",    "#",     "@",
                            ".d", " s",   "a,b", "n\nl", "{}",  "[1]: x", "a=b",   "^"};
// Keys with ">" at the start, middle and end, kept apart so that callers can choose whether to
// draw from them.
const char* const PATH_KEYS[] = {"a>b", "p>q>r", ">", "a>", "x y>z"};
// Many of these would read as something else if written without quotes: - as null, ~ as an absent
// cell, ^ as an attachment, 12 as a number. The last is one past the largest int64, harmless here
// because it is text.
const char* const STRINGS[] = {"",
                               "a",
                               "hello world",
                               "-",
                               "~",
                               "^",
                               "^{a}",
                               "^{",
                               "true",
                               "false",
                               "null",
                               "12",
                               "1e3",
                               "+1",
                               ".5",
                               "007",
                               "-abc",
                               " lead",
                               "trail ",
                               "#h",
                               ".d",
                               "@i",
                               "@0 x",
                               "a,b",
                               "a|b",
                               "q\"q",
                               "back\\",
                               "tab\t",
                               "nl\n",
                               "cr\r",
                               "\x01",
                               "\x7f",
                               "é",
                               "\xc2\xa0",
                               "\xef\xbb\xbf",
                               "\xe2\x80\xa8",
                               "[2]: x",
                               "x=y",
                               "{}",
                               "}",
                               "{",
                               "[0]",
                               "## x",
                               "##! x",
                               "# c",
                               "=",
                               "==",
                               ":",
                               ": x",
                               "a>b",
                               "~x",
                               "^x",
                               "\"",
                               "key",
                               "1.5",
                               "-0",
                               "0",
                               "9223372036854775808"};
// Characters random strings are made of: the ones the forms treat specially.
const char* const PIECES[] = {"a",
                              "Z",
                              "0",
                              "9",
                              " ",
                              "-",
                              "~",
                              "^",
                              "{",
                              "}",
                              "[",
                              "]",
                              ":",
                              ",",
                              "|",
                              "=",
                              "\"",
                              "\\",
                              "#",
                              ".",
                              "@",
                              ">",
                              "\n",
                              "\t",
                              "é",
                              "\xc2\xa0",
                              "\xe3\x80\x80",
                              "\xf0\x9f\x98\x80"};

// Builds random values by recursion, with each choice drawn from the one engine rng_. Adding,
// removing or reordering a draw therefore changes all later values of a seed, so a failing value
// is best kept as its printed JSON rather than as a seed and index.
class ValueMaker {
 public:
  explicit ValueMaker(std::uint64_t seed) : rng_(seed) {}

  Json value(int depth, bool path_keys) {
    // Depth is tested before a container is chosen, which is what ends the recursion. Below the
    // cap, 35% of values are scalars; the rest are split in sixths, of which mixed arrays get two
    // through the default case.
    if (depth >= MAX_DEPTH || chance(0.35)) return scalar();
    switch (below(6)) {
      case 0:
        return scalar_array();
      case 1:
        return records(depth, path_keys);
      case 2:
        return keyed_map(depth);
      case 3:
        return object(depth, path_keys, 5);
      default:
        return mixed_array(depth);
    }
  }

  // A root value: anything, as the root object is no table row.
  Json root() { return chance(0.5) ? value(0, true) : object(0, true, 6); }

 private:
  // Bounds the recursion, not the exact nesting: a record array started at depth 5 can still hold
  // rows with tables of flat objects.
  static constexpr int MAX_DEPTH = 6;

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  // The distribution includes both ends, hence n - 1. n must be at least 1, since 0 would wrap to
  // the largest size_t.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // Pieces are whole UTF-8 characters, so any sequence of them is valid text. Zero pieces give the
  // empty string.
  std::string text() {
    if (chance(0.6)) return STRINGS[below(std::size(STRINGS))];
    std::string s;
    const std::size_t n = below(8);
    for (std::size_t i = 0; i < n; ++i) s += PIECES[below(std::size(PIECES))];
    return s;
  }

  // With path_keys set, 10% of keys come from PATH_KEYS, 72% from KEYS and 18% from text().
  // Without it only the first source is closed: text() can still return a ">", which is why
  // member_value cleans arrays afterwards.
  std::string key(bool path_keys) {
    if (path_keys && chance(0.1)) return PATH_KEYS[below(std::size(PATH_KEYS))];
    if (chance(0.8)) return KEYS[below(std::size(KEYS))];
    return text();
  }

  double real() {
    for (;;) {
      // scale runs from -20 to 19 and is multiplied by 15 in a fifth of the draws, so exponents
      // reach from -300 to 285, and the product stays finite.
      const int scale = static_cast<int>(below(40)) - 20;
      const double x = std::uniform_real_distribution<double>(-1000, 1000)(rng_) *
                       std::pow(10.0, scale * (chance(0.2) ? 15 : 1));
      // Integral floats below 2^53 are written like integers.
      if (std::isfinite(x) && !(x == std::trunc(x) && std::fabs(x) < 9007199254740992.0)) return x;
    }
  }

  Json scalar() {
    switch (below(7)) {
      case 0:
        return Json();
      case 1:
        return Json(chance(0.5));
      case 2:
        // A quarter of these draws lie within 2 of the int64 maximum, the largest integer the
        // encoder accepts; one more would be refused as out of range.
        return Json(static_cast<std::uint64_t>(
            below(4) == 0 ? std::numeric_limits<std::int64_t>::max() - below(3) : below(1000)));
      case 3:
        // Gives -1 to -1000; subtracting 1 keeps zero out of the negative case.
        return Json(-static_cast<std::int64_t>(below(1000)) - 1);
      case 4:
        return Json(real());
      default:
        return Json(text());
    }
  }

  Json scalar_array() {
    Json::Array a;
    const std::size_t n = below(5);
    for (std::size_t i = 0; i < n; ++i) a.push_back(scalar());
    return Json(std::move(a));
  }

  Json mixed_array(int depth) {
    Json::Array a;
    const std::size_t n = below(5);
    for (std::size_t i = 0; i < n; ++i) a.push_back(value(depth + 1, true));
    return Json(std::move(a));
  }

  Json object(int depth, bool path_keys, std::size_t max_members) {
    JsonObject o;
    const std::size_t n = below(max_members + 1);
    // A key may be drawn twice, so n counts draws and not necessarily members.
    for (std::size_t i = 0; i < n; ++i) o.set(key(path_keys), member_value(depth));
    return Json(std::move(o));
  }

  // A member value of an object that may be a table row: its arrays'
  // object elements get no path keys.
  Json member_value(int depth) {
    // The value is made with path keys allowed and cleaned only if it turns out to be an array,
    // because objects below a member may keep theirs.
    Json v = value(depth + 1, true);
    if (v.is_array()) strip_path_keys(v);
    return v;
  }

  static void strip_path_keys(Json& array) {
    for (Json& e : array.as_array()) {
      if (!e.is_object()) continue;
      JsonObject kept;
      for (const auto& [k, v] : e.as_object()) {
        std::string name = k;
        // "p>q>r" becomes "p}q}r". Only the direct object elements are renamed; members inside
        // them went through member_value when they were built.
        for (char& c : name) c = c == '>' ? '}' : c;
        kept.set(std::move(name), v);
      }
      // Must wait until the loop is done, as k and v refer into the object that this replaces.
      e = Json(std::move(kept));
    }
  }

  // What one record column holds.
  enum class Column { kScalar, kConstant, kInlineObject, kSharedTable, kAnything };

  // The plan shared by the rows of one table. keys, kinds and inner_keys are parallel, one entry a
  // column; constant serves all constant columns of the table.
  struct Template {
    std::vector<std::string> keys;
    std::vector<Column> kinds;
    std::vector<std::vector<std::string>> inner_keys;
    Json constant;
  };

  Template record_template(bool path_keys) {
    Template t;
    const std::size_t n = 1 + below(4);
    for (std::size_t i = 0; i < n; ++i) {
      std::string k = key(path_keys);
      bool fresh = true;
      for (const std::string& seen : t.keys) fresh = fresh && seen != k;
      // Skipping before the three push_backs keeps the vectors the same length. The first draw is
      // always fresh, so a template has at least one column.
      if (!fresh) continue;
      t.keys.push_back(std::move(k));
      // The 5 must equal the number of Column enumerators, or some kinds are never drawn or the
      // cast yields an unnamed one.
      t.kinds.push_back(static_cast<Column>(below(5)));
      std::vector<std::string> inner;
      const std::size_t m = 1 + below(4);
      for (std::size_t j = 0; j < m; ++j) {
        std::string ik = KEYS[below(std::size(KEYS))];
        bool unique = true;
        for (const std::string& seen : inner) unique = unique && seen != ik;
        if (unique) inner.push_back(std::move(ik));
      }
      t.inner_keys.push_back(std::move(inner));
    }
    t.constant = scalar();
    return t;
  }

  Json flat_object(const std::vector<std::string>& keys) {
    JsonObject o;
    for (const std::string& k : keys) {
      if (chance(0.9)) o.set(k, scalar());
    }
    return Json(std::move(o));
  }

  Json column_value(const Template& t, std::size_t c, int depth) {
    if (chance(0.08)) return Json();
    switch (t.kinds[c]) {
      case Column::kScalar:
        return scalar();
      case Column::kConstant:
        // A constant column needs the same text in each row. A row holds the constant with a
        // chance of about 0.9 x 0.92 x 0.9 = 0.75, counting omitted and null members, so two rows
        // agree a little more than half the time.
        return chance(0.9) ? t.constant : scalar();
      case Column::kInlineObject:
        return flat_object(t.inner_keys[c]);
      case Column::kSharedTable: {
        Json::Array a;
        const std::size_t n = below(4);
        for (std::size_t i = 0; i < n; ++i) a.push_back(flat_object(t.inner_keys[c]));
        return Json(std::move(a));
      }
      default:
        return member_value(depth);
    }
  }

  Json record(const Template& t, int depth) {
    JsonObject o;
    for (std::size_t c = 0; c < t.keys.size(); ++c) {
      // Leaves the member out altogether, which is written as ~, unlike the null from
      // column_value, which is written as -.
      if (chance(0.1)) continue;
      o.set(t.keys[c], column_value(t, c, depth));
    }
    // Now and then a key outside the template widens the table's union of fields and breaks
    // schemas that the rows would share.
    if (chance(0.05)) o.set(key(false), scalar());
    return Json(std::move(o));
  }

  Json records(int depth, bool path_keys) {
    const Template t = record_template(path_keys);
    Json::Array a;
    const std::size_t n = 1 + below(5);
    for (std::size_t i = 0; i < n; ++i) a.push_back(record(t, depth + 1));
    return Json(std::move(a));
  }

  Json keyed_map(int depth) {
    const Template t = record_template(true);
    JsonObject o;
    const std::size_t n = 1 + below(4);
    // With one draw, or with repeated keys, there may be a single member, and then the encoder
    // writes nested sections instead of a keyed map.
    for (std::size_t i = 0; i < n; ++i) o.set(text(), record(t, depth + 1));
    return Json(std::move(o));
  }

  std::mt19937_64 rng_;
};

// Which forms a text uses, so that the test shows it reaches each of them.
struct FormCounts {
  int keyed = 0;     // a keyed map header
  int constant = 0;  // a constant declaration
  int inline_schema = 0;
  int shared_rows = 0;  // an attachment "[N]" followed by bare rows
  int path_field = 0;
  int list_item_object = 0;

  void add(const std::string& text) {
    // Adds 0 or 1, so the counters hold numbers of texts and not of occurrences. The searches look
    // at plain text, and quoted strings can match as well.
    keyed += text.find(":]{") != std::string::npos;
    inline_schema += text.find("|^{") != std::string::npos || text.find(" ^{") != std::string::npos;
    path_field += text.find('>') != std::string::npos && text.find(".\"") != std::string::npos;
    list_item_object += text.find(" {}\n") != std::string::npos;
    std::size_t start = 0;
    bool constant_seen = false;
    bool shared_seen = false;
    std::string previous;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      // Relies on a line feed at the end of the text: without one, end would be npos, end + 1
      // would wrap to 0 and the loop would start over.
      start = end + 1;
      const std::size_t brace = line.find("]{");
      // Matches a header such as "## rows [2]{kind=song,n}": an = after the bracket and a closing
      // brace at the end.
      if (brace != std::string::npos && line.find('=', brace) != std::string::npos &&
          line.back() == '}') {
        constant_seen = true;
      }
      // ".name [N]" with N > 0, then a deeper line that is no item.
      const std::size_t first = previous.find_first_not_of(' ');
      // For ".hits [1]" followed by "    3", first is 0 and inner is 4, so the row counts as
      // shared. A header with its own fields, ".hits [2]{a}", ends in a brace and does not match.
      const std::size_t inner = line.find_first_not_of(' ');
      if (first != std::string::npos && previous[first] == '.' && previous.back() == ']' &&
          previous.find("[0]") == std::string::npos && inner != std::string::npos &&
          inner > first && line[inner] != '@') {
        shared_seen = true;
      }
      previous = line;
    }
    constant += constant_seen;
    shared_rows += shared_seen;
  }
};

TEST(GcfEncodeProperty, RandomValuesRoundTrip) {
  FormCounts forms;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    ValueMaker maker(seed);
    for (int i = 0; i < 5000; ++i) {
      const Json value = maker.root();
      const std::string json = platform::to_compact_json(value);
      // ASSERT stops at the first bad value, and the messages carry its JSON and text, enough to
      // repeat the case alone.
      auto text = encode_gcf(value);
      ASSERT_TRUE(text.ok()) << json << ": " << text.error();
      auto back = decode_gcf(*text);
      ASSERT_TRUE(back.ok()) << json << "\n" << *text << back.error();
      ASSERT_EQ(*back, value) << json << "\n" << *text << platform::to_compact_json(*back);

      // A limit equal to the size must change nothing and one byte less must fail. The header line
      // is always written, so size() - 1 cannot wrap.
      auto exact = encode_gcf(value, text->size());
      ASSERT_TRUE(exact.ok() && *exact == *text) << json;
      auto below = encode_gcf(value, text->size() - 1);
      ASSERT_FALSE(below.ok()) << json;
      ASSERT_EQ(below.error(), STRUCTURED_OUTPUT_EXCEEDS_LIMIT) << json;
      forms.add(*text);
    }
  }
  // Guards the test itself: if a change to ValueMaker stopped producing a form, the round trips
  // would still pass. Each form must appear in more than 100 of the 20,000 texts, or 0.5%.
  EXPECT_GT(forms.keyed, 100);
  EXPECT_GT(forms.constant, 100);
  EXPECT_GT(forms.inline_schema, 100);
  EXPECT_GT(forms.shared_rows, 100);
  EXPECT_GT(forms.path_field, 100);
  EXPECT_GT(forms.list_item_object, 100);
}

}  // namespace
}  // namespace kesu::gcf
