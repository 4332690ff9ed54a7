// The TAK row and the package path of the adapter, through the C entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "adapter/media_adapter.hpp"
#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "containers/ape/ape_editor.hpp"
#include "containers/ape/tak.hpp"
#include "front_end/structured_io.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/generic_report.hpp"
#include "media/mp4_report.hpp"
#include "media/package_reader.hpp"
#include "media/stream_reader.hpp"
#include "media_package_builders.hpp"
#include "media_package_script.hpp"
#include "mp4_builders.hpp"
#include "tak_builder.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using media::testing::MemoryStream;
using platform::Bytes;
using platform::Json;

std::string run_plan(const MemoryStream& host, const std::optional<std::string>& plan) {
  return media::testing::run_adapter_request(host, plan);
}

std::string inspect(const MemoryStream& host) { return run_plan(host, std::nullopt); }

std::string text_of(Result<MediaReport> result) { return make_adapter_result(std::move(result)); }

std::string generic_report_of(const Bytes& bytes) {
  MemoryStream host(bytes);
  CallerStreamReader reader(host.stream());
  auto read = probe_and_read_package_file(reader);
  if (!read.ok()) return text_of(platform::fail(read.error()));
  return text_of(build_generic_report(read->file, read->vorbis ? &*read->vorbis : nullptr));
}

std::string ape_report_of(const Bytes& bytes, containers::ApeFileType kind) {
  return text_of(containers::edit_ape(MemoryStream(bytes).stream(), kind, nullptr));
}

Bytes with_ape_tag(Bytes stream, const std::vector<Bytes>& items) {
  const Bytes tag = containers::testing::ape_tag_bytes(items);
  stream.insert(stream.end(), tag.begin(), tag.end());
  return stream;
}

std::string string_member(const std::string& text, const char* key) {
  const auto parsed = platform::parse_json(text);
  if (!parsed.ok()) return "<no JSON>";
  const Json* member = parsed->get(key);
  return member != nullptr && member->is_string() ? std::string(member->as_string()) : "<none>";
}

// "tBaK": the APEv2 editor with the TAK type, then the locator's layout.
TEST(MediaAdapterRoutes, TakStream) {
  using namespace containers::testing;
  const Bytes tak = tak_stream({stream_info_block(), last_frame_block(80, 20), end_block()}, 100);
  Bytes tagged = tak;
  const Bytes tag =
      ape_tag_bytes({item_record("Title", "Song"), item_record("KARAOKE_PROVIDER", "sf")});
  tagged.insert(tagged.end(), tag.begin(), tag.end());
  for (const Bytes& file : {tak, tagged}) {
    MemoryStream host(file);
    const std::string text = inspect(host);
    const auto layout = containers::locate_tak_ape_tag(MemoryStream(file).stream());
    ASSERT_TRUE(layout.ok()) << layout.error();
    auto report =
        containers::edit_ape(MemoryStream(file).stream(), containers::ApeFileType::kTak, nullptr);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(text, make_adapter_result(containers::add_tak_report_fields(*report, *layout)));
    EXPECT_EQ(string_member(text, "format"), "Tak");
    EXPECT_NE(text.find("\"apeOffset\":"), std::string::npos) << text;
    EXPECT_TRUE(host.holds(file));
  }
  // A stream with the signature but no valid TAK layout: the editor's
  // refusal is returned.
  Bytes broken = tak;
  broken.resize(24);
  MemoryStream host(broken);
  EXPECT_EQ(inspect(host), text_of(containers::edit_ape(MemoryStream(broken).stream(),
                                                        containers::ApeFileType::kTak, nullptr)));
}

// An edit of a TAK stream goes through the editor and the report then shows
// the rewritten layout.
TEST(MediaAdapterRoutes, TakEdit) {
  using namespace containers::testing;
  const Bytes tak = tak_stream({stream_info_block(), last_frame_block(80, 20), end_block()}, 100);
  MemoryStream host(tak);
  const std::string text = run_plan(host, std::string(R"({"title":"New"})"));
  MemoryStream after(host.bytes());
  EXPECT_EQ(text, inspect(after));
  EXPECT_NE(text.find("\"New\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"apeSize\":0,"), std::string::npos) << text;
  EXPECT_GT(host.size(), tak.size());
}

// A TAK stream keeps the source's RIFF header in a wave metadata block, which
// the package probe would find. When the host fails the signature read, an
// edit stops before writing and an inspection fails: neither falls through.
TEST(MediaAdapterRoutes, SignatureReadFaultStopsAnEdit) {
  using namespace containers::testing;
  using media::testing::Fault;
  Bytes wave_block;
  put_le(wave_block, 44, 3);  // header bytes
  put_le(wave_block, 0, 3);   // footer bytes
  append(wave_block, media::testing::wav_file({}));
  const Bytes tak = with_ape_tag(tak_stream({stream_info_block(), crc_block(3, wave_block),
                                             last_frame_block(80, 20), end_block()},
                                            100),
                                 {item_record("Title", "Song")});
  const std::string fresh = inspect(MemoryStream(tak));
  ASSERT_EQ(string_member(fresh, "format"), "Tak") << fresh;
  struct Case {
    const char* name;
    Fault fault;
    const char* message;
  };
  const Case cases[] = {
      {"fails", media::testing::fail_at(0).on(CallerStreamOp::Read), MSG_STREAM_FAILED},
      {"ends at once", media::testing::refuse_at(0).on(CallerStreamOp::Read), MSG_FILL_BUFFER},
      {"over-counts", media::testing::over_count_at(0).on(CallerStreamOp::Read),
       MSG_INVALID_READ_COUNT},
      {"cancelled", media::testing::cancel_at(0).on(CallerStreamOp::Read), MSG_STREAM_FAILED},
  };
  for (const Case& c : cases) {
    MemoryStream host(tak);
    host.inject(c.fault);
    EXPECT_EQ(run_plan(host, std::string(R"({"title":"New"})")), text_of(platform::fail(c.message)))
        << c.name;
    EXPECT_TRUE(host.holds(tak)) << c.name;
    EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u) << c.name;
  }
  // A short read is no fault: the rest of the 16 bytes follows.
  MemoryStream trickle(tak);
  trickle.inject(media::testing::short_at(0, 5).on(CallerStreamOp::Read));
  EXPECT_EQ(string_member(run_plan(trickle, std::string(R"({"title":"New"})")), "format"), "Tak");
  // Without a plan the failed read is no stream without a signature either.
  for (const Case& c : cases) {
    MemoryStream reading(tak);
    reading.inject(c.fault);
    EXPECT_EQ(inspect(reading), text_of(platform::fail(c.message))) << c.name;
    EXPECT_TRUE(reading.holds(tak)) << c.name;
  }
  // A stream shorter than 16 bytes has no signature, with or without a plan.
  const Bytes short_stream(10, 0x41);
  EXPECT_EQ(run_plan(MemoryStream(short_stream), std::string("{}")),
            inspect(MemoryStream(short_stream)));
}

// Every other stream: the package probe, then MP4 to the MP4 editor, the
// APEv2-tagged types to the APEv2 editor, the rest to the generic report.
TEST(MediaAdapterRoutes, PackagePath) {
  using namespace media::testing;
  const Bytes flac =
      flac_file({{4, vorbis_comment_block("v", {{"TITLE", "Song"}, {"Karaoke_Provider", "zz"}})}});
  Bytes wav = wav_file({});
  const Bytes mp4 =
      mp4_file(join({text_item("\xA9nam", "Song"),
                     freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"ab1"})}));
  const Bytes wavpack =
      with_ape_tag(wavpack_stream(), {containers::testing::item_record("Title", "W")});
  const Bytes ape = with_ape_tag(ape_stream(), {containers::testing::item_record("Title", "A")});
  const Bytes mpc = musepack_stream();
  struct Case {
    const char* name;
    Bytes content;
    std::string expected;
    const char* format;
  };
  const std::vector<Case> cases = {
      {"FLAC", flac, generic_report_of(flac), "Flac"},
      {"WAV", wav, generic_report_of(wav), "Wav"},
      {"MP4", mp4, text_of(edit_mp4(MemoryStream(mp4).stream(), nullptr)), "Mp4"},
      {"WavPack", wavpack, ape_report_of(wavpack, containers::ApeFileType::kWavPack), "WavPack"},
      {"APE", ape, ape_report_of(ape, containers::ApeFileType::kApe), "Ape"},
      {"Musepack", mpc, ape_report_of(mpc, containers::ApeFileType::kMpc), "Mpc"},
  };
  for (const Case& c : cases) {
    MemoryStream host(c.content);
    const std::string text = inspect(host);
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(string_member(text, "format"), c.format) << c.name << ": " << text;
    EXPECT_TRUE(host.holds(c.content)) << c.name;
    EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u) << c.name;
  }
  // The custom items carry what the indexer looks for.
  EXPECT_NE(cases[0].expected.find("\"Karaoke_Provider\""), std::string::npos) << cases[0].expected;
  EXPECT_NE(cases[2].expected.find("KARAOKE_PROVIDER"), std::string::npos) << cases[2].expected;
}

// On the package path a plan is decoded once the file has been read; a plan
// that does not decode fails with the decoder's message and writes nothing.
TEST(MediaAdapterRoutes, PackagePathPlanDecoding) {
  using namespace media::testing;
  const Bytes flac = flac_file({{4, vorbis_comment_block("v", {{"TITLE", "Song"}})}});
  const std::string broken = "{\"title\":";
  const auto decoded = tags::read_structured_input(
      platform::ByteSpan(reinterpret_cast<const std::uint8_t*>(broken.data()), broken.size()),
      MAX_EDIT_PLAN_BYTES);
  ASSERT_FALSE(decoded.ok());
  for (const Bytes& file : {flac, mp4_file(text_item("\xA9nam", "Song"))}) {
    MemoryStream host(file);
    EXPECT_EQ(run_plan(host, broken), make_adapter_result(platform::fail(decoded.error())));
    EXPECT_TRUE(host.holds(file));
  }
  // A stream the probe does not know fails before the plan is looked at.
  MemoryStream unknown(Bytes(64, 0x11));
  EXPECT_EQ(run_plan(unknown, broken),
            make_adapter_result(platform::fail(MSG_UNRECOGNISED_FILE_TYPE)));
}

// The adapter writes the package and MP4 reports as text directly. The text
// is the compact rendering of the same request's report value, byte for byte,
// on the files the media tests use (every encoder's, mutagen's tagged ones)
// and on built ones with escapes, repeated values, pictures, a read-only MP4
// source and failures; with a plan the edited bytes agree too.
TEST(MediaAdapterRoutes, ReportTextIsTheRenderedReportValue) {
  using namespace media::testing;
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : std::filesystem::directory_iterator(encoded_package_files().folder)) {
    files.emplace_back(entry.path().filename().string(),
                       kesu::testing::read_whole_file(entry.path()));
  }
  ASSERT_GE(files.size(), 16u);
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  const std::vector<std::pair<std::string, std::string>> comments = {
      {"TITLE", "x \"quoted\" \\ tab\t bell\x07 Bj\xC3\xB6rk"},
      {"ARTIST", "One"},
      {"ARTIST", "Two"},
      {"KARAOKE_PROVIDER", "sf"},
      {"Mood", "a"},
      {"MOOD", "b"}};
  const std::string nam = "\xA9nam";
  const std::vector<std::pair<std::string, Bytes>> built = {
      {"escapes.flac", flac_file({{4, vorbis_comment_block("v\"", comments)}})},
      {"picture.flac", flac_file({{4, vorbis_comment_block("v", {{"TITLE", "T"}})},
                                  {6, flac_picture(3, "image/png", "front \"c\"", png)}})},
      {"two blocks.flac", flac_file({{4, vorbis_comment_block("v", {{"TITLE", "A"}})},
                                     {4, vorbis_comment_block("v", {{"TITLE", "B"}})}})},
      {"plain.wav", wav_file({})},
      {"id3.wav", wav_file({riff_chunk("id3 ", id3v2_tag({{"KARAOKE_PROVIDER", "ab"}}))})},
      {"items.m4a",
       mp4_file(join({text_item(nam, "Song \"1\""),
                      freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"AB", "CD"}),
                      freeform_item("org.example", "Odd:Name", {"x"}),
                      box("covr", data_box(14, Mp4Bytes(png.begin(), png.end())))}))},
      {"localized.m4a", mp4_file(box(nam, data_box(1, raw("Song"), 0, 0x656e0000)))},
      {"empty.m4a", mp4_file({})},
      {"wavpack", with_ape_tag(wavpack_stream(), {containers::testing::item_record("Title", "W")})},
      {"nothing", {}},
      {"unknown", Bytes(64, 0x11)},
  };
  files.insert(files.end(), built.begin(), built.end());
  Bytes damaged = mp4_file(text_item(nam, "Song"));
  damaged.resize(damaged.size() / 2);
  files.emplace_back("damaged.m4a", damaged);

  const std::string plan = R"({"title":"New \"one\"","__custom":{"KARAOKE_PROVIDER":"zz"}})";
  const auto* plan_bytes = reinterpret_cast<const std::uint8_t*>(plan.data());
  int reports = 0;
  for (const auto& [name, content] : files) {
    MemoryStream host(content);
    const std::string text = inspect(host);
    EXPECT_EQ(text, text_of(dispatch_media_request(MemoryStream(content).stream(), nullptr, 0)))
        << name;
    reports += text.starts_with(R"({"ok":false)") ? 0 : 1;
    MemoryStream edited(content);
    MemoryStream edited_by_value(content);
    EXPECT_EQ(run_plan(edited, plan),
              text_of(dispatch_media_request(edited_by_value.stream(), plan_bytes, plan.size())))
        << name;
    EXPECT_TRUE(edited.holds(edited_by_value.bytes())) << name;
  }
  EXPECT_GE(reports, static_cast<int>(files.size()) - 4);
}

}  // namespace
}  // namespace kesu::media
