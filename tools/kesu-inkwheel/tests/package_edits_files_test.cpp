// The package edit step on real files: MP3 and ADTS AAC streams written by
// ffmpeg, WAV and AIFF files written by sox, tagged by mutagen, edited here
// and read back by mutagen and ffprobe. Every edited file still decodes, its
// untouched frames and its audio bytes are the original ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base64.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/generic_report.hpp"
#include "media_files.hpp"
#include "package_edit_builders.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "tags/id3v2.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using platform::Json;
using namespace kesu::media::testing;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/package_edits_files.py";

Json mutagen_frames(const std::filesystem::path& path) { return script_reading(SCRIPT, path); }

std::string decode_errors(const std::filesystem::path& path) {
  const auto run = kesu::testing::run_program(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", path.string(), "-f", "null", "-"});
  EXPECT_EQ(run.exit_code, 0);
  return run.out + run.err;
}

// Where the ID3v2 tag and the audio stand in a file.
struct Layout {
  std::size_t tag_offset = 0;
  std::size_t tag_size = 0;
  std::size_t audio_offset = 0;
  std::size_t audio_size = 0;
};

Layout layout_of(const Bytes& file, const std::string& kind) {
  Layout out;
  if (kind == "mp3" || kind == "aac") {
    auto size = tags::read_id3v2_tag_size(file);
    out.tag_size = size.ok() ? *size : 0;
    out.audio_offset = out.tag_size;
    out.audio_size = file.size() - out.tag_size;
    return out;
  }
  const bool little = kind == "wav";
  const auto size_at = [&](std::size_t at) {
    return little ? read_u32_le(file.data() + at) : read_u32_be(file.data() + at);
  };
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::string id(file.begin() + at, file.begin() + at + 4);
    const std::size_t size = size_at(at + 4);
    if (id == "id3 " || id == "ID3 ") {
      out.tag_offset = at + 8;
      auto tag = tags::read_id3v2_tag_size(ByteSpan(file).subspan(at + 8));
      out.tag_size = tag.ok() ? *tag : 0;
    }
    if (id == "data" || id == "SSND") {
      out.audio_offset = at + 8;
      out.audio_size = size;
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

tags::Id3Tag tag_of(const Bytes& file, const Layout& layout) {
  if (layout.tag_size == 0) return {};
  auto tag = tags::parse_id3v2_tag(ByteSpan(file).subspan(layout.tag_offset, layout.tag_size));
  EXPECT_TRUE(tag.ok()) << (tag.ok() ? "" : tag.error());
  return tag.ok() ? *tag : tags::Id3Tag{};
}

std::vector<Bytes> raw_frames(const tags::Id3Tag& tag, const std::vector<std::string>& skip) {
  std::vector<Bytes> out;
  for (const auto& frame : tag.frames)
    if (std::ranges::find(skip, std::string(frame.id())) == skip.end())
      out.emplace_back(frame.raw().begin(), frame.raw().end());
  return out;
}

std::string hex_of(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(PackageEditsFiles, EditedFilesReadBackInMutagenAndFfprobeAndStillDecode) {
  tags::testing::ScratchDir dir("kesu_package_edits");
  ASSERT_FALSE(dir.path().empty());
  const auto made = kesu::testing::run_program("/usr/bin/python3", {SCRIPT, "make", dir.path().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const Bytes cover = read_whole_file(dir.path() / "cover.png");
  const std::string long_comment(3000, 'c');

  for (const std::string stem : {"tagged", "plain"}) {
    for (const std::string kind : {"mp3", "aac", "wav", "aiff"}) {
      for (const bool grows : {false, true}) {
        const std::string label = stem + "." + kind + (grows ? " grows" : " fits");
        const Bytes original = read_whole_file(dir.path() / (stem + "." + kind));
        MemoryStream host(original);
        auto read = read_hosted(host);
        ASSERT_TRUE(read.ok()) << label << ": " << read.error();
        Json::Array artwork = build_artwork_records(reported_tag(read->file));
        std::string plan;
        if (grows) {
          platform::JsonObject added;
          added.set("mime", Json("image/png"));
          added.set("type", Json(4));
          added.set("description", Json("back"));
          added.set("data", Json(platform::encode_base64(cover)));
          artwork.emplace_back(std::move(added));
          plan = "{\"comment\":\"" + long_comment +
                 "\",\"__artwork\":" + platform::to_compact_json(Json(artwork)) + "}";
        } else {
          plan = R"({"title":"Neuer Titel ü","artist":"Kesu Singer","track":"4/10"})";
        }
        ASSERT_EQ(edit_hosted(host, plan), "ok") << label;
        const Bytes edited = host.bytes();
        const auto path = dir.path() / ("edited_" + stem + (grows ? "_grows." : "_fits.") + kind);
        write_whole_file(path, edited);

        // mutagen: the original frames with the new values.
        Json expected =
            stem == "tagged" ? mutagen_frames(dir.path() / (stem + "." + kind)) : Json::object();
        // sox's ANNO chunk is what the report showed of the plain AIFF file:
        // the new tag starts from it.
        if (stem == "plain" && kind == "aiff")
          expected.as_object().set("COMM::XXX", Json("Processed by SoX"));
        if (grows) {
          expected.as_object().set("COMM::XXX", Json(long_comment));
          expected.as_object().set("APIC:back", Json("image/png 4 back " + hex_of(cover)));
        } else {
          expected.as_object().set("TIT2", Json("Neuer Titel ü"));
          expected.as_object().set("TPE1", Json("Kesu Singer"));
          expected.as_object().set("TRCK", Json("4/10"));
        }
        EXPECT_EQ(mutagen_frames(path), expected) << label;
        // ffmpeg's WAV reader shows no text frames of a tag that holds a PRIV
        // frame, the original's neither: ffprobe is asked where it reads them.
        const bool ffprobe_reads_text =
            stem == "plain" ||
            ffprobe_tag(dir.path() / (stem + "." + kind), "title") == "Old title";
        if (!ffprobe_reads_text) {
          EXPECT_EQ(kind, "wav");
        } else if (grows) {
          EXPECT_EQ(ffprobe_tag(path, "comment"), long_comment) << label;
        } else {
          EXPECT_EQ(ffprobe_tag(path, "title"), "Neuer Titel ü") << label;
          EXPECT_EQ(ffprobe_tag(path, "artist"), "Kesu Singer") << label;
        }
        EXPECT_EQ(decode_errors(path), "") << label;

        // Untouched frames and the audio bytes are the original ones.
        const Layout before = layout_of(original, kind);
        const Layout after = layout_of(edited, kind);
        ASSERT_GT(after.audio_size, 0u) << label;
        EXPECT_EQ(after.audio_size, before.audio_size) << label;
        EXPECT_TRUE(std::equal(original.begin() + before.audio_offset,
                               original.begin() + before.audio_offset + before.audio_size,
                               edited.begin() + after.audio_offset))
            << label;
        const std::vector<std::string> edited_ids =
            grows ? std::vector<std::string>{} : std::vector<std::string>{"TIT2", "TPE1", "TRCK"};
        const std::vector<Bytes> kept = raw_frames(tag_of(original, before), edited_ids);
        std::vector<Bytes> now = raw_frames(tag_of(edited, after), edited_ids);
        ASSERT_GE(now.size(), kept.size()) << label;
        now.resize(kept.size());
        EXPECT_EQ(now, kept) << label;
        if (!grows && stem == "tagged") {
          EXPECT_EQ(edited.size(), original.size()) << label << ": the tag fits its padding";
        }
      }
    }
  }
}

// sox ends an AIFF file whose sound chunk has an odd size with the pad byte
// but leaves it out of the FORM size. A new ID3 chunk goes after that pad
// byte, where every reader walks to; each later edit finds it again.
TEST(PackageEditsFiles, AiffWhosePadByteTheFormSizeLeavesOut) {
  tags::testing::ScratchDir dir("kesu_package_edits_odd");
  ASSERT_FALSE(dir.path().empty());
  const auto made = kesu::testing::run_program("/usr/bin/python3", {SCRIPT, "make", dir.path().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const Bytes original = read_whole_file(dir.path() / "odd.aiff");
  ASSERT_EQ(original.size() % 2, 0u);
  ASSERT_EQ(read_u32_be(original.data() + 4) + 8, original.size() - 1) << "sox's layout changed";
  Bytes file = original;
  for (const std::string title : {"First title", "Second one.", "Third title"}) {
    MemoryStream host(file);
    ASSERT_EQ(edit_hosted(host, R"({"title":")" + title + R"("})"), "ok") << title;
    const Bytes edited = host.bytes();
    if (file != original) {
      EXPECT_EQ(edited.size(), file.size()) << title << ": the tag is rewritten in place";
    }
    file = edited;
    const auto path = dir.path() / "edited_odd.aiff";
    write_whole_file(path, file);
    const Json frames = mutagen_frames(path);
    const Json* tit2 = frames.get("TIT2");
    EXPECT_EQ(tit2 != nullptr && tit2->is_string() ? tit2->as_string() : "", title);
    // The new tag starts from sox's ANNO chunk, which the report showed.
    const Json* comment = frames.get("COMM::XXX");
    EXPECT_EQ(comment != nullptr ? comment->as_string() : "", "Processed by SoX");
    EXPECT_EQ(frames.as_object().size(), 2u) << platform::to_compact_json(frames);
    EXPECT_EQ(ffprobe_tag(path, "title"), title);
    EXPECT_EQ(decode_errors(path), "") << title;
    // The sound data is the original's and the FORM size covers the file.
    EXPECT_TRUE(std::equal(original.begin() + 12, original.end(), file.begin() + 12)) << title;
    EXPECT_EQ(read_u32_be(file.data() + 4) + 8, file.size()) << title;
    MemoryStream again(file);
    auto read = read_hosted(again);
    ASSERT_TRUE(read.ok()) << read.error();
    const platform::JsonObject fields = build_field_values(*reported_tag(read->file));
    const Json* shown = fields.find("title");
    EXPECT_EQ(shown != nullptr ? shown->as_string() : "", title);
  }
}

}  // namespace
}  // namespace kesu::media
