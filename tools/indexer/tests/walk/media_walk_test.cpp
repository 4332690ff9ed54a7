#include "walk/media_walk.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "media_fixture.hpp"
#include "common/ordered_work.hpp"
#include "common/output_helpers.hpp"

namespace kesu::index {
namespace {

using namespace testing;

std::string describe(const std::vector<TrackRecord>& records) {
  std::string out;
  for (const TrackRecord& r : records) {
    out += std::to_string(r.ordinal) + "|" + r.media_rel + "|" + r.cdg_rel + "|" + r.artist + "|" +
           r.title + "|" + r.provider + "\n";
  }
  return out;
}

platform::Result<std::vector<TrackRecord>> scan(const TempDir& dir, std::uint64_t earlier = 0,
                                                const WalkLimits& limits = {}) {
  ResourceAdmission admission;
  return scan_media_roots(dir.str(), 0, 1, earlier, admission, limits);
}

TEST(MediaWalk, ExtensionTable) {
  struct Case {
    const char* extension;
    const char* expected;  // the row's extension, or "" for none
  };
  const Case cases[] = {
      {"mp3", "mp3"},
      {".MP3", "mp3"},
      {"Zip", "zip"},
      {"TXT", "txt"},
      {"webm", "webm"},
      {"..mp3", ""},
      {"", ""},
      {".", ""},
      {"cdg", ""},
      {"mp3 ", ""},
      {"aac", ""},
      {"mp3x", ""},
      {"abcdefghijklmnop", ""},  // 16 bytes: never listed
  };
  for (const Case& c : cases) {
    const MediaExtension* row = lookup_media_extension(c.extension);
    EXPECT_EQ(row ? std::string(row->extension) : "", c.expected) << c.extension;
  }
  EXPECT_EQ(lookup_media_extension("zip")->treatment, MediaTreatment::karaoke_zip);
  EXPECT_FALSE(lookup_media_extension("txt")->companion_lookup);
  EXPECT_TRUE(lookup_media_extension("mkv")->companion_lookup);
}

TEST(MediaWalk, TrackNameSplit) {
  struct Case {
    const char* name;
    const char* artist;
    const char* title;
  };
  const Case cases[] = {
      {"Artist - Title - Live", "Artist", "Title - Live"},
      {"Title Only", "", "Title Only"},
      {"Artist - ", "", "Artist -"},
      {" - Title", "", "- Title"},
      {"  Foo Bar  -  Baz ", "Foo Bar", "Baz"},
      {"AC-DC - Thunder", "AC-DC", "Thunder"},
      {"A-B", "", "A-B"},
      {"\xE3\x80\x80X - Y\xE3\x80\x80", "X", "Y"},  // ideographic space is white space
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const TrackName name = split_track_name(c.name);
    EXPECT_EQ(name.artist, c.artist) << c.name;
    EXPECT_EQ(name.title, c.title) << c.name;
  }
}

TEST(MediaWalk, PathOrderIsByComponent) {
  std::vector<std::string> paths = {"/r/a b.mp3", "/r/a/z.mp3",      "/r/a\\b.mp3", "/r/B.mp3",
                                    "/r/a",       "/r/\xC3\xA9.mp3", "/r/a/b/c.mp3"};
  std::sort(paths.begin(), paths.end(), media_path_less);
  const std::vector<std::string> expected = {"/r/B.mp3",       "/r/a",       "/r/a/b/c.mp3",
                                             "/r/a\\b.mp3",    "/r/a/z.mp3", "/r/a b.mp3",
                                             "/r/\xC3\xA9.mp3"};
  EXPECT_EQ(paths, expected);
  EXPECT_FALSE(media_path_less("/r/a", "/r/a"));
  EXPECT_FALSE(media_path_less("/r/a/", "/r/a"));
}

// The order keys order every pair as media_path_less does.
TEST(MediaWalk, PathOrderKeysAgreeWithPathOrder) {
  const std::vector<std::string> paths = {
      "/r/a b.mp3",      "/r/a/z.mp3",   "/r/a\\b.mp3", "/r/B.mp3", "/r/a",
      "/r/\xC3\xA9.mp3", "/r/a/b/c.mp3", "//r//a//",    "r/a",      "/r/a/",
      "\\r\\a",          "/r/ab",        "/r/a\x01",    "/",        "",
      "/r/a/b",          "/r/a.b",       "/r/\xFF"};
  for (const std::string& a : paths) {
    for (const std::string& b : paths) {
      EXPECT_EQ(media_path_less(a, b), media_path_order_key(a) < media_path_order_key(b))
          << a << " | " << b;
    }
  }
}

TEST(MediaWalk, CdgContentTest) {
  TempDir dir;
  const auto packets = [](std::vector<std::pair<std::uint8_t, std::uint8_t>> list) {
    Bytes out;
    for (auto [command, instruction] : list) {
      Bytes packet(24, 0);
      packet[0] = command;
      packet[1] = instruction;
      out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
  };
  struct Case {
    const char* name;
    Bytes content;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"ten", cdg_packets(10), true},
      {"upper_bits", packets({{0xC9, 0x41}}), true},  // only the low 6 bits count
      {"one_byte_short",
       [] {
         Bytes b = cdg_packets(10);
         b.pop_back();
         return b;
       }(),
       false},
      {"empty", {}, false},
      {"zeros", Bytes(240, 0), false},
      {"transparent_only", packets({{9, 28}, {9, 28}}), false},
      {"half_commands", packets({{9, 1}, {9, 28}, {0, 0}, {0, 0}}), true},
      {"under_half", packets({{9, 1}, {0, 0}, {0, 0}, {0, 0}}), false},
      {"third_drawing", packets({{9, 6}, {9, 28}, {9, 28}}), true},
      {"under_third", packets({{9, 6}, {9, 28}, {9, 28}, {9, 28}}), false},
      // Only the first 300 packets are looked at.
      {"long_tail", cat({cdg_packets(300), Bytes(24 * 400, 0)}), true},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(c.name, c.content);
    EXPECT_EQ(looks_like_cdg(path, c.content.size()), c.expected) << c.name;
  }
  EXPECT_FALSE(looks_like_cdg(dir.at("missing"), 240));
  // A size that promises more than the file holds.
  EXPECT_FALSE(looks_like_cdg(dir.at("ten"), 480));
}

TEST(MediaWalk, EmptyRoot) {
  TempDir dir;
  const auto records = scan(dir);
  ASSERT_TRUE(records.ok()) << records.error();
  EXPECT_TRUE(records->empty());
}

// A library with a bit of everything the walk tells apart: names with and
// without artists, companions by folded stem (one key ambiguous), CD+G and
// media files by content, packages, song texts, provider codes from names and
// tags, and links.
void write_sample_library(const TempDir& dir, bool links = true) {
  const Bytes mp3 = mpeg_frames(2);
  dir.write("b/Artist - Title - Live.mp3", mp3);
  dir.write("Title Only.mp3", mp3);
  dir.write("Artist - .mp3", mp3);
  // Companions by folded stem; two of them make the key ambiguous.
  dir.write("song.mp3", mp3);
  dir.write("song.mp4", "not sniffed: listed by extension");
  dir.write("SONG.cdg", cdg_packets(4));
  dir.write("amb/song.mp3", mp3);
  dir.write("amb/song.cdg", cdg_packets(4));
  dir.write("amb/Song.CDG", "the extension alone makes it CD+G");
  // CD+G by content, and a .cdg that sniffs as MPEG audio.
  dir.write("bin/track.ogg", "ogg");
  dir.write("bin/track.bin", cdg_packets(8));
  dir.write("sniff/song.cdg", mp3);
  dir.write("sniff/clip", cat({Bytes{0, 0, 0, 24}, bytes_of("ftypisom"), Bytes(4, 0),
                               bytes_of("isommp41"), Bytes(100, 0)}));
  // Packages and song texts never get a companion.
  dir.write("zip/song.zip", stored_zip({{"song.mp3", mp3}, {"song.cdg", cdg_packets(2)}}));
  dir.write("zip/song.cdg", cdg_packets(2));
  dir.write("zip/broken.zip", "PK not a package");
  dir.write("txt/song.txt", ultrastar_text("Sung Title", "Sung Artist", "song.mp3"));
  dir.write("txt/song.mp3", mp3);
  dir.write("txt/song.cdg", cdg_packets(2));
  dir.write("txt/readme.txt", "just notes");
  // Provider codes from the name and from the tag.
  dir.write("prov/[SF] Singer - Hit.mp3", mp3);
  dir.write("prov/Band - Song [sf].mp3", mp3);
  dir.write("prov/Band - Other [QQ].mp3", mp3);  // not in the catalogue
  dir.write("prov/Tagged - One [SF].mp3", cat({id3_tag({txxx("KARAOKE_PROVIDER", "zz")}), mp3}));
  dir.write("prov/Tagged - Two [SF].mp3",
            cat({id3_tag({txxx("KARAOKE_PROVIDER", "toolong")}), mp3}));
  dir.write("prov/Tagged - Three.mp3", cat({id3_tag({txxx("KARAOKE_PROVIDER", "dk")}), mp3}));
  dir.write("prov/Tagged - Four [SF].mp3", cat({id3_tag({text_frame("TIT2", "x")}), mp3}));
  // Links are skipped, to files and to folders alike; other files are no tracks.
  if (links) {
    fs::create_symlink(dir.at("song.mp3"), dir.at("link.mp3"));
    fs::create_directory_symlink(dir.at("b"), dir.at("linked_folder"));
    fs::create_symlink(dir.at("SONG.cdg"), dir.at("b/Artist - Title - Live.cdg"));
  }
  dir.write("cover.jpg", "\xFF\xD8\xFF\xE0 jpeg");
  dir.write("noext", "plain words");
}

TEST(MediaWalk, LibraryRecords) {
  TempDir dir;
  write_sample_library(dir);
  const auto records = scan(dir);
  ASSERT_TRUE(records.ok()) << records.error();
  EXPECT_EQ(describe(*records),
            "0|Artist - .mp3|||Artist -|\n"
            "1|Title Only.mp3|||Title Only|\n"
            "2|amb/song.mp3|||song|\n"
            "3|b/Artist - Title - Live.mp3||Artist|Title - Live|\n"
            "4|bin/track.ogg|bin/track.bin||track|\n"
            "5|prov/Band - Other [QQ].mp3||Band|Other [QQ]|\n"
            "6|prov/Band - Song [sf].mp3||Band|Song|SF\n"
            "7|prov/Tagged - Four [SF].mp3||Tagged|Four|SF\n"
            "8|prov/Tagged - One [SF].mp3||Tagged|One|ZZ\n"
            "9|prov/Tagged - Three.mp3||Tagged|Three|DK\n"
            "10|prov/Tagged - Two [SF].mp3||Tagged|Two|\n"
            "11|prov/[SF] Singer - Hit.mp3||Singer|Hit|SF\n"
            "12|sniff/clip|||clip|\n"
            "13|sniff/song.cdg|||song|\n"
            "14|song.mp3|SONG.cdg||song|\n"
            "15|song.mp4|SONG.cdg||song|\n"
            "16|txt/song.mp3|txt/song.cdg||song|\n"
            "17|txt/song.txt||Sung Artist|Sung Title|\n"
            "18|zip/song.zip|||song|\n");
}

TEST(MediaWalk, DepthLimit) {
  TempDir dir;
  std::string deep;
  for (int level = 1; level <= 64; ++level) deep += "d/";
  dir.write(deep + "Deep - Song.mp3", mpeg_frames(1));
  auto records = scan(dir);
  ASSERT_TRUE(records.ok()) << records.error();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().title, "Song");

  fs::create_directory(dir.path() / (deep + "e"));  // 65 levels, empty
  records = scan(dir);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ(records.error(),
            "Media folder nesting exceeded the safe depth limit: " + dir.at(deep + "e"));
}

TEST(MediaWalk, PathsThatAreNotUtf8) {
  struct Case {
    const char* path;
    const char* error;  // "" when the walk passes
  };
  const Case cases[] = {
      {"caf\xE9/x.mp3", "invalid UTF-8 directory"},
      {"caf\xE9.mp3", "invalid UTF-8 media path"},
      {"caf\xE9.cdg", "invalid UTF-8 CDG path"},
      {"caf\xE9.jpg", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = c.path;
    dir.write(path, path.ends_with(".cdg")   ? cdg_packets(2)
                    : path.ends_with(".jpg") ? bytes_of("a picture")
                                             : mpeg_frames(1));
    const auto records = scan(dir);
    if (*c.error == '\0') {
      EXPECT_TRUE(records.ok()) << c.path;
    } else {
      ASSERT_FALSE(records.ok()) << c.path;
      EXPECT_EQ(records.error(), c.error) << c.path;
    }
  }
}

TEST(MediaWalk, CountLimits) {
  TempDir dir;
  for (const char* name : {"a/1.mp3", "b/2.mp3", "c/3.mp3"}) dir.write(name, mpeg_frames(1));
  struct Case {
    std::uint64_t earlier;
    WalkLimits limits;
    const char* error;
  };
  const auto limits = [](auto change) {
    WalkLimits l;
    change(l);
    return l;
  };
  const std::vector<Case> cases = {
      {499'997, {}, ""},
      {499'998, {}, "index resource admission exceeded"},
      {0, limits([](WalkLimits& l) { l.max_folders = 4; }), ""},
      {0, limits([](WalkLimits& l) { l.max_folders = 3; }),
       "Media folder exceeded the safe directory limit"},
      {0, limits([](WalkLimits& l) { l.max_entries = 6; }), ""},
      {0, limits([](WalkLimits& l) { l.max_entries = 5; }),
       "Media folder exceeded the safe entry limit"},
      {0, limits([](WalkLimits& l) { l.max_queued_folders = 2; }), ""},
      {0, limits([](WalkLimits& l) { l.max_queued_folders = 1; }),
       "index resource admission exceeded"},
  };
  for (const Case& c : cases) {
    const auto records = scan(dir, c.earlier, c.limits);
    if (*c.error == '\0') {
      ASSERT_TRUE(records.ok()) << records.error();
      EXPECT_EQ(records->size(), 3u);
    } else {
      ASSERT_FALSE(records.ok());
      EXPECT_EQ(records.error(), c.error);
    }
  }
}

TEST(MediaWalk, AdmissionRefusal) {
  TempDir dir;
  dir.write("sub/x.mp3", mpeg_frames(1));
  ResourceAdmission admission;
  ASSERT_TRUE(admit_resources(admission, HANDLE_ADMISSION_LIMIT - 100).ok());
  const auto records = scan_media_roots(dir.str(), 0, 1, 0, admission);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ(records.error(), "index resource admission exceeded");
}

#ifndef _WIN32
TEST(MediaWalk, FailuresToList) {
  TempDir dir;
  const std::string file = dir.write("plain.mp3", mpeg_frames(1));
  ResourceAdmission admission;
  auto records = scan_media_roots(dir.at("missing"), 0, 1, 0, admission);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ(records.error(), "No such file or directory");
  records = scan_media_roots(file, 0, 1, 0, admission);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ(records.error(), "Not a directory");
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::create_directory(dir.at("closed"));
  fs::permissions(dir.at("closed"), fs::perms::none);
  records = scan_media_roots(dir.str(), 0, 1, 0, admission);
  fs::permissions(dir.at("closed"), fs::perms::owner_all);
  ASSERT_FALSE(records.ok());
  EXPECT_EQ(records.error(), "Permission denied");
}
#endif

// Runs `work` with standard output sent to a temporary file; returns the output.
template <class F>
std::string capture_stdout(F work) {
  char name[] = "/tmp/kesu-walk-XXXXXX";
  const int file = ::mkstemp(name);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  work();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  const std::string out = read_text(name);
  std::remove(name);
  return out;
}

TEST(MediaWalk, PhaseProgressLines) {
  TempDir dir;
  dir.write("a.mp3", mpeg_frames(1));
  dir.write("b.mp3", mpeg_frames(1));
  ResourceAdmission admission;
  PROGRESS_ENABLED = true;
  const std::string out =
      capture_stdout([&] { EXPECT_TRUE(scan_media_roots(dir.str(), 1, 2, 7, admission).ok()); });
  PROGRESS_ENABLED = false;
  EXPECT_EQ(out, progress_line(35, 7, 0, "Scanning folder 2 of 2: " + dir.str()) +
                     progress_line(45, 7, 9, "Reading song metadata \xC2\xB7 folder 2 of 2"));
}

// Wine makes no links, so the pool tests that run there do without them.
#ifdef _WIN32
constexpr bool SAMPLE_LINKS = false;
#else
constexpr bool SAMPLE_LINKS = true;
#endif

// The pools the walk is run with beside a walk on the calling thread alone.
constexpr unsigned POOL_THREADS[] = {1, 3, 7};

// The records of a walk, or its error, with the bytes it left charged.
std::string outcome_of(const platform::Result<std::vector<TrackRecord>>& records,
                       const ResourceAdmission& admission) {
  return (records.ok() ? describe(*records) : "error: " + records.error()) + "held " +
         std::to_string(admission.held());
}

// Walks `dir` alone and with each pool, every time with a fresh admission
// that holds `held_before` first; expects the same records (or error) and
// the same charges each time, and gives the outcome of the walk alone.
std::string same_outcome_on_every_pool(const TempDir& dir, const WalkLimits& limits = {},
                                       std::uint64_t held_before = 0) {
  const auto walk = [&](WorkerPool* pool) {
    ResourceAdmission admission;
    EXPECT_TRUE(admit_resources(admission, held_before).ok());
    const auto records = scan_media_roots(dir.str(), 0, 1, 0, admission, limits, pool);
    return outcome_of(records, admission);
  };
  const std::string alone = walk(nullptr);
  for (const unsigned threads : POOL_THREADS) {
    WorkerPool pool(threads);
    EXPECT_EQ(walk(&pool), alone) << threads << " threads";
  }
  return alone;
}

// Many folders of a few files, so that the workers run well ahead.
void write_wide_library(const TempDir& dir) {
  const Bytes mp3 = mpeg_frames(1);
  for (int f = 0; f < 40; ++f) {
    const std::string folder = "wide/" + std::to_string(f % 5) + "/f" + std::to_string(f) + "/";
    dir.write(folder + "Artist " + std::to_string(f) + " - Song.mp3", mp3);
    dir.write(folder + "Artist " + std::to_string(f) + " - Song.cdg", cdg_packets(2));
    dir.write(folder + "[SF] Other - Tune " + std::to_string(f) + ".mp3",
              cat({id3_tag({txxx("KARAOKE_PROVIDER", "ab")}), mp3}));
    dir.write(folder + "notes", "plain words");
  }
}

TEST(MediaWalk, EveryPoolGivesTheRecordsAndChargesOfOneThread) {
  TempDir dir;
  write_sample_library(dir, SAMPLE_LINKS);
  write_wide_library(dir);
  const std::string alone = same_outcome_on_every_pool(dir);
  EXPECT_EQ(alone.find("error"), std::string::npos) << alone;
}

// Faults lie in folders that different threads look at: an earlier folder
// (in the walk's breadth-first order) is made slow with many files to sniff,
// so that later folders are done first. Its fault still wins.
TEST(MediaWalk, TheFirstFaultInWalkOrderWinsOnAnyThread) {
  struct Case {
    std::vector<std::string> names;  // besides the slow folder "a" and "b/c/ok.mp3"
    WalkLimits limits;
    const char* error;
  };
  const auto limits = [](auto change) {
    WalkLimits l;
    change(l);
    return l;
  };
  const std::vector<Case> cases = {
      {{"a/caf\xE9.mp3", "b/c/d\xE9/x.mp3"}, {}, "invalid UTF-8 media path"},
      {{"a/d\xE9/x.mp3", "b/c/caf\xE9.mp3"}, {}, "invalid UTF-8 directory"},
      {{"a/caf\xE9.cdg", "b/c/d\xE9/x.mp3"}, {}, "invalid UTF-8 CDG path"},
      {{"b/c/caf\xE9.cdg", "b/c/d/x.mp3"}, {}, "invalid UTF-8 CDG path"},
      {{"a/caf\xE9.mp3", "b/c/d/x.mp3"},
       limits([](WalkLimits& l) { l.max_depth = 1; }),
       "invalid UTF-8 media path"},
      {{"a/caf\xE9.mp3"},
       limits([](WalkLimits& l) { l.max_folders = 3; }),
       "invalid UTF-8 media path"},
      {{"b/c/caf\xE9.mp3"},
       limits([](WalkLimits& l) { l.max_folders = 3; }),
       "Media folder exceeded the safe directory limit"},
      {{"a/caf\xE9.mp3"},
       limits([](WalkLimits& l) { l.max_entries = 205; }),
       "invalid UTF-8 media path"},
      {{"b/c/x.mp3"},
       limits([](WalkLimits& l) { l.max_entries = 204; }),
       "Media folder exceeded the safe entry limit"},
      {{"b/c/caf\xE9.mp3"},
       limits([](WalkLimits& l) { l.max_queued_folders = 0; }),
       "index resource admission exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
#ifdef _WIN32
    // A Windows name is UTF-16: no folder holds a name that is not UTF-8.
    if (std::string_view(c.error).find("UTF-8") != std::string_view::npos) continue;
#endif
    TempDir dir;
    for (int i = 0; i < 200; ++i) dir.write("a/sniffed " + std::to_string(i), "plain words");
    dir.write("b/c/ok.mp3", mpeg_frames(1));
    for (const std::string& name : c.names)
      dir.write(name, name.ends_with(".cdg") ? cdg_packets(2) : mpeg_frames(1));
    const std::string alone = same_outcome_on_every_pool(dir, c.limits);
    EXPECT_EQ(alone.substr(0, alone.find("held")), std::string("error: ") + c.error);
  }
}

// The walk charges folders, candidates, CD+G files and records one by one;
// whichever charge a budget refuses, every pool refuses the same one, with
// the same bytes charged before it.
TEST(MediaWalk, EveryPoolRefusesTheSameChargeAsOneThread) {
  TempDir dir;
  write_sample_library(dir, SAMPLE_LINKS);
  write_wide_library(dir);
  ResourceAdmission admission;
  ASSERT_TRUE(scan_media_roots(dir.str(), 0, 1, 0, admission).ok());
  const std::uint64_t needed = admission.held();
  for (std::uint64_t budget = 0; budget <= needed; budget += needed / 23 + 1) {
    SCOPED_TRACE(budget);
    const std::string alone = same_outcome_on_every_pool(dir, {}, HANDLE_ADMISSION_LIMIT - budget);
    EXPECT_TRUE(alone.starts_with("error: index resource admission exceeded")) << alone;
  }
}

#ifndef _WIN32
// With few descriptors to spare, threads that read beside each other run
// short where one thread alone would not: such a shortage sends the walk to
// the calling thread and the work is done again there, so the outcome is
// that of one thread, a shortage it meets alone included.
TEST(MediaWalk, AShortageBesideOtherThreadsIsLookedAtAgainAlone) {
  // Many folders keep several threads listing at once; one folder of song
  // texts keeps one thread listing and several reading the texts again
  // while the records are made.
  TempDir wide;
  write_sample_library(wide);
  write_wide_library(wide);
  TempDir flat;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "Song " + std::to_string(i);
    flat.write(name + ".txt", ultrastar_text(name, "Singer", name + ".mp3"));
    flat.write(name + ".mp3", mpeg_frames(1));
  }
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (const TempDir* dir : {&wide, &flat}) {
    std::vector<std::string> alone_outcomes;
    for (const rlim_t spare : {1, 2, 3, 5}) {
      SCOPED_TRACE(std::to_string(spare) + " spare descriptors");
      const auto walk = [&](WorkerPool* pool) {
        ResourceAdmission admission;
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(probe) + spare;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const auto records = scan_media_roots(dir->str(), 0, 1, 0, admission, {}, pool);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        return outcome_of(records, admission);
      };
      const std::string alone = walk(nullptr);
      for (const unsigned threads : POOL_THREADS) {
        // A pool that stood down stays so: each walk gets a pool of its own,
        // its threads started while descriptors are to spare.
        WorkerPool pool(threads);
        pool.start();
        EXPECT_EQ(walk(&pool), alone) << threads << " threads";
      }
      alone_outcomes.push_back(alone);
    }
    // One spare descriptor is too few even alone, more are enough.
    EXPECT_TRUE(alone_outcomes.front().starts_with("error: Too many open files"));
    EXPECT_EQ(alone_outcomes.back().find("error"), std::string::npos);
  }
}
#endif

}  // namespace
}  // namespace kesu::index
