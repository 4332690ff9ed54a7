// Every container through the C entry, for a plan that grows the metadata and
// one that shrinks it, with every host call of the clean edit failing in turn:
// no run answers "ok" unless the file is the clean edit's, and a run says the
// stream is damaged exactly when it leaves neither the old nor the edited
// bytes: a lost title, a half-moved or doubled audio body, a stale length.
// The counts per container go to the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "adapter/media_adapter.hpp"
#include "adapter_request.hpp"
#include "asf_builder.hpp"
#include "asf_tools.hpp"
#include "caf_fixtures.hpp"
#include "caller_stream_harness.hpp"
#include "dff_builder.hpp"
#include "dsf_builder.hpp"
#include "json_reader.hpp"
#include "media/riff_reader.hpp"
#include "media/staged_span.hpp"
#include "media_package_builders.hpp"
#include "mp4_builders.hpp"
#include "package_edit_builders.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "tak_builder.hpp"
#include "whole_file.hpp"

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

Bytes with_trailer(Bytes stream, std::string_view title = "Trailer") {
  const Bytes trailer = containers::testing::id3v1_trailer(title);
  stream.insert(stream.end(), trailer.begin(), trailer.end());
  return stream;
}

// The APEv2 tag, then `blocks` Lyrics3v2 blocks.
Bytes with_lyrics3(Bytes stream, int blocks = 1) {
  const Bytes block = containers::testing::lyrics3v2_block();
  stream = with_ape_tag(std::move(stream), "Old");
  for (int i = 0; i < blocks; ++i) stream.insert(stream.end(), block.begin(), block.end());
  return stream;
}

// A leading ID3v2 tag, MPEG audio, then a Lyrics3v2 block whose size is off:
// the leading tag is edited, the rest kept unread.
Bytes mpeg_before_damaged_lyrics3() {
  Bytes mp3 = media::testing::sample_id3_tag(0);
  const Bytes audio = media::testing::mpeg_audio(3);
  mp3.insert(mp3.end(), audio.begin(), audio.end());
  Bytes block = containers::testing::lyrics3v2_block();
  block[block.size() - 10] += 1;
  mp3.insert(mp3.end(), block.begin(), block.end());
  return mp3;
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

// ftyp, moov > udta > meta > ilst(items) and a free box of `padding` bytes
// (more than the padding rule keeps), mdat, in the order `moov_first` says.
Bytes mp4_padded(const Bytes& items, std::size_t padding, bool moov_first) {
  using namespace media::testing;
  const Bytes meta =
      box("meta", join({Bytes(4, 0), box("ilst", items), box("free", Bytes(padding - 8, 0))}));
  const Bytes moov = box("moov", join({box("mvhd", Bytes(100, 0)), box("udta", meta)}));
  Bytes audio(256);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return moov_first ? join({ftyp_box(), moov, box("mdat", audio)})
                    : join({ftyp_box(), box("mdat", audio), moov});
}

// A WAV as a pipe leaves it: RIFF and data sizes 0xFFFFFFFF.
Bytes piped_wav() {
  Bytes wav = media::testing::wav_file({});
  for (const std::size_t at : {std::size_t{4}, wav.size() - 12})
    std::fill_n(wav.begin() + static_cast<std::ptrdiff_t>(at), 4, 0xFF);
  return wav;
}

// moov > udta > meta as QuickTime writes it, without version and flags: a
// reader that takes a refused read of its first bytes for a version guesses
// wrong and finds no item list.
Bytes mp4_meta_without_version(const Bytes& items) {
  using namespace media::testing;
  const Bytes meta = box("meta", box("ilst", items));
  return join({ftyp_box(), box("moov", join({box("mvhd", Bytes(100, 0)), box("udta", meta)})),
               box("mdat", Bytes(64, 0x55))});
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
      {"MPEG, ID3v1 only", with_trailer(mpeg_audio(3), "Old"), true},
      {"MPEG, APEv2 only", with_ape_tag(mpeg_audio(3), "Old"), true},
      {"WAV", wav_file({}), true},
      {"WAV piped", piped_wav(), true},
      {"AIFF", aiff_file({}), true},
      {"FLAC with padding", flac_file({{4, comment}, {1, Bytes(64, 0)}}), true},
      {"FLAC without padding", flac_file({{4, comment}}), true},
      {"MP4 moov first", mp4_file(text_item("\xA9nam", "Old")), true},
      {"MP4 moov last", mp4_moov_last(text_item("\xA9nam", "Old")), true},
      {"MP4 meta without version", mp4_meta_without_version(text_item("\xA9nam", "Old")), true},
      // The free space beyond the rule's is given back: the audio moves, or
      // the file is cut.
      {"MP4 moov first, padded", mp4_padded(text_item("\xA9nam", "Old"), 20000, true), true},
      {"MP4 moov last, padded", mp4_padded(text_item("\xA9nam", "Old"), 20000, false), true},
      {"APE", with_ape_tag(ape_stream(), "Old"), true},
      {"APE with ID3v1", with_trailer(with_ape_tag(ape_stream(), "Old")), true},
      // The Lyrics3 block and the trailer move with the tag's size.
      {"WavPack, Lyrics3v2, ID3v1", with_trailer(with_lyrics3(wavpack_stream())), true},
      {"TAK, Lyrics3v2, ID3v1", with_trailer(with_lyrics3(ct::tak_with_audio())), true},
      {"MPEG, APEv2, Lyrics3v2, ID3v1", with_trailer(with_lyrics3(mpeg_audio(3))), true},
      // Two blocks stepped over; a leading tag edited before a damaged one.
      {"WavPack, two Lyrics3v2", with_lyrics3(wavpack_stream(), 2), true},
      {"MPEG, ID3v2, damaged Lyrics3v2, ID3v1", with_trailer(mpeg_before_damaged_lyrics3()), true},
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

// Runs `plan` on `start` with each call of the clean run failing in turn, or
// meeting the fault that `fault_at` makes for it.
Tally fault_every_call(
    const Container& c, const Bytes& start, const std::string& plan, const std::string& old_title,
    const std::string& new_title, Bytes& clean,
    const std::function<media::testing::Fault(std::size_t)>& fault_at = media::testing::fail_at) {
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
    host.inject(fault_at(i));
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

// Each read and write of the clean edit in turn moving a single byte: the
// caller carries on, and the same rules hold.
TEST(AdapterFaultTable, EveryReadOrWriteShortInTurnOnEveryContainer) {
  const std::string long_title(600, 'g');
  const std::string grow = R"({"title":")" + long_title + R"("})";
  const std::string shrink = R"({"title":"s"})";
  const auto one_byte = [](std::size_t i) { return media::testing::short_at(i, 1); };
  for (const Container& c : containers_under_test()) {
    const std::string before = title_of(c.file).value_or("");
    Bytes grown;
    const Tally g = fault_every_call(c, c.file, grow, before, long_title, grown, one_byte);
    Bytes shrunk;
    const Tally s = fault_every_call(c, grown, shrink, long_title, "s", shrunk, one_byte);
    for (const auto& [plan, t] : {std::pair{"grow", g}, std::pair{"shrink", s}})
      std::cout << c.name << " " << plan << ", short: " << t.runs << " runs, " << t.ok << " ok, "
                << t.changed << " changed, " << t.said_damaged << " said damaged\n";
  }
}

// The files of the encoders, below.
std::vector<Container> ogg_containers();
std::vector<Container> cut_short_sources();

// A read the host delivers in pieces is no end of the stream: every run ends
// as the clean one. Nor is one it refuses (0 bytes before the length it gave),
// wherever the probe, the tag locators or the readers meet it: no run answers
// "ok" for a file that is not the clean edit's or shows a title the file does
// not hold, a run that fails says the read failed, and one that leaves neither
// file says the stream is damaged.
TEST(AdapterFaultTable, EveryReadShortOrRefusedInTurn) {
  using namespace media::testing;
  const auto read_failure = [](const std::string& error) {
    return error.starts_with(MSG_FILL_BUFFER) || error.starts_with(MSG_STREAM_FAILED);
  };
  const std::string plan = R"({"title":"Short read"})";
  std::vector<Container> all = containers_under_test();
  // Chunks to find, before and after a LIST chunk.
  const Bytes info =
      riff_chunk("LIST", join({raw("INFOINAM"), Bytes{4, 0, 0, 0, 'O', 'l', 'd', 0}}));
  all.push_back(
      {"WAV with ID3 chunk", wav_file({info, riff_chunk("id3 ", sample_id3_tag(0))}), true});
  all.push_back({"AIFF with ID3 chunk", aiff_file({be_chunk("ID3 ", sample_id3_tag(0))}), true});
  // Every container as its own encoder writes it (the names with the tool).
  for (Container& c : cut_short_sources())
    if (std::string_view(c.name).ends_with(")")) all.push_back(std::move(c));
  std::size_t total_runs = 0, total_wrong = 0, total_misnamed = 0, total_undamaged = 0;
  for (const Container& c : all) {
    const std::string name = c.name;
    MemoryStream reference(c.file);
    ASSERT_TRUE(outcome_of(run(reference, &plan)).ok) << name;
    const Bytes clean = reference.bytes();
    MemoryStream looked(c.file, false);
    const Outcome shown = outcome_of(run(looked, nullptr));
    std::size_t runs = 0, wrong = 0, misnamed = 0, undamaged = 0;
    for (const auto kind : {media::testing::FaultKind::Short, media::testing::FaultKind::Refuse}) {
      const bool refused = kind == media::testing::FaultKind::Refuse;
      const auto fault = [&](std::size_t i) {
        return media::testing::make_fault(i, kind, 1).on(CallerStreamOp::Read);
      };
      for (std::size_t i = 0; i < reference.calls().size(); ++i) {
        MemoryStream host(c.file);
        host.inject(fault(i));
        const Outcome result = outcome_of(run(host, &plan));
        const bool changed = !host.holds(c.file) && !host.holds(clean);
        const bool bad = result.ok ? !host.holds(clean) : !refused || !read_failure(result.error);
        ++runs;
        wrong += result.ok && bad ? 1 : 0;
        misnamed += !result.ok && bad ? 1 : 0;
        undamaged += !result.ok && changed && !result.error.ends_with(MSG_STREAM_DAMAGED_SUFFIX);
        EXPECT_FALSE(bad) << name << ": read " << i << (refused ? " refused: " : " short: ")
                          << result.error;
      }
      for (std::size_t i = 0; i < looked.calls().size(); ++i) {
        MemoryStream host(c.file, false);
        host.inject(fault(i));
        const Outcome result = outcome_of(run(host, nullptr));
        const bool bad =
            result.ok ? result.title != shown.title : !refused || !read_failure(result.error);
        ++runs;
        wrong += result.ok && bad ? 1 : 0;
        misnamed += !result.ok && bad ? 1 : 0;
        EXPECT_FALSE(bad) << name << ": inspection read " << i
                          << (refused ? " refused: " : " short: ") << result.title << result.error;
      }
    }
    EXPECT_EQ(undamaged, 0U) << name;
    std::cout << name << " short or refused reads: " << runs << " runs, " << wrong
              << " answering ok for another file or title, " << misnamed
              << " failing with no read error, " << undamaged
              << " leaving neither file without saying damaged\n";
    total_runs += runs;
    total_wrong += wrong;
    total_misnamed += misnamed;
    total_undamaged += undamaged;
  }
  std::cout << "Every container, short or refused reads: " << total_runs << " runs, " << total_wrong
            << " answering ok for another file or title, " << total_misnamed
            << " failing with no read error, " << total_undamaged
            << " leaving neither file without saying damaged\n";
}

// The text a host fault must reach the host with: the stream's own message,
// whichever path meets it.
std::string own_message(media::testing::FaultKind kind, CallerStreamOp op) {
  using media::testing::FaultKind;
  const bool read = op == CallerStreamOp::Read;
  switch (kind) {
    case FaultKind::OverCount:
      return read ? MSG_INVALID_READ_COUNT : MSG_INVALID_WRITE_COUNT;
    case FaultKind::Refuse:
      return read ? MSG_FILL_BUFFER : MSG_WRITE_BUFFER;
    default:
      return MSG_STREAM_FAILED;
  }
}

// Every call of a clean edit and of a clean inspection meeting each fault a
// host can make of it in turn: a failure or a cancellation at any call, a
// count above the one offered or none at all at a read or a write. A run
// that fails says the fault's own message (after a write, with the damage
// noted); one that answers "ok" is the clean run's.
TEST(AdapterFaultTable, EveryHostFaultSaysItsOwnMessage) {
  using media::testing::FaultKind;
  const std::string plan = R"({"title":"Own message"})";
  std::vector<Container> all = containers_under_test();
  for (Container& c : cut_short_sources())
    if (std::string_view(c.name).ends_with(")")) all.push_back(std::move(c));
  std::size_t total_runs = 0, total_misnamed = 0;
  for (const Container& c : all) {
    for (const bool editing : {false, true}) {
      MemoryStream reference(c.file, editing);
      const std::string clean_answer = run(reference, editing ? &plan : nullptr);
      ASSERT_TRUE(outcome_of(clean_answer).ok) << c.name;
      const Bytes clean = reference.bytes();
      const std::vector<media::testing::Call> calls = reference.calls();
      std::size_t runs = 0, misnamed = 0;
      for (std::size_t i = 0; i < calls.size(); ++i) {
        const CallerStreamOp op = calls[i].op;
        std::vector<FaultKind> kinds = {FaultKind::Fail, FaultKind::Cancel};
        if (op == CallerStreamOp::Read || op == CallerStreamOp::Write)
          kinds.insert(kinds.end(), {FaultKind::OverCount, FaultKind::Refuse});
        for (const FaultKind kind : kinds) {
          MemoryStream host(c.file, editing);
          host.inject(media::testing::make_fault(i, kind, 4));
          const std::string answer = run(host, editing ? &plan : nullptr);
          const Outcome result = outcome_of(answer);
          const std::string own = own_message(kind, op);
          const bool named =
              result.ok ? answer == clean_answer && host.holds(clean)
                        : result.error == own || result.error == own + MSG_STREAM_DAMAGED_SUFFIX;
          ++runs;
          if (!named) ++misnamed;
          EXPECT_TRUE(named) << c.name << (editing ? ", edit" : ", inspection") << ": call " << i
                             << " " << calls[i] << " fault " << static_cast<int>(kind) << " said "
                             << (result.ok ? "ok" : result.error);
        }
      }
      std::cout << c.name << (editing ? " edit" : " inspection") << ", every host fault: " << runs
                << " runs, " << misnamed << " not saying the fault's own message\n";
      total_runs += runs;
      total_misnamed += misnamed;
    }
  }
  std::cout << "Every container, every host fault: " << total_runs << " runs, " << total_misnamed
            << " not saying the fault's own message\n";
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
  return {{"Ogg Vorbis", kesu::testing::read_whole_file(ogg), true},
          {"Opus", kesu::testing::read_whole_file(opus), true}};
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
    out.push_back({name, kesu::testing::read_whole_file(path), true});
  }
  return out;
}

// ---- Every call of a grow and of the shrink back failing in turn ----

// Files of one source, how long a title grows them, and what the grow and the
// shrink must keep beyond the rules every run is held to.
struct GrowShrinkCase {
  const char* name;
  std::function<std::vector<Container>()> files;
  std::size_t long_title;
  // The title the file starts with.
  std::function<std::string(std::string_view name)> first_title;
  // A file named ", padded" gives back the free space beyond the rule's.
  bool padding_given_back = false;
  // The shrunk packet keeps its length: one write in place, all or nothing.
  bool shrink_in_place = false;
  // The shrink gives the room back, and the new chunk is written before the
  // stream is cut or the container size changes: a call that fails leaves
  // the old or the new title.
  bool chunk_resizes = false;
};

void PrintTo(const GrowShrinkCase& c, std::ostream* out) { *out << c.name; }

void grow_then_shrink(const GrowShrinkCase& k, const Container& c) {
  const std::string long_title(k.long_title, 'g');
  const std::string grow = R"({"title":")" + long_title + R"("})";
  const std::string shrink = R"({"title":"s"})";
  const std::string before = k.first_title(c.name);
  ASSERT_EQ(title_of(c.file), before) << c.name;
  Bytes grown;
  const Tally g = fault_every_call(c, c.file, grow, before, long_title, grown);
  Bytes shrunk;
  const Tally s = fault_every_call(c, grown, shrink, long_title, "s", shrunk);
  for (const auto& [plan, t] : {std::pair{"grow", g}, std::pair{"shrink", s}})
    std::cout << c.name << " " << plan << ": " << t.runs << " runs, " << t.ok << " ok, "
              << t.unreadable << " without a title, " << t.audio_lost << " without the audio, "
              << t.changed << " changed, " << t.said_damaged << " said damaged\n";
  if (k.padding_given_back && std::string_view(c.name).ends_with(", padded")) {
    EXPECT_LT(grown.size() + 10000, c.file.size()) << c.name << ": the padding is given back";
  }
  if (k.shrink_in_place) {
    EXPECT_EQ(shrunk.size(), grown.size()) << c.name;
    EXPECT_EQ(s.changed, 0U) << c.name;
  }
  if (k.chunk_resizes) {
    ASSERT_LT(shrunk.size() + long_title.size() / 2, grown.size()) << c.name;
    EXPECT_EQ(g.unreadable, 0U) << c.name;
    EXPECT_EQ(s.unreadable, 0U) << c.name;
  }
}

class GrowThenShrink : public ::testing::TestWithParam<GrowShrinkCase> {};

TEST_P(GrowThenShrink, EveryCallFailingInTurn) {
  for (const Container& c : GetParam().files()) grow_then_shrink(GetParam(), c);
}

INSTANTIATE_TEST_SUITE_P(
    AdapterFaultTable, GrowThenShrink,
    ::testing::Values(
        GrowShrinkCase{
            "EveryContainer", containers_under_test, 600,
            [](std::string_view name) {
              // No tag the files are built with holds a title.
              for (std::string_view untitled : {"DSF", "DSDIFF", "WAV", "WAV piped", "AIFF", "ASF"})
                if (name == untitled) return std::string();
              return std::string("Old");
            },
            true},
        // Longer than opusenc's padding, so that the pages grow.
        GrowShrinkCase{"OggStreams", ogg_containers, 1500,
                       [](std::string_view) { return std::string("Old"); }, false, true},
        // Far more than the padding a tag keeps, so that the shrink gives it back.
        GrowShrinkCase{"WavAndAiffWhoseId3ChunkResizes", sox_containers, 20000,
                       [](std::string_view) { return std::string(); }, false, false, true}),
    [](const ::testing::TestParamInfo<GrowShrinkCase>& info) {
      return std::string(info.param.name);
    });

// ---- A WMA mutagen tagged and a CAF from libsndfile, their padding kept ----

// mutagen's Padding object and libsndfile's free chunk (right behind the
// Information chunk) stay as they are, so a shorter or longer title moves the
// audio by exactly the change: no run answers "ok" for another file, and one
// that fails while the audio moves says the stream is damaged.
TEST(AdapterFaultTable, EveryCallFailingInTurnOnAPaddedWmaAndCafWhoseTitleChanges) {
  tags::testing::ScratchDir dir("kesu_fault_table_padded");
  ASSERT_FALSE(dir.path().empty());
  const std::string plain = (dir.path() / "plain.wma").string();
  const std::string wma = (dir.path() / "padded.wma").string();
  const std::string caf = (dir.path() / "padded.caf").string();
  const std::string old_title = "Sixteen chars ok";
  const auto made = kesu::testing::run_program(
      kesu::testing::FFMPEG, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=30", "-c:a", "wmav2", plain});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto tagged = kesu::testing::run_program(
      kesu::testing::PYTHON, {kesu::testing::ASF_MUTAGEN_SCRIPT, "title", plain, wma, old_title});
  ASSERT_EQ(tagged.exit_code, 0) << tagged.err;
  const auto written = kesu::testing::run_program(
      kesu::testing::PYTHON,
      {std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/fixtures/caf_sndfile.py", caf,
       old_title});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  struct Padded {
    Container file;
    std::size_t bytes_per_character;
  };
  const Padded files[] = {
      {{"ASF (ffmpeg, mutagen)", kesu::testing::read_whole_file(wma), true}, 2},
      {{"CAF (libsndfile)", kesu::testing::read_whole_file(caf), true}, 1},
  };
  // Eight characters shorter, and twelve longer: both within the padding.
  const std::string titles[] = {old_title.substr(0, 8), old_title + std::string(12, 'g')};
  const std::pair<const char*, std::function<media::testing::Fault(std::size_t)>> kinds[] = {
      {"failing", media::testing::fail_at},
      {"short", [](std::size_t at) { return media::testing::short_at(at, 1); }}};
  for (const auto& [c, bytes_per_character] : files) {
    ASSERT_EQ(title_of(c.file), old_title) << c.name;
    for (const std::string& new_title : titles) {
      const std::string plan = R"({"title":")" + new_title + R"("})";
      const std::ptrdiff_t change = static_cast<std::ptrdiff_t>(bytes_per_character) *
                                    (static_cast<std::ptrdiff_t>(new_title.size()) -
                                     static_cast<std::ptrdiff_t>(old_title.size()));
      for (const auto& [kind, fault] : kinds) {
        Bytes clean;
        const Tally t = fault_every_call(c, c.file, plan, old_title, new_title, clean, fault);
        std::cout << c.name << " title of " << new_title.size() << ", calls " << kind << ": "
                  << t.runs << " runs, " << t.ok << " ok, " << t.unreadable << " without a title, "
                  << t.audio_lost << " without the audio, " << t.changed << " changed, "
                  << t.said_damaged << " said damaged\n";
        EXPECT_EQ(static_cast<std::ptrdiff_t>(clean.size()),
                  static_cast<std::ptrdiff_t>(c.file.size()) + change)
            << c.name << " " << kind;
        if (std::string_view(kind) == "failing") {
          EXPECT_GT(t.said_damaged, 0U) << c.name << ": the audio moves";
        }
      }
    }
  }
}

// ---- Streams cut short, as an interrupted copy leaves them ----

// One of each container from its own encoder, titled "Old" where the tool
// writes a title; the containers no tool here writes are built in memory.
std::vector<Container> cut_short_sources() {
  tags::testing::ScratchDir dir("kesu_fault_table_cut");
  EXPECT_FALSE(dir.path().empty());
  const auto at = [&](const char* name) { return (dir.path() / name).string(); };
  const std::string wav = at("tone.wav");
  const std::string cd = at("cd.wav");
  const auto ffmpeg = [&](std::vector<std::string> args) {
    std::vector<std::string> out = {"-v", "error", "-y", "-i", wav, "-metadata", "title=Old"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  };
  struct Made {
    const char* name;  // nullptr: an input of the others
    std::string file;
    std::string tool;
    std::vector<std::string> args;
  };
  const std::vector<Made> made = {
      {nullptr,
       wav,
       "/usr/bin/sox",
       {"-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "1", "sine", "440"}},
      {nullptr,
       cd,
       "/usr/bin/sox",
       {"-n", "-r", "44100", "-c", "2", "-b", "16", cd, "synth", "0.5", "sine", "440"}},
      {"WAV (sox)", wav, "/usr/bin/true", {}},
      {"AIFF (sox)", at("tone.aiff"), "/usr/bin/sox", {wav, at("tone.aiff")}},
      {"MPEG (ffmpeg)", at("tone.mp3"), "/usr/bin/ffmpeg", ffmpeg({at("tone.mp3")})},
      {"AAC (ffmpeg)", at("tone.aac"), "/usr/bin/ffmpeg",
       ffmpeg({"-c:a", "aac", "-f", "adts", at("tone.aac")})},
      {"MP4 moov last (ffmpeg)", at("last.m4a"), "/usr/bin/ffmpeg",
       ffmpeg({"-c:a", "aac", at("last.m4a")})},
      {"MP4 moov first (ffmpeg)", at("first.m4a"), "/usr/bin/ffmpeg",
       ffmpeg({"-c:a", "aac", "-movflags", "+faststart", at("first.m4a")})},
      {"CAF (ffmpeg)", at("tone.caf"), "/usr/bin/ffmpeg", ffmpeg({at("tone.caf")})},
      {"ASF (ffmpeg)", at("tone.wma"), "/usr/bin/ffmpeg",
       ffmpeg({"-c:a", "wmav2", at("tone.wma")})},
      {"FLAC (flac)",
       at("tone.flac"),
       "/usr/bin/flac",
       {"-s", "-f", "-T", "TITLE=Old", "-o", at("tone.flac"), wav}},
      {"Ogg Vorbis (oggenc)",
       at("tone.ogg"),
       "/usr/bin/oggenc",
       {"-Q", "-t", "Old", "-o", at("tone.ogg"), wav}},
      {"Opus (opusenc)",
       at("tone.opus"),
       "/usr/bin/opusenc",
       {"--quiet", "--title", "Old", wav, at("tone.opus")}},
      {"Speex (speexenc)",
       at("tone.spx"),
       "/usr/bin/speexenc",
       {"--title", "Old", wav, at("tone.spx")}},
      {"Musepack (mpcenc)",
       at("tone.mpc"),
       "/usr/bin/mpcenc",
       {"--silent", "--title", "Old", cd, at("tone.mpc")}},
  };
  std::vector<Container> out;
  for (const Made& m : made) {
    const auto ran = kesu::testing::run_program(m.tool, m.args);
    EXPECT_EQ(ran.exit_code, 0) << m.tool << ": " << ran.err;
    if (m.name == nullptr) continue;
    out.push_back({m.name, kesu::testing::read_whole_file(m.file), true});
  }
  for (Container& c : containers_under_test()) {
    const std::string name = c.name;
    if (name == "APE" || name == "APE with ID3v1" || name == "WavPack" || name == "TAK" ||
        name == "DSF" || name == "DSDIFF")
      out.push_back(std::move(c));
  }
  return out;
}

// What a request answers, in a few words: "ok", "ok, read only", or the error.
std::string answer_of(const std::string& text) {
  const auto parsed = platform::parse_json(text);
  if (!parsed.ok()) return "no JSON";
  const Json* ok = parsed->get("ok");
  if (ok == nullptr || !ok->as_bool()) return parsed->get("error")->as_string();
  std::string out = "ok";
  const Json* writable = parsed->get("writableFields");
  if (writable != nullptr && writable->as_array().empty()) out += ", read only";
  for (const Json& warning : parsed->get("warnings")->as_array()) out += "; " + warning.as_string();
  return out;
}

bool wrote_any(const MemoryStream& host) {
  return std::ranges::any_of(host.calls(), [](const media::testing::Call& call) {
    return call.op == CallerStreamOp::Write || call.op == CallerStreamOp::SetLength;
  });
}

// A container whose sizes run past the end of a stream cut short refuses
// the plan before any write: a chunk written after a cut audio chunk lands
// inside the audio. Frame and page streams have no size of the whole: a cut
// one is a shorter stream whose tag is edited like any other, and the cut
// audio stays byte for byte. Whatever the answer, no failure leaves a write
// behind.
TEST(AdapterFaultTable, StreamsCutShortTakeNoWrite) {
  const std::string plan = R"({"title":"Cut title"})";
  const std::vector<std::string> sized = {"WAV", "AIFF", "MP4", "CAF",
                                          "ASF", "TAK",  "DSF", "DSDIFF"};
  for (const Container& c : cut_short_sources()) {
    const std::string name = c.name;
    const bool has_sizes = std::ranges::any_of(sized, [&](const std::string& kind) {
      return name.starts_with(kind + " ") || name == kind;
    });
    for (const std::size_t cut : {std::size_t{1024}, c.file.size() / 2}) {
      if (cut * 2 > c.file.size()) continue;  // too small to lose 1 KiB
      const Bytes start(c.file.begin(), c.file.end() - static_cast<std::ptrdiff_t>(cut));
      MemoryStream inspected(start, false);
      const std::string seen = answer_of(run(inspected, nullptr));
      MemoryStream host(start);
      const Outcome result = outcome_of(run(host, &plan));
      const std::string edited = result.ok ? "ok" : result.error;
      std::cout << name << " cut by " << cut << " of " << c.file.size() << ": inspection " << seen
                << " | plan " << edited << "\n";
      if (name.starts_with("WAV") || name.starts_with("AIFF")) {
        EXPECT_EQ(seen, std::string("ok, read only; ") + MSG_CHUNK_PAST_END) << name;
        EXPECT_EQ(edited, MSG_CHUNK_PAST_END) << name;
      }
      if (!result.ok || has_sizes) {
        EXPECT_FALSE(result.ok) << name << " cut by " << cut;
        EXPECT_FALSE(wrote_any(host)) << name << " cut by " << cut << ": " << edited;
        continue;
      }
      const Shared shared = shared_ends(start, host.bytes());
      EXPECT_GE(shared.prefix + shared.suffix, start.size() / 2) << name << " cut by " << cut;
      EXPECT_EQ(title_of(host.bytes()), "Cut title") << name << " cut by " << cut;
    }
  }
}

}  // namespace
}  // namespace kesu::media
