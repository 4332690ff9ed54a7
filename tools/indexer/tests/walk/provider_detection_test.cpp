#include "walk/provider_detection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../kesu-inkwheel/tests/media_package_builders.hpp"
#include "../../../kesu-inkwheel/tests/mp4_builders.hpp"
#include "json_reader.hpp"
#include "media_fixture.hpp"
#include "walk/adapter_report.hpp"

namespace kesu::index {
namespace {

using namespace testing;
using platform::Json;

ProviderVerdict code(const char* c) { return ProviderVerdict::with_code(c); }

std::string describe(const ProviderVerdict& v) {
  switch (v.kind) {
    case VerdictKind::undecided:
      return "undecided";
    case VerdictKind::none:
      return "none";
    case VerdictKind::code:
      return "code " + v.code;
  }
  return "?";
}

// A stand-in for the media adapter: reads the whole stream through the
// callback (length, seek to the start, reads) and hands what it read back as
// the report text, so a test file's content is the report.
void echo_adapter(CallerStreamCallback stream, void* context, const std::uint8_t* plan,
                  std::size_t plan_length, AdapterResultCallback result, void* result_context) {
  EXPECT_EQ(plan, nullptr);
  EXPECT_EQ(plan_length, 0u);
  const std::int64_t length = stream(context, 3, 0, nullptr, 0);
  if (length < 0 || stream(context, 2, 0, nullptr, 0) != 0) return;
  std::vector<std::uint8_t> text(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < text.size()) {
    const std::int64_t n = stream(context, 0, 0, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
  result(text.data(), text.size(), 0, 0, result_context);
}

TEST(ProviderDetection, Id3Route) {
  TempDir dir;
  const Bytes audio = mpeg_frames(2);
  struct Case {
    const char* name;
    Bytes content;
    ProviderVerdict expected;
  };
  const std::vector<Case> cases = {
      {"sf.mp3", cat({id3_tag({txxx("KARAOKE_PROVIDER", " sf ")}), audio}), code("SF")},
      {"digits.mp3", cat({id3_tag({text_frame("TIT2", "x"), txxx("KARAOKE_PROVIDER", "ab1")})}),
       code("AB1")},
      {"twice.mp3", id3_tag({txxx("KARAOKE_PROVIDER", "SF"), txxx("KARAOKE_PROVIDER", "SF")}),
       ProviderVerdict::none()},
      {"flagged.mp3", id3_tag({txxx("KARAOKE_PROVIDER", "SF", {0x40, 0})}),
       ProviderVerdict::none()},
      {"bad_value.mp3", id3_tag({txxx("KARAOKE_PROVIDER", "four")}), ProviderVerdict::none()},
      // The catalogue is not consulted for tag values.
      {"unknown.mp3", id3_tag({txxx("KARAOKE_PROVIDER", "QQ9")}), code("QQ9")},
      {"other_txxx.mp3", id3_tag({txxx("karaoke_provider", "SF")}), ProviderVerdict::undecided()},
      {"no_frame.mp3", cat({id3_tag({text_frame("TIT2", "x")}), audio}),
       ProviderVerdict::undecided()},
      {"v22.mp3", cat({bytes_of("ID3"), Bytes{2, 0, 0, 0, 0, 0, 0}, audio}),
       ProviderVerdict::undecided()},
      {"truncated.mp3",
       [] {
         Bytes tag = id3_tag({txxx("KARAOKE_PROVIDER", "SF")});
         tag.resize(tag.size() - 3);
         return tag;
       }(),
       ProviderVerdict::undecided()},
      // A tag larger than the first read is read on after it.
      {"large.mp3",
       cat({id3_tag({text_frame("TIT2", std::string(6000, 'x')), txxx("KARAOKE_PROVIDER", "sf")}),
            audio}),
       code("SF")},
      {"large_truncated.mp3",
       [] {
         Bytes tag =
             id3_tag({text_frame("TIT2", std::string(6000, 'x')), txxx("KARAOKE_PROVIDER", "SF")});
         tag.resize(tag.size() - 3);
         return tag;
       }(),
       ProviderVerdict::undecided()},
      {"bad_padding.mp3", cat({id3_tag({txxx("KARAOKE_PROVIDER", "SF"), Bytes{0, 0, 1}})}),
       ProviderVerdict::undecided()},
      {"short.mp3", bytes_of("ID3\x04"), ProviderVerdict::undecided()},
      {"plain.mp3", audio, ProviderVerdict::undecided()},
      // An ID3 header decides the route whatever the extension says.
      {"tagged.wav", id3_tag({txxx("KARAOKE_PROVIDER", "zz")}), code("ZZ")},
      {"tagged.opus", id3_tag({txxx("KARAOKE_PROVIDER", "zz")}), code("ZZ")},
      {"video.mkv", bytes_of("\x1A\x45\xDF\xA3 matroska header"), ProviderVerdict::undecided()},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(c.name, c.content);
    EXPECT_EQ(describe(detect_track_provider(path, &echo_adapter)), describe(c.expected)) << c.name;
  }
  EXPECT_EQ(describe(detect_track_provider(dir.at("missing.mp3"))), "undecided");
}

TEST(ProviderDetection, AdapterRouteByExtension) {
  TempDir dir;
  const std::string report =
      R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"Karaoke_Provider","values":["zz"]}]})";
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"a.m4a", "code ZZ"},        {"a.MP4", "code ZZ"},   {"a.wav", "code ZZ"},
      {"a.ogg", "code ZZ"},        {"a.Flac", "code ZZ"},  {"a.opus", "undecided"},
      {"a.mp3", "undecided"},      {"a.mkv", "undecided"}, {"noext", "undecided"},
      {"a.flac.zip", "undecided"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(c.name, report);
    EXPECT_EQ(describe(detect_track_provider(path, &echo_adapter)), c.expected) << c.name;
    // Without an adapter the route finds nothing.
    EXPECT_EQ(describe(detect_track_provider(path, nullptr)), "undecided") << c.name;
  }
  // Past the first read the length comes from the file, not from the bytes
  // read: a report of exactly one read and one longer than it.
  for (const std::size_t size : {std::size_t{4096}, std::size_t{9000}}) {
    std::string padded = report;
    padded.insert(padded.size() - 1, size - report.size(), ' ');
    const std::string path = dir.write("padded" + std::to_string(size) + ".flac", padded);
    EXPECT_EQ(describe(detect_track_provider(path, &echo_adapter)), "code ZZ") << size;
  }
  // A report that is no JSON leaves the slot empty.
  EXPECT_EQ(
      describe(detect_track_provider(dir.write("broken.m4a", "{\"ok\":true,"), &echo_adapter)),
      "undecided");
  // A link is not opened.
  fs::create_symlink(dir.at("a.m4a"), dir.at("link.m4a"));
  EXPECT_EQ(describe(detect_track_provider(dir.at("link.m4a"), &echo_adapter)), "undecided");
}

using media::testing::riff_chunk;

// "RIFF", the size, the form type and `chunks`.
Bytes wav_file(const std::vector<Bytes>& chunks, std::string_view form = "WAVE") {
  Bytes body = bytes_of(form);
  for (const Bytes& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
  Bytes out = bytes_of("RIFF");
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

int adapter_calls = 0;

// A stand-in adapter that counts its calls and reports one provider item.
void counting_adapter(CallerStreamCallback, void*, const std::uint8_t*, std::size_t,
                      AdapterResultCallback result, void* result_context) {
  ++adapter_calls;
  const std::string report =
      R"({"ok":true,"customNameStyle":"id3","custom":[{"key":"KARAOKE_PROVIDER","values":["ad"]}]})";
  result(reinterpret_cast<const std::uint8_t*>(report.data()), report.size(), 0, 0, result_context);
}

// A .wav's ID3 chunk is read like a leading tag; without one the adapter is
// asked as for the other adapter formats.
TEST(ProviderDetection, WavId3Chunk) {
  TempDir dir;
  const Bytes fmt = riff_chunk("fmt ", Bytes(16, 1));
  const Bytes data = riff_chunk("data", Bytes(40, 0));
  const Bytes sf_tag = id3_tag({txxx("KARAOKE_PROVIDER", "sf")});
  const Bytes sf_chunk = riff_chunk("id3 ", sf_tag);
  Bytes oversized = riff_chunk("id3 ", sf_tag);
  oversized[4] = static_cast<std::uint8_t>(oversized[4] - 4);  // the tag is larger than its chunk
  struct Case {
    const char* name;
    Bytes content;
    const char* expected;
    bool asks_adapter;
  };
  const std::vector<Case> cases = {
      {"lower.wav", wav_file({fmt, data, riff_chunk("id3 ", sf_tag)}), "code SF", false},
      {"upper.WAV", wav_file({fmt, riff_chunk("ID3 ", sf_tag), data}), "code SF", false},
      // An odd-sized chunk is followed by its pad byte.
      {"after_odd.wav",
       wav_file({fmt, riff_chunk("LIST", Bytes(5, 'x')), riff_chunk("id3 ", sf_tag)}), "code SF",
       false},
      {"twice.wav",
       wav_file({fmt, riff_chunk("id3 ", id3_tag({txxx("KARAOKE_PROVIDER", "sf"),
                                                  txxx("KARAOKE_PROVIDER", "dk")}))}),
       "none", false},
      {"no_frame.wav", wav_file({fmt, riff_chunk("id3 ", id3_tag({text_frame("TIT2", "x")}))}),
       "undecided", false},
      // Only the first ID3 chunk counts.
      {"first_chunk.wav",
       wav_file(
           {riff_chunk("id3 ", id3_tag({text_frame("TIT2", "x")})), riff_chunk("ID3 ", sf_tag)}),
       "undecided", false},
      {"not_id3.wav", wav_file({fmt, riff_chunk("id3 ", bytes_of("not a tag at all"))}),
       "undecided", false},
      {"oversized.wav", wav_file({fmt, oversized}), "undecided", false},
      // The first read holds 4,096 bytes: a chunk header, a tag header or a
      // tag across that edge, or wholly past it, is read the same way.
      {"header_across.wav", wav_file({fmt, riff_chunk("data", Bytes(4048, 0)), sf_chunk}),
       "code SF", false},
      {"tag_across.wav", wav_file({fmt, riff_chunk("data", Bytes(4036, 0)), sf_chunk}), "code SF",
       false},
      {"frames_across.wav", wav_file({fmt, riff_chunk("data", Bytes(4020, 0)), sf_chunk}),
       "code SF", false},
      {"past_head.wav", wav_file({fmt, riff_chunk("data", Bytes(9000, 0)), sf_chunk}), "code SF",
       false},
      {"no_chunk.wav", wav_file({fmt, data}), "code AD", true},
      {"not_wave.wav", wav_file({fmt, riff_chunk("id3 ", sf_tag)}, "AVI "), "code AD", true},
      // Other adapter formats never look for the chunk.
      {"riff.flac", wav_file({fmt, riff_chunk("id3 ", sf_tag)}), "code AD", true},
  };
  for (const Case& c : cases) {
    adapter_calls = 0;
    const std::string path = dir.write(c.name, c.content);
    EXPECT_EQ(describe(detect_track_provider(path, &counting_adapter)), c.expected) << c.name;
    EXPECT_EQ(adapter_calls, c.asks_adapter ? 1 : 0) << c.name;
  }
}

void keep_report(const std::uint8_t* text, std::size_t length, std::uintptr_t, std::uintptr_t,
                 void* context) {
  static_cast<std::string*>(context)->assign(reinterpret_cast<const char*>(text), length);
}

// The title the adapter reports for the file at `path`, "" without one.
std::string adapter_title(const std::string& path) {
  const auto file = platform::ReadOnlyFile::open(path, false);
  EXPECT_TRUE(file.ok()) << path;
  if (!file.ok()) return {};
  FileStream stream{&*file};
  std::string text;
  run_media_adapter(&file_stream_callback, &stream, nullptr, 0, &keep_report, &text);
  const auto report = platform::parse_json(text);
  if (!report.ok() || report->get("fields") == nullptr) return {};
  const Json* title = report->get("fields")->get("title");
  return title != nullptr && title->is_string() ? title->as_string() : "";
}

// A WAV's ID3 chunk is found where the adapter's reader finds it, whatever
// the RIFF size says: an unset size, a size that ends before the format
// chunk, inside the ID3 chunk or before it, or at an empty data chunk, as
// long as a chunk stands behind it; the tag's title and its provider code
// come from the same chunk, or neither does.
TEST(ProviderDetection, WavSizesAsTheAdapterReadsThem) {
  TempDir dir;
  const Bytes fmt = riff_chunk("fmt ", Bytes(16, 1));
  const Bytes data = riff_chunk("data", Bytes(40, 0));
  const Bytes id3 =
      riff_chunk("id3 ", id3_tag({text_frame("TIT2", "Agreed"), txxx("KARAOKE_PROVIDER", "sf")}));
  // "RIFF" with the size `size`, "WAVE" and `chunks`.
  const auto sized = [](std::uint32_t size, const std::vector<Bytes>& chunks) {
    Bytes out = wav_file(chunks);
    out[4] = static_cast<std::uint8_t>(size);
    out[5] = static_cast<std::uint8_t>(size >> 8);
    out[6] = static_cast<std::uint8_t>(size >> 16);
    out[7] = static_cast<std::uint8_t>(size >> 24);
    return out;
  };
  const auto size_of = [](const std::vector<Bytes>& chunks) {
    return static_cast<std::uint32_t>(wav_file(chunks).size() - 8);
  };
  struct Case {
    const char* name;
    Bytes content;
    bool found;
  };
  const std::vector<Case> cases = {
      {"true.wav", sized(size_of({fmt, data, id3}), {fmt, data, id3}), true},
      {"unset_0.wav", sized(0, {fmt, data, id3}), true},
      {"unset_ff.wav", sized(0xFFFFFFFF, {fmt, data, id3}), true},
      {"short_of_fmt.wav", sized(8, {fmt, data, id3}), true},
      {"ends_at_data.wav", sized(size_of({fmt, data}), {fmt, data, id3}), true},
      {"inside_id3.wav", sized(size_of({fmt, data}) + 12, {fmt, data, id3}), true},
      {"at_empty_data.wav",
       sized(size_of({fmt, riff_chunk("data", {})}), {fmt, riff_chunk("data", {}), id3}), true},
      {"after_list.wav",
       sized(size_of({fmt, data}), {fmt, data, riff_chunk("LIST", bytes_of("INFO")), id3}), true},
      // Zero bytes behind the size are no chunk; neither reader walks on.
      {"after_zeros.wav", sized(size_of({fmt, data}), {fmt, data, Bytes(16, 0), id3}), false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(c.name, c.content);
    EXPECT_EQ(describe(detect_track_provider(path)), c.found ? "code SF" : "undecided") << c.name;
    EXPECT_EQ(adapter_title(path), c.found ? "Agreed" : "") << c.name;
  }
}

// The tag library's own adapter over real (small) files.
TEST(ProviderDetection, BuiltinAdapter) {
  using media::testing::flac_file;
  using media::testing::vorbis_comment_block;
  namespace mp4 = media::testing;
  TempDir dir;
  const auto flac = [](std::vector<std::pair<std::string, std::string>> comments) {
    return flac_file({{4, vorbis_comment_block("v", comments)}});
  };
  const Bytes mp4_ab1 =
      mp4::mp4_file(mp4::freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"ab1"}));
  Bytes damaged_flac = flac({{"KARAOKE_PROVIDER", "sf"}});
  damaged_flac.resize(damaged_flac.size() - 5);
  Bytes damaged_mp4 = mp4_ab1;
  damaged_mp4.resize(damaged_mp4.size() / 2);
  struct Case {
    const char* name;
    Bytes content;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"one.flac", flac({{"TITLE", "x"}, {"Karaoke_Provider", " sf "}}), "code SF"},
      {"two.flac", flac({{"KARAOKE_PROVIDER", "sf"}, {"karaoke_provider", "sf"}}), "none"},
      {"bad.flac", flac({{"KARAOKE_PROVIDER", "toolong"}}), "none"},
      {"none.flac", flac({{"TITLE", "x"}}), "undecided"},
      {"damaged.flac", damaged_flac, "undecided"},
      {"ab1.m4a", mp4_ab1, "code AB1"},
      {"plain.mp4",
       mp4::mp4_file(mp4::freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"AB", "CD"})),
       "none"},
      {"damaged.m4a", damaged_mp4, "undecided"},
      {"empty.ogg", Bytes(64, 0), "undecided"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(c.name, c.content);
    EXPECT_EQ(describe(detect_track_provider(path)), c.expected) << c.name;
  }
}

TEST(ProviderDetection, ReportVerdicts) {
  struct Case {
    const char* report;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"ok":true,"customNameStyle":"mp4","custom":[{"key":"----:com.apple.iTunes:KARAOKE_PROVIDER","values":["ab1"]}]})",
       "code AB1"},
      {R"({"ok":true,"customNameStyle":"mp4","custom":[{"key":"KARAOKE_PROVIDER","values":["sf"]}]})",
       "code SF"},
      {R"({"ok":true,"customNameStyle":"mp4","custom":[{"key":"----:com.apple.iTunes:KARAOKE_PROVIDER","values":["AB","CD"]}]})",
       "none"},
      {R"({"ok":true,"customNameStyle":"mp4","custom":[{"key":"karaoke_provider","values":["sf"]}]})",
       "undecided"},
      {R"({"ok":true,"customNameStyle":"id3","custom":[{"key":"karaoke_provider","values":["sf"]}]})",
       "undecided"},
      {R"({"ok":true,"customNameStyle":"caf","custom":[{"key":"KARAOKE_PROVIDER","values":["sf"]}]})",
       "code SF"},
      {R"({"ok":true,"customNameStyle":"ape","custom":[{"key":"Karaoke_Provider","values":["zz"]}]})",
       "code ZZ"},
      {R"({"ok":true,"custom":[{"key":"Karaoke_Provider","values":["zz"]},{"key":"KARAOKE_provider","values":["zz"]}]})",
       "none"},
      // One value that is no text.
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":[1]},{"key":"x","values":["a"]}]})",
       "none"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":"SF"}]})", "undecided"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER"}]})", "undecided"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":[]}]})", "none"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["toolong"]}]})", "none"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]},{"key":"KARAOKE_PROVIDER","values":"x"}]})",
       "none"},
      {R"({"ok":true,"custom":[{"values":["SF"]},"item",{"key":7}]})", "undecided"},
      {R"({"ok":true,"custom":[]})", "undecided"},
      {R"({"ok":true,"custom":{}})", "undecided"},
      {R"({"ok":true})", "undecided"},
      {R"({"ok":1,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]}]})", "undecided"},
      {R"({"ok":false,"error":"Unsupported container"})", "undecided"},
      {R"([])", "undecided"},
      // The style "customNameStyle" must be a text to count.
      {R"({"ok":true,"customNameStyle":7,"custom":[{"key":"karaoke_PROVIDER","values":["sf"]}]})",
       "code SF"},
  };
  for (const Case& c : cases) {
    const auto report = platform::parse_json(c.report);
    ASSERT_TRUE(report.ok()) << c.report;
    EXPECT_EQ(describe(provider_from_media_report(*report)), c.expected) << c.report;
    // The quick pass over the text reads these itself, all but the array.
    const auto quick = skim_provider_verdict(c.report);
    EXPECT_EQ(quick.has_value(), report->is_object()) << c.report;
    if (quick) {
      EXPECT_EQ(describe(*quick), c.expected) << c.report;
    }
    EXPECT_EQ(describe(provider_from_report_text(c.report)), c.expected) << c.report;
  }
}

TEST(ProviderDetection, FileStreamCallback) {
  TempDir dir;
  const std::string path = dir.write("ten.bin", "0123456789");
  auto file = platform::ReadOnlyFile::open(path);
  ASSERT_TRUE(file.ok());
  FileStream stream{&*file, 0};
  std::uint8_t buffer[16] = {};
  const auto call = [&](std::int32_t op, std::int64_t offset, std::uint8_t* out, std::uint64_t n) {
    return file_stream_callback(&stream, op, offset, out, n);
  };

  EXPECT_EQ(call(3, 0, nullptr, 0), 10);
  EXPECT_EQ(call(0, 99, buffer, 4), 4);  // the offset argument is ignored
  EXPECT_EQ(std::string(buffer, buffer + 4), "0123");
  EXPECT_EQ(call(2, -2, nullptr, 1), 8);
  EXPECT_EQ(call(0, 0, buffer, 16), 2);
  EXPECT_EQ(std::string(buffer, buffer + 2), "89");
  EXPECT_EQ(call(0, 0, buffer, 16), 0);
  EXPECT_EQ(call(2, -3, nullptr, 2), 7);
  EXPECT_EQ(call(2, 0, nullptr, 2), 7);
  EXPECT_EQ(call(2, 20, nullptr, 0), 20);  // past the end is a position like any other
  EXPECT_EQ(call(0, 0, buffer, 4), 0);

  struct Refused {
    std::int32_t op;
    std::int64_t offset;
    std::uint64_t n;
  };
  const Refused refused[] = {
      {1, 0, 4},          // write
      {4, 0, 0},          // set length
      {5, 0, 0},          // flush
      {6, 0, 0},          // unknown
      {-1, 0, 0},         // unknown
      {2, -1, 0},         // before the start
      {2, -30, 2},        // before the start, from the position
      {2, -11, 1},        // before the start, from the end
      {2, 0, 3},          // no such origin
      {2, INT64_MAX, 2},  // past the signed range
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(call(r.op, r.offset, r.op == 1 ? buffer : nullptr, r.n), -1)
        << r.op << " " << r.offset << " " << r.n;
  }
  EXPECT_EQ(call(0, 0, nullptr, 4), -1);
  EXPECT_EQ(call(2, 0, nullptr, 0), 0);
  EXPECT_EQ(call(0, 0, nullptr, 0), 0);
  EXPECT_EQ(file_stream_callback(nullptr, 3, 0, nullptr, 0), -1);
}

// Bytes already read are served from memory, the rest from the file; a
// known size answers length and seeks from the end.
TEST(ProviderDetection, FileStreamHeadAndSize) {
  TempDir dir;
  auto file = platform::ReadOnlyFile::open(dir.write("ten.bin", "0123456789"));
  ASSERT_TRUE(file.ok());
  const Bytes head = bytes_of("abcd");
  FileStream stream{&*file, 0, head, 20};
  std::uint8_t buffer[16] = {};
  EXPECT_EQ(file_stream_callback(&stream, 0, 0, buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, buffer + 6), "abcd45");
  EXPECT_EQ(file_stream_callback(&stream, 2, 2, nullptr, 0), 2);
  EXPECT_EQ(file_stream_callback(&stream, 0, 0, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, buffer + 3), "cd4");
  EXPECT_EQ(file_stream_callback(&stream, 3, 0, nullptr, 0), 20);
  EXPECT_EQ(file_stream_callback(&stream, 2, -1, nullptr, 1), 19);
  EXPECT_EQ(file_stream_callback(&stream, 0, 0, buffer, 4), 0);

  // A head that holds the whole file ends the stream without a file read,
  // here where the file itself goes on.
  FileStream whole{&*file, 0, head, 4, true};
  EXPECT_EQ(file_stream_callback(&whole, 0, 0, buffer, 6), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "abcd");
  EXPECT_EQ(file_stream_callback(&whole, 0, 0, buffer, 6), 0);
  EXPECT_EQ(file_stream_callback(&whole, 2, 3, nullptr, 0), 3);
  EXPECT_EQ(file_stream_callback(&whole, 0, 0, buffer, 6), 1);
  EXPECT_EQ(buffer[0], 'd');
}

TEST(ProviderDetection, ResultCallbackParsesIntoTheSlot) {
  AdapterResultSlot slot;
  const std::string good = R"({"ok":true})";
  adapter_result_callback(reinterpret_cast<const std::uint8_t*>(good.data()), good.size(), 0, 0,
                          &slot);
  ASSERT_TRUE(slot.has_value());
  EXPECT_TRUE(slot->get("ok")->as_bool());
  const std::string bad = R"({"ok":)";
  adapter_result_callback(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size(), 0, 0,
                          &slot);
  EXPECT_FALSE(slot.has_value());
}

TEST(ProviderDetection, ProviderKeyIgnoringCase) {
  EXPECT_TRUE(is_provider_key_ignoring_case("KARAOKE_PROVIDER"));
  EXPECT_TRUE(is_provider_key_ignoring_case("karaoke_Provider"));
  EXPECT_FALSE(is_provider_key_ignoring_case("KARAOKE_PROVIDER "));
  EXPECT_FALSE(is_provider_key_ignoring_case("KARAOKE-PROVIDER"));
  EXPECT_FALSE(is_provider_key_ignoring_case("----:com.apple.iTunes:KARAOKE_PROVIDER"));
  // Only A to Z fold: the Kelvin sign is no K.
  EXPECT_FALSE(
      is_provider_key_ignoring_case("\xE2\x84\xAA"
                                    "ARAOKE_PROVID"));
}

}  // namespace
}  // namespace kesu::index
