/*
 * Builds small byte strings ending in Lyrics3 blocks and checks how scan_lyrics3_blocks walks
 * backwards over them from the end of the file. Each table row goes through an in-memory read
 * callback, which also records how much the scan asks for, so one loop checks both the result and
 * its cost. Two shorter tests pin the wording of the warnings and the passing on of a read error.
 */
#include "tags/lyrics3_block.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kesu::tags {
namespace {

using platform::Bytes;

// A Lyrics3v2 block of `fields` (without "LYRICSBEGIN") whose size field says
// `size` (the true size when negative).
std::string v2_block(const std::string& fields, long size = -1) {
  const std::string body = "LYRICSBEGIN" + fields;
  char digits[16];
  // The size counts LYRICSBEGIN and the fields, but not the six digits or the LYRICS200 after
  // them. Empty fields give 000011 and a block of 11 + 6 + 9 = 26 bytes.
  std::snprintf(digits, sizeof digits, "%06ld", size < 0 ? static_cast<long>(body.size()) : size);
  return body + digits + "LYRICS200";
}

struct Case {
  const char* name;
  std::string before;  // the bytes before the end: "audio", then the blocks
  std::size_t run;     // expected size of the blocks stepped over, 0 for none
  // Compared, like `sized`, only when a run is expected, so its value has no effect in rows with a
  // `run` of 0.
  std::size_t blocks;
  bool sized;  // the first block's
  // The expected reason the blocks were refused, empty when there is nothing to complain about.
  std::string_view damage;
};

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(Lyrics3Block, StepsOverBlocksOnlyWhereTheyCheckOut) {
  // Longer than the 5,111 bytes a Lyrics3v1 search may read, so in rows starting with it that
  // search stays inside the file.
  const std::string audio(6000, 'a');
  // 29 bytes, so the true size is 40 and the rows giving 39 and 41 miss by one. Without audio, 41
  // points one byte before the file: 55 - 15 - 41 = -1.
  const std::string lyr = "IND00003110LYR00010[00:01]la!";
  const std::string v2 = v2_block(lyr);
  const std::string v1 = "LYRICSBEGIN[00:01]la!LYRICSEND";
  const std::string lyrics_5100(5100, 'x');
  // A Lyrics3v2 block larger than the window of a Lyrics3v1 block after it.
  const std::string v2_large = v2_block("LYR06000" + std::string(6000, 'l'));
  // No row expects both a run and damage: one bad block drops the whole run, even when sound
  // blocks follow it. For Lyrics3v1 the limit is 5,100 bytes of lyrics. An earlier LYRICSBEGIN
  // with 5,089 bytes after it makes 5,100 with the second marker and is a rival start; with 5,090
  // it is out of reach, and the nearer marker wins.
  const std::vector<Case> cases = {
      {"nothing", audio, 0, 0, true, {}},
      {"v2", audio + v2, v2.size(), 1, true, {}},
      {"v2 without fields", audio + v2_block(""), 26, 1, true, {}},
      {"v2 at the file's start", v2, v2.size(), 1, true, {}},
      {"v2 size one short", audio + v2_block(lyr, 39), 0, 0, true, LYRICS3_V2_SIZE},
      {"v2 size one long", audio + v2_block(lyr, 41), 0, 0, true, LYRICS3_V2_SIZE},
      {"v2 size below LYRICSBEGIN", audio + v2_block("", 10), 0, 0, true, LYRICS3_V2_SIZE},
      {"v2 size past the start", v2_block(lyr, 41), 0, 0, true, LYRICS3_V2_SIZE},
      {"v2 size not digits", audio + "LYRICSBEGIN" + lyr + "00004aLYRICS200", 0, 0, true,
       LYRICS3_V2_SIZE},
      {"v2 marker alone", "LYRICS200", 0, 0, true, {}},
      {"v1", audio + v1, 30, 1, false, {}},
      {"v1 empty", audio + "LYRICSBEGINLYRICSEND", 20, 1, false, {}},
      {"v1 of 5,100 bytes", audio + "LYRICSBEGIN" + lyrics_5100 + "LYRICSEND", 5120, 1, false, {}},
      {"v1 of 5,101 bytes", audio + "LYRICSBEGIN" + lyrics_5100 + "y" + "LYRICSEND", 0, 0, false,
       LYRICS3_V1_START},
      {"v1 without LYRICSBEGIN", audio + "LYRICSEND", 0, 0, false, LYRICS3_V1_START},
      // Two places for the start: the tags before the block end at either.
      {"v1 after an earlier LYRICSBEGIN",
       "LYRICSBEGIN" + std::string(99, 'a') + "LYRICSBEGINla!LYRICSEND", 0, 0, false,
       LYRICS3_V1_UNCERTAIN},
      {"v1 whose lyrics hold LYRICSBEGIN", audio + "LYRICSBEGINlaLYRICSBEGINlaLYRICSEND", 0, 0,
       false, LYRICS3_V1_UNCERTAIN},
      {"v1 whose lyrics end in LYRICSBEGIN", audio + "LYRICSBEGINlaLYRICSBEGINLYRICSEND", 0, 0,
       false, LYRICS3_V1_UNCERTAIN},
      {"v1 with LYRICSBEGIN 5,100 bytes back",
       audio + "LYRICSBEGIN" + std::string(5089, 'x') + "LYRICSBEGINLYRICSEND", 0, 0, false,
       LYRICS3_V1_UNCERTAIN},
      {"v1 with LYRICSBEGIN 5,101 bytes back",
       audio + "LYRICSBEGIN" + std::string(5090, 'x') + "LYRICSBEGINLYRICSEND",
       20,
       1,
       false,
       {}},
      {"v1 with LYRICSEND inside", audio + "LYRICSBEGINlaLYRICSENDlaLYRICSEND", 0, 0, false,
       LYRICS3_V1_UNCERTAIN},
      {"v1 with a 0xFF byte", audio + "LYRICSBEGINla\xFFLYRICSEND", 0, 0, false,
       LYRICS3_V1_UNCERTAIN},
      // Runs of blocks, each checked, the first named.
      {"two v2", audio + v2 + v2, 2 * v2.size(), 2, true, {}},
      {"v1 then v2", audio + v1 + v2, v1.size() + v2.size(), 2, false, {}},
      {"large v2 then v1", audio + v2_large + v1, v2_large.size() + v1.size(), 2, true, {}},
      {"v2 then v1 within its window", audio + v2 + v1, 0, 0, true, LYRICS3_V1_UNCERTAIN},
      {"damaged v2 then v2", audio + v2_block(lyr, 41) + v2, 0, 0, true, LYRICS3_V2_SIZE},
      {"stray LYRICS200 before v2", audio + "LYRICS200" + v2, 0, 0, true, LYRICS3_V2_SIZE},
      {"64 blocks", audio + repeated(v2, 64), 64 * v2.size(), 64, true, {}},
      {"65 blocks", audio + repeated(v2, 65), 0, 0, true, LYRICS3_TOO_MANY},
  };
  for (const Case& c : cases) {
    const Bytes file(c.before.begin(), c.before.end());
    std::uint64_t largest = 0;
    std::size_t reads = 0;
    // Counts a request before checking its range, so refused reads count towards the limits too.
    const auto read = [&](std::uint64_t at, std::uint64_t n) -> platform::Result<Bytes> {
      largest = std::max(largest, n);
      ++reads;
      // Failing instead of returning fewer bytes makes a miscalculated position show up as a scan
      // error.
      if (at + n > file.size()) return platform::fail("read past the end");
      return Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
    };
    auto scan = scan_lyrics3_blocks(file.size(), read);
    // Must come before `scan->` is used; a failure here also ends the test, leaving later rows
    // unchecked.
    ASSERT_TRUE(scan.ok()) << c.name << ": " << scan.error();
    EXPECT_EQ(scan->damage, c.damage) << c.name;
    EXPECT_EQ(scan->run.has_value(), c.run != 0) << c.name;
    if (scan->run) {
      EXPECT_EQ(scan->run->size, c.run) << c.name;
      // The offset counts from the start of the file and the run reaches its end: for the "v2"
      // row, 6055 - 55 = 6000.
      EXPECT_EQ(scan->run->offset, file.size() - c.run) << c.name;
      EXPECT_EQ(scan->run->blocks, c.blocks) << c.name;
      EXPECT_EQ(scan->run->sized, c.sized) << c.name;
    }
    // 5,100 bytes of lyrics plus the 11 of LYRICSBEGIN; the limit also holds for rows with larger
    // Lyrics3v2 blocks.
    EXPECT_LE(largest, 5111u) << c.name;
    // Ties the number of reads to the block limit, not to the file's length.
    EXPECT_LE(reads, 2 * (LYRICS3_MAX_BLOCKS + 2)) << c.name;
  }
}

// The layout tests get their expected warnings from this same function, so a change of wording
// would show here and not there.
TEST(Lyrics3Block, TheWarningSaysWhetherTheTagsAreReadOnly) {
  EXPECT_EQ(lyrics3_warning(LYRICS3_V2_SIZE, true),
            "A Lyrics3v2 block does not begin where its size says; the tags are read only");
  EXPECT_EQ(lyrics3_warning(LYRICS3_V2_SIZE, false),
            "A Lyrics3v2 block does not begin where its size says; the tags before it are not "
            "read and are kept byte for byte");
}

TEST(Lyrics3Block, AFailedReadFails) {
  const auto read = [](std::uint64_t, std::uint64_t) -> platform::Result<Bytes> {
    return platform::fail("Invalid read count");
  };
  // The callback fails on its first call, and the scan must hand back that message unchanged
  // instead of reporting a file without blocks.
  auto scan = scan_lyrics3_blocks(4096, read);
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error(), "Invalid read count");
}

}  // namespace
}  // namespace kesu::tags
