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
  std::snprintf(digits, sizeof digits, "%06ld", size < 0 ? static_cast<long>(body.size()) : size);
  return body + digits + "LYRICS200";
}

struct Case {
  const char* name;
  std::string before;  // the bytes before the trailer: "audio", then the block
  std::size_t block;   // expected block size, 0 for none
  bool sized;
  std::string_view damage;
};

TEST(Lyrics3Block, StepsOverABlockOnlyWhereItChecksOut) {
  const std::string audio(6000, 'a');
  const std::string lyr = "IND00003110LYR00010[00:01]la!";
  const std::string v2 = v2_block(lyr);
  const std::string lyrics_5100(5100, 'x');
  const std::vector<Case> cases = {
      {"nothing", audio, 0, true, {}},
      {"v2", audio + v2, v2.size(), true, {}},
      {"v2 without fields", audio + v2_block(""), 26, true, {}},
      {"v2 at the file's start", v2, v2.size(), true, {}},
      {"v2 size one short", audio + v2_block(lyr, 39), 0, true, WARN_LYRICS3_V2_SIZE},
      {"v2 size one long", audio + v2_block(lyr, 41), 0, true, WARN_LYRICS3_V2_SIZE},
      {"v2 size below LYRICSBEGIN", audio + v2_block("", 10), 0, true, WARN_LYRICS3_V2_SIZE},
      {"v2 size past the start", v2_block(lyr, 41), 0, true, WARN_LYRICS3_V2_SIZE},
      {"v2 size not digits", audio + "LYRICSBEGIN" + lyr + "00004aLYRICS200", 0, true,
       WARN_LYRICS3_V2_SIZE},
      {"v2 marker alone", "LYRICS200", 0, true, {}},
      {"v1", audio + "LYRICSBEGIN[00:01]la!LYRICSEND", 30, false, {}},
      {"v1 empty", audio + "LYRICSBEGINLYRICSEND", 20, false, {}},
      {"v1 of 5,100 bytes", audio + "LYRICSBEGIN" + lyrics_5100 + "LYRICSEND", 5120, false, {}},
      {"v1 of 5,101 bytes", audio + "LYRICSBEGIN" + lyrics_5100 + "y" + "LYRICSEND", 0, false,
       WARN_LYRICS3_V1_START},
      {"v1 after an earlier LYRICSBEGIN",
       "LYRICSBEGIN" + std::string(99, 'a') + "LYRICSBEGINla!LYRICSEND",
       23,
       false,
       {}},
      {"v1 with a 0xFF byte", audio + "LYRICSBEGINla\xFFLYRICSEND", 0, false,
       WARN_LYRICS3_V1_START},
      {"v1 with LYRICSEND inside", audio + "LYRICSBEGINlaLYRICSENDlaLYRICSEND", 0, false,
       WARN_LYRICS3_V1_START},
      {"v1 without LYRICSBEGIN", audio + "LYRICSEND", 0, false, WARN_LYRICS3_V1_START},
  };
  for (const Case& c : cases) {
    const Bytes file(c.before.begin(), c.before.end());
    std::uint64_t largest = 0;
    const auto read = [&](std::uint64_t at, std::uint64_t n) -> platform::Result<Bytes> {
      largest = std::max(largest, n);
      if (at + n > file.size()) return platform::fail("read past the end");
      return Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
    };
    auto scan = scan_lyrics3_block(file.size(), read);
    ASSERT_TRUE(scan.ok()) << c.name << ": " << scan.error();
    EXPECT_EQ(scan->damage, c.damage) << c.name;
    EXPECT_EQ(scan->block.has_value(), c.block != 0) << c.name;
    if (scan->block) {
      EXPECT_EQ(scan->block->size, c.block) << c.name;
      EXPECT_EQ(scan->block->offset, file.size() - c.block) << c.name;
      EXPECT_EQ(scan->block->sized, c.sized) << c.name;
    }
    EXPECT_LE(largest, 5111u) << c.name;
  }
}

TEST(Lyrics3Block, AFailedReadFails) {
  const auto read = [](std::uint64_t, std::uint64_t) -> platform::Result<Bytes> {
    return platform::fail("Invalid read count");
  };
  auto scan = scan_lyrics3_block(4096, read);
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error(), "Invalid read count");
}

}  // namespace
}  // namespace kesu::tags
