// The Vorbis comment writer: edits of files written by the formats' own
// encoders, read back by mutagen and ffprobe and decoded by ffmpeg, flac and
// ogginfo, with every untouched block and audio page compared against the
// original; block layouts built in memory; the comment block encoder; and
// every injected host fault.
#include "media/vorbis_comment_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "adapter/media_adapter.hpp"
#include "base64.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/flac_reader.hpp"
#include "media/key_maps.hpp"
#include "media/ogg_reader.hpp"
#include "media/staged_span.hpp"
#include "media/vorbis_comments.hpp"
#include "media_package_builders.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using platform::Json;
using namespace kesu::media::testing;

// The Python helper has two commands used here: "make" writes the encoded files into a folder, and
// "read" prints what mutagen sees in a file as JSON.
const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/vorbis_writer_files.py";

// The process id keeps test programs that run at the same time out of each other's files. Creation
// and cleanup both compute the path here, so they agree.
std::filesystem::path encoded_folder() {
  return std::filesystem::temp_directory_path() /
         ("kesu_vorbis_writer_" + std::to_string(::getpid()));
}

// The encoders' files, made once for the test program.
const std::filesystem::path& encoded_files() {
  // The initializer of a static local runs once, at the first call, so tests that load no encoded
  // file never start the encoders.
  static const std::filesystem::path folder = [] {
    const std::filesystem::path out = encoded_folder();
    // A folder left by an earlier process with the same id would mix old files with new ones.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const auto run = kesu::testing::run_program("/usr/bin/python3", {SCRIPT, "make", out.string()});
    // EXPECT is used because ASSERT returns void and cannot stand in a lambda that returns a path.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return out;
  }();
  return folder;
}

class EncodedFilesCleanup : public ::testing::Environment {
 public:
  // Asks for the path without going through encoded_files(), so that cleaning up cannot itself
  // start the encoders. Removing a folder that was never made does nothing.
  void TearDown() override { std::filesystem::remove_all(encoded_folder()); }
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object and deletes it, so nothing here may.
const auto* const CLEANUP = ::testing::AddGlobalTestEnvironment(new EncodedFilesCleanup);

Bytes load(const std::string& name) {
  return kesu::testing::read_whole_file(encoded_files() / name);
}

// A failed read is recorded but does not stop the test: the caller gets an empty list, and its own
// comparisons go on.
VorbisCommentList read_list(const Bytes& bytes, FileType type) {
  MemoryStream host(bytes, false);
  auto list = read_vorbis_comments(host.stream(), type);
  EXPECT_TRUE(list.ok()) << list.error();
  return list.ok() ? *list : VorbisCommentList{};
}

// Replaces every comment of `name` (ASCII case ignored) by `values`.
void set_values(VorbisCommentList& list, const std::string& name,
                const std::vector<std::string>& values) {
  // Old comments go first and new ones are added at the end, so a replaced name loses its former
  // position. An empty `values` just deletes the name.
  std::erase_if(list.comments,
                [&](const VorbisComment& c) { return ascii_names_equal(c.name, name); });
  for (const std::string& v : values) list.comments.push_back({name, v});
}

VorbisPicture png_picture(std::uint8_t type, const std::string& description) {
  VorbisPicture out;
  out.picture.type = type;
  out.picture.mime = "image/png";
  // Derived from the MIME text set just above, so the two cannot disagree.
  out.picture.mime_kind = picture_mime_kind(out.picture.mime);
  out.picture.description = description;
  // An image ffmpeg made, so that decoders of the picture stream accept it.
  Bytes data = load("cover.png");
  // The image is held through a shared pointer to constant bytes, so copies of a list share it and
  // none can change it for the others.
  out.picture.data = std::make_shared<const Bytes>(std::move(data));
  out.info = {8, 8, 24, 0};
  return out;
}

// ---- Layouts of the results ----

struct Block {
  // The 4-byte block header is split into its type and last-block flag. The body leaves the header
  // out, so a block takes body.size() + 4 bytes in the file.
  std::uint8_t type = 0;
  bool last = false;
  Bytes body;
};

// The metadata blocks of a FLAC file beginning with "fLaC", and where the
// audio begins.
std::vector<Block> flac_blocks(const Bytes& file, std::size_t& audio) {
  std::vector<Block> out;
  // Starts right after the four marker bytes, so a file with a leading tag cannot be passed in.
  // Lengths are used as they stand, so each body must lie wholly inside the file.
  std::size_t at = 4;
  for (bool last = false; !last && at + 4 <= file.size();) {
    // The length is 24 bits, high byte first: 00 01 02 means 258 bytes.
    const std::size_t length =
        (std::size_t{file[at + 1]} << 16) | (file[at + 2] << 8) | file[at + 3];
    // The top bit marks the last block and the other seven bits are the type, so 0x84 is a comment
    // block that ends the metadata.
    last = (file[at] & 0x80) != 0;
    out.push_back({static_cast<std::uint8_t>(file[at] & 0x7F), last,
                   Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
    at += 4 + length;
  }
  audio = at;
  return out;
}

// The last member starts at the segment count, byte 26 of the page, so it holds the count, the
// lacing table and the body. The sequence number and checksum lie before it, which lets pages be
// compared after renumbering.
struct Page {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::uint8_t flags = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  bool crc_ok = false;
  Bytes lacing_and_body;
};

std::vector<Page> ogg_pages(const Bytes& file) {
  std::vector<Page> out;
  std::size_t at = 0;
  // 27 bytes is the fixed part of a page header. The walk stops at the first place that does not
  // start a page, so a caller must check for itself that the last page reaches the end of the
  // file.
  while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
    Page p;
    p.offset = at;
    const std::size_t segments = file[at + 26];
    std::size_t size = 27 + segments;
    // The body length is the sum of the lacing values. A page with two segments of 255 and 10
    // takes 27 + 2 + 265 = 294 bytes.
    for (std::size_t k = 0; k < segments; ++k) size += file[at + 27 + k];
    p.size = size;
    p.flags = file[at + 5];
    // The granule position is little-endian, so reading from byte 13 down to byte 6 shifts the
    // high byte in first.
    for (int i = 7; i >= 0; --i) p.granule = (p.granule << 8) | file[at + 6 + i];
    p.serial = read_u32_le(file.data() + at + 14);
    p.sequence = read_u32_le(file.data() + at + 18);
    Bytes page(file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + size));
    const std::uint32_t stored = read_u32_le(page.data() + 22);
    // The checksum is defined over the page with its own field set to zero. The field is cleared
    // in a copy, after the stored value was taken from it.
    std::memset(page.data() + 22, 0, 4);
    p.crc_ok = ogg_crc(page) == stored;
    p.lacing_and_body.assign(page.begin() + 26, page.end());
    out.push_back(std::move(p));
    at += size;
  }
  return out;
}

// The pages after the header pages: from the first page on which a packet
// ends after the comment packet (Opus, Speex) or the setup packet (Vorbis).
std::size_t first_audio_page(const std::vector<Page>& pages, FileType type) {
  std::size_t packets = 0;
  // Vorbis opens with identification, comment and setup packets; the other Ogg formats used here
  // open with an identification and a comment packet.
  const std::size_t headers = type == FileType::Vorbis ? 3 : 2;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Page& p = pages[i];
    // A lacing value below 255 ends a packet, while 255 means that it goes on. If page 0 has
    // lacing 30 and page 1 has 255 and 40, an Opus stream has its two header packets by the end of
    // page 1, and audio starts at index 2.
    for (std::size_t k = 0; k < p.lacing_and_body[0]; ++k)
      if (p.lacing_and_body[1 + k] < 255) ++packets;
    if (packets >= headers) return i + 1;
  }
  // If the header packets never end, there are no audio pages, and the index is one past the last
  // page.
  return pages.size();
}

// ---- External readers ----

Json mutagen_reading(const std::filesystem::path& file) {
  const auto run = kesu::testing::run_program("/usr/bin/python3", {SCRIPT, "read", file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto parsed = platform::parse_json(run.out);
  EXPECT_TRUE(parsed.ok()) << run.out;
  // On unreadable output an empty object lets mutagen_values() return no values, so the caller's
  // comparison fails without touching a missing result.
  return parsed.ok() ? *parsed : Json::object();
}

std::vector<std::string> mutagen_values(const Json& reading, const std::string& name) {
  std::vector<std::string> out;
  // A missing tag table, a missing name and a value that is not an array all give an empty vector,
  // and none of them dereferences a null pointer.
  const Json* tags = reading.get("tags");
  const Json* values = tags ? tags->get(name) : nullptr;
  if (values && values->is_array())
    for (const Json& v : values->as_array()) out.push_back(v.as_string());
  return out;
}

std::string ffprobe_title(const std::filesystem::path& file) {
  const auto run = kesu::testing::run_program(
      "/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                           "format_tags=title:stream_tags=title", "-of",
                           "default=noprint_wrappers=1:nokey=1", file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // FLAC carries the title on the format, Ogg on the stream (some builds on
  // both): one distinct line is expected.
  std::vector<std::string> lines;
  std::stringstream in(run.out);
  for (std::string line; std::getline(in, line);)
    if (std::ranges::find(lines, line) == lines.end()) lines.push_back(line);
  // When there is no line, or there are two different ones, the whole output is returned so that
  // the failing comparison shows it. A title must therefore not contain a line break.
  return lines.size() == 1 ? lines[0] : run.out;
}

// Every decoder that checks the file: ffmpeg decodes it silently; flac -t
// passes a FLAC; ogginfo reports no error or warning on an Ogg file.
void expect_decodes(const std::filesystem::path& file, FileType type) {
  const auto ffmpeg = kesu::testing::run_program(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-f", "null", "-"});
  EXPECT_EQ(ffmpeg.exit_code, 0);
  // At this log level ffmpeg prints nothing for a good file, so any text counts as a failure even
  // if the exit code is 0.
  EXPECT_EQ(ffmpeg.out + ffmpeg.err, "") << file;
  if (type == FileType::Flac) {
    // The test mode decodes everything and compares the audio with the MD5 sum in STREAMINFO,
    // which catches a misplaced audio start.
    const auto flac = kesu::testing::run_program("/usr/bin/flac", {"-t", "-s", file.string()});
    EXPECT_EQ(flac.exit_code, 0) << flac.err;
  } else {
    const auto ogginfo = kesu::testing::run_program("/usr/bin/ogginfo", {file.string()});
    EXPECT_EQ(ogginfo.exit_code, 0) << ogginfo.out;
    // The text is searched as well as the exit code, so a complaint is noticed even if the program
    // ends normally.
    EXPECT_EQ(ogginfo.out.find("WARNING"), std::string::npos) << ogginfo.out;
    EXPECT_EQ(ogginfo.out.find("ERROR"), std::string::npos) << ogginfo.out;
  }
}

// Every block other than comments, pictures and padding equal and in order,
// STREAMINFO first, one last-block flag at the end, the audio unchanged.
void expect_flac_kept(const Bytes& before, const Bytes& after) {
  // The two audio offsets are kept apart because an edit may change the length of the metadata and
  // so move the audio.
  std::size_t audio_before = 0;
  std::size_t audio_after = 0;
  const auto old_blocks = flac_blocks(before, audio_before);
  const auto new_blocks = flac_blocks(after, audio_after);
  // Padding (1), comments (4) and pictures (6) are what an edit may change. The rest are compared
  // as type and body in file order, so a swap of two blocks fails too. A second comment block is
  // also left out and needs its own check.
  auto others = [](const std::vector<Block>& blocks) {
    std::vector<std::pair<std::uint8_t, Bytes>> out;
    for (const Block& b : blocks)
      if (b.type != 1 && b.type != 4 && b.type != 6) out.push_back({b.type, b.body});
    return out;
  };
  EXPECT_EQ(others(old_blocks), others(new_blocks));
  ASSERT_FALSE(new_blocks.empty());
  EXPECT_EQ(new_blocks.front().type, 0);
  // The flag must be set on the final block and clear on all before it: a flag set early would
  // make a decoder take metadata for audio.
  for (std::size_t i = 0; i < new_blocks.size(); ++i)
    EXPECT_EQ(new_blocks[i].last, i + 1 == new_blocks.size());
  // The form of std::equal with both end iterators also fails when one audio part is longer than
  // the other.
  EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(audio_before), before.end(),
                         after.begin() + static_cast<std::ptrdiff_t>(audio_after), after.end()));
}

// The pages before the comment page equal; every audio page keeps its
// lacing, body, granule, serial and flags, with its sequence number moved by
// the change in header pages and a valid CRC.
void expect_ogg_kept(const Bytes& before, const Bytes& after, FileType type) {
  const auto old_pages = ogg_pages(before);
  const auto new_pages = ogg_pages(after);
  ASSERT_FALSE(old_pages.empty());
  ASSERT_FALSE(new_pages.empty());
  // The page walk ends silently at bytes that are not a page, so this is what catches a tail left
  // behind after the last one.
  EXPECT_EQ(new_pages.back().offset + new_pages.back().size, after.size());
  // The first page, with the identification packet, must stay byte for byte the same.
  EXPECT_TRUE(std::equal(before.begin(),
                         before.begin() + static_cast<std::ptrdiff_t>(old_pages[0].size),
                         after.begin()));
  const std::size_t old_audio = first_audio_page(old_pages, type);
  const std::size_t new_audio = first_audio_page(new_pages, type);
  // Equal counts are required before the loop below, which uses one index for both page lists.
  ASSERT_EQ(old_pages.size() - old_audio, new_pages.size() - new_audio);
  for (std::size_t i = 0; i < new_pages.size(); ++i) {
    EXPECT_TRUE(new_pages[i].crc_ok) << i;
    // Numbers must run from 0 without a gap. If the comment grows by two pages, each audio page
    // has to be renumbered by two and given a new checksum.
    EXPECT_EQ(new_pages[i].sequence, i) << i;
    EXPECT_EQ(new_pages[i].serial, old_pages[0].serial);
  }
  for (std::size_t i = 0; i + old_audio < old_pages.size(); ++i) {
    const Page& o = old_pages[old_audio + i];
    const Page& n = new_pages[new_audio + i];
    // The lacing is part of this comparison, so audio packets may not be spread over their pages
    // in another way.
    EXPECT_EQ(o.lacing_and_body, n.lacing_and_body) << i;
    EXPECT_EQ(o.granule, n.granule);
    EXPECT_EQ(o.flags, n.flags);
  }
}

Result<void> write_into(MemoryStream& host, FileType type, const VorbisCommentList& list) {
  return write_vorbis_comment_list(host.stream(), type, list);
}

struct EncodedCase {
  std::string file;
  FileType type;
};

// FLAC appears with and without padding because the writer treats them differently: padding
// absorbs a longer comment block, and without it the audio has to move.
const std::vector<EncodedCase> ENCODED = {
    {"padded.flac", FileType::Flac},  {"unpadded.flac", FileType::Flac},
    {"vorbis.ogg", FileType::Vorbis}, {"opus.opus", FileType::Opus},
    {"speex.spx", FileType::Speex},
};

// Writes `list` into a copy of `file`, checks it against every outside
// reader and the original, and returns the edited bytes.
Bytes edit_and_check(const EncodedCase& c, const Bytes& original, const VorbisCommentList& list,
                     const std::string& title) {
  // The host edits its own copy, so `original` stays as the reference for the comparisons at the
  // end.
  MemoryStream host(original);
  const auto outcome = write_into(host, c.type, list);
  EXPECT_TRUE(outcome.ok()) << c.file << ": " << outcome.error();
  const Bytes edited = host.bytes();
  // The project's own reader must return the list that was written before outside programs are
  // asked.
  EXPECT_TRUE(same_comment_lists(read_list(edited, c.type), list)) << c.file;
  tags::testing::ScratchDir dir("kesu_vorbis_writer_edit");
  const auto path = dir.path() / c.file;
  kesu::testing::write_whole_file(path, edited);
  const Json reading = mutagen_reading(path);
  // The whole list of titles is compared, so `title` has to be the one TITLE value in `list`.
  EXPECT_EQ(mutagen_values(reading, "TITLE"), std::vector<std::string>{title}) << c.file;
  EXPECT_EQ(ffprobe_title(path), title) << c.file;
  expect_decodes(path, c.type);
  if (c.type == FileType::Flac) {
    expect_flac_kept(original, edited);
  } else {
    expect_ogg_kept(original, edited, c.type);
  }
  return edited;
}

TEST(VorbisWriterFiles, TitleArtistsAndPictureReadBackEverywhere) {
  for (const EncodedCase& c : ENCODED) {
    SCOPED_TRACE(c.file);
    const Bytes original = load(c.file);
    VorbisCommentList list = read_list(original, c.type);
    set_values(list, "TITLE", {"New title \u00e9"});
    set_values(list, "ARTIST", {"One", "Two"});
    // Added behind any pictures the file already has, which is why the outside reading is expected
    // to show it last.
    list.pictures.push_back(png_picture(4, "back"));
    MemoryStream host(original);
    const Bytes edited = edit_and_check(c, original, list, "New title \u00e9");
    tags::testing::ScratchDir dir("kesu_vorbis_writer_pics");
    const auto path = dir.path() / c.file;
    kesu::testing::write_whole_file(path, edited);
    const Json reading = mutagen_reading(path);
    EXPECT_EQ(mutagen_values(reading, "ARTIST"), (std::vector<std::string>{"One", "Two"}));
    const Json* pictures = reading.get("pictures");
    ASSERT_TRUE(pictures && pictures->is_array());
    ASSERT_FALSE(list.pictures.empty());
    // The count covers old pictures too, so the edit must neither drop nor double one.
    ASSERT_EQ(pictures->as_array().size(), list.pictures.size());
    const Json& last = pictures->as_array().back();
    EXPECT_EQ(last.get("type")->as_unsigned(), 4u);
    EXPECT_EQ(last.get("mime")->as_string(), "image/png");
    EXPECT_EQ(last.get("description")->as_string(), "back");
    EXPECT_EQ(last.get("data")->as_string(),
              platform::encode_base64(list.pictures.back().picture.bytes()));
  }
}

// A second VORBIS_COMMENT block after flac's own: an edit through the adapter
// rewrites the first, keeps the second byte for byte and says so; ffprobe,
// which reads both, still finds the second block's comment.
TEST(VorbisWriterFiles, SecondCommentBlockIsKeptWithAWarning) {
  const Bytes original = load("two_comments.flac");
  std::size_t audio = 0;
  // Gathers the bodies of the comment blocks after the first, which expect_flac_kept() leaves out
  // of its comparison.
  auto second_blocks = [&](const Bytes& file) {
    std::vector<Bytes> out;
    bool first = true;
    for (const Block& b : flac_blocks(file, audio))
      if (b.type == 4) {
        if (!first) out.push_back(b.body);
        first = false;
      }
    return out;
  };
  // The test means nothing unless the file really starts with one extra comment block.
  ASSERT_EQ(second_blocks(original).size(), 1u);
  // The request goes in as JSON through the adapter because the warning belongs to its report,
  // which the writer's own result does not carry.
  const std::string plan = R"({"title":"New title","artist":"Else"})";
  MemoryStream host(original);
  const auto report = dispatch_media_request(
      host.stream(), reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size());
  ASSERT_TRUE(report.ok()) << report.error();
  const Json* warnings = report->get("warnings");
  ASSERT_NE(warnings, nullptr);
  EXPECT_EQ(platform::to_compact_json(*warnings),
            R"(["A second VORBIS_COMMENT block is kept unedited; its comments are not shown"])");
  const Bytes edited = host.bytes();
  EXPECT_EQ(second_blocks(edited), second_blocks(original));
  expect_flac_kept(original, edited);
  tags::testing::ScratchDir dir("kesu_vorbis_writer_second");
  const auto path = dir.path() / "two_comments.flac";
  kesu::testing::write_whole_file(path, edited);
  const Json reading = mutagen_reading(path);
  EXPECT_EQ(mutagen_values(reading, "TITLE"), std::vector<std::string>{"New title"});
  EXPECT_EQ(mutagen_values(reading, "ARTIST"), std::vector<std::string>{"Else"});
  EXPECT_EQ(ffprobe_title(path), "New title");
  const auto conductor = kesu::testing::run_program(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format_tags=conductor", "-of",
                           "default=noprint_wrappers=1:nokey=1", path.string()});
  EXPECT_EQ(conductor.out, "Second block\n");
  expect_decodes(path, FileType::Flac);
}

TEST(VorbisWriterFiles, FlacPaddingTakesTheGrowthAndTheAudioStays) {
  const Bytes original = load("padded.flac");
  VorbisCommentList list = read_list(original, FileType::Flac);
  // The old title has 3 bytes, so the comment block grows by 4,997 and leaves 8,192 - 4,997 =
  // 3,195 bytes of padding.
  set_values(list, "TITLE", {std::string(5000, 'x')});
  MemoryStream host(original);
  ASSERT_TRUE(write_into(host, FileType::Flac, list).ok());
  EXPECT_EQ(host.size(), original.size());
  // Audio that stays put needs no change of length, and one flush must cover the whole edit.
  EXPECT_EQ(host.count_of(CallerStreamOp::SetLength), 0u);
  EXPECT_EQ(host.count_of(CallerStreamOp::Flush), 1u);
  std::size_t audio = 0;
  const auto blocks = flac_blocks(host.bytes(), audio);
  ASSERT_FALSE(blocks.empty());
  ASSERT_EQ(blocks.back().type, 1);
  // 8192 bytes of padding less the growth of the comment block.
  EXPECT_EQ(blocks.back().body.size(), 8192u - (5000u - 3u));
}

TEST(VorbisWriterFiles, FlacWithoutRoomMovesTheAudioAndLeavesPadding) {
  const Bytes original = load("unpadded.flac");
  VorbisCommentList list = read_list(original, FileType::Flac);
  set_values(list, "TITLE", {"Longer title"});
  const Bytes edited =
      edit_and_check({"unpadded.flac", FileType::Flac}, original, list, "Longer title");
  // The padding to expect depends on the audio's length, with the division rounded down: 250,000
  // bytes of audio would give 1,024 + 250 = 1,274.
  std::size_t audio = 0;
  const auto blocks = flac_blocks(edited, audio);
  ASSERT_FALSE(blocks.empty());
  ASSERT_EQ(blocks.back().type, 1);
  // 1 KiB and a thousandth of the audio.
  EXPECT_EQ(blocks.back().body.size(), 1024u + (edited.size() - audio) / 1000);
  // A second edit that fits now keeps the size.
  set_values(list, "TITLE", {"Shorter"});
  // Starts from the edited bytes, so the padding added by the first edit is there to take up the
  // difference.
  MemoryStream host(edited);
  ASSERT_TRUE(write_into(host, FileType::Flac, list).ok());
  EXPECT_EQ(host.size(), edited.size());
}

TEST(VorbisWriterFiles, OggCommentPacketGrownPastPagesAndShrunkBack) {
  for (const EncodedCase& c : ENCODED) {
    if (c.type == FileType::Flac) continue;
    SCOPED_TRACE(c.file);
    const Bytes original = load(c.file);
    const VorbisCommentList start = read_list(original, c.type);
    VorbisCommentList grown = start;
    set_values(grown, "TITLE", {"Grown"});
    // An Ogg page holds at most 255 * 255 = 65,025 body bytes, so this comment alone needs three
    // pages and pushes all audio pages to higher sequence numbers.
    grown.comments.push_back({"LYRICS", std::string(150000, 'l')});
    const Bytes big = edit_and_check(c, original, grown, "Grown");
    EXPECT_GT(ogg_pages(big).size(), ogg_pages(original).size() + 1);
    // Built from the starting list, so the lyrics are gone and the file must give back the pages
    // they took.
    VorbisCommentList shrunk = start;
    set_values(shrunk, "TITLE", {"Small"});
    const Bytes small = edit_and_check(c, big, shrunk, "Small");
    // Compared with the first original as well, so the audio pages must come through both
    // renumberings unchanged.
    expect_ogg_kept(original, small, c.type);
  }
}

// The comment packet of an Ogg file (its second packet) and where the header
// pages end (the page on which the last header packet ends).
struct CommentPacket {
  Bytes packet;
  std::size_t headers_end = 0;
};

CommentPacket comment_packet_of(const Bytes& file, FileType type) {
  const std::vector<Page> pages = ogg_pages(file);
  CommentPacket out;
  std::size_t packet = 0;
  for (const Page& p : pages) {
    // Offset of the body inside lacing_and_body: one count byte, then one byte for each segment.
    std::size_t body = 1 + p.lacing_and_body[0];
    for (std::size_t k = 0; k < p.lacing_and_body[0]; ++k) {
      const std::uint8_t lace = p.lacing_and_body[1 + k];
      // Packet 0 is the identification packet. A comment packet spread over several pages is
      // joined here piece by piece, since `packet` moves on only when a piece ends it.
      if (packet == 1)
        out.packet.insert(out.packet.end(),
                          p.lacing_and_body.begin() + static_cast<std::ptrdiff_t>(body),
                          p.lacing_and_body.begin() + static_cast<std::ptrdiff_t>(body + lace));
      body += lace;
      if (lace < 255) ++packet;
    }
    // Tested once the whole page is counted, because one page can end several header packets, such
    // as the comment and setup packets of Vorbis.
    if (packet >= (type == FileType::Vorbis ? 3u : 2u)) {
      out.headers_end = p.offset + p.size;
      break;
    }
  }
  return out;
}

// The zero bytes after the comments: after the framing bit (Vorbis) or the
// comment list (Opus).
std::size_t padding_of(const Bytes& packet, FileType type) {
  // The comment list follows a type byte and "vorbis" (7 bytes) in Vorbis, or "OpusTags" (8 bytes)
  // in Opus.
  const std::size_t prefix = type == FileType::Vorbis ? 7 : 8;
  const auto used = vorbis_comment_block_size(ByteSpan(packet).subspan(prefix));
  EXPECT_TRUE(used.has_value());
  // Vorbis has one framing byte after the list and Opus has none. With a 100-byte list, a Vorbis
  // packet of 1,200 bytes has 7 + 100 + 1 = 108 bytes of content and 1,092 of padding.
  const std::size_t content = prefix + used.value_or(0) + (type == FileType::Vorbis ? 1 : 0);
  EXPECT_TRUE(std::all_of(packet.begin() + static_cast<std::ptrdiff_t>(content), packet.end(),
                          [](std::uint8_t b) { return b == 0; }));
  return packet.size() - content;
}

// Vorbis and Opus comment packets follow the one padding rule: a packet that
// outgrows its room gets 1 KiB + 0.1% of the stream after the headers; a
// shrink keeps the packet's length and writes in place; padding past 10 KiB
// + 1% shrinks back to 1 KiB + 0.1%. Every step reads back everywhere.
TEST(VorbisWriterFiles, OggPaddingFollowsTheOneRule) {
  for (const EncodedCase& c : ENCODED) {
    if (c.type != FileType::Vorbis && c.type != FileType::Opus) continue;
    SCOPED_TRACE(c.file);
    const Bytes original = load(c.file);
    const VorbisCommentList start = read_list(original, c.type);
    // The stream size is measured in the edited file from the end of its header pages, so pages
    // added for the comments do not count towards the 0.1%.
    auto fresh_padding_of = [&](const Bytes& file) {
      const CommentPacket p = comment_packet_of(file, c.type);
      return 1024 + (file.size() - p.headers_end) / 1000;
    };

    VorbisCommentList grown = start;
    set_values(grown, "TITLE", {std::string(3000, 'g')});
    const Bytes big = edit_and_check(c, original, grown, std::string(3000, 'g'));
    EXPECT_EQ(padding_of(comment_packet_of(big, c.type).packet, c.type), fresh_padding_of(big));

    VorbisCommentList shrunk = start;
    set_values(shrunk, "TITLE", {"Small"});
    // The grown file has room to spare, so the shorter list must fit without moving a page: no
    // length change, and a single write for the whole edit.
    MemoryStream in_place(big);
    ASSERT_TRUE(write_into(in_place, c.type, shrunk).ok());
    EXPECT_EQ(in_place.count_of(CallerStreamOp::SetLength), 0u);
    EXPECT_EQ(in_place.count_of(CallerStreamOp::Write), 1u);
    const Bytes small = in_place.bytes();
    EXPECT_TRUE(same_comment_lists(read_list(small, c.type), shrunk));
    EXPECT_EQ(small.size(), big.size());
    // The packet keeps its length because the bytes freed by the title become zero padding.
    EXPECT_EQ(comment_packet_of(small, c.type).packet.size(),
              comment_packet_of(big, c.type).packet.size());

    VorbisCommentList huge = start;
    // Taking these lyrics out leaves about 40,000 bytes of padding. That passes 10,240 plus 1% as
    // long as the stream after the headers is below about 2.9 MB, so the packet has to be cut
    // back.
    huge.comments.push_back({"LYRICS", std::string(40000, 'l')});
    MemoryStream with_lyrics(original);
    ASSERT_TRUE(write_into(with_lyrics, c.type, huge).ok());
    const Bytes lyrics = with_lyrics.bytes();
    const Bytes given_back = edit_and_check(c, lyrics, shrunk, "Small");
    EXPECT_EQ(padding_of(comment_packet_of(given_back, c.type).packet, c.type),
              fresh_padding_of(given_back));
    if (c.type == FileType::Opus) {
      tags::testing::ScratchDir dir("kesu_vorbis_writer_padding");
      const auto path = dir.path() / c.file;
      kesu::testing::write_whole_file(path, given_back);
      const auto info = kesu::testing::run_program("/usr/bin/opusinfo", {path.string()});
      EXPECT_EQ(info.exit_code, 0) << info.out << info.err;
      EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
      EXPECT_EQ(info.out.find("ERROR"), std::string::npos) << info.out;
    }
  }
}

TEST(VorbisWriterFiles, UnchangedListWritesNothing) {
  for (const EncodedCase& c : ENCODED) {
    SCOPED_TRACE(c.file);
    const Bytes original = load(c.file);
    MemoryStream host(original);
    ASSERT_TRUE(write_into(host, c.type, read_list(original, c.type)).ok());
    // Not even a flush may happen when nothing changes. This also needs padding within the limit:
    // the 8,192 bytes of padded.flac stay below 10,240, whereas excess padding is trimmed even for
    // an equal list.
    EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u);
    EXPECT_EQ(host.count_of(CallerStreamOp::SetLength), 0u);
    EXPECT_EQ(host.count_of(CallerStreamOp::Flush), 0u);
    EXPECT_TRUE(host.holds(original));
  }
}

// Every failing, cancelling, over-counting or refusing call, and every
// corrupting write of a new span, at each call index of one edit per container, ends in an
// error.
TEST(VorbisWriterFaults, EveryInjectedFaultIsAnError) {
  struct Edit {
    std::string file;
    FileType type;
    std::size_t extra;  // bytes of an extra comment
  };
  // The extra sizes choose the path. Ten bytes fit into the padding of padded.flac, while
  // unpadded.flac has to move its audio. 70,000 bytes exceed the 65,025 that one Ogg page can
  // hold, so later pages are renumbered too.
  const std::vector<Edit> edits = {
      {"padded.flac", FileType::Flac, 10},     {"unpadded.flac", FileType::Flac, 10},
      {"vorbis.ogg", FileType::Vorbis, 70000}, {"opus.opus", FileType::Opus, 10},
      {"opus.opus", FileType::Opus, 70000},    {"speex.spx", FileType::Speex, 70000},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.file);
    const Bytes original = load(e.file);
    VorbisCommentList list = read_list(original, e.type);
    set_values(list, "TITLE", {"Faulty"});
    list.comments.push_back({"NOTE", std::string(e.extra, 'n')});
    // A run without faults supplies the list of host calls to attack one by one, and the finished
    // bytes that tell a completed edit from a half-done one.
    MemoryStream clean(original);
    ASSERT_TRUE(write_into(clean, e.type, list).ok());
    const auto trace = clean.trace();
    const Bytes edited = clean.bytes();
    for (std::size_t i = 0; i < trace.size(); ++i) {
      // Over-counting and refusing concern a byte count, so they are tried on reads and writes
      // only.
      const bool data = trace[i].op == CallerStreamOp::Read || trace[i].op == CallerStreamOp::Write;
      std::vector<Fault> faults = {fail_at(i), cancel_at(i)};
      if (data) faults.insert(faults.end(), {over_count_at(i), refuse_at(i)});
      // Only the new span is read back, so a corrupted tail move goes unseen
      // by design; the write before each flush carries the span.
      if (i + 1 < trace.size() && trace[i + 1].op == CallerStreamOp::Flush)
        faults.push_back(corrupt_at(i));
      for (const Fault& fault : faults) {
        MemoryStream host(original);
        host.inject(fault);
        const auto outcome = write_into(host, e.type, list);
        EXPECT_FALSE(outcome.ok()) << "call " << i << " fault " << static_cast<int>(fault.kind);
        // A stream left neither old nor new (a tail half moved, pages not yet
        // renumbered, new bytes not yet read back) is said to be damaged, and
        // only such a stream.
        if (outcome.ok() || fault.kind == FaultKind::OverCount || fault.kind == FaultKind::Corrupt)
          continue;
        // A stream that already equals the edited bytes still counts as damaged while the writer
        // is reading them back, because it cannot yet vouch for them.
        const bool neither = (!host.holds(original) && !host.holds(edited)) ||
                             confirms_written_bytes(clean.calls(), i);
        // The suffix is checked in both directions: it must appear on a half-changed stream and
        // must be absent while the old bytes are whole.
        EXPECT_EQ(outcome.error().ends_with(MSG_STREAM_DAMAGED_SUFFIX), neither)
            << "call " << i << " op " << static_cast<int>(trace[i].op) << " fault "
            << static_cast<int>(fault.kind) << ": " << outcome.error();
      }
    }
  }
}

TEST(VorbisWriterFaults, ShortHostIoStillWritesTheSameBytes) {
  const Bytes original = load("vorbis.ogg");
  VorbisCommentList list = read_list(original, FileType::Vorbis);
  list.comments.push_back({"NOTE", std::string(70000, 'n')});
  MemoryStream clean(original);
  ASSERT_TRUE(write_into(clean, FileType::Vorbis, list).ok());
  MemoryStream host(original);
  // At most 7 bytes per read and 5 per write, so the 70,000-byte comment alone takes 14,000
  // writes. The writer must go on from each partial count to reach the same result.
  host.set_read_chunk(7);
  host.set_write_chunk(5);
  ASSERT_TRUE(write_into(host, FileType::Vorbis, list).ok());
  EXPECT_EQ(host.bytes(), clean.bytes());
}

TEST(VorbisWriterFaults, ReadOnlyStreamIsRefused) {
  const Bytes original = load("padded.flac");
  VorbisCommentList list = read_list(original, FileType::Flac);
  // The title has to differ, since an unchanged list writes nothing and would not meet the
  // refusal.
  set_values(list, "TITLE", {"x"});
  MemoryStream host(original, false);
  EXPECT_EQ(outcome(write_into(host, FileType::Flac, list)), MSG_READ_ONLY_STREAM);
  EXPECT_TRUE(host.holds(original));
}

// ---- Layouts built in memory ----

Bytes comment_body(const std::string& title) {
  return vorbis_comment_block("v", {{"TITLE", title}});
}

// Reduces a file to the type and body size of each block, in order, which is the form the expected
// layouts are written in.
std::vector<std::pair<std::uint8_t, std::size_t>> layout(const Bytes& file) {
  std::size_t audio = 0;
  std::vector<std::pair<std::uint8_t, std::size_t>> out;
  for (const Block& b : flac_blocks(file, audio)) out.push_back({b.type, b.body.size()});
  return out;
}

TEST(VorbisWriterFlacLayout, BlocksKeepTheirPlacesAndPaddingGoesLast) {
  const Bytes app = {'k', 'e', 's', 'u', 1, 2, 3};
  const Bytes seek(18, 9);
  // Six bytes of audio make both the 0.1% and the 1% shares round down to 0, so the limits in the
  // table are plain 1,024 and 10,240.
  const Bytes audio = {0xFF, 0xF8, 1, 2, 3, 4};
  struct Case {
    std::string name;
    // These blocks follow the 34-byte STREAMINFO that flac_file() puts in front, which is why each
    // expected layout begins with {0, 34}.
    std::vector<std::pair<std::uint8_t, Bytes>> blocks;
    std::string title;
    std::vector<std::pair<std::uint8_t, std::size_t>> expected;
    bool same_size;
  };
  // Sizes are worked out as differences: going from title "1" to "12345" makes the comment block 4
  // bytes longer.
  const std::size_t c5 = comment_body("12345").size();
  // A padding block costs 4 header bytes besides its body. In the exact fit, the 4 bytes of growth
  // use up the header of an empty padding block, so the block vanishes. In the gap case, growth of
  // 2 leaves 3 of the old 5 bytes, too few for a header, so the audio moves and fresh padding is
  // made.
  const std::vector<Case> cases = {
      {"streaminfo only: comment appended, audio moves",
       {},
       "12345",
       {{0, 34}, {4, c5}, {1, 1024}},
       false},
      {"other blocks before and after stay in order",
       {{2, app}, {4, comment_body("1")}, {3, seek}, {1, Bytes(100, 0)}},
       "12345",
       {{0, 34}, {2, app.size()}, {4, c5}, {3, 18}, {1, 100 - 4}},
       true},
      {"padding before the comment merges at the end",
       {{1, Bytes(50, 0)}, {4, comment_body("1")}, {3, seek}},
       "12345",
       {{0, 34}, {4, c5}, {3, 18}, {1, 50 + 4 - 4 - 4}},
       true},
      {"exact fit drops the padding",
       {{4, comment_body("1")}, {1, Bytes(0, 0)}},
       "12345",
       {{0, 34}, {4, c5}},
       true},
      {"a gap too small for a padding header moves the audio",
       {{4, comment_body("1")}, {1, Bytes(1, 0)}},
       "123",
       {{0, 34}, {4, comment_body("123").size()}, {1, 1024}},
       false},
      {"a second comment block stays as it is",
       {{4, comment_body("1")}, {3, seek}, {4, comment_body("other")}, {1, Bytes(100, 0)}},
       "12345",
       {{0, 34}, {4, c5}, {3, 18}, {4, comment_body("other").size()}, {1, 100 - 4}},
       true},
      {"padding within 10 KiB stays",
       {{4, comment_body("1")}, {1, Bytes(10240, 0)}},
       "1",
       {{0, 34}, {4, comment_body("1").size()}, {1, 10240}},
       true},
      {"padding past 10 KiB and 1% of the audio shrinks to 1 KiB",
       {{4, comment_body("1")}, {1, Bytes(10241, 0)}},
       "1",
       {{0, 34}, {4, comment_body("1").size()}, {1, 1024}},
       false},
      {"no old comment: new one before the padding",
       {{3, seek}, {1, Bytes(200, 0)}},
       "12345",
       {{0, 34}, {3, 18}, {4, c5}, {1, 200 - c5 - 4}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = flac_file(c.blocks);
    file.insert(file.end(), audio.begin(), audio.end());
    VorbisCommentList list;
    list.vendor = "v";
    list.has_comment_block = true;
    list.comments = {{"TITLE", c.title}};
    MemoryStream host(file);
    ASSERT_EQ(outcome(write_into(host, FileType::Flac, list)), "ok");
    const Bytes edited = host.bytes();
    EXPECT_EQ(layout(edited), c.expected);
    // Tested both ways: rows that fit must keep the file size, and rows that move the audio must
    // change it.
    EXPECT_EQ(edited.size() == file.size(), c.same_size);
    expect_flac_kept(file, edited);
    EXPECT_TRUE(same_comment_lists(read_list(edited, FileType::Flac), list));
  }
}

TEST(VorbisWriterFlacLayout, PicturesReplaceOldOnesInTheirPlace) {
  const Bytes old_picture = flac_picture(3, "image/png", "old", Bytes(20, 1));
  Bytes file = flac_file({{4, comment_body("t")},
                          {6, old_picture},
                          {3, Bytes(18, 9)},
                          {6, flac_picture(5, "image/png", "", Bytes(5, 2))},
                          {1, Bytes(2000, 0)}});
  VorbisCommentList list = read_list(file, FileType::Flac);
  ASSERT_EQ(list.pictures.size(), 2u);
  // Three pictures replace two. The new ones stand together where the first old one stood, and the
  // place of the second, behind the seek table, disappears.
  list.pictures = {png_picture(3, "front"), png_picture(1, "icon"), png_picture(7, "")};
  MemoryStream host(file);
  ASSERT_EQ(outcome(write_into(host, FileType::Flac, list)), "ok");
  const Bytes edited = host.bytes();
  // The 2,000 bytes of padding have to absorb the larger pictures, otherwise the size would
  // change.
  EXPECT_EQ(edited.size(), file.size());
  const auto shape = layout(edited);
  // Must hold before the seven entries are indexed below.
  ASSERT_EQ(shape.size(), 7u);
  EXPECT_EQ(
      (std::vector<std::uint8_t>{shape[0].first, shape[1].first, shape[2].first, shape[3].first,
                                 shape[4].first, shape[5].first, shape[6].first}),
      (std::vector<std::uint8_t>{0, 4, 6, 6, 6, 3, 1}));
  EXPECT_TRUE(same_comment_lists(read_list(edited, FileType::Flac), list));
}

TEST(VorbisWriterFlacLayout, ListWithoutCommentBlockWritesNone) {
  // The default list has no comment block and no comments, so the writer may not add an empty one.
  Bytes file = flac_file({{1, Bytes(10, 0)}});
  MemoryStream host(file);
  ASSERT_EQ(outcome(write_into(host, FileType::Flac, VorbisCommentList{})), "ok");
  EXPECT_TRUE(host.holds(file));
  EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u);
}

TEST(VorbisWriterFlacLayout, RefusalsTouchNothing) {
  VorbisCommentList list;
  list.comments = {{"TITLE", "x"}};
  struct Case {
    std::string name;
    Bytes file;
    FileType type;
    std::string message;
  };
  Bytes no_streaminfo = flac_file({});
  // Byte 4 is the first block header after the marker: 0x80 for last block plus type 3. The
  // 34-byte body stays, so only the type is wrong.
  no_streaminfo[4] = 0x83;  // a last SEEKTABLE
  Bytes truncated = flac_file({{1, Bytes(10, 0)}});
  // One missing byte leaves the padding block shorter than the 10 bytes its header announces.
  truncated.resize(truncated.size() - 1);
  // 65,536 empty blocks and the STREAMINFO in front make 65,537, one more than the reader side of
  // the writer accepts.
  const Bytes too_many = flac_file(std::vector<std::pair<std::uint8_t, Bytes>>(65536, {2, {}}));
  VorbisCommentList huge;
  // The value alone has the greatest length a 24-bit block size can state, so the name and length
  // fields push the block over.
  huge.comments = {{"TITLE", std::string(0xFFFFFF, 'x')}};
  const std::vector<Case> cases = {
      {"not STREAMINFO first", no_streaminfo, FileType::Flac, MSG_FLAC_STREAMINFO_FIRST},
      {"truncated", truncated, FileType::Flac, MSG_TRUNCATED_FLAC_METADATA},
      {"65,537 blocks", too_many, FileType::Flac, MSG_FLAC_TOO_MANY_BLOCKS},
      {"no marker", Bytes(100, 0), FileType::Flac, MSG_VORBIS_STREAM_NOT_FOUND},
      {"no Ogg page", flac_file({}), FileType::Opus, MSG_VORBIS_STREAM_NOT_FOUND},
      {"wrong type", flac_file({}), FileType::Wav, MSG_NOT_VORBIS_CONTAINER},
  };
  for (const Case& c : cases) {
    MemoryStream host(c.file);
    EXPECT_EQ(outcome(write_into(host, c.type, list)), c.message) << c.name;
    EXPECT_TRUE(host.holds(c.file));
  }
  Bytes file = flac_file({});
  MemoryStream host(file);
  EXPECT_EQ(outcome(write_into(host, FileType::Flac, huge)), MSG_FLAC_BLOCK_TOO_LARGE);
  EXPECT_TRUE(host.holds(file));
}

TEST(VorbisWriterFlacLayout, LeadingId3v2TagAndJunkAreSkippedLikeTheProbe) {
  Bytes file = id3v2_tag({{"A", "b"}});
  // Junk between the tag and the marker means the writer has to search for the marker and cannot
  // just skip the tag by its stated size.
  file.insert(file.end(), 100, 0x11);
  const Bytes flac = flac_file({{4, comment_body("t")}});
  file.insert(file.end(), flac.begin(), flac.end());
  VorbisCommentList list = read_list(file, FileType::Flac);
  set_values(list, "TITLE", {"moved"});
  MemoryStream host(file);
  ASSERT_EQ(outcome(write_into(host, FileType::Flac, list)), "ok");
  // All bytes in front of the marker must be kept, and the new metadata must start where the old
  // did.
  EXPECT_TRUE(std::equal(file.begin(), file.end() - static_cast<std::ptrdiff_t>(flac.size()),
                         host.bytes().begin()));
  EXPECT_TRUE(same_comment_lists(read_list(host.bytes(), FileType::Flac), list));
}

// ---- The encoder ----

TEST(VorbisCommentEncoder, RoundTripsThroughTheParser) {
  VorbisCommentList list;
  list.vendor = "vendor \u00e9";
  list.has_comment_block = true;
  // Covers a value with its own equals sign, where only the first one separates the name; an empty
  // value; two names that differ in case; and a length over 255, which needs a second length byte.
  list.comments = {{"TITLE", "a=b"}, {"title", ""}, {"X", std::string(300, 'z')}};
  list.pictures = {png_picture(3, "front"), png_picture(2, "")};
  // An absent description, unlike an empty one, is its own state and has to come back as equal
  // from the round trip.
  list.pictures[1].picture.description.reset();
  // Pictures can be put into the block as comments or left out of it, so without them the parsed
  // list is expected to have none.
  for (bool as_comments : {false, true}) {
    auto block = encode_vorbis_comment_block(list, as_comments);
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(vorbis_comment_block_size(*block), block->size());
    // A byte after the list must not be counted. The padding measurement above depends on this to
    // find where the content ends.
    Bytes trailing = *block;
    trailing.push_back(1);
    EXPECT_EQ(vorbis_comment_block_size(trailing), block->size());
    VorbisCommentList back;
    PictureBudget budget;
    ASSERT_TRUE(parse_vorbis_comment_block(*block, back, budget).ok());
    VorbisCommentList expected = list;
    if (!as_comments) expected.pictures.clear();
    EXPECT_TRUE(same_comment_lists(back, expected)) << as_comments;
  }
  for (const VorbisPicture& picture : list.pictures) {
    auto body = encode_flac_picture(picture);
    ASSERT_TRUE(body.ok());
    auto parsed = parse_flac_picture(*body);
    ASSERT_TRUE(parsed.ok());
    // Single pictures are wrapped in lists so that the same comparison serves for them.
    VorbisCommentList a;
    VorbisCommentList b;
    a.pictures = {picture};
    b.pictures = {*parsed};
    EXPECT_TRUE(same_comment_lists(a, b));
  }
  // Announces a vendor text of one byte and then ends, so no size can be given.
  const Bytes cut = {1, 0, 0, 0};
  EXPECT_EQ(vorbis_comment_block_size(cut), std::nullopt);
}

// The page checksum against the polynomial division done bit by bit, over
// every length the folding of eight bytes at a time can split oddly.
TEST(VorbisCommentEncoder, PageCrcMatchesBitwiseDivision) {
  // Highest bit first, starting at 0, with nothing XORed in at the end, as Ogg defines it. Each
  // byte enters at the top of the register, and a 1 shifted out subtracts the polynomial.
  const auto bitwise = [](const Bytes& bytes) {
    std::uint32_t crc = 0;
    for (std::uint8_t b : bytes) {
      crc ^= std::uint32_t{b} << 24;
      for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
  };
  const std::string check = "123456789";
  EXPECT_EQ(ogg_crc(Bytes(check.begin(), check.end())), 0x89A1897Fu);
  // A fixed seed makes a failing length repeat on the next run.
  std::mt19937 random(11);
  // Lengths below 8 never fill a block of eight; 70 gives eight full blocks and a rest of 6, so
  // each possible rest also occurs after full blocks.
  for (std::size_t n = 0; n <= 70; ++n) {
    Bytes message(n);
    for (auto& b : message) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(ogg_crc(message), bitwise(message)) << n;
  }
}

TEST(VorbisCommentEncoder, ZeroExtendedCrcMatchesTheFullCrc) {
  std::mt19937 random(7);
  // 65,307 is the size of the largest Ogg page: 27 header bytes, 255 lacing values and 65,025
  // bytes of body. Zero checks that extending by nothing leaves the checksum alone.
  for (std::size_t zeros : {0u, 1u, 3u, 255u, 4096u, 65307u}) {
    // At least one byte, at most 40, so the starting checksum comes from real content.
    Bytes message(1 + random() % 40);
    for (auto& b : message) b = static_cast<std::uint8_t>(random());
    Bytes extended = message;
    extended.resize(message.size() + zeros, 0);
    EXPECT_EQ(ogg_crc_zero_extend(ogg_crc(message), zeros), ogg_crc(extended)) << zeros;
  }
}

}  // namespace
}  // namespace kesu::media
