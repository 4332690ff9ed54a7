// Every container through the C entry, for a plan that grows the metadata and
// one that shrinks it, with every host call of the clean edit failing in turn:
// no run answers "ok" unless the file is the clean edit's, and a run says the
// stream is damaged exactly when it leaves neither the old nor the edited
// bytes: a lost title, a half-moved or doubled audio body, a stale length.
// The counts per container go to the output.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "adapter/media_adapter.hpp"
#include "adapter_request.hpp"
#include "asf_builder.hpp"
#include "caf_fixtures.hpp"
#include "caller_stream_harness.hpp"
#include "dff_builder.hpp"
#include "dsf_builder.hpp"
#include "json_reader.hpp"
#include "media/staged_span.hpp"
#include "media_package_builders.hpp"
#include "mp4_builders.hpp"
#include "package_edit_builders.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "tak_builder.hpp"

namespace kesu::media {
namespace {

using media::testing::MemoryStream;
using platform::Bytes;
using platform::Json;

std::string run(const MemoryStream& host, const std::string* plan) {
  return media::testing::run_adapter_request(host, plan ? std::optional(*plan) : std::nullopt);
}

struct Outcome {
  bool ok = false;
  std::string error;
  std::string title;  // of an inspection
};

Outcome outcome_of(const std::string& text) {
  Outcome out;
  const auto parsed = platform::parse_json(text);
  if (!parsed.ok()) return out;
  const Json* ok = parsed->get("ok");
  out.ok = ok != nullptr && ok->is_bool() && ok->as_bool();
  if (const Json* error = parsed->get("error"); error && error->is_string())
    out.error = error->as_string();
  if (const Json* fields = parsed->get("fields"))
    if (const Json* title = fields->get("title"); title && title->is_string())
      out.title = title->as_string();
  return out;
}

// The title a fresh inspection of `bytes` shows, or nothing when it fails.
std::optional<std::string> title_of(const Bytes& bytes) {
  MemoryStream host(bytes, false);
  const Outcome inspected = outcome_of(run(host, nullptr));
  if (!inspected.ok) return std::nullopt;
  return inspected.title;
}

Bytes with_ape_tag(Bytes stream, std::string_view title) {
  const Bytes tag =
      containers::testing::ape_tag_bytes({containers::testing::item_record("Title", title),
                                          containers::testing::item_record("Artist", "Someone")});
  stream.insert(stream.end(), tag.begin(), tag.end());
  return stream;
}

Bytes with_trailer(Bytes stream) {
  const Bytes trailer = containers::testing::id3v1_trailer();
  stream.insert(stream.end(), trailer.begin(), trailer.end());
  return stream;
}

// ftyp, mdat, then moov > udta > meta > ilst(items).
Bytes mp4_moov_last(const Bytes& items) {
  using namespace media::testing;
  const Bytes meta = box("meta", join({Bytes(4, 0), box("ilst", items)}));
  Bytes audio(256);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return join({ftyp_box(), box("mdat", audio),
               box("moov", join({box("mvhd", Bytes(100, 0)), box("udta", meta)}))});
}

struct Container {
  const char* name;
  Bytes file;
  // Whether every failure that leaves neither the old nor the new file must
  // say that the stream is damaged.
  bool ordered;
};

std::vector<Container> containers_under_test() {
  using namespace media::testing;
  namespace ct = containers::testing;
  const Bytes comment = vorbis_comment_block("v", {{"TITLE", "Old"}, {"ARTIST", "Someone"}});
  ct::DsfSpec dsf;
  dsf.tag = id3v2_tag({});
  std::vector<Container> out = {
      {"MPEG",
       [] {
         Bytes mp3 = sample_id3_tag(0);
         const Bytes audio = mpeg_audio(3);
         mp3.insert(mp3.end(), audio.begin(), audio.end());
         return mp3;
       }(),
       true},
      {"WAV", wav_file({}), true},
      {"AIFF", aiff_file({}), true},
      {"FLAC with padding", flac_file({{4, comment}, {1, Bytes(64, 0)}}), true},
      {"FLAC without padding", flac_file({{4, comment}}), true},
      {"MP4 moov first", mp4_file(text_item("\xA9nam", "Old")), true},
      {"MP4 moov last", mp4_moov_last(text_item("\xA9nam", "Old")), true},
      {"APE", with_ape_tag(ape_stream(), "Old"), true},
      {"APE with ID3v1", with_trailer(with_ape_tag(ape_stream(), "Old")), true},
      {"WavPack", with_ape_tag(wavpack_stream(), "Old"), true},
      {"Musepack", with_ape_tag(musepack_stream(), "Old"), true},
      {"TAK", with_ape_tag(ct::tak_with_audio(), "Old"), true},
      {"DSF", ct::build_dsf(dsf), true},
      {"DSDIFF", ct::dsd_file({}), true},
      {"CAF", ct::caf_with_info({{"title", "Old"}}), true},
      {"ASF", ct::asf_stream({}), true},
  };
  return out;
}

struct Tally {
  std::size_t runs = 0;
  std::size_t ok = 0;
  std::size_t unreadable = 0;
  // Neither the old nor the edited bytes, whatever the title shows.
  std::size_t changed = 0;
  // The bytes around the metadata are not those of the old or the new file.
  std::size_t audio_lost = 0;
  std::size_t said_damaged = 0;
};

// What the old and the edited file share: `prefix` bytes at the start and
// `suffix` bytes at the end, the audio among them; the metadata lies between.
struct Shared {
  std::size_t prefix = 0;
  std::size_t suffix = 0;
};

Shared shared_ends(const Bytes& before, const Bytes& after) {
  const std::size_t most = std::min(before.size(), after.size());
  Shared out;
  while (out.prefix < most && before[out.prefix] == after[out.prefix]) ++out.prefix;
  while (out.suffix < most - out.prefix &&
         before[before.size() - 1 - out.suffix] == after[after.size() - 1 - out.suffix])
    ++out.suffix;
  return out;
}

// Whether `bytes` has the length of the old or the edited file and their shared
// start and end: a half-moved or doubled audio body, or one cut or padded at
// the end, does not.
bool holds_audio(const Bytes& bytes, const Bytes& before, const Bytes& after, Shared shared) {
  if (bytes.size() != before.size() && bytes.size() != after.size()) return false;
  return std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(shared.prefix),
                    bytes.begin()) &&
         std::equal(before.end() - static_cast<std::ptrdiff_t>(shared.suffix), before.end(),
                    bytes.end() - static_cast<std::ptrdiff_t>(shared.suffix));
}

// Runs `plan` on `start` with each call of the clean run failing in turn.
Tally fault_every_call(const Container& c, const Bytes& start, const std::string& plan,
                       const std::string& old_title, const std::string& new_title, Bytes& clean) {
  MemoryStream reference(start);
  const Outcome done = outcome_of(run(reference, &plan));
  EXPECT_TRUE(done.ok) << c.name << ": " << done.error;
  clean = reference.bytes();
  EXPECT_EQ(title_of(clean), new_title) << c.name;
  const Shared shared = shared_ends(start, clean);
  const std::size_t calls = reference.calls().size();
  Tally tally;
  for (std::size_t i = 0; i < calls; ++i) {
    MemoryStream host(start);
    host.inject(media::testing::fail_at(i));
    const Outcome result = outcome_of(run(host, &plan));
    ++tally.runs;
    if (result.ok) {
      ++tally.ok;
      EXPECT_TRUE(host.holds(clean)) << c.name << ": ok with a wrong file, call " << i;
      continue;
    }
    const Bytes after = host.bytes();
    const bool changed = !host.holds(start) && !host.holds(clean);
    const bool damaged = result.error.ends_with(MSG_STREAM_DAMAGED_SUFFIX);
    if (changed) ++tally.changed;
    if (damaged) ++tally.said_damaged;
    if (!holds_audio(after, start, clean, shared)) ++tally.audio_lost;
    if (c.ordered) {
      EXPECT_EQ(damaged, changed) << c.name << ": call " << i << " " << host.calls()[i] << " said "
                                  << result.error;
    }
    const std::optional<std::string> title = title_of(after);
    if (!title || (*title != old_title && *title != new_title)) ++tally.unreadable;
  }
  return tally;
}

TEST(AdapterFaultTable, EveryCallFailingInTurnOnEveryContainer) {
  const std::string long_title(600, 'g');
  const std::string grow = R"({"title":")" + long_title + R"("})";
  const std::string shrink = R"({"title":"s"})";
  for (const Container& c : containers_under_test()) {
    ASSERT_EQ(title_of(c.file), c.name == std::string("DSF") || c.name == std::string("DSDIFF") ||
                                        c.name == std::string("WAV") ||
                                        c.name == std::string("AIFF") ||
                                        c.name == std::string("ASF")
                                    ? ""
                                    : "Old")
        << c.name;
    const std::string before = *title_of(c.file);
    Bytes grown;
    const Tally g = fault_every_call(c, c.file, grow, before, long_title, grown);
    Bytes shrunk;
    const Tally s = fault_every_call(c, grown, shrink, long_title, "s", shrunk);
    for (const auto& [plan, t] : {std::pair{"grow", g}, std::pair{"shrink", s}})
      std::cout << c.name << " " << plan << ": " << t.runs << " runs, " << t.ok << " ok, "
                << t.unreadable << " without a title, " << t.audio_lost << " without the audio, "
                << t.changed << " changed, " << t.said_damaged << " said damaged\n";
  }
}

// ---- Ogg streams from their own encoders ----

// Half a second of tone through oggenc and opusenc, titled "Old".
std::vector<Container> ogg_containers() {
  tags::testing::ScratchDir dir("kesu_fault_table_ogg");
  EXPECT_FALSE(dir.path().empty());
  const std::string wav = (dir.path() / "tone.wav").string();
  const std::string ogg = (dir.path() / "tone.ogg").string();
  const std::string opus = (dir.path() / "tone.opus").string();
  for (const auto& [tool, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"/usr/bin/sox",
            {"-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "0.5", "sine", "440"}},
           {"/usr/bin/oggenc", {"-Q", "-t", "Old", "-a", "Someone", "-o", ogg, wav}},
           {"/usr/bin/opusenc", {"--quiet", "--title", "Old", "--artist", "Someone", wav, opus}}}) {
    const auto ran = kesu::testing::run_program(tool, args);
    EXPECT_EQ(ran.exit_code, 0) << tool << ": " << ran.err;
  }
  auto load = [](const std::string& path) {
    const std::string bytes = tags::testing::read_whole_file(path);
    return Bytes(bytes.begin(), bytes.end());
  };
  return {{"Ogg Vorbis", load(ogg), true}, {"Opus", load(opus), true}};
}

TEST(AdapterFaultTable, EveryCallFailingInTurnOnOggStreams) {
  // Longer than opusenc's padding, so that the pages grow.
  const std::string long_title(1500, 'g');
  const std::string grow = R"({"title":")" + long_title + R"("})";
  const std::string shrink = R"({"title":"s"})";
  for (const Container& c : ogg_containers()) {
    ASSERT_EQ(title_of(c.file), "Old") << c.name;
    Bytes grown;
    const Tally g = fault_every_call(c, c.file, grow, "Old", long_title, grown);
    Bytes shrunk;
    const Tally s = fault_every_call(c, grown, shrink, long_title, "s", shrunk);
    for (const auto& [plan, t] : {std::pair{"grow", g}, std::pair{"shrink", s}}) {
      std::cout << c.name << " " << plan << ": " << t.runs << " runs, " << t.ok << " ok, "
                << t.unreadable << " without a title, " << t.changed << " changed, "
                << t.said_damaged << " said damaged\n";
    }
    // The shrunk packet keeps its length: one write in place, all or nothing.
    EXPECT_EQ(shrunk.size(), grown.size()) << c.name;
    EXPECT_EQ(s.changed, 0U) << c.name;
  }
}

// ---- WAV and AIFF from sox, their ID3 chunk grown and given back ----

std::vector<Container> sox_containers() {
  tags::testing::ScratchDir dir("kesu_fault_table_sox");
  EXPECT_FALSE(dir.path().empty());
  std::vector<Container> out;
  for (const char* name : {"tone.wav", "tone.aiff"}) {
    const std::string path = (dir.path() / name).string();
    const auto ran = kesu::testing::run_program(
        "/usr/bin/sox",
        {"-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "1", "sine", "440"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    const std::string bytes = tags::testing::read_whole_file(path);
    out.push_back({name, Bytes(bytes.begin(), bytes.end()), true});
  }
  return out;
}

TEST(AdapterFaultTable, EveryCallFailingInTurnOnWavAndAiffWhoseId3ChunkResizes) {
  // Far more than the padding a tag keeps, so that the shrink gives it back.
  const std::string long_title(20000, 'g');
  const std::string grow = R"({"title":")" + long_title + R"("})";
  const std::string shrink = R"({"title":"s"})";
  for (const Container& c : sox_containers()) {
    ASSERT_EQ(title_of(c.file), "") << c.name;
    Bytes grown;
    const Tally g = fault_every_call(c, c.file, grow, "", long_title, grown);
    Bytes shrunk;
    const Tally s = fault_every_call(c, grown, shrink, long_title, "s", shrunk);
    ASSERT_LT(shrunk.size() + long_title.size() / 2, grown.size()) << c.name;
    for (const auto& [plan, t] : {std::pair{"grow", g}, std::pair{"shrink", s}})
      std::cout << c.name << " " << plan << ": " << t.runs << " runs, " << t.ok << " ok, "
                << t.unreadable << " without a title, " << t.audio_lost << " without the audio, "
                << t.changed << " changed, " << t.said_damaged << " said damaged\n";
    // The new chunk is written before the stream is cut or the container
    // size changes: a call that fails leaves the old or the new title.
    EXPECT_EQ(g.unreadable, 0U) << c.name;
    EXPECT_EQ(s.unreadable, 0U) << c.name;
  }
}

}  // namespace
}  // namespace kesu::media
