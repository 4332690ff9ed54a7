/*
 * Checks that opening an index accepts well-formed files and reports the right message for each
 * way they can be damaged. Most tests write the manifest, key map, postings and tracks into a
 * temporary folder and open it with open_index; others call the line, file, track table or
 * postings readers directly. IndexFiles holds a sound set of the four files, which a case changes
 * before writing or damages on disk afterwards. The later tests use tables long enough to be read
 * in pieces on several threads, and check that the first fault in row order is still the one
 * reported. Admitted bytes are compared before and after, because an open must give back what it
 * charged.
 */
#include "search/index_open.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fst/builder.hpp"
#include "media_fixture.hpp"
#include "search/fuzzy_search.hpp"
#include "tables/index_build.hpp"

namespace kesu::index {
namespace {

using namespace testing;

// The four files of a small index under the media root /lib, written by hand
// so that each case can damage exactly one thing.
struct IndexFiles {
  // The two counts must agree with the tables below, so a case that changes the number of rows
  // either changes them or leaves them out.
  std::string manifest =
      "{\"schema\": \"kesu.fst-index.v1\", \"mediaRoot\": \"/lib\", \"tracks\": 3, \"keys\": 5}\n";
  // The title of track 1 holds an escaped tab, so a sound open also shows that fields are
  // unescaped.
  std::string tracks =
      "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n"
      "0\t/lib/Pop/Foo Bar - Baz.mp3\t\tFoo Bar\tBaz\t\n"
      "1\t/lib/Pop/Qux - Quux.mp3\t/lib/Pop/Qux - Quux.cdg\tQux\tQu\\tux\tSF\n"
      "2\t/lib/Rock/Zed.mp3\t\t\tZed\t\n";
  // One row a key, in the order of the key map. The last row lists 2 before 0, which shows that
  // ordinals keep their order.
  std::string postings = "bar baz\t0\nbaz\t0\nquux\t1\nqux quux\t1\nzed\t2\t0\n";
  // Ascending keys, each with the number of its postings row as its value.
  std::vector<std::pair<std::string, std::uint64_t>> keys = {
      {"bar baz", 0}, {"baz", 1}, {"quux", 2}, {"qux quux", 3}, {"zed", 4}};
  // When set, written as keys.fst instead of the map of `keys`.
  std::optional<Bytes> key_bytes;

  // Returns key_bytes unchanged when set, so a case can supply a map that the builder would never
  // produce.
  Bytes key_map() const {
    if (key_bytes) return *key_bytes;
    auto built = fst::build_fst(keys);
    EXPECT_TRUE(built.ok());
    return *built;
  }
  // Writes all four files under dir, or in a subfolder of it when one is named, as the generations
  // case needs.
  void write(const TempDir& dir, const std::string& folder = "") const {
    const std::string at = folder.empty() ? "" : folder + "/";
    dir.write(at + "manifest.json", manifest);
    dir.write(at + "tracks.tsv", tracks);
    dir.write(at + "postings.tsv", postings);
    dir.write(at + "keys.fst", key_map());
  }
};

// Wraps 0 in `depth` arrays: nested(2) is "[[0]]". The object around it in a manifest adds one
// level more.
std::string nested(int depth) {
  std::string value = "0";
  for (int i = 0; i < depth; ++i) value = "[" + value + "]";
  return value;
}

// Compares every part of the opened index with the hand-written tables, so the damage cases start
// from files known to open.
TEST(IndexOpen, OpensAValidIndex) {
  TempDir dir;
  IndexFiles().write(dir);
  const auto index = open_index(dir.str(), indexer_worker_threads());
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(index->media_root, "/lib");
  EXPECT_EQ(index->keys.len(), 5u);
  const std::vector<TrackRecord> tracks = {
      {"/lib/Pop/Foo Bar - Baz.mp3", "", "Foo Bar", "Baz", "", 0},
      {"/lib/Pop/Qux - Quux.mp3", "/lib/Pop/Qux - Quux.cdg", "Qux", "Qu\tux", "SF", 1},
      {"/lib/Rock/Zed.mp3", "", "", "Zed", "", 2},
  };
  EXPECT_EQ(index->tracks.records(), tracks);
  const std::vector<std::vector<std::uint32_t>> rows = {{0}, {0}, {1}, {1}, {2, 0}};
  ASSERT_EQ(index->postings.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto row = index->postings[r];
    EXPECT_EQ(std::vector<std::uint32_t>(row.begin(), row.end()), rows[r]) << r;
  }
}

// Every message an index can meet, each from one damaged file.
TEST(IndexOpen, DamagedIndexes) {
  // A damage edits the files before they are written, or changes the folder
  // after.
  using Damage = std::pair<std::function<void(IndexFiles&)>, std::function<void(const TempDir&)>>;
  struct Case {
    const char* name;
    Damage damage;
    // Compared in full unless `prefix` is set, which is for messages that go on with a position or
    // a length.
    std::string message;
    bool prefix = false;  // the message only begins with `message`
  };
  // Changes the files in memory, before they are written.
  const auto edit = [](std::function<void(IndexFiles&)> change) { return Damage{change, {}}; };
  // Changes the folder after writing, for what the texts cannot express: missing files, links and
  // sizes.
  const auto after_write = [](std::function<void(const TempDir&)> change) {
    return Damage{{}, change};
  };
  const auto manifest = [&](std::string text) {
    return edit([text](IndexFiles& f) { f.manifest = text; });
  };
  // Puts its own rows under a sound header and drops the counts from the manifest, so that a
  // changed number of rows is not itself the fault.
  const auto tracks_rows = [&](std::string rows) {
    return edit([rows](IndexFiles& f) {
      f.tracks = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n" + rows;
      f.manifest = "{\"mediaRoot\": \"/lib\"}";
    });
  };
  const auto postings = [&](std::string text) {
    return edit([text](IndexFiles& f) { f.postings = text; });
  };
  // Starts from the sound map and lets the case change single bytes of it.
  const auto key_bytes = [&](std::function<void(Bytes&)> change) {
    return edit([change](IndexFiles& f) {
      Bytes bytes = f.key_map();
      change(bytes);
      f.key_bytes = bytes;
    });
  };
  const auto pointer = [&](std::string text) {
    return after_write([text](const TempDir& dir) { dir.write("current.txt", text); });
  };
  const std::string admission(ADMISSION_EXCEEDED);

  // Where a case breaks two rules, its message shows which is checked first: a mediaRoot of spaces
  // beside a bad schema reports the mediaRoot. Sizes are chosen just past the limits; the long
  // postings line has 9 + 4,194,296 = 4,194,305 bytes, one more than 4 MiB.
  const std::vector<Case> cases = {
      // current.txt
      {"pointer without digits", pointer("generations/\n"), "invalid current index pointer"},
      {"pointer with a letter", pointer("generations/1a"), "invalid current index pointer"},
      {"pointer in capitals", pointer("Generations/1"), "invalid current index pointer"},
      {"pointer with a backslash", pointer("generations\\1"), "invalid current index pointer"},
      {"pointer too long", pointer("generations/" + std::string(4085, '1')), admission},
      {"pointer not UTF-8", pointer("generations/1\xff"), "invalid utf-8 sequence of ", true},
      {"pointer is a folder",
       after_write([](const TempDir& d) { fs::create_directory(d.path() / "current.txt"); }),
       admission},
      // manifest.json
      {"manifest missing",
       after_write([](const TempDir& d) { fs::remove(d.path() / "manifest.json"); }),
       "No such file or directory"},
      {"manifest not JSON", manifest("{\"mediaRoot\": "), "EOF while parsing a value at line ",
       true},
      {"manifest not UTF-8", manifest("{\"mediaRoot\": \"/lib\xc3\"}"),
       "invalid utf-8 sequence of ", true},
      {"manifest over 1 MiB", manifest("{\"mediaRoot\": \"/lib\"}" + std::string(1048576, ' ')),
       admission},
      {"manifest 33 levels deep", manifest("{\"mediaRoot\": \"/lib\", \"x\": " + nested(32) + "}"),
       admission},
      {"manifest an array", manifest("[{\"mediaRoot\": \"/lib\"}]"),
       "missing mediaRoot in manifest"},
      {"no mediaRoot", manifest("{\"schema\": \"kesu.fst-index.v1\"}"),
       "missing mediaRoot in manifest"},
      {"mediaRoot not a string", manifest("{\"mediaRoot\": 1}"), "missing mediaRoot in manifest"},
      {"mediaRoot of spaces before a bad schema",
       manifest("{\"mediaRoot\": \" \\t \\r\\n\", \"schema\": \"x\"}"),
       "missing mediaRoot in manifest"},
      {"mediaRoot with NUL", manifest("{\"mediaRoot\": \"/l\\u0000b\"}"),
       "index field contains NUL"},
      {"mediaRoot too long", manifest("{\"mediaRoot\": \"/" + std::string(32768, 'l') + "\"}"),
       admission},
      {"other schema", manifest("{\"mediaRoot\": \"/lib\", \"schema\": \"kesu.fst-index.v2\"}"),
       "invalid index schema"},
      {"schema not a string", manifest("{\"mediaRoot\": \"/lib\", \"schema\": 1}"),
       "invalid index schema"},
      {"tracks above 500000", manifest("{\"mediaRoot\": \"/lib\", \"tracks\": 500001}"),
       "invalid manifest track count"},
      {"tracks a float", manifest("{\"mediaRoot\": \"/lib\", \"tracks\": 3.0}"),
       "invalid manifest track count"},
      {"tracks with an exponent", manifest("{\"mediaRoot\": \"/lib\", \"tracks\": 3e0}"),
       "invalid manifest track count"},
      {"tracks negative", manifest("{\"mediaRoot\": \"/lib\", \"tracks\": -1}"),
       "invalid manifest track count"},
      {"tracks a string", manifest("{\"mediaRoot\": \"/lib\", \"tracks\": \"3\"}"),
       "invalid manifest track count"},
      {"tracks differ", manifest("{\"mediaRoot\": \"/lib\", \"tracks\": 4}"),
       "manifest track count disagrees"},
      {"keys differ", manifest("{\"mediaRoot\": \"/lib\", \"keys\": 6}"),
       "manifest key count disagrees"},
      {"keys a string", manifest("{\"mediaRoot\": \"/lib\", \"keys\": \"5\"}"),
       "manifest key count disagrees"},
      // keys.fst
      {"key map missing", after_write([](const TempDir& d) { fs::remove(d.path() / "keys.fst"); }),
       "No such file or directory"},
      {"key map truncated", key_bytes([](Bytes& b) { b.resize(20); }),
       "invalid key map of 20 bytes"},
      {"key map of version 4", key_bytes([](Bytes& b) { b[0] = 4; }),
       "unsupported key map version 4 (expected 3)"},
      {"key map root outside the file", key_bytes([](Bytes& b) { b[b.size() - 12] = 0xF0; }),
       "corrupt key map: bad node at address ", true},
      {"key map of 16000001 keys", key_bytes([](Bytes& b) {
         const std::uint64_t n = 16'000'001;
         // The key count is the first field of the 20-byte trailer, lowest byte first: 16,000,001
         // is written as 01 24 F4 and five zero bytes.
         for (int i = 0; i < 8; ++i) b[b.size() - 20 + i] = static_cast<std::uint8_t>(n >> (8 * i));
       }),
       admission},
      {"key map a link", after_write([](const TempDir& d) {
         // The link leads to the sound map, so being a link is the only thing wrong with it.
         fs::rename(d.path() / "keys.fst", d.path() / "real.fst");
         fs::create_symlink(d.path() / "real.fst", d.path() / "keys.fst");
       }),
       admission},
      {"key map over 64 MiB", after_write([](const TempDir& d) {
         // Growing the file to one byte past the limit makes its size the fault, without writing
         // 64 MiB from the test.
         fs::resize_file(d.path() / "keys.fst", 64 * 1024 * 1024 + 1);
       }),
       admission},
      {"key map with one key more", edit([](IndexFiles& f) {
         // The new key has the value 5, but the postings have rows 0 to 4 only.
         f.keys.push_back({"zzz", 5});
       }),
       "index key and posting counts disagree"},
      {"key map with two values swapped", edit([](IndexFiles& f) {
         // The counts still agree, but "bar baz" now leads to row 1 while it stands in row 0. A
         // key's value must be the number of its own row.
         f.keys[0].second = 1;
         f.keys[1].second = 0;
       }),
       "index key and posting table disagree"},
      // postings.tsv
      {"rows out of key order", postings("baz\t0\nbar baz\t0\nquux\t1\nqux quux\t1\nzed\t2\n"),
       "index key and posting table disagree"},
      {"row key not in the map", postings("bar baz\t0\nbay\t0\n"),
       "index key and posting table disagree"},
      {"row without ordinals", postings("bar baz\t0\nbaz\n"), "empty index posting"},
      {"row ending in a tab", postings("bar baz\t0\t\n"), "cannot parse integer from empty string"},
      {"ordinal not a number", postings("bar baz\tx\n"), "invalid digit found in string"},
      {"ordinal negative", postings("bar baz\t-0\n"), "invalid digit found in string"},
      {"ordinal above 32 bits", postings("bar baz\t4294967296\n"),
       "number too large to fit in target type"},
      {"empty key", postings("\t0\n"), "invalid index posting key"},
      {"key with NUL", postings(std::string("ba\0r\t0\n", 7)), "invalid index posting key"},
      {"key over 65536 bytes", postings(std::string(65537, 'k') + "\t0\n"),
       "invalid index posting key"},
      {"last row missing", postings("bar baz\t0\nbaz\t0\nquux\t1\nqux quux\t1\n"),
       "index key and posting counts disagree"},
      {"ordinal of no track", postings("bar baz\t0\nbaz\t0\nquux\t1\nqux quux\t1\nzed\t3\n"),
       "index posting references an unknown track"},
      {"line over 4 MiB", postings("bar baz\t0" + std::string(4 * 1024 * 1024 - 8, '0') + "\n"),
       admission},
      {"row of 500001 ordinals", edit([](IndexFiles& f) {
         f.postings = "bar baz";
         // The row takes about 1 MB, below the 4 MiB line limit, so it is the number of ordinals
         // that is refused.
         for (int i = 0; i < 500'001; ++i) f.postings += "\t0";
         f.postings += "\n";
       }),
       admission},
      {"postings over 512 MiB", after_write([](const TempDir& d) {
         fs::resize_file(d.path() / "postings.tsv", 512 * 1024 * 1024 + 1);
       }),
       admission},
      // tracks.tsv
      {"tracks empty", edit([](IndexFiles& f) { f.tracks.clear(); }), "missing index track header"},
      {"header of other columns",
       edit([](IndexFiles& f) { f.tracks = "ordinal\tpath\tartist\ttitle\n"; }),
       "invalid index track header"},
      {"header with a trailing tab", edit([](IndexFiles& f) {
         // The trailing tab adds a seventh, empty column after the six known ones.
         f.tracks = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\t\n";
       }),
       "invalid index track header"},
      {"row of four fields", tracks_rows("0\t/lib/a.mp3\t\tA\n"), "invalid index track row"},
      {"row of seven fields", tracks_rows("0\t/lib/a.mp3\t\tA\tT\t\t\n"),
       "invalid index track row"},
      {"ordinals 0 then 2", tracks_rows("0\t/lib/a.mp3\t\tA\tT\n2\t/lib/b.mp3\t\tA\tT\n"),
       "invalid index track ordinal or media path"},
      {"empty media path", tracks_rows("0\t\t\tA\tT\n"),
       "invalid index track ordinal or media path"},
      {"ordinal with a minus sign", tracks_rows("-0\t/lib/a.mp3\t\tA\tT\n"),
       "invalid digit found in string"},
      {"ordinal empty", tracks_rows("\t/lib/a.mp3\t\tA\tT\n"),
       "cannot parse integer from empty string"},
      {"the same media path twice", tracks_rows("0\tPop/./a.mp3\t\tA\tT\n1\tPop/a.mp3\t\tA\tT\n"),
       "duplicate normalized media path"},
      {"the same path after others",
       tracks_rows("0\t/lib/b.mp3\t\tA\tT\n1\t/lib/a.mp3\t\tA\tT\n2\t/lib/c/../b.mp3\t\tA\tT\n"),
       "duplicate normalized media path"},
      {"field with NUL", tracks_rows(std::string("0\t/lib/a.mp3\t\tA\0\tT\n", 19)),
       "index field contains NUL"},
      {"field over 32768 bytes",
       tracks_rows("0\t/lib/a.mp3\t\tA\t" + std::string(32769, 't') + "\n"), admission},
      {"path that resolves past 32768 bytes", edit([](IndexFiles& f) {
         // The field alone is within 32,768 bytes. Joined to the root of 21 bytes with a separator
         // it comes to 21 + 1 + 32,760 = 32,782.
         f.tracks = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\n0\t" + std::string(32760, 'p') +
                    "\t\tA\tT\n";
         f.manifest = "{\"mediaRoot\": \"/" + std::string(20, 'r') + "\"}";
         // Postings and keys are emptied so that no row names a track this one-row table lacks.
         f.postings.clear();
         f.keys.clear();
       }),
       admission},
      {"artist not UTF-8", tracks_rows("0\t/lib/a.mp3\t\tA\xff\tT\n"), "invalid utf-8 sequence of ",
       true},
      {"title cut inside a character", tracks_rows("0\t/lib/a.mp3\t\tA\tT\xe2\x82\n"),
       "incomplete utf-8 byte sequence from index ", true},
      {"media path not UTF-8", tracks_rows("0\t/lib/a\xff.mp3\t\tA\tT\n"),
       "index path is not UTF-8"},
      {"a track row missing", edit([](IndexFiles& f) { f.tracks.resize(f.tracks.rfind("2\t")); }),
       "manifest track count disagrees"},
      {"a track row missing, no count in the manifest", edit([](IndexFiles& f) {
         // The last "2" followed by a tab is the ordinal of the final row, so this cuts exactly
         // that row.
         f.tracks.resize(f.tracks.rfind("2\t"));
         // Without a count in the manifest, the loss shows only when the postings of "zed" name
         // track 2.
         f.manifest = "{\"mediaRoot\": \"/lib\"}";
       }),
       "index posting references an unknown track"},
      {"tracks a link", after_write([](const TempDir& d) {
         fs::rename(d.path() / "tracks.tsv", d.path() / "real.tsv");
         fs::create_symlink(d.path() / "real.tsv", d.path() / "tracks.tsv");
       }),
       admission},
      {"tracks over 256 MiB", after_write([](const TempDir& d) {
         fs::resize_file(d.path() / "tracks.tsv", 256 * 1024 * 1024 + 1);
       }),
       admission},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    IndexFiles files;
    // An edit runs before the files are written and a folder change after, so each case fills in
    // one half of the pair.
    if (c.damage.first) c.damage.first(files);
    files.write(dir);
    if (c.damage.second) c.damage.second(dir);
    // Measured once the damage is done, so that only the open can change it.
    const std::uint64_t before = admitted_bytes();
    const auto index = open_index(dir.str(), indexer_worker_threads());
    ASSERT_FALSE(index.ok());
    if (c.prefix) {
      EXPECT_TRUE(index.error().starts_with(c.message)) << index.error();
    } else {
      EXPECT_EQ(index.error(), c.message);
    }
    // A failed open must give back all it charged, even while its result is still in scope.
    EXPECT_EQ(admitted_bytes(), before);
  }
}

// White space around the pointer is trimmed and the rest is appended to the root as it stands.
// Resolving does not look for the folder: "generations/170" resolves like the others and only the
// open fails.
TEST(IndexOpen, CurrentPointerNamesTheGeneration) {
  struct Case {
    const char* text;
    bool opens;
  };
  const Case cases[] = {
      {"generations/17\n", true},
      {"  \n\tgenerations/17  \r\n\n", true},
      {"generations/17", true},
      {"generations/170", false},  // another folder, without an index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir root;
    IndexFiles().write(root, "generations/17");
    root.write("current.txt", c.text);
    EXPECT_EQ(resolve_index_dir(root.str()).value(),
              root.str() + NATIVE_SEPARATOR + std::string(platform::trim_white_space(c.text)));
    const auto index = open_index(root.str(), indexer_worker_threads());
    EXPECT_EQ(index.ok(), c.opens) << (index.ok() ? "" : index.error());
  }
  // Without current.txt the folder itself is taken as the index, and the open then fails on its
  // missing files.
  TempDir plain;
  EXPECT_EQ(resolve_index_dir(plain.str()).value(), plain.str());
  const auto neither = open_index(plain.str(), indexer_worker_threads());
  ASSERT_FALSE(neither.ok());
  EXPECT_EQ(neither.error(), "No such file or directory");
}

// Neither the schema nor the counts need be present, and unknown members are ignored. Nesting is
// allowed to 32 levels: 31 arrays inside the object open here, while 32 arrays are refused among
// the damaged manifests.
TEST(IndexOpen, ManifestMembersThatMayBeAbsentOrDeep) {
  for (const std::string& manifest :
       {std::string("{\"mediaRoot\": \"/lib\"}"),
        "{\"mediaRoot\": \"/lib\", \"x\": " + nested(31) + "}",
        "{\"x\": " + nested(31) + ", \"mediaRoot\": \"/lib\", \"tracks\": 3, \"more\": null}"}) {
    SCOPED_TRACE(manifest);
    TempDir dir;
    IndexFiles files;
    files.manifest = manifest;
    files.write(dir);
    const auto index = open_index(dir.str(), indexer_worker_threads());
    EXPECT_TRUE(index.ok()) << index.error();
  }
}

// A row of five fields takes its provider from the bracketed code in the path, so [SF] gives SF
// while [XX] gives none. A sixth field is used instead of the path, trimmed and in capitals: " sf"
// gives SF, and ABCD gives none even beside [SF].
TEST(IndexOpen, TrackRowsOfFiveAndSixFields) {
  struct Case {
    const char* header;
    const char* row;
    TrackRecord expected;
  };
  const char* five = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\n";
  const char* six = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";
  // The other cases cover paths and line ends. "/other/./x/../A.mp3" becomes "/other/A.mp3", a
  // relative "A.cdg" lands under /lib, and one carriage return before the line feed or at the end
  // of the file is dropped, so "T" with two of them keeps one.
  const Case cases[] = {
      {five, "0\tPop/A - T [SF].mp3\t\tA\tT\n", {"/lib/Pop/A - T [SF].mp3", "", "A", "T", "SF", 0}},
      {five,
       "+0\tPop/A - T [SF].mp3\t\tA\tT\tsf \n",
       {"/lib/Pop/A - T [SF].mp3", "", "A", "T", "SF", 0}},
      {six,
       "0\tPop/A - T [SF].mp3\t\tA\tT\tABCD\n",
       {"/lib/Pop/A - T [SF].mp3", "", "A", "T", "", 0}},
      {six, "0\tPop/A - T [XX].mp3\t\tA\tT\n", {"/lib/Pop/A - T [XX].mp3", "", "A", "T", "", 0}},
      {six,
       "0\t/other/./x/../A.mp3\tA.cdg\t\tT\\\\1\\x\t\n",
       {"/other/A.mp3", "/lib/A.cdg", "", "T\\1\\x", "", 0}},
      {five, "0\tPop/\t\tA\tT\n", {"/lib/Pop/", "", "A", "T", "", 0}},
      // Rows as a build writes them, read without unescaping or resolving.
      {six,
       "0\t/lib/Pop/Beyonc\xc3\xa9 - D\xc3\xa9j\xc3\xa0.mp3\t/lib/Pop/Beyonc\xc3\xa9.cdg\t"
       "Beyonc\xc3\xa9\tD\xc3\xa9j\xc3\xa0\t sf\n",
       {"/lib/Pop/Beyonc\xc3\xa9 - D\xc3\xa9j\xc3\xa0.mp3", "/lib/Pop/Beyonc\xc3\xa9.cdg",
        "Beyonc\xc3\xa9", "D\xc3\xa9j\xc3\xa0", "SF", 0}},
      {five,
       "0\t/lib/Pop/A - T [SF].mp3\t\tA\tT\r\n",
       {"/lib/Pop/A - T [SF].mp3", "", "A", "T", "SF", 0}},
      {six, "0\t/lib/A.mp3\t\tA\rB\tT\r\r\n", {"/lib/A.mp3", "", "A\rB", "T\r", "", 0}},
      {six, "0\t/lib/.a/b..c\t\tA\tT\tsc\r", {"/lib/.a/b..c", "", "A", "T", "SC", 0}},
      {six,
       "0\t/lib/a/./b.mp3\t/lib//b.cdg\tA\tT\t\n",
       {"/lib/a/b.mp3", "/lib/b.cdg", "A", "T", "", 0}},
      {six, "0\t/lib/a/../b.mp3\t\tA\tT\t\n", {"/lib/b.mp3", "", "A", "T", "", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    TempDir dir;
    dir.write("tracks.tsv", std::string(c.header) + c.row);
    ResourceAdmission admission;
    // The track reader is called directly, so a case needs neither a manifest nor postings.
    const auto tracks = read_track_table(dir.str(), "/lib", admission, indexer_worker_threads());
    ASSERT_TRUE(tracks.ok()) << tracks.error();
    ASSERT_EQ(tracks->size(), 1u);
    EXPECT_EQ(tracks->front(), c.expected);
  }
}

// Each byte the row checks look for (a tab, a line feed, a carriage return,
// a backslash, a zero byte, a byte above ASCII) is found wherever it lies
// in the line, at each offset of the blocks the line is read in, and in
// lines that end the file with and without a line feed.
TEST(IndexOpen, TrackRowBytesAtEveryOffset) {
  struct Case {
    std::string text;     // in the artist field after the padding
    const char* artist;   // the artist read, or
    const char* message;  // the open's message
  } cases[] = {
      {"B", "B", nullptr},
      {"B\\tC", "B\tC", nullptr},
      {"B\\\\C", "B\\C", nullptr},
      {"B\rC", "B\rC", nullptr},
      {"Beyonc\xc3\xa9", "Beyonc\xc3\xa9", nullptr},
      {"B\xff", nullptr, "invalid utf-8 sequence of 1 bytes from index @"},
      {std::string("B\0C", 3), nullptr, "index field contains NUL"},
      {"B\tC", nullptr, "invalid index track row"},
      {"B\nC", nullptr, "invalid index track row"},
  };
  // Six columns: a tab inside the artist therefore makes seven fields, and a line feed there cuts
  // the row after four. Both give the same message.
  const char* header = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";
  for (const Case& c : cases) {
    const std::string& text = c.text;
    // Forty paddings move the byte through the blocks and across their borders, whatever its place
    // in the artist text.
    for (std::size_t pad = 0; pad < 40; ++pad) {
      for (const bool last_feed : {true, false}) {
        SCOPED_TRACE(c.text + " after " + std::to_string(pad) +
                     (last_feed ? "" : ", no last line feed"));
        const std::string artist = std::string(pad, 'a') + text;
        const std::string row = "0\t/lib/x.mp3\t\t" + artist + "\tT\t";
        // Both rows carry the artist, so the second meets the same bytes at another offset of the
        // file and, without the last line feed, right before its end.
        const std::string table = std::string(header) + row + "\n" + "1\t/lib/y.mp3\t\t" + artist +
                                  "\tT\t" + (last_feed ? "\n" : "");
        TempDir dir;
        dir.write("tracks.tsv", table);
        ResourceAdmission admission;
        const auto tracks = read_track_table(dir.str(), "/lib", admission, 1);
        if (c.message != nullptr) {
          ASSERT_FALSE(tracks.ok());
          std::string message = c.message;  // @: where the byte lies in the field
          // The bad byte follows the padding and one "B", so with three bytes of padding its index
          // is 4.
          if (const auto at = message.find('@'); at != std::string::npos)
            message.replace(at, 1, std::to_string(pad + 1));
          EXPECT_EQ(tracks.error(), message);
          continue;
        }
        ASSERT_TRUE(tracks.ok()) << tracks.error();
        ASSERT_EQ(tracks->size(), 2u);
        EXPECT_EQ((*tracks)[0].artist, std::string(pad, 'a') + c.artist);
        EXPECT_EQ((*tracks)[1].artist, std::string(pad, 'a') + c.artist);
        // The expected path comes from resolve_index_path, so the comparison holds under either
        // platform's path style.
        EXPECT_EQ((*tracks)[1].media_rel, *resolve_index_path("/lib", "/lib/y.mp3"));
      }
    }
  }
}

// Stored paths come back exactly as resolve_index_path makes them, also those
// in normal form already, which are not taken apart again.
TEST(IndexOpen, StoredPathsResolveAsTheRuleSays) {
  std::mt19937 rng(5);
  // Slash and dot appear twice and so are drawn more often, which makes empty, "." and ".."
  // components common.
  const std::string alphabet = "/./a.b\\";
  std::string table = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\n";
  std::vector<std::string> expected;
  // Stops at 400 distinct paths, or after 4,000 draws if too many are turned away.
  for (int i = 0; expected.size() < 400 && i < 4000; ++i) {
    // Even rounds draw up to 12 characters and odd ones up to 48, so short and long paths both
    // occur.
    std::string path(1 + rng() % (i % 2 == 0 ? 12 : 48), ' ');
    for (char& ch : path) ch = alphabet[rng() % alphabet.size()];
    if (rng() % 2) path = "/n" + path;
    const auto resolved = resolve_index_path("/lib", path);
    // Paths that do not resolve are passed over, and so are repeats of an earlier resolved path,
    // since the table refuses two rows with the same normalised path.
    if (!resolved.ok() || path.empty() ||
        std::find(expected.begin(), expected.end(), *resolved) != expected.end())
      continue;
    // The ordinal is the number of paths kept so far, so ordinals stay consecutive when draws are
    // skipped. The path is escaped because a backslash in it would otherwise be read as the start
    // of an escape.
    table += std::to_string(expected.size()) + "\t" + escape_tsv_field(path) + "\t\tA\tT\n";
    expected.push_back(*resolved);
  }
  TempDir dir;
  dir.write("tracks.tsv", table);
  ResourceAdmission admission;
  const auto tracks = read_track_table(dir.str(), "/lib", admission, indexer_worker_threads());
  ASSERT_TRUE(tracks.ok()) << tracks.error();
  ASSERT_EQ(tracks->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*tracks)[i].media_rel, expected[i]);
}

// A table of exactly MAX_TRACKS rows opens, and one row more is refused.
TEST(IndexOpen, TrackTableRowLimit) {
  TempDir dir;
  std::string table = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";
  // Paths in ascending order, as a build writes them.
  for (std::uint32_t i = 0; i < MAX_TRACKS; ++i)
    table += std::to_string(i) + "\t/" + std::to_string(1'000'000 + i) + "\t\t\tt\t\n";
  IndexFiles files;
  // The count must match the table. Postings and keys are emptied below, so the open has nothing
  // but tracks to check.
  files.manifest = "{\"mediaRoot\": \"/lib\", \"tracks\": 500000}";
  files.tracks = table;
  files.postings.clear();
  files.keys.clear();
  files.write(dir);
  const auto full = open_index(dir.str(), indexer_worker_threads());
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->tracks.size(), MAX_TRACKS);

  // Continues both the ordinals and the ascending paths, so the number of rows is all that is
  // wrong. The manifest still says 500,000, yet the row limit is what is reported.
  dir.write("tracks.tsv", table + "500000\t/1500000\t\t\tt\t\n");
  const auto over = open_index(dir.str(), indexer_worker_threads());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), ADMISSION_EXCEEDED);
}

// The charges belong to the opened index: they count against the process while it lives and come
// back when it is destroyed.
TEST(IndexOpen, AdmissionIsHeldWhileOpenAndGivenBack) {
  TempDir dir;
  IndexFiles().write(dir);
  const std::uint64_t before = admitted_bytes();
  {
    // The inner scope ends the index's life before the bytes are compared again.
    auto index = open_index(dir.str(), indexer_worker_threads());
    ASSERT_TRUE(index.ok());
    EXPECT_GT(index->admission.held(), OPEN_ADMISSION_BYTES);
    EXPECT_EQ(admitted_bytes(), before + index->admission.held());
  }
  EXPECT_EQ(admitted_bytes(), before);

  // With the process limit nearly reached, the open's first 64 MiB is refused.
  {
    ResourceAdmission a;
    ResourceAdmission b;
    ASSERT_TRUE(admit_resources(a, HANDLE_ADMISSION_LIMIT).ok());
    // Together the two handles hold twice the handle limit less the open's first charge, plus one
    // byte. Adding that charge would pass twice the handle limit by exactly one byte.
    ASSERT_TRUE(admit_resources(b, HANDLE_ADMISSION_LIMIT - OPEN_ADMISSION_BYTES + 1).ok());
    const auto refused = open_index(dir.str(), indexer_worker_threads());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), ADMISSION_EXCEEDED);
  }
  // Both handles are gone by now, so the same folder opens again.
  EXPECT_TRUE(open_index(dir.str(), indexer_worker_threads()).ok());
}

// Takes the files from a real build through to the open. The names cover a plain pair of artist
// and title, a provider code with a .cdg file beside the .mp3, and a tab that has to survive
// escaping in the table.
TEST(IndexOpen, OpensWhatABuildWrote) {
  TempDir lib;
  TempDir out;
  lib.write("Pop/Foo Bar - Baz.mp3", mpeg_frames(1));
  lib.write("Pop/[SF] Qux - Quux.mp3", mpeg_frames(1));
  lib.write("Pop/[SF] Qux - Quux.cdg", cdg_packets(40));
  lib.write("Rock/Tab\tTitle.mp3", mpeg_frames(1));
  const std::string index_dir = out.at("index");
  ASSERT_TRUE(build_index_dir({lib.str()}, index_dir, indexer_worker_threads()).ok());
  const auto index = open_index(index_dir, indexer_worker_threads());
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(index->media_root, stored_path(lib.str()));
  // Ordinals follow the order of the paths: "F" sorts before "[", so "Foo Bar" comes first. A name
  // without " - " gives a title and no artist.
  const std::vector<TrackRecord> tracks = {
      {stored_path(lib.at("Pop/Foo Bar - Baz.mp3")), "", "Foo Bar", "Baz", "", 0},
      {stored_path(lib.at("Pop/[SF] Qux - Quux.mp3")),
       stored_path(lib.at("Pop/[SF] Qux - Quux.cdg")), "Qux", "Quux", "SF", 1},
      {stored_path(lib.at("Rock/Tab\tTitle.mp3")), "", "", "Tab\tTitle", "", 2},
  };
  EXPECT_EQ(index->tracks.records(), tracks);
  // Each key has exactly one postings row.
  EXPECT_EQ(index->postings.size(), index->keys.len());
}

// Escapes are read from left to right, each backslash taking the next character with it. Two
// backslashes and a "t" therefore give a backslash and a "t", not a tab. An unknown escape and a
// lone backslash at the end stay as they are.
TEST(IndexOpen, UnescapeTsvField) {
  struct Case {
    std::string escaped;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "plain"}, {"a\\tb", "a\tb"},
      {"a\\\\b", "a\\b"}, {"\\n\\r", "\n\r"},
      {"\\x", "\\x"},     {"end\\", "end\\"},
      {"\\\\t", "\\t"},   {"\\\\\\", "\\\\"},
      {"", ""},           {"caf\xC3\xA9\\t", "caf\xC3\xA9\t"},
  };
  for (const Case& c : cases) EXPECT_EQ(unescape_tsv_field(c.escaped), c.text) << c.escaped;
  // Escaping and then unescaping must return the text, also when it ends in a backslash or holds
  // nothing else.
  for (const char* text : {"a\tb\\c\r\nd", "\\\\", "x\\"})
    EXPECT_EQ(unescape_tsv_field(escape_tsv_field(text)), text);
}

// One leading plus sign and leading zeros are accepted; a minus sign, spaces and a sign on its own
// are not. Digits are judged from the left, so "99999999999x" is reported as too large before the
// "x" is reached.
TEST(IndexOpen, ParseDecimalU32) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
    const char* message;
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"+0", 0, ""},
      {"007", 7, ""},
      {"4294967295", 4294967295u, ""},
      {"4294967296", std::nullopt, "number too large to fit in target type"},
      {"99999999999x", std::nullopt, "number too large to fit in target type"},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-0", std::nullopt, "invalid digit found in string"},
      {"++1", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},
      {"1x", std::nullopt, "invalid digit found in string"},
  };
  for (const Case& c : cases) {
    const auto got = parse_decimal_u32(c.text);
    if (c.value) {
      ASSERT_TRUE(got.ok()) << c.text;
      // 4,294,967,295 is the largest 32-bit value and passes; the next number is the first
      // refused.
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error(), c.message) << c.text;
    }
  }
}

TEST(IndexOpen, LineReaderBounds) {
  // The tracks limit is used for the line cases; the reader takes whichever limit it is given.
  constexpr std::size_t LIMIT = MAX_TRACKS_LINE_BYTES;
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t file_limit;
    std::vector<std::size_t> lengths;  // of the lines handed on; empty with an error
  };
  const std::string full(LIMIT, 'x');
  // The limit applies to the line without its ending, so a full line may still be followed by a
  // carriage return and line feed. A file limit is inclusive: eight bytes pass a limit of 8 and
  // fail one of 7.
  const Case cases[] = {
      {"line at the limit", full + "\n", 10 * LIMIT, {LIMIT}},
      {"line at the limit with CRLF", full + "\r\n" + "y\r\n", 10 * LIMIT, {LIMIT, 1}},
      {"line over the limit", full + "x\n", 10 * LIMIT, {}},
      {"line over the limit with CRLF", full + "x\r\n", 10 * LIMIT, {}},
      {"last line at the limit without a line feed", "a\n" + full, 10 * LIMIT, {1, LIMIT}},
      {"last line over the limit without a line feed", "a\n" + full + "x", 10 * LIMIT, {}},
      {"only one carriage return removed", "a\r\r\n\r\nb\r", 100, {2, 0, 1}},
      {"empty file", "", 100, std::vector<std::size_t>{}},
      {"file at its limit", "abc\ndef\n", 8, {3, 3}},
      {"file over its limit", "abc\ndef\n", 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("lines", c.text);
    std::vector<std::size_t> lengths;
    // Only the sizes are recorded. The callback returns success each time, so a failure can come
    // from the reader alone.
    const auto read = read_index_lines(path, LIMIT, c.file_limit, [&](std::string_view line) {
      lengths.push_back(line.size());
      return platform::Result<void>();
    });
    // Lines before the fault may already have been handed on when the reader fails, so their
    // lengths are not compared. The empty file also lists no lengths, but it must succeed.
    const bool fails = c.lengths.empty() && !c.text.empty();
    if (fails) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), ADMISSION_EXCEEDED);
    } else {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(lengths, c.lengths);
    }
  }
}

// Ordinals however they are spelled, and however the line ends.
TEST(IndexOpen, PostingsOrdinalSpellings) {
  // Several spellings of a number must read as the same ordinal: "+5" and "05" both give 5, and
  // the repeat is kept in the row.
  struct Case {
    const char* row;  // of the key "k"
    std::vector<std::uint32_t> ordinals;
    const char* error;  // or empty
  };
  // The slash and the colon are the ASCII characters right before "0" and right after "9", so they
  // catch a digit test that is off by one at either end. Numbers of seven, eight and nine digits
  // put them on both sides of an eight-byte step.
  const Case cases[] = {
      {"k\t5\n", {5}, ""},
      {"k\t+5\t05\r\n", {5, 5}, ""},
      {"k\t1\t2\r", {1, 2}, ""},
      {"k\t4294967295", {UINT32_MAX}, ""},
      {"k\t00000000001\n", {1}, ""},
      {"k\t1234567\t12345678\t123456789\n", {1234567, 12345678, 123456789}, ""},
      {"k\t87654321", {87654321}, ""},
      {"k\t0000000042949672950\n", {}, "number too large to fit in target type"},
      {"k\t1234567/\n", {}, "invalid digit found in string"},
      {"k\t1234567:\n", {}, "invalid digit found in string"},
      {"k\t12345678:\n", {}, "invalid digit found in string"},
      {"k\t1\r\r\n", {}, "invalid digit found in string"},
      {"k\t1\rx\n", {}, "invalid digit found in string"},
      {"k\t4294967296\n", {}, "number too large to fit in target type"},
      {"k\t1\t\n", {}, "cannot parse integer from empty string"},
      {"k\t+\n", {}, "invalid digit found in string"},
      {"k\n", {}, "empty index posting"},
      {"k\t\xff\n", {}, "invalid digit found in string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    TempDir dir;
    dir.write("postings.tsv", c.row);
    // A map of one key that leads to row 0, to match the single row of each case.
    auto map = fst::Map::open(*fst::build_fst({{"k", 0}}));
    ASSERT_TRUE(map.ok());
    ResourceAdmission admission;
    // No track table is involved at this stage, so an ordinal such as 4,294,967,295 is accepted
    // here; open_index checks it against the tracks later.
    const auto rows = read_keys_and_postings(dir.str(), *map, admission, indexer_worker_threads());
    if (*c.error != '\0') {
      ASSERT_FALSE(rows.ok());
      EXPECT_EQ(rows.error(), c.error);
      continue;
    }
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    const auto row = (*rows)[0];
    EXPECT_EQ(std::vector<std::uint32_t>(row.begin(), row.end()), c.ordinals);
  }
}

// Keys holding control bytes other than the tab and line feed, at either
// side of the eight-byte steps their ends are looked for in.
TEST(IndexOpen, PostingsKeysWithControlBytes) {
  // Ascending, as the map is built from them. The control byte in "abcdefg\x08" is the eighth of
  // its key and the one after "abcdefgh" the ninth, so they fall on either side of the first step.
  // The carriage return stands before the tab, where it belongs to the key.
  const std::vector<std::string> keys = {
      std::string("\x01", 1),
      "a\x05",
      "a\x0b",
      "abcdefg\x08",
      "abcdefgh\x0c\x1f tail",
      "abcdefghijklmno\r",
      std::string("z\0", 2),
  };
  std::vector<std::pair<std::string, std::uint64_t>> pairs;
  std::string text;
  for (std::size_t row = 0; row < keys.size(); ++row) {
    pairs.emplace_back(keys[row], row);
    // Each row lists its own number, so a row read out of place would show.
    text += keys[row] + "\t" + std::to_string(row) + "\n";
  }
  TempDir dir;
  dir.write("postings.tsv", text);
  auto map = fst::Map::open(*fst::build_fst(pairs));
  ASSERT_TRUE(map.ok());
  ResourceAdmission admission;
  const auto rows = read_keys_and_postings(dir.str(), *map, admission, indexer_worker_threads());
  ASSERT_FALSE(rows.ok());
  // The map holds the key with the NUL too, so it is the byte and not a mismatch that is refused.
  EXPECT_EQ(rows.error(), INVALID_POSTING_KEY);
  pairs.pop_back();
  // The last key is the only text with a "z", so this removes exactly its row, in step with the
  // pair dropped above.
  text.erase(text.rfind("z"));
  dir.write("postings.tsv", text);
  // The map must be rebuilt as well, since keys and rows have to agree in number.
  map = fst::Map::open(*fst::build_fst(pairs));
  ASSERT_TRUE(map.ok());
  const auto good = read_keys_and_postings(dir.str(), *map, admission, indexer_worker_threads());
  ASSERT_TRUE(good.ok()) << good.error();
  ASSERT_EQ(good->size(), keys.size() - 1);
  for (std::size_t row = 0; row + 1 < keys.size(); ++row)
    EXPECT_EQ(std::vector<std::uint32_t>((*good)[row].begin(), (*good)[row].end()),
              std::vector<std::uint32_t>{static_cast<std::uint32_t>(row)});
}

// A limit equal to the file's size is enough, and a read charges the size plus one byte: six bytes
// cost 7. A refused read leaves the charge as it was.
TEST(IndexOpen, WholeFileReads) {
  TempDir dir;
  const std::string path = dir.write("file", "abcdef");
  ResourceAdmission admission;
  const auto bytes = read_index_file(path, 6, &admission);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, bytes_of("abcdef"));
  EXPECT_EQ(admission.held(), 7u);
  const auto over = read_index_file(path, 5, &admission);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), ADMISSION_EXCEEDED);
  EXPECT_EQ(admission.held(), 7u);
  // The block read gives the same bytes, charges and refusals.
  const auto block = read_index_block(path, 6, &admission);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(Bytes(block->span().begin(), block->span().end()), bytes_of("abcdef"));
  // The block read charges another 7, on top of those still held for the first read.
  EXPECT_EQ(admission.held(), 14u);
  const auto block_over = read_index_block(path, 5, &admission);
  ASSERT_FALSE(block_over.ok());
  EXPECT_EQ(block_over.error(), ADMISSION_EXCEEDED);
  EXPECT_EQ(admission.held(), 14u);

  fs::create_symlink(path, dir.path() / "link");
  // The link leads to a readable file far below the limit, so it is refused for being a link.
  const auto link = read_index_file(dir.at("link"), 100, nullptr);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), ADMISSION_EXCEEDED);
  const auto block_link = read_index_block(dir.at("link"), 100, nullptr);
  ASSERT_FALSE(block_link.ok());
  EXPECT_EQ(block_link.error(), ADMISSION_EXCEEDED);
  // A missing file keeps the system's own message and is not reported as an admission failure.
  const auto missing = read_index_text(dir.at("none"), 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// A block read in ranges on the workers gives the bytes and the charge of
// one read, for sizes about where a file first splits in two, where each of
// the four threads gets a range, and where the ranges come out uneven.
TEST(IndexOpen, BlockReadInRangesEqualsOneRead) {
  constexpr std::size_t MIB = 1024 * 1024;
  TempDir dir;
  // Three workers and the calling thread make the four threads.
  WorkerPool pool(3);
  PieceWork workers(pool);
  for (const std::size_t size : {2 * MIB - 2, 2 * MIB - 1, 2 * MIB, 4 * MIB - 1, 5 * MIB + 3}) {
    SCOPED_TRACE(size);
    std::string text(size, '\0');
    // The first term repeats every 251 bytes, so a range shifted by that much would look right.
    // The second term changes every 4,096 bytes and lets such a shift show.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 4096) % 251);
    const std::string path = dir.write("keys", text);
    // Each read gets its own admission, so the two charges can be compared.
    ResourceAdmission alone;
    const auto one = read_index_block(path, size, &alone);
    ResourceAdmission shared;
    const auto ranges = read_index_block(path, size, &shared, &workers);
    ASSERT_TRUE(one.ok()) << one.error();
    ASSERT_TRUE(ranges.ok()) << ranges.error();
    ASSERT_EQ(ranges->size(), size);
    EXPECT_TRUE(
        std::equal(ranges->span().begin(), ranges->span().end(), text.begin(),
                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    EXPECT_EQ(shared.held(), alone.held());
    EXPECT_EQ(shared.held(), size + 1);
    // One byte below the size must be refused in the shared read as well.
    const auto over = read_index_block(path, size - 1, &shared, &workers);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), ADMISSION_EXCEEDED);
  }
}

// A postings table of many rows is checked in parts side by side; whatever
// it holds, the fault reported is the first one met in row order, and a
// good open holds exactly the bytes its rows cost.
TEST(IndexOpen, FaultsOfALongPostingsTableComeInRowOrder) {
  constexpr std::size_t ROWS = 40000;
  // Pads the number to six digits, so the order of the texts is that of the numbers: row 123 is
  // "k000123". The row must have at most six digits.
  const auto key = [](std::size_t row) {
    std::string text = std::to_string(row);
    return "k" + std::string(6 - text.size(), '0') + text;
  };
  IndexFiles base;
  base.manifest =
      "{\"mediaRoot\": \"/lib\", \"tracks\": 1, \"keys\": " + std::to_string(ROWS) + "}\n";
  base.tracks = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n0\t/lib/a.mp3\t\t\tA\t\n";
  base.keys.clear();
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < ROWS; ++r) {
    base.keys.emplace_back(key(r), r);
    rows.push_back(key(r) + "\t0");
  }
  const Bytes key_map = base.key_map();
  // The map is built once and kept as bytes. Otherwise key_map would build it again from 40,000
  // keys for each case.
  base.key_bytes = key_map;
  // Returns the whole table with the listed lines replaced, each pair being a row number and its
  // new line.
  const auto postings = [&](std::vector<std::pair<std::size_t, std::string>> changed) {
    std::vector<std::string> lines = rows;
    for (auto& [row, line] : changed) lines[row] = std::move(line);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  };
  // A key that no row has, so the map cannot lead it to the row it stands in.
  const std::string wrong_key = "k999999\t0";
  // The right key of row 20,000 without a tab, so the missing ordinals are the only fault.
  const std::string no_tab = "k020000";
  // The key, the tab and the zeros together pass the line limit. The zeros would still read as 0,
  // so it is the length that fails.
  const std::string too_long = key(20000) + "\t" + std::string(MAX_POSTINGS_LINE_BYTES, '0');
  const std::string bad_header = "ordinal\tmedia\n0\t/lib/a.mp3\t\t\tA\t\n";
  struct Case {
    const char* name;
    std::string postings;
    std::string tracks;   // empty: unchanged
    std::string message;  // empty: the index opens
  };
  // The order of checks can be read off the pairs: a row's key comes before its ordinals, and the
  // postings before the track header. Only the comparison of ordinals with the tracks waits for
  // the track table, so a bad header is reported before an unknown track.
  const Case cases[] = {
      {"whole", postings({}), "", ""},
      {"a key far down", postings({{30000, wrong_key}}), "",
       "index key and posting table disagree"},
      {"the last key", postings({{ROWS - 1, wrong_key}}), "",
       "index key and posting table disagree"},
      {"a key, then a row without ordinals", postings({{30000, wrong_key}, {35000, no_tab}}), "",
       "index key and posting table disagree"},
      {"a row without ordinals, then a key", postings({{20000, no_tab}, {30000, wrong_key}}), "",
       "empty index posting"},
      {"a key and its own bad ordinal", postings({{30000, "k999999\tx"}}), "",
       "index key and posting table disagree"},
      {"a bad ordinal, then a key", postings({{20000, key(20000) + "\tx"}, {30000, wrong_key}}), "",
       "invalid digit found in string"},
      {"a line too long, then a key", postings({{20000, too_long}, {30000, wrong_key}}), "",
       std::string(ADMISSION_EXCEEDED)},
      {"a key, then a line too long", postings({{20000, wrong_key}, {30000, too_long}}), "",
       "index key and posting table disagree"},
      {"two keys in different parts", postings({{9000, wrong_key}, {30000, wrong_key}}), "",
       "index key and posting table disagree"},
      {"a key, then a bad track header", postings({{30000, wrong_key}}), bad_header,
       "index key and posting table disagree"},
      {"a bad track header", postings({}), bad_header, "invalid index track header"},
      {"an unknown track, then a bad track header", postings({{30000, key(30000) + "\t5"}}),
       bad_header, "invalid index track header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    IndexFiles files = base;
    files.postings = c.postings;
    if (!c.tracks.empty()) files.tracks = c.tracks;
    files.write(dir);
    const std::uint64_t before = admitted_bytes();
    {
      const auto index = open_index(dir.str(), indexer_worker_threads());
      // An opened index counts as the empty message, so one comparison serves both outcomes.
      EXPECT_EQ(index.ok() ? std::string() : index.error(), c.message);
      if (index.ok()) {
        // The open, the key map, 8 + 48 a row of one ordinal, and the track
        // (twice its 14 bytes of texts and extension, plus 400).
        const std::uint64_t held = OPEN_ADMISSION_BYTES + key_map.size() + 1 + ROWS * (8 + 48) +
                                   2 * 14 + TRACK_ROW_ADMISSION_BYTES;
        EXPECT_EQ(index->admission.held(), held);
        EXPECT_EQ(admitted_bytes(), before + held);
      }
    }
    // The index has left its scope, so good and failed opens alike must be back at the starting
    // figure.
    EXPECT_EQ(admitted_bytes(), before);
  }
}

// Holds all of the process's admission but `room` bytes (beyond what is held
// already) while it lives.
class AdmissionRoom {
 public:
  // `room` plus what is already admitted must not exceed the process limit, since the subtraction
  // is unsigned.
  explicit AdmissionRoom(std::uint64_t room) {
    std::uint64_t rest = PROCESS_ADMISSION_LIMIT - admitted_bytes() - room;
    for (ResourceAdmission& handle : handles_) {
      // One handle can hold no more than its own limit, so the rest passes on to the second.
      const std::uint64_t part = std::min(rest, HANDLE_ADMISSION_LIMIT);
      EXPECT_TRUE(admit_resources(handle, part).ok());
      rest -= part;
    }
    // Anything left over would mean that two handles were not enough and that the room is larger
    // than asked for.
    EXPECT_EQ(rest, 0u);
  }

 private:
  // Released when the object is destroyed, which gives the process its full allowance back.
  ResourceAdmission handles_[2];
};

// The data row (counted from 0, after `header` lines) whose line holds byte
// `offset` of `text`.
std::size_t row_at(const std::string& text, std::size_t offset, std::size_t header) {
  // The line feeds before an offset equal the number of its line. In "h\na\nb\n" offset 4 has two
  // before it, and less one header line that is row 1. The offset must lie beyond the header, or
  // the subtraction wraps.
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n')) - header;
}

// The tables are read in pieces of 64 KiB and put together in row order: a
// fault is the one a reading row by row meets first, whichever pieces the
// faulting rows, the rows whose running limits run out and the rows they
// depend on lie in.
TEST(IndexOpen, FaultsAcrossPiecesComeInRowOrder) {
  constexpr std::size_t PIECE = 64 * 1024;
  constexpr std::size_t ROWS = 40000;
  const auto key = [](std::size_t row) {
    std::string text = std::to_string(row);
    return "k" + std::string(6 - text.size(), '0') + text;
  };
  // Paths have a fixed length of 15 bytes, such as "/lib/000007.mp3", so they sort by number and
  // cost the same charge each.
  const auto path = [](std::size_t row) {
    std::string text = std::to_string(row);
    return "/lib/" + std::string(6 - text.size(), '0') + text + ".mp3";
  };
  constexpr std::size_t TRACKS = 6000;
  IndexFiles big;
  // Without counts in the manifest, a removed row has to be noticed by the tables themselves.
  big.manifest = "{\"mediaRoot\": \"/lib\"}";
  big.keys.clear();
  std::vector<std::string> posting_rows;
  for (std::size_t r = 0; r < ROWS; ++r) {
    big.keys.emplace_back(key(r), r);
    posting_rows.push_back(key(r) + "\t0");  // ten bytes a line
  }
  std::vector<std::string> track_rows;
  for (std::size_t n = 0; n < TRACKS; ++n)
    track_rows.push_back(std::to_string(n) + "\t" + path(n) + "\t\t\tT\t");
  big.key_bytes = big.key_map();
  const std::string header = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider";
  using Changes = std::vector<std::pair<std::size_t, std::string>>;
  // Changes are applied before the removal, so their row numbers refer to the full table.
  const auto table = [](std::vector<std::string> lines, const Changes& changed,
                        std::optional<std::size_t> removed, std::string text) {
    for (const auto& [row, line] : changed) lines[row] = line;
    if (removed) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*removed));
    for (const std::string& line : lines) text += line + "\n";
    return text;
  };
  const std::string whole_tracks = table(track_rows, {}, {}, header + "\n");
  // The first rows of the second pieces, split by the first read.
  const std::size_t key_split = PIECE / 10;
  // Track rows grow as their ordinals gain digits, so the split is found by counting lines instead
  // of dividing.
  const std::size_t track_split = row_at(whole_tracks, PIECE, 1);
  // The cases need row 100 in an early piece and row 4,000 in a later one, and these bounds guard
  // that.
  ASSERT_GT(track_split, 1000u);
  ASSERT_LT(track_split, 3000u);

  const std::string wrong_key = "k999999\t0";
  // The right key with a bad ordinal, so that only the ordinal is at fault.
  const auto bad_ordinal = [&](std::size_t row) { return key(row) + "\tx"; };
  // Row n with the path of another row, for repeated paths under a correct ordinal.
  const auto track_with = [&](std::size_t n, std::size_t path_of) {
    return std::to_string(n) + "\t" + path(path_of) + "\t\t\tT\t";
  };
  // A sound row has six fields, the last of them empty; this adds one more.
  const auto seven_fields = [&](std::size_t n) { return track_rows[n] + "\textra"; };
  // What the open holds before the postings' charges, what a row of one
  // ordinal charges, and what a track charges (twice its path, title and
  // extension, plus 400).
  const std::uint64_t before_rows = OPEN_ADMISSION_BYTES + big.key_bytes->size() + 1;
  constexpr std::uint64_t ROW_CHARGE = 8 + 48;
  // Comes to 2 * 19 + 400 = 438 bytes a track.
  constexpr std::uint64_t TRACK_CHARGE = 2 * (15 + 1 + 3) + 400;
  // Room for the rows before `row` and not for its own charge.
  const auto postings_until = [&](std::size_t row) {
    // For row 20,000 this leaves 20,000 * 56 + 55 bytes after the fixed part, one byte less than
    // that row needs.
    return before_rows + ROW_CHARGE * row + ROW_CHARGE - 1;
  };
  const auto tracks_until = [&](std::size_t n) {
    // The postings of all rows are charged before the first track, so their full cost comes first.
    // Track n then falls one byte short.
    return before_rows + ROW_CHARGE * ROWS + TRACK_CHARGE * n + TRACK_CHARGE - 1;
  };
  struct Case {
    const char* name;
    Changes postings;
    std::optional<std::size_t> removed_row;
    Changes tracks;
    std::optional<std::size_t> removed_track;
    std::uint64_t room;   // 0: no limit but the process's own
    std::string message;  // empty: the index opens
  };
  // The cases at one row fix the order inside it. A wrong key is reported before the row's charge,
  // but a bad ordinal only after it, so with the room used up the same row gives two different
  // messages. For tracks the charge comes before the check for a repeated path.
  const Case cases[] = {
      {"whole", {}, {}, {}, {}, 0, ""},
      {"a row missing before a piece",
       {},
       key_split,
       {},
       {},
       0,
       "index key and posting table disagree"},
      {"a bad ordinal ending a piece, a key starting the next",
       {{key_split - 1, bad_ordinal(key_split - 1)}, {key_split, wrong_key}},
       {},
       {},
       {},
       0,
       "invalid digit found in string"},
      {"a key ending a piece, a bad ordinal starting the next",
       {{key_split - 1, wrong_key}, {key_split, bad_ordinal(key_split)}},
       {},
       {},
       {},
       0,
       "index key and posting table disagree"},
      {"a key in a late piece, an empty posting in an early one",
       {{30000, wrong_key}, {100, key(100)}},
       {},
       {},
       {},
       0,
       "empty index posting"},
      {"the charges run out",
       {},
       {},
       {},
       {},
       postings_until(20000),
       std::string(ADMISSION_EXCEEDED)},
      {"the charges run out before a key in a later piece",
       {{30000, wrong_key}},
       {},
       {},
       {},
       postings_until(20000),
       std::string(ADMISSION_EXCEEDED)},
      {"the charges run out after a key in an earlier piece",
       {{10000, wrong_key}},
       {},
       {},
       {},
       postings_until(20000),
       "index key and posting table disagree"},
      {"the charges run out at a piece's first row, its key fails",
       {{key_split, wrong_key}},
       {},
       {},
       {},
       postings_until(key_split),
       "index key and posting table disagree"},
      {"the charges run out at a piece's first row, its ordinal fails",
       {{key_split, bad_ordinal(key_split)}},
       {},
       {},
       {},
       postings_until(key_split),
       std::string(ADMISSION_EXCEEDED)},
      {"a track missing before a piece",
       {},
       {},
       {},
       track_split,
       0,
       "invalid index track ordinal or media path"},
      {"a piece's first path repeats the last before it",
       {},
       {},
       {{track_split, track_with(track_split, track_split - 1)}},
       {},
       0,
       "duplicate normalized media path"},
      {"a path of an early piece repeated in a late one",
       {},
       {},
       {{4000, track_with(4000, 10)}},
       {},
       0,
       "duplicate normalized media path"},
      {"a repeated path, then a bad row in its piece",
       {},
       {},
       {{4000, track_with(4000, 10)}, {4001, seven_fields(4001)}},
       {},
       0,
       "duplicate normalized media path"},
      {"a bad row in its piece, then a repeated path",
       {},
       {},
       {{3999, seven_fields(3999)}, {4000, track_with(4000, 10)}},
       {},
       0,
       "invalid index track row"},
      {"a bad row in an early piece, a repeated path in a late one",
       {},
       {},
       {{100, seven_fields(100)}, {4000, track_with(4000, 10)}},
       {},
       0,
       "invalid index track row"},
      {"the track charges run out before a bad row in a later piece",
       {},
       {},
       {{4000, seven_fields(4000)}},
       {},
       tracks_until(track_split + 10),
       std::string(ADMISSION_EXCEEDED)},
      {"the track charges run out after a bad row in an earlier piece",
       {},
       {},
       {{100, seven_fields(100)}},
       {},
       tracks_until(track_split + 10),
       "invalid index track row"},
      {"the track charges run out at a repeated path",
       {},
       {},
       {{4000, track_with(4000, 10)}},
       {},
       tracks_until(4000),
       std::string(ADMISSION_EXCEEDED)},
      {"a bad postings ordinal before the track charges run out",
       {{30000, bad_ordinal(30000)}},
       {},
       {},
       {},
       tracks_until(100),
       "invalid digit found in string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    IndexFiles files = big;
    files.postings = table(posting_rows, c.postings, c.removed_row, "");
    files.tracks = table(track_rows, c.tracks, c.removed_track, header + "\n");
    files.write(dir);
    // On the calling thread alone and with the workers the program would
    // take: the same fault, the same charges.
    for (const unsigned workers : {0u, indexer_worker_threads()}) {
      SCOPED_TRACE(workers);
      const std::uint64_t before = admitted_bytes();
      {
        // Filled only when the case sets a limit, and declared inside the scope so that its bytes
        // are back before the final comparison.
        std::optional<AdmissionRoom> room;
        if (c.room != 0) room.emplace(c.room);
        const auto index = open_index(dir.str(), workers);
        EXPECT_EQ(index.ok() ? std::string() : index.error(), c.message);
        if (index.ok()) {
          EXPECT_EQ(index->admission.held(),
                    before_rows + ROW_CHARGE * ROWS + TRACK_CHARGE * TRACKS);
          EXPECT_EQ(index->postings.size(), ROWS);
          EXPECT_EQ(index->tracks.size(), TRACKS);
          // As the platform's path style resolves it.
          EXPECT_EQ(index->tracks[TRACKS - 1].media_rel,
                    resolve_index_path("/lib", path(TRACKS - 1)).value());
          EXPECT_EQ(index->postings[ROWS - 1].size(), 1u);
          // Counts the ordinals across all rows, so one lost or doubled where two pieces are
          // joined would change the sum.
          std::size_t ordinals = 0;
          for (const std::uint32_t ordinal : index->postings.all_ordinals()) {
            EXPECT_EQ(ordinal, 0u);
            ++ordinals;
          }
          EXPECT_EQ(ordinals, ROWS);
        }
      }
      EXPECT_EQ(admitted_bytes(), before);
    }
  }
}

// The open follows each key's path through the key map and reads no
// transition that no key takes. A changed byte can make such transitions: a
// node of one transition (on the path of "zed quux") read as a node of 19,
// one of them on the key's byte with its output, the others leading before
// the file or to bytes that are no node. The index opens and answers every
// search that does not follow them; one that does fails naming a byte of
// the file (the node that cannot be read, or the one holding a transition
// that points before the file), on one worker as on all.
TEST(IndexOpen, ADamagedNodeNoKeyCrossesFailsTheSearchThatReachesIt) {
  IndexFiles files;
  files.manifest =
      "{\"schema\": \"kesu.fst-index.v1\", \"mediaRoot\": \"/lib\", \"tracks\": 3, \"keys\": 9}\n";
  files.keys.clear();
  files.postings.clear();
  // In ascending order. Row r names track r % 3, so "zed quux" in row 8 leads to track 2.
  const char* const keys[] = {"bar", "foo",     "quux baz", "quux foo", "qux bar",
                              "zed", "zed bar", "zed baz",  "zed quux"};
  for (std::uint64_t row = 0; row < 9; ++row) {
    files.keys.push_back({keys[row], row});
    files.postings += std::string(keys[row]) + "\t" + std::to_string(row % 3) + "\n";
  }
  // The last two ask for the same text: distance 0 follows only the key's own path, and distance 1
  // also tries neighbouring transitions.
  const std::vector<std::pair<std::string, std::uint32_t>> queries = {
      {"bar", 2}, {"foo", 2}, {"qux bar", 1}, {"zed baz", 0}, {"zed quux", 0}, {"zed quux", 1}};
  // One text a query, either the error or the sorted ordinals with a space after each. If the open
  // fails, its message is the only entry, so a failed open can never look like a set of answers.
  const auto answers = [&](const TempDir& dir, std::size_t workers) {
    std::vector<std::string> out;
    const auto index = open_index(dir.str(), workers);
    if (!index.ok()) return std::vector<std::string>{"open: " + index.error()};
    for (const auto& [query, distance] : queries) {
      auto found = search_tracks(*index, query, distance);
      std::string answer = found.ok() ? "" : found.error();
      if (found.ok()) {
        std::sort(found->begin(), found->end());
        for (const std::uint32_t ordinal : *found) answer += std::to_string(ordinal) + " ";
      }
      out.push_back(answer);
    }
    return out;
  };
  TempDir intact;
  files.write(intact);
  const std::vector<std::string> good = {"0 ", "1 ", "1 ", "1 ", "2 ", "2 "};
  EXPECT_EQ(answers(intact, 1), good);

  Bytes map = files.key_map();
  // The byte to damage is addressed by position, so the size and the old value are checked first;
  // a different encoding of the map would stop the test here.
  ASSERT_EQ(map.size(), 117u);
  ASSERT_EQ(map[64], 0xAA);  // one transition on "x", the common input 0x2A
  map[64] = 19;              // 19 transitions, not final
  files.key_bytes = map;
  TempDir damaged;
  files.write(damaged);
  std::vector<std::string> expected = good;
  // Only the query at distance 1 leaves the key's path and meets the bad transitions. The five
  // others keep the answers of the intact index.
  expected[5] = "corrupt key map: bad node at address 64";
  EXPECT_EQ(answers(damaged, 1), expected);
  EXPECT_EQ(answers(damaged, indexer_worker_threads()), expected);
}

// A small index as a build writes it, then damaged in the ways a disk, a copy
// or a hand edit damages files: each case must fail with the message it gave
// before the open was made fast (or open, where nothing checked breaks).
TEST(IndexOpen, DamagedBuiltIndexes) {
  TempDir dir;  // one folder a test: the library, the index and the damaged copies
  const char* const words[] = {"amber", "bolt", "cinder", "dune", "ember", "fjord", "gale"};
  for (int i = 0; i < 60; ++i) {
    // Names follow from i alone, so each run builds the same library: i = 10 gives "dune bolt -
    // cinder song 10" in folder f0.
    const std::string name = std::string(words[i % 7]) + " " + words[(i / 7) % 7] + " - " +
                             words[(i * 3) % 7] + " song " + std::to_string(i);
    dir.write("lib/f" + std::to_string(i % 5) + "/" + name + ".mp3", mpeg_frames(1));
  }
  ASSERT_TRUE(build_index_dir({dir.at("lib")}, dir.at("index"), indexer_worker_threads()).ok());
  const auto file = [&](const char* name) { return read_text(dir.path() / "index" / name); };
  const std::string keys = file("keys.fst");
  const std::string postings = file("postings.tsv");
  const std::string tracks = file("tracks.tsv");
  // The cases address rows up to 20 by number, so the table has to be long enough for them.
  ASSERT_GT(std::count(postings.begin(), postings.end(), '\n'), 30) << postings;
  // One header line and 60 tracks.
  ASSERT_EQ(std::count(tracks.begin(), tracks.end(), '\n'), 61) << tracks;

  // Line `n` (from 0) of `text` with its line feed, and the text without it.
  const auto line_at = [](const std::string& text, std::size_t n) {
    // Steps past n line feeds and returns the start of the line and its length. The line must
    // exist, because a search that finds nothing would wrap to the start of the text.
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    return std::pair(at, text.find('\n', at) + 1 - at);
  };
  const auto swap_lines = [&](std::string text, std::size_t a, std::size_t b) {
    const auto [a_at, a_size] = line_at(text, a);
    const auto [b_at, b_size] = line_at(text, b);
    const std::string first = text.substr(a_at, a_size);
    const std::string second = text.substr(b_at, b_size);
    // The later line is replaced first, so the offset of the earlier one still holds when the
    // lengths differ. Line b must therefore come after line a.
    text.replace(b_at, b_size, first);
    text.replace(a_at, a_size, second);
    return text;
  };
  const auto move_line_to_end = [&](std::string text, std::size_t n) {
    const auto [at, size] = line_at(text, n);
    const std::string line = text.substr(at, size);
    text.erase(at, size);
    return text + line;
  };
  const auto flip = [](std::string text, std::size_t at) {
    // Turns a letter into its other case and a digit into a control byte, "3" (0x33) into 0x13, so
    // a flipped number is no longer one.
    text[at] = static_cast<char>(text[at] ^ 0x20);
    return text;
  };
  const auto set = [](std::string text, std::size_t at, char c) {
    text[at] = c;
    return text;
  };
  // The first byte of field `field` in line `n` of `text`.
  const auto field_at = [&](const std::string& text, std::size_t n, std::size_t field) {
    // Field 0 starts the line, and each tab passed leads to the next one.
    std::size_t at = line_at(text, n).first;
    for (std::size_t f = 0; f < field; ++f) at = text.find('\t', at) + 1;
    return at;
  };

  // Rows `a` and `b` of the track table trade everything but their ordinals.
  const auto swap_rows_keep_ordinals = [&](std::string text, std::size_t a, std::size_t b) {
    const std::size_t a_at = field_at(text, a, 1), b_at = field_at(text, b, 1);
    const std::size_t a_end = text.find('\n', a_at), b_end = text.find('\n', b_at);
    const std::string first = text.substr(a_at, a_end - a_at);
    const std::string second = text.substr(b_at, b_end - b_at);
    // Again the later row goes first, to keep the earlier offsets valid.
    text.replace(b_at, b_end - b_at, first);
    text.replace(a_at, a_end - a_at, second);
    return text;
  };
  // Row `to` of the track table takes the media path of row `from`.
  const auto copy_path = [&](std::string text, std::size_t from, std::size_t to) {
    const std::size_t from_at = field_at(text, from, 1), to_at = field_at(text, to, 1);
    const std::string path = text.substr(from_at, text.find('\t', from_at) - from_at);
    // Replaces the text up to the next tab, so the row keeps its own ordinal and its other fields.
    text.replace(to_at, text.find('\t', to_at) - to_at, path);
    return text;
  };

  const std::string admission(ADMISSION_EXCEEDED);
  struct Case {
    std::string name;
    const char* file;
    std::string content;
    std::string message;  // empty: the index opens
  };
  const std::vector<Case> cases = {
      {"keys truncated to half", "keys.fst", keys.substr(0, keys.size() / 2), admission},
      {"keys without their last byte", "keys.fst", keys.substr(0, keys.size() - 1),
       "corrupt key map: bad node at address 1019648"},
      {"keys flipped in the middle", "keys.fst", flip(keys, keys.size() / 2),
       "index key and posting table disagree"},
      {"keys flipped near the root", "keys.fst", flip(keys, keys.size() - 25),
       "index key and posting table disagree"},
      {"postings truncated to half", "postings.tsv", postings.substr(0, postings.size() / 2),
       "index key and posting table disagree"},
      {"postings without the last row", "postings.tsv",
       postings.substr(
           0, line_at(postings, std::count(postings.begin(), postings.end(), '\n') - 1).first),
       "index key and posting counts disagree"},
      {"postings key flipped", "postings.tsv", flip(postings, field_at(postings, 7, 0)),
       "index key and posting table disagree"},
      {"postings ordinal flipped", "postings.tsv", flip(postings, field_at(postings, 7, 1)),
       "invalid digit found in string"},
      {"postings ordinal beyond the tracks", "postings.tsv",
       set(postings, field_at(postings, 3, 1), '9'), "index posting references an unknown track"},
      {"postings rows swapped", "postings.tsv", swap_lines(postings, 10, 11),
       "index key and posting table disagree"},
      {"postings first and last rows swapped", "postings.tsv",
       swap_lines(postings, 0, std::count(postings.begin(), postings.end(), '\n') - 1),
       "index key and posting table disagree"},
      {"postings key out of order", "postings.tsv", move_line_to_end(postings, 20),
       "index key and posting table disagree"},
      {"tracks truncated to half", "tracks.tsv", tracks.substr(0, tracks.size() / 2),
       "manifest track count disagrees"},
      {"tracks flipped ordinal", "tracks.tsv", flip(tracks, field_at(tracks, 9, 0)),
       "invalid digit found in string"},
      {"tracks flipped path", "tracks.tsv", flip(tracks, field_at(tracks, 9, 2) - 6), ""},
      {"tracks rows swapped", "tracks.tsv", swap_lines(tracks, 4, 5),
       "invalid index track ordinal or media path"},
      {"tracks rows swapped, ordinals kept", "tracks.tsv", swap_rows_keep_ordinals(tracks, 4, 9),
       ""},
      {"tracks path repeated in the next row", "tracks.tsv", copy_path(tracks, 4, 5),
       "duplicate normalized media path"},
      {"tracks path repeated further down", "tracks.tsv", copy_path(tracks, 2, 9),
       "duplicate normalized media path"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string copy = "damaged" + std::to_string(i);
    // One file of the four is replaced and the others are copied from the sound index, so the
    // manifest keeps its original counts. The names are compared as text, not as pointers.
    for (const char* name : {"manifest.json", "keys.fst", "postings.tsv", "tracks.tsv"})
      dir.write(copy + "/" + name, name == std::string_view(c.file) ? c.content : file(name));
    const auto index = open_index(dir.at(copy), indexer_worker_threads());
    EXPECT_EQ(index.ok() ? std::string() : index.error(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace kesu::index
