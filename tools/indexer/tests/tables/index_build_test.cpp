/*
 * Builds indexes over small temporary libraries and compares the files that build_index_dir leaves
 * behind, mostly byte for byte, so a change to the written format shows up here. Each test fills
 * one TempDir with media files and lets the build write into another, then reads back tracks.tsv,
 * postings.tsv, keys.fst or manifest.json. The three tables are tied together by position: an
 * ordinal in postings.tsv names a row of tracks.tsv, and the value of a key in keys.fst is the
 * number of its line in postings.tsv. The tests share no library, but the progress flag and
 * descriptor 1 belong to the whole process and must be put back by the test that changes them.
 */
#include "tables/index_build.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tables/search_keys.hpp"
#include "common/file_names.hpp"
#include "common/output_helpers.hpp"
#include "fst/map.hpp"
#include "media_fixture.hpp"
#include "search/index_open.hpp"
#include "tags/providers.hpp"

namespace kesu::index {
namespace {

using namespace testing;

// A newline at the end of the text adds no empty last line, so the size of the result is the
// number of rows, and an empty file gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A test folder's path as tracks.tsv stores it.
std::string tsv_path(const std::string& path) { return escape_tsv_field(stored_path(path)); }

// Every key of postings.tsv maps to its line number in keys.fst.
void expect_key_map_matches_postings(const fs::path& index) {
  const std::string key_bytes = read_text(index / "keys.fst");
  auto map = fst::Map::open(platform::Bytes(key_bytes.begin(), key_bytes.end()));
  // An ASSERT leaves only this helper, not the test that called it, which goes on with its own
  // checks.
  ASSERT_TRUE(map.ok()) << map.error();
  const auto lines = lines_of(read_text(index / "postings.tsv"));
  // Equal lengths, together with the loop below, rule out surplus keys in the map: each row number
  // is the value of its own key, so the rows already account for every entry. A key on two lines
  // would fail too, since it cannot have both values.
  EXPECT_EQ(map->len(), lines.size());
  for (std::size_t row = 0; row < lines.size(); ++row) {
    // The key is the text before the first tab; the ordinals behind it play no part here. From
    // "bar baz\t0" it takes "bar baz".
    const std::string key = lines[row].substr(0, lines[row].find('\t'));
    const auto value = map->get(key);
    // The lookup can fail or can succeed without finding the key, hence the two tests here and the
    // double dereference below.
    ASSERT_TRUE(value.ok() && value->has_value()) << key;
    EXPECT_EQ(**value, row) << key;
  }
}

// The backslash has to be escaped along with tab, carriage return and newline, or two different
// names would be stored alike: a tab becomes backslash and t, while a name that really holds
// backslash and t gets a second backslash. Quotes and UTF-8 bytes pass unchanged.
TEST(IndexBuild, EscapeTsvField) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"plain", "plain"}, {"a\tb", "a\\tb"},          {"a\\b", "a\\\\b"},
      {"\\t", "\\\\t"},   {"line\r\n", "line\\r\\n"}, {"caf\xC3\xA9 \"q\"", "caf\xC3\xA9 \"q\""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_tsv_field(c.text), c.escaped) << c.text;
}

TEST(IndexBuild, OneTrackFiles) {
  TempDir lib;
  TempDir out;
  lib.write("Foo Bar - Baz.mp3", mpeg_frames(1));
  const std::string index = out.at("index");
  const auto stats = build_index_dir({lib.str()}, index, indexer_worker_threads());
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats->tracks, 1u);
  // The title gives "baz"; artist and title give "foo bar baz", the reverse "baz foo bar", the
  // sorted "bar baz foo" and the pairs "bar baz", "bar foo" and "baz foo". The file stem yields
  // only keys already in that list, so the count stays at 7.
  EXPECT_EQ(stats->keys, 7u);

  EXPECT_EQ(read_text(out.path() / "index/tracks.tsv"),
            "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n"
            "0\t" +
                tsv_path(lib.at("Foo Bar - Baz.mp3")) + "\t\tFoo Bar\tBaz\t\n");
  // Rows are in byte order of the keys, so a key comes before the longer keys that begin with it,
  // as "bar baz" before "bar baz foo".
  EXPECT_EQ(read_text(out.path() / "index/postings.tsv"),
            "bar baz\t0\nbar baz foo\t0\nbar foo\t0\nbaz\t0\nbaz foo\t0\nbaz foo bar\t0\n"
            "foo bar baz\t0\n");
  EXPECT_EQ(fs::file_size(out.path() / "index/keys.fst"), stats->index_bytes);
  expect_key_map_matches_postings(out.path() / "index");

  const std::string manifest = read_text(out.path() / "index/manifest.json");
  const std::string root = json_escape_text(stored_path(lib.str()));
  // Both durations and the creation time differ from run to run, so only their form is fixed: six
  // decimals for the durations, ten digits for the time. Everything else, spacing and field order
  // included, is literal.
  const std::regex layout(
      "\\{\n"
      "  \"schema\": \"kesu\\.fst-index\\.v1\",\n"
      "  \"companionPolicy\": \"unicode17-nfd-simple-unique-v1\",\n"
      "  \"zipMemberLimits\": \\{\"audioBytes\": 268435456, \"graphicsBytes\": 67108864\\},\n"
      "  \"mediaRoot\": \"ROOT\",\n"
      "  \"mediaRoots\": \\[\"ROOT\"\\],\n"
      "  \"tracks\": 1,\n"
      "  \"keys\": 7,\n"
      "  \"indexBytes\": " +
      std::to_string(stats->index_bytes) +
      ",\n"
      "  \"scanMs\": [0-9]+\\.[0-9]{6},\n"
      "  \"buildMs\": [0-9]+\\.[0-9]{6},\n"
      "  \"createdUnix\": [1-9][0-9]{9}\n"
      "\\}\n");
#ifndef _WIN32
  EXPECT_EQ(root, lib.str());  // the temporary path needs no escaping
#endif
  // The root is taken out of the manifest instead of being put into the pattern, where characters
  // of a path such as a dot would act as regex operators. Each search starts again from the
  // beginning, which ends because the text put in does not contain the root.
  std::string pattern_text = manifest;
  for (std::size_t pos; (pos = pattern_text.find(root)) != std::string::npos;)
    pattern_text.replace(pos, root.size(), "ROOT");
  // The match must cover the whole text, so an added field or a missing last newline fails.
  EXPECT_TRUE(std::regex_match(pattern_text, layout)) << manifest;
}

TEST(IndexBuild, EmptyLibrary) {
  TempDir lib;
  TempDir out;
  // Progress goes to standard output, so descriptor 1 is pointed at a temporary file during the
  // build. No ASSERT may stand between here and the restoring calls: it would leave the test
  // early, with the flag set and the output of later tests going to that file.
  PROGRESS_ENABLED = true;
  char name[] = "/tmp/kesu-build-XXXXXX";
  // mkstemp writes the chosen name over the X characters, so the array must be writable; the same
  // name later serves to read and delete the file.
  const int capture = ::mkstemp(name);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(capture, STDOUT_FILENO);
  // The progress text must have reached the descriptor when this returns; whatever stayed in a
  // stdio buffer would go to the restored output and be missing from the capture.
  const auto stats = build_index_dir({lib.str()}, out.str(), indexer_worker_threads());
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(capture);
  PROGRESS_ENABLED = false;
  const std::string progress = read_text(name);
  std::remove(name);

  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats->tracks, 0u);
  EXPECT_EQ(stats->keys, 0u);
  // A map without keys still takes 39 bytes on disk and opens with length 0, which matches the
  // zero rows of the empty postings.tsv.
  EXPECT_EQ(stats->index_bytes, 39u);
  EXPECT_EQ(read_text(out.path() / "tracks.tsv"), TRACKS_HEADER);
  // Six column names of 42 characters together, five tabs and the newline make 48.
  EXPECT_EQ(TRACKS_HEADER.size(), 48u);
  EXPECT_EQ(fs::file_size(out.path() / "postings.tsv"), 0u);
  EXPECT_EQ(fs::file_size(out.path() / "keys.fst"), 39u);
  expect_key_map_matches_postings(out.path());
  // The lines are compared as one text, so their order counts and a further line, such as one
  // after 90, would fail.
  EXPECT_EQ(progress, progress_line(0, 0, 0, "Scanning folder 1 of 1: " + stored_path(lib.str())) +
                          progress_line(20, 0, 0, "Reading song metadata \xC2\xB7 folder 1 of 1") +
                          progress_line(70, 0, 0, "Building search index") +
                          progress_line(85, 0, 0, "Saving song table") +
                          progress_line(90, 0, 0, "Saving search index"));
}

TEST(IndexBuild, RootListRules) {
  TempDir lib;
  TempDir out;
  lib.write("outer.mp3", mpeg_frames(1));
  lib.write("inner/Some - Song.mp3", mpeg_frames(1));

  // Each of the three refused root lists must also leave no output folder behind, so the roots
  // have to be checked before anything is created.
  auto stats = build_index_dir({}, out.at("none"), indexer_worker_threads());
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error(), "at least one --media-root is required");
  EXPECT_FALSE(fs::exists(out.at("none")));

  stats = build_index_dir({lib.at("missing")}, out.at("missing"), indexer_worker_threads());
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(out.at("missing")));

  // The limit applies to the list as given, before equal roots are merged: 65 times the same
  // folder is refused, while the 64 entries below pass.
  stats = build_index_dir(std::vector<std::string>(65, lib.str()), out.at("many"),
                          indexer_worker_threads());
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error(), "index resource admission exceeded");
  EXPECT_FALSE(fs::exists(out.at("many")));

  // 64 spellings of one folder build from one root.
  std::vector<std::string> same(63, lib.str());
  // This spelling resolves to the library only because the folder inner was written above.
  same.push_back(lib.str() + "/inner/..");
  stats = build_index_dir(same, out.at("same"), indexer_worker_threads());
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats->tracks, 2u);
  const std::string manifest = read_text(out.at("same/manifest.json"));
  const std::string root = json_escape_text(stored_path(lib.str()));
  // The bracket right after the first root shows that all 64 entries became one.
  EXPECT_NE(manifest.find("\"mediaRoots\": [\"" + root + "\"],\n"), std::string::npos);

  // A root inside another: every file once, the outer root first.
  stats = build_index_dir({lib.at("inner"), lib.str()}, out.at("nested"), indexer_worker_threads());
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats->tracks, 2u);
  EXPECT_NE(read_text(out.at("nested/manifest.json"))
                .find("\"mediaRoots\": [\"" + root + "\", \"" +
                      json_escape_text(stored_path(lib.at("inner"))) + "\"],\n"),
            std::string::npos);
  // The ordinals follow the paths and not the roots: "inner/" sorts before "outer.mp3", though the
  // outer root is listed first in the manifest. A name without " - " is all title, so the artist
  // column of outer.mp3 is empty.
  EXPECT_EQ(read_text(out.at("nested/tracks.tsv")),
            std::string(TRACKS_HEADER) + "0\t" + tsv_path(lib.at("inner/Some - Song.mp3")) +
                "\t\tSome\tSong\t\n1\t" + tsv_path(lib.at("outer.mp3")) + "\t\t\touter\t\n");
}

TEST(IndexBuild, TracksMergeInPathOrderAcrossRoots) {
  TempDir lib;
  TempDir out;
  lib.write("b/xx.mp3", mpeg_frames(1));
  lib.write("a/zz.mp3", mpeg_frames(1));
  lib.write("a b/yy.mp3", mpeg_frames(1));
  const auto stats = build_index_dir({lib.at("b"), lib.at("a"), lib.at("a b")}, out.str(),
                                     indexer_worker_threads());
  ASSERT_TRUE(stats.ok()) << stats.error();
  // Byte order of the resolved paths: "a b/" < "a/" < "b/".
  const auto lines = lines_of(read_text(out.path() / "tracks.tsv"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "0\t" + tsv_path(lib.at("a b/yy.mp3")) + "\t\t\tyy\t");
  EXPECT_EQ(lines[2], "1\t" + tsv_path(lib.at("a/zz.mp3")) + "\t\t\tzz\t");
  EXPECT_EQ(lines[3], "2\t" + tsv_path(lib.at("b/xx.mp3")) + "\t\t\txx\t");
  // Keys and tracks are sorted independently, so the first key here belongs to the last track.
  EXPECT_EQ(read_text(out.path() / "postings.tsv"), "xx\t2\nyy\t0\nzz\t1\n");
}

// Enough tracks over overlapping roots that every stage runs in several jobs
// and the keys are sorted in runs: every number of worker threads writes the
// files of one thread, and the same result.
TEST(IndexBuild, EveryNumberOfWorkersWritesTheFilesOfOneThread) {
  TempDir lib;
  TempDir out;
  const Bytes mp3 = mpeg_frames(1);
  // The number in the title makes all 700 names distinct, and the remainders spread them over 7
  // times 23, that is 161, folders. 234 files carry a provider tag and 140 have a .cdg beside
  // them, which adds no track.
  for (int i = 0; i < 700; ++i) {
    const std::string folder = "lib/" + std::to_string(i % 7) + "/" + std::to_string(i % 23) + "/";
    const std::string artist = "Artist " + std::to_string(i % 41) + " Band";
    const std::string title = "Song " + std::to_string(i) + " Of The Night";
    lib.write(folder + artist + " - " + title + ".mp3",
              i % 3 == 0 ? cat({id3_tag({txxx("KARAOKE_PROVIDER", "SF")}), mp3}) : mp3);
    if (i % 5 == 0) lib.write(folder + artist + " - " + title + ".cdg", cdg_packets(2));
  }
  // The first and last roots lie inside the second, so their files are reached twice but may be
  // listed only once.
  const std::vector<std::string> roots = {lib.at("lib/3"), lib.at("lib"), lib.at("lib/0/0")};
  // Returns the counts and the three tables as one string for comparison. The manifest is left out
  // because its times differ between builds. Failures are reported with EXPECT, since ASSERT
  // cannot be used in a function that returns a value.
  const auto files_of = [&](unsigned threads) {
    const std::string index = out.at("index" + std::to_string(threads));
    const auto stats = build_index_dir(roots, index, threads);
    EXPECT_TRUE(stats.ok()) << stats.error();
    std::string files = stats.ok() ? std::to_string(stats->tracks) + " tracks, " +
                                         std::to_string(stats->keys) + " keys, " +
                                         std::to_string(stats->index_bytes) + " bytes\n"
                                   : "";
    for (const char* name : {"tracks.tsv", "postings.tsv", "keys.fst"})
      files += read_text(fs::path(index) / name);
    return files;
  };
  const std::string alone = files_of(0);
  // Without this check, builds that all failed in the same way could still compare equal below.
  EXPECT_TRUE(alone.starts_with("700 tracks")) << alone.substr(0, 40);
  for (const unsigned threads : {1u, 3u, 7u}) EXPECT_EQ(files_of(threads), alone) << threads;
}

TEST(IndexBuild, TrackOrderIsTheSameWithEitherSeparator) {
  TempDir lib;
  TempDir out;
  // Around '/' (0x2F) in byte order: '-' before it; digits, capitals and the
  // backslash (0x5C) after it, '_' after those. Paths with backslashes must
  // order their tracks as the same paths with slashes do.
  for (const char* file : {"aB/ss.mp3", "a_b/tt.mp3", "a0/rr.mp3", "a/qq.mp3", "a-b/pp.mp3"})
    lib.write(file, mpeg_frames(1));
  const auto stats = build_index_dir({lib.str()}, out.str(), indexer_worker_threads());
  ASSERT_TRUE(stats.ok()) << stats.error();
  // The stems are named in the expected track order, so the ordinals must read 0 to 4. If a
  // backslash were compared by its own byte, qq would land between ss (0x42) and tt (0x5F) and get
  // ordinal 3.
  EXPECT_EQ(read_text(out.path() / "postings.tsv"), "pp\t0\nqq\t1\nrr\t2\nss\t3\ntt\t4\n");
}

TEST(IndexBuild, KeysOfProvidersAndShortNames) {
  TempDir lib;
  TempDir out;
  lib.write("[SF] Solvenar - Tinkory.mp3", mpeg_frames(1));
  lib.write("x.mp3", mpeg_frames(1));
  lib.write("song.mp3", mpeg_frames(1));
  lib.write("song.cdg", cdg_packets(2));
  const auto stats = build_index_dir({lib.str()}, out.str(), indexer_worker_threads());
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats->tracks, 3u);
  // Track 0 has its keys from three sources, and a key that several of them give appears once. "sf
  // solvenar tinkory" is both the stem as written and the stem with its words sorted.
  EXPECT_EQ(read_text(out.path() / "postings.tsv"),
            "sf\t0\n"                   // provider
            "sf solvenar\t0\n"          // file stem pairs
            "sf solvenar tinkory\t0\n"  // file stem
            "sf tinkory\t0\n"
            "solvenar tinkory\t0\n"  // artist and title, sorted, one pair
            "song\t1\n"
            "sunfly\t0\n"              // the provider's catalogue name
            "tinkory\t0\n"             // title
            "tinkory solvenar\t0\n");  // title and artist
  const auto lines = lines_of(read_text(out.path() / "tracks.tsv"));
  ASSERT_EQ(lines.size(), 4u);
  // The bracketed code goes to the provider column in its original capitals and not into the
  // artist, while its key is in lower case. '[' sorts before the small letters, which makes this
  // track 0.
  EXPECT_EQ(lines[1],
            "0\t" + tsv_path(lib.at("[SF] Solvenar - Tinkory.mp3")) + "\t\tSolvenar\tTinkory\tSF");
  EXPECT_EQ(lines[2], "1\t" + tsv_path(lib.at("song.mp3")) + "\t" + tsv_path(lib.at("song.cdg")) +
                          "\t\tsong\t");
  // Listed, but no key finds it.
  EXPECT_EQ(lines[3], "2\t" + tsv_path(lib.at("x.mp3")) + "\t\t\tx\t");
  expect_key_map_matches_postings(out.path());
}

// The keys of every track, formed by the key rules from the track's texts
// one key function call at a time, against what the build stored.
TEST(IndexBuild, KeysFollowTheKeyRulesForAwkwardNames) {
  TempDir lib;
  TempDir out;
  // The names mix accents, punctuation, repeated words, one-letter parts, extra dots and long word
  // lists. The last has no extension, so only its content can mark it as a song.
  const char* const names[] = {
      "Foo Bar - Baz.mp3",
      "Caf\xC3\xA9, Ol\xC3\xA9! - \xC2\xA1S\xC3\xAD!.mp3",
      "--- - Title Only.mp3",
      "Artist - ..mp3",
      "A1 b2 c3 d4 - e5 f6 g7 h8.mp3",
      "A1 b2 c3 d4 - e5 f6 g7 h8 i9.mp3",
      "[SF] Zed - Zed Zed.mp3",
      "The Road, the River - The Road.mp3",
      "x - y.mp3",
      "Multi.dots.name.mp3",
      ".hidden.mp3",
      "Tab\there - Under_score.mp3",
      "Sniffed Song",
  };
  for (const char* name : names) lib.write(name, mpeg_frames(1));
  ASSERT_TRUE(build_index_dir({lib.str()}, out.str(), indexer_worker_threads()).ok());

  // The map orders its keys by unsigned bytes, the order in which postings.tsv must list them.
  std::map<std::string, std::vector<std::uint32_t>> expected;
  const auto add = [&expected](const std::string& key, std::uint32_t ordinal) {
    // Keys shorter than two bytes are not stored, which is why a track named only "x" cannot be
    // found.
    if (key.size() < 2) return;
    auto& list = expected[key];
    // Several rules often give one track the same key. Looking at the last entry is enough to drop
    // the repeat because the rows are visited in rising ordinal order.
    if (list.empty() || list.back() != ordinal) list.push_back(ordinal);
  };
  // Texts and ordinals come from the table the build wrote, so this test checks that the postings
  // agree with it, not that names were split correctly.
  const auto lines = lines_of(read_text(out.path() / "tracks.tsv"));
  ASSERT_EQ(lines.size(), std::size(names) + 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> f;
    std::istringstream row(lines[i]);
    for (std::string field; std::getline(row, field, '\t');) f.push_back(field);
    // getline gives no field after a final tab, so a row with an empty provider yields five
    // fields, and f[5] would be out of range without this.
    f.resize(6);
    // Tabs and backslashes come back unescaped; no other escape occurs here.
    for (std::string& text : f)
      for (std::size_t at; (at = text.find("\\t")) != std::string::npos;) text.replace(at, 2, "\t");
    const auto ordinal = static_cast<std::uint32_t>(std::stoul(f[0]));
    const std::string &media = f[1], &artist = f[3], &title = f[4], &provider = f[5];
    add(normalize_search_text(title), ordinal);
    if (!provider.empty()) {
      add(normalize_search_text(provider), ordinal);
      // A provider is findable by its code and also by its catalogue name, as SF by "sunfly".
      for (const platform::Json& entry : tags::provider_catalog().get("providers")->as_array()) {
        const platform::Json* code = entry.get("code");
        const platform::Json* name = entry.get("name");
        if (code != nullptr && code->is_string() && code->as_string() == provider &&
            name != nullptr && name->is_string())
          add(normalize_search_text(name->as_string()), ordinal);
      }
    }
    // Without an artist the title key above and the stem keys below are all there is.
    if (!artist.empty()) {
      add(normalize_search_text(artist + " " + title), ordinal);
      add(normalize_search_text(title + " " + artist), ordinal);
      add(sorted_token_key(artist + " " + title), ordinal);
      for (const std::string& pair : token_pair_keys(artist + " " + title)) add(pair, ordinal);
    }
    // Only the last path component gives keys; the folders, the temporary one included, give none.
    const std::string stem(file_stem_of(file_name_of(media)));
    add(normalize_search_text(stem), ordinal);
    add(sorted_token_key(stem), ordinal);
    for (const std::string& pair : token_pair_keys(stem)) add(pair, ordinal);
  }
  std::string postings;
  for (const auto& [key, ordinals] : expected) {
    postings += key;
    for (const std::uint32_t ordinal : ordinals) postings += "\t" + std::to_string(ordinal);
    postings += "\n";
  }
  // Comparing the whole file catches surplus keys as well as missing ones.
  EXPECT_EQ(read_text(out.path() / "postings.tsv"), postings);
  expect_key_map_matches_postings(out.path());
}

TEST(IndexBuild, EscapedFields) {
  TempDir lib;
  TempDir out;
  lib.write("Back\\slash - Tab\there.mp3", mpeg_frames(1));
  const auto stats = build_index_dir({lib.str()}, out.str(), indexer_worker_threads());
  ASSERT_TRUE(stats.ok()) << stats.error();
  const auto lines = lines_of(read_text(out.path() / "tracks.tsv"));
  ASSERT_EQ(lines.size(), 2u);
  // The escapes are spelled out here instead of coming from tsv_path, so a fault in the escaping
  // function cannot hide in the expectation. The artist and title columns are escaped like the
  // path.
  EXPECT_EQ(lines[1],
            "0\t" + lib.str() + "/Back\\\\slash - Tab\\there.mp3\t\tBack\\\\slash\tTab\\there\t");
}

TEST(IndexBuild, RebuildReplacesFilesAndFailureRemovesOldManifest) {
  TempDir lib;
  TempDir out;
  lib.write("One - Song.mp3", mpeg_frames(1));
  ASSERT_TRUE(build_index_dir({lib.str()}, out.str(), indexer_worker_threads()).ok());
  lib.write("Two - Song.mp3", mpeg_frames(1));
  auto stats = build_index_dir({lib.str()}, out.str(), indexer_worker_threads());
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->tracks, 2u);
  EXPECT_EQ(lines_of(read_text(out.path() / "tracks.tsv")).size(), 3u);
  EXPECT_NE(read_text(out.path() / "manifest.json").find("\"tracks\": 2,"), std::string::npos);

  // postings.tsv cannot be created: tracks.tsv is replaced, keys.fst stays,
  // and the old manifest is gone, so the new table beside the old ones never
  // opens as an index.
  lib.write("Three - Song.mp3", mpeg_frames(1));
  const std::string old_keys = read_text(out.path() / "keys.fst");
  fs::remove(out.path() / "postings.tsv");
  // A folder under the file's name makes opening it for writing fail even for a user whom file
  // permissions would not stop.
  fs::create_directory(out.path() / "postings.tsv");
  stats = build_index_dir({lib.str()}, out.str(), indexer_worker_threads());
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error(), "Is a directory");
  // The header and three tracks: the new table was already written when postings.tsv failed, so
  // the tables on disk no longer belong together.
  EXPECT_EQ(lines_of(read_text(out.path() / "tracks.tsv")).size(), 4u);
  EXPECT_EQ(read_text(out.path() / "keys.fst"), old_keys);
  EXPECT_FALSE(fs::exists(out.path() / "manifest.json"));
  EXPECT_FALSE(open_index(out.str(), indexer_worker_threads()).ok());
}

TEST(IndexBuild, OutputFolderCreatedWithParents) {
  TempDir lib;
  TempDir out;
  // The library is empty, yet the build creates all three folder levels and finishes with a
  // manifest.
  ASSERT_TRUE(build_index_dir({lib.str()}, out.at("a/b/c"), indexer_worker_threads()).ok());
  EXPECT_TRUE(fs::exists(out.path() / "a/b/c/manifest.json"));
  out.write("file", "x");
  // A regular file stands where a parent folder is needed, so the path cannot be created and the
  // system's error text is passed on.
  const auto stats = build_index_dir({lib.str()}, out.at("file/sub"), indexer_worker_threads());
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error(), "Not a directory");
}

}  // namespace
}  // namespace kesu::index
