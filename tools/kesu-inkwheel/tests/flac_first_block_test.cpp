// FLAC files written by flac, and copies whose first metadata block is no
// 34-byte STREAMINFO block, read through run_media_adapter over a host that
// counts its reads: the copies are refused as mutagen refuses them, within a
// few reads, and a run of empty blocks costs a read a page, not a read a
// block header.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "media_files.hpp"
#include "whole_file.hpp"
#include "media_package_builders.hpp"
#include "script_files.hpp"

namespace kesu::media {
namespace {

using media::testing::flac_file;
using media::testing::MemoryStream;
using media::testing::vorbis_comment_block;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/flac_first_block_files.py";
const char PREFIX[] = "kesu_flac_first_block_";
const char UNRECOGNISED[] = "Unrecognised audio file type";
const char TRUNCATED[] = "Truncated FLAC metadata";

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made = kesu::testing::make_script_files(SCRIPT, PREFIX);
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup(PREFIX));

struct Case {
  const char* file;
  // The request's error, or "ok" for a file that is read.
  const char* outcome;
  const char* title;
  // The host reads the whole request may take.
  std::size_t most_reads;
};

// A file's reads: the probe's and a page of metadata, each with the read that
// finds the end of a short file.
constexpr std::size_t FEW_READS = 6;

const std::vector<Case> CASES = {
    {"clean.flac", "ok", "Clean", FEW_READS},
    {"id3_clean.flac", "ok", "Clean", FEW_READS + 1},
    // 40,000 bytes of empty block headers: ten pages.
    {"empty_blocks.flac", "ok", "Clean", FEW_READS + 10},
    {"type1.flac", UNRECOGNISED, "", FEW_READS},
    {"type2.flac", UNRECOGNISED, "", FEW_READS},
    {"type3.flac", UNRECOGNISED, "", FEW_READS},
    {"type4.flac", UNRECOGNISED, "", FEW_READS},
    {"type5.flac", UNRECOGNISED, "", FEW_READS},
    {"type6.flac", UNRECOGNISED, "", FEW_READS},
    {"length0.flac", UNRECOGNISED, "", FEW_READS},
    {"length18.flac", UNRECOGNISED, "", FEW_READS},
    {"length33.flac", UNRECOGNISED, "", FEW_READS},
    {"length35.flac", UNRECOGNISED, "", FEW_READS},
    {"id3_type1.flac", UNRECOGNISED, "", FEW_READS + 1},
    {"id3_length33.flac", UNRECOGNISED, "", FEW_READS + 1},
    {"cut_header.flac", UNRECOGNISED, "", FEW_READS},
    {"cut_body.flac", TRUNCATED, "", FEW_READS},
    {"cut_last_body.flac", TRUNCATED, "", FEW_READS},
    {"zeros_64k.flac", UNRECOGNISED, "", FEW_READS},
    {"zeros_1m.flac", UNRECOGNISED, "", FEW_READS},
};

// The text at `key` of `object`, or "" where there is none.
std::string text_at(const Json* object, const char* key) {
  const Json* value = object != nullptr ? object->get(key) : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : "";
}

TEST(FlacFirstBlock, OnlyAStreaminfoBlockFirstMakesAFlacAndReadsComeAPageAtATime) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.file);
    MemoryStream host(kesu::testing::read_whole_file(files().folder / c.file), false);
    const Json report =
        media::testing::parsed_json(media::testing::run_adapter_request(host, std::nullopt));
    const bool read = report.get("error") == nullptr;
    EXPECT_EQ(read ? "ok" : text_at(&report, "error"), c.outcome);
    EXPECT_EQ(text_at(report.get("fields"), "title"), c.title);
    EXPECT_LE(host.count_of(CallerStreamOp::Read), c.most_reads);

    const Json* mutagen = files().expected.get(c.file);
    ASSERT_NE(mutagen, nullptr);
    const Json* mutagen_read = mutagen->get("read");
    ASSERT_TRUE(mutagen_read != nullptr && mutagen_read->is_bool());
    EXPECT_EQ(mutagen_read->as_bool(), read);
    EXPECT_EQ(text_at(mutagen, "title"), c.title);
  }
}

// The edit walks the blocks again before it writes: a page at a time too.
TEST(FlacFirstBlock, AnEditOfAFileOfEmptyBlocksReadsAPageAtATime) {
  MemoryStream host(kesu::testing::read_whole_file(files().folder / "empty_blocks.flac"), true);
  const Json report = media::testing::parsed_json(
      media::testing::run_adapter_request(host, std::string(R"({"title":"New"})")));
  EXPECT_EQ(text_at(&report, "error"), "");
  EXPECT_EQ(text_at(report.get("fields"), "title"), "New");
  // The read, the edit's walk and the read of the result: ten pages each.
  EXPECT_LE(host.count_of(CallerStreamOp::Read), 3 * (FEW_READS + 10));
}

// The block limit counts every block, those walked in a run too: empty
// blocks of several types, some with a body, then the comment block.
TEST(FlacFirstBlock, BlockLimitCountsTheBlocksOfARun) {
  for (const std::size_t blocks : {std::size_t{65536}, std::size_t{65537}}) {
    std::vector<std::pair<std::uint8_t, Bytes>> list;
    for (std::size_t i = 0; i + 2 < blocks; ++i) {
      const std::uint8_t type = std::array<std::uint8_t, 4>{1, 2, 3, 5}[i % 4];
      list.emplace_back(type, i % 1000 == 0 ? Bytes(10, 0) : Bytes());
    }
    list.emplace_back(4, vorbis_comment_block("v", {{"TITLE", "Last"}}));
    MemoryStream host(flac_file(list), false);
    const Json report =
        media::testing::parsed_json(media::testing::run_adapter_request(host, std::nullopt));
    EXPECT_EQ(text_at(&report, "error"),
              blocks == 65536 ? "" : "FLAC metadata holds more than 65536 blocks");
    EXPECT_EQ(text_at(report.get("fields"), "title"), blocks == 65536 ? "Last" : "");
  }
}

}  // namespace
}  // namespace kesu::media
