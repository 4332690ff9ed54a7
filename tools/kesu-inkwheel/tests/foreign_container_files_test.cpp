// Streams that begin with the signature of a chunked container the adapter
// does not read (foreign_container_files.py: RIFX, RF64, RIFF of the form
// AVI, FORM of the form 8SVX, over quiet 24-bit PCM whose bytes look like
// MPEG frames, and as ffmpeg and sox write them) through run_media_adapter:
// never taken for MPEG, refused as a file type it does not support, read or
// edited, and left byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "media/content_probe.hpp"
#include "media_files.hpp"
#include "script_files.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using media::testing::MemoryStream;
using media::testing::parsed_json;
using media::testing::text_of;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/foreign_container_files.py";
const char PREFIX[] = "kesu_foreign_container_";

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made = kesu::testing::make_script_files(SCRIPT, PREFIX);
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup(PREFIX));

TEST(ForeignContainerFiles, NeverTakenForMpegAndNeverWritten) {
  struct Case {
    const char* name;
    const char* signature;
    bool sox_reads;
  };
  const Case cases[] = {
      {"rifx.wav", "RIFX", true},
      {"rf64_bytes.wav", "RF64", false},
      {"avi_bytes.avi", "RIFF", false},
      {"8svx_bytes.8svx", "FORM", false},
      // The file an edit that took the RIFX for MPEG left behind.
      {"id3_rifx.wav", "RIFX", false},
      {"ffmpeg_rf64.wav", "RF64", true},
      {"ffmpeg.avi", "RIFF", false},
      {"sox.8svx", "FORM", true},
  };
  ASSERT_EQ(files().expected.as_object().size(), std::size(cases) + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json& info = kesu::testing::expected_member(files().expected, c.name);
    EXPECT_EQ(text_of(info, "signature"), c.signature);
    EXPECT_EQ(info.get("sox")->as_bool(), c.sox_reads);
    const Bytes before = kesu::testing::read_whole_file(files().folder / c.name);
    MemoryStream inspected(before, false);
    const Json report = parsed_json(media::testing::run_adapter_request(inspected, std::nullopt));
    EXPECT_EQ(text_of(report, "error"), MSG_UNRECOGNISED_FILE_TYPE);
    MemoryStream host(before);
    const Json edited =
        parsed_json(media::testing::run_adapter_request(host, std::string(R"({"title":"x"})")));
    EXPECT_EQ(text_of(edited, "error"), MSG_UNRECOGNISED_FILE_TYPE);
    EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u);
    EXPECT_EQ(host.count_of(CallerStreamOp::SetLength), 0u);
    EXPECT_TRUE(host.holds(before));
  }
  // The same bytes without a signature: junk before what looks like MPEG
  // frames, which the frame search may take; so the signature alone is what
  // keeps the others from it.
  const Bytes junk = kesu::testing::read_whole_file(files().folder / "junk_bytes.wav");
  const Json report =
      parsed_json(media::testing::run_adapter_request(MemoryStream(junk, false), std::nullopt));
  EXPECT_EQ(text_of(report, "format"), "Mpeg");
}

}  // namespace
}  // namespace kesu::media
