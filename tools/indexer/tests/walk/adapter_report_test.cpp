#include "walk/adapter_report.hpp"
#include "walk/provider_detection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../kesu-inkwheel/tests/caf_fixtures.hpp"
#include "../../../kesu-inkwheel/tests/media_package_builders.hpp"
#include "../../../kesu-inkwheel/tests/mp4_builders.hpp"
#include "media_fixture.hpp"

namespace kesu::index {
namespace {

using namespace testing;

std::string describe(const std::optional<ProviderVerdict>& v) {
  if (!v) return "full parse";
  switch (v->kind) {
    case VerdictKind::undecided:
      return "undecided";
    case VerdictKind::none:
      return "none";
    case VerdictKind::code:
      return "code " + v->code;
  }
  return "?";
}

void keep_text(const std::uint8_t* text, std::size_t length, std::uintptr_t, std::uintptr_t,
               void* context) {
  static_cast<std::string*>(context)->assign(reinterpret_cast<const char*>(text), length);
}

// The adapter's report text for the file at `path`.
std::string adapter_report(const std::string& path) {
  const auto file = platform::ReadOnlyFile::open(path, false);
  EXPECT_TRUE(file.ok()) << path;
  if (!file.ok()) return {};
  FileStream stream{&*file};
  std::string text;
  run_media_adapter(&file_stream_callback, &stream, nullptr, 0, &keep_text, &text);
  return text;
}

// The quick pass and the full reader agree on every report the adapter gives
// for the files the media tests make: real files from ffmpeg and mutagen
// (codes, repeated comments, untagged and damaged files) and built ones.
TEST(AdapterReport, SameVerdictsAsTheFullParseOnAdapterReports) {
  TempDir dir;
  const std::string library = dir.at("library");
  // The generator fails (and so the test) when ffmpeg or mutagen is missing.
  const std::string generate = "/usr/bin/python3 '" KESU_SOURCE_DIR "/bench/gen_library.py' '" +
                               library + "' --tracks 20 --adapter-share 100";
  ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(library))
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  ASSERT_EQ(paths.size(), 20u);

  namespace mp4 = media::testing;
  const auto flac = [](std::vector<std::pair<std::string, std::string>> comments) {
    return media::testing::flac_file({{4, media::testing::vorbis_comment_block("v", comments)}});
  };
  Bytes damaged_mp4 =
      mp4::mp4_file(mp4::freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"ab1"}));
  damaged_mp4.resize(damaged_mp4.size() / 2);
  const std::vector<std::pair<const char*, Bytes>> built = {
      {"one.flac", flac({{"TITLE", "x \"quoted\" \\ tab\t"}, {"Karaoke_Provider", " sf "}})},
      {"two.flac", flac({{"KARAOKE_PROVIDER", "sf"}, {"karaoke_provider", "sf"}})},
      {"bad.flac", flac({{"KARAOKE_PROVIDER", "toolong"}})},
      {"escaped.flac", flac({{"KARAOKE_PROVIDER", "s\"f"}})},
      {"accent.flac", flac({{"KARAOKE_PROVIDER", "ÄB"}, {"TITLE", "Café"}})},
      {"ab1.m4a",
       mp4::mp4_file(mp4::freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"ab1"}))},
      {"two.m4a",
       mp4::mp4_file(mp4::freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"AB", "CD"}))},
      {"damaged.m4a", damaged_mp4},
      {"info.caf", containers::testing::caf_with_info({{"KARAOKE_PROVIDER", "zz"}})},
      {"empty.ogg", Bytes(64, 0)},
  };
  for (const auto& [name, content] : built) paths.push_back(dir.write(name, content));

  int skimmed = 0;
  for (const std::string& path : paths) {
    const std::string report = adapter_report(path);
    ASSERT_FALSE(report.empty()) << path;
    const auto quick = skim_provider_verdict(report);
    const ProviderVerdict full = provider_from_report_text_fully_parsed(report);
    if (quick) {
      ++skimmed;
      EXPECT_EQ(*quick, full) << path << "\n" << report;
    }
    EXPECT_EQ(provider_from_report_text(report), full) << path << "\n" << report;
  }
  // Only reports with escapes go the long way.
  EXPECT_GE(skimmed, static_cast<int>(paths.size()) - 3);
}

// Hand-made reports at the edges of the quick pass (the verdict rules
// themselves are tabled with provider_from_media_report): "full parse" says
// it hands over; either way the verdict must be the full parse's.
TEST(AdapterReport, EdgeReports) {
  struct Case {
    const char* report;
    const char* quick;
  };
  const Case cases[] = {
      // The style may follow the items.
      {R"({"ok":true,"custom":[{"key":"karaoke_provider","values":["sf"]}],"customNameStyle":"id3"})",
       "undecided"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF","x"]}]})", "none"},
      {R"({"ok":true,"custom":[{"values":["SF"]},"item",{"key":7},null,[{"key":"KARAOKE_PROVIDER"}]]})",
       "undecided"},
      {R"({"ok":false,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]}]})", "undecided"},
      {R"({})", "undecided"},
      // Numbers of every shape the reader keeps, and other members.
      {R"({"ok":true,"n":[0,-0,12,-7,1.5,-2.5e-3,1E+2,18446744073709551616],"w":null,"f":false,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"],"readOnly":false}]})",
       "code SF"},
      // After the verdict is settled the rest is only checked as JSON.
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]},{"key":"KARAOKE_PROVIDER"},{"key":"x","key":"KARAOKE_PROVIDER"}]})",
       "none"},
      // Escapes, whitespace, repeated members the verdict reads.
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["S\u0046"]}]})", "full parse"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_\u0050ROVIDER","values":["SF"]}]})", "full parse"},
      {R"({"ok":true,"title":"a\"b","custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]}]})",
       "full parse"},
      {R"({"ok":true, "custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]}]})", "full parse"},
      {"{\"ok\":true,\"custom\":[]}\n", "full parse"},
      {R"({"ok":false,"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]}]})",
       "full parse"},
      {R"({"ok":true,"custom":[],"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]}]})",
       "full parse"},
      {R"({"ok":true,"customNameStyle":"id3","customNameStyle":"ape","custom":[{"key":"karaoke_provider","values":["sf"]}]})",
       "full parse"},
      {R"({"ok":true,"custom":[{"key":"x","key":"KARAOKE_PROVIDER","values":["SF"]}]})",
       "full parse"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]},{"key":"KARAOKE_PROVIDER","key":"x"}]})",
       "full parse"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"],"values":["AB"]}]})",
       "full parse"},
      // Repeated members the verdict does not read are no matter.
      {R"({"ok":true,"a":1,"a":2,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"],"r":1,"r":2}]})",
       "code SF"},
      // A float the full reader refuses, and texts that are no JSON.
      {R"({"ok":true,"n":1e400,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]}]})",
       "full parse"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]}]}x)", "full parse"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]},]})", "full parse"},
      {R"({"ok":true,"n":01,"custom":[]})", "full parse"},
      {R"({"ok":true,"n":1e-400,"custom":[]})", "full parse"},
      {R"({"ok":tru,"custom":[]})", "full parse"},
      {"{\"ok\":true,\"t\":\"\xC3\",\"custom\":[]}", "full parse"},
      {"{\"ok\":true,\"t\":\"\xED\xA0\x80\",\"custom\":[]}", "full parse"},
      {"{\"ok\":true,\"t\":\"\x01\",\"custom\":[]}", "full parse"},
      {"{\"ok\":true,\"custom\":[{\"key\":\"KARAOKE_PROVIDER\",\"values\":[\"\xC3\x84"
       "B\"]}]}",
       "none"},
      {"", "full parse"},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SF"]})", "full parse"},
  };
  for (const Case& c : cases) {
    const auto quick = skim_provider_verdict(c.report);
    EXPECT_EQ(describe(quick), c.quick) << c.report;
    const ProviderVerdict full = provider_from_report_text_fully_parsed(c.report);
    if (quick) {
      EXPECT_EQ(*quick, full) << c.report;
    }
    EXPECT_EQ(provider_from_report_text(c.report), full) << c.report;
  }

  // Nesting up to the reader's limit is read; one level more goes to the full
  // reader, which refuses it.
  for (const int depth : {platform::JSON_MAX_DEPTH, platform::JSON_MAX_DEPTH + 1}) {
    const std::string nested = std::string(depth - 1, '[') + std::string(depth - 1, ']');
    const std::string report = R"({"ok":true,"n":)" + nested + R"(,"custom":[]})";
    EXPECT_EQ(describe(skim_provider_verdict(report)),
              depth <= platform::JSON_MAX_DEPTH ? "undecided" : "full parse");
    EXPECT_EQ(provider_from_report_text(report), provider_from_report_text_fully_parsed(report));
  }
}

}  // namespace
}  // namespace kesu::index
