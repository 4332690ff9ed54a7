// The audio-metadata package: the content probe over files written by
// independent encoders (and built from published layouts where no encoder is
// installed), the native readers and the package path's report, checked
// against what mutagen reads from the files it tagged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base64.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/content_probe.hpp"
#include "media/generic_report.hpp"
#include "media/key_maps.hpp"
#include "media/ogg_reader.hpp"
#include "media/package_reader.hpp"
#include "media/riff_reader.hpp"
#include "media/vorbis_comments.hpp"
#include "media_package_builders.hpp"
#include "media_package_script.hpp"
#include "package_edit_builders.hpp"
#include "run_program.hpp"
#include "tags/id3v2.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using platform::Json;
using platform::JsonObject;
using namespace kesu::media::testing;

// The files the script writes, and mutagen's reading of the tagged ones.
const kesu::testing::ScriptFiles& encoded_files() { return encoded_package_files(); }
// GoogleTest takes ownership of the environment, so nothing here deletes it. Registration runs
// while the program's constants are initialised, before the first test. It takes the same prefix
// that the script files are made with, and the two must stay in step.
const auto* const CLEANUP = ::testing::AddGlobalTestEnvironment(
    new kesu::testing::ScriptFilesCleanup(MEDIA_PACKAGE_PREFIX));

// The first call runs the script, through the static local behind encoded_files(). Later calls
// only read from the folder it left. Each call reads the file afresh, so a test may alter the
// bytes it gets without touching another's.
Bytes file_bytes(const std::string& name) {
  return kesu::testing::read_whole_file(encoded_files().folder / name);
}

// Folds success and failure into one string, so that a table can expect either a type name such as
// "Flac" or an error message in the same column. The stream is new on each call and starts without
// history.
std::string probe_outcome(const Bytes& bytes) {
  MemoryStream host(bytes, false);
  CallerStreamReader reader(host.stream());
  auto probed = probe_file_type(reader);
  return probed.ok() ? std::string(file_type_name(probed->type)) : probed.error();
}

Result<MediaReport> report_of(const Bytes& bytes) { return package_report_of(bytes); }

// A failure becomes a JSON string and a success stays the report's object. Tests tell the two
// apart with is_object() or is_string(), and should check before get(), as a string has no
// members.
Json report_or_error(const Bytes& bytes) {
  auto report = report_of(bytes);
  return report.ok() ? *report : Json(report.error());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes bytes_of_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Json names(std::initializer_list<const char*> list) {
  Json::Array out;
  for (const char* name : list) out.emplace_back(name);
  return Json(std::move(out));
}

// Keeps the order in which the object yields its members. A comparison with a vector therefore
// checks the order of the report's members and not just their presence.
std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [name, value] : object.as_object()) out.push_back(name);
  return out;
}

// ---- Probe ----

TEST(MediaPackageProbe, NamesEveryTypeFromEncodedAndBuiltFiles) {
  const std::pair<const char*, const char*> files[] = {
      {"plain.wav", "Wav"},    {"plain.aiff", "Aiff"},  {"plain.flac", "Flac"},
      {"plain.ogg", "Vorbis"}, {"plain.opus", "Opus"},  {"plain.spx", "Speex"},
      {"plain.mp3", "Mpeg"},   {"plain.aac", "Aac"},    {"plain.m4a", "Mp4"},
      {"tagged.mp3", "Mpeg"},  {"tagged.aac", "Aac"},   {"tagged.flac", "Flac"},
      {"tagged.wav", "Wav"},   {"tagged.aiff", "Aiff"}, {"tagged.opus", "Opus"},
  };
  for (const auto& [name, type] : files) EXPECT_EQ(probe_outcome(file_bytes(name)), type) << name;
  EXPECT_EQ(probe_outcome(ape_stream()), "Ape");
  EXPECT_EQ(probe_outcome(musepack_stream()), "Mpc");
  EXPECT_EQ(probe_outcome(wavpack_stream()), "WavPack");
}

// Tries both sides of the limit, 1024 and 1025 bytes, for the two ways a file is found: by a
// container's magic after a leading tag, and by a search for MPEG frames, which needs no tag in
// front.
TEST(MediaPackageProbe, AllowsAtMost1024JunkBytesAfterTheLeadingTag) {
  const Bytes flac = file_bytes("plain.flac");
  // The encoder's MPEG frames without the tag it writes first.
  const Bytes encoded = file_bytes("plain.mp3");
  // The size counts the tag's own header, so stepping over that many bytes from the start lands on
  // the first MPEG frame.
  const auto tag_size = tags::read_id3v2_tag_size(encoded);
  ASSERT_TRUE(tag_size.ok());
  const Bytes mp3(encoded.begin() + static_cast<std::ptrdiff_t>(*tag_size), encoded.end());
  // The smallest useful tag, with one item. Its content doesn't matter here, only that it stands
  // first and is whole.
  const Bytes tag = id3v2_tag({{"X", "y"}});
  struct Case {
    const char* label;
    Bytes bytes;
    const char* outcome;
  } cases[] = {
      // Without a leading tag a container's magic must begin the file.
      {"flac, 1 junk", concat({Bytes(1, 0), flac}), MSG_UNRECOGNISED_FILE_TYPE},
      {"flac, 1024 junk", concat({Bytes(1024, 0), flac}), MSG_UNRECOGNISED_FILE_TYPE},
      {"flac, 1025 junk", concat({Bytes(1025, 0), flac}), MSG_UNRECOGNISED_FILE_TYPE},
      {"tag, 1024 junk, flac", concat({tag, Bytes(1024, 0x20), flac}), "Flac"},
      {"tag, 1025 junk, flac", concat({tag, Bytes(1025, 0x20), flac}), MSG_UNRECOGNISED_FILE_TYPE},
      {"mp3, 1024 junk", concat({Bytes(1024, 0), mp3}), "Mpeg"},
      {"mp3, 1025 junk", concat({Bytes(1025, 0), mp3}), MSG_UNRECOGNISED_FILE_TYPE},
      {"empty", Bytes(), MSG_UNRECOGNISED_FILE_TYPE},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_outcome(c.bytes), c.outcome) << c.label;
}

// The junk allowance is counted from the end of the second tag, so 1024 bytes after it are
// accepted and 1025 are not. A second tag counts only if it follows a leading one directly.
TEST(MediaPackageProbe, SkipsACompleteSecondTagAfterTheLeadingOne) {
  const Bytes encoded = file_bytes("plain.mp3");
  const auto tag_size = tags::read_id3v2_tag_size(encoded);
  ASSERT_TRUE(tag_size.ok());
  const Bytes mp3(encoded.begin() + static_cast<std::ptrdiff_t>(*tag_size), encoded.end());
  const Bytes flac = file_bytes("plain.flac");
  const Bytes tag = id3v2_tag({{"X", "y"}});
  // The 1500-byte value makes this tag longer than the 1024 bytes of junk allowed. What lies
  // behind it can be reached only if the tag is skipped as a whole, so a probe that took it for
  // junk fails the case.
  const Bytes second = id3v2_tag({{"OLD", std::string(1500, 'o')}});
  // A header that claims more bytes than the stream holds is no tag.
  Bytes cut = id3v2_tag({{"OLD", std::string(1500, 'o')}});
  // Bytes 6 to 9 of the header hold the size, seven bits to a byte. Setting byte 7 to 0x7F adds
  // 127 * 16384, about 2 MB, far past the end of these streams.
  cut[7] = 0x7F;
  Bytes bad_version = second;
  // Byte 3 is the major version. A tag of version 5 is not skipped, and since it is longer than
  // the junk allowance the frames behind it stay out of reach.
  bad_version[3] = 5;
  const char* const warning =
      "A second ID3v2 tag follows the leading one and is kept unedited; its frames are not shown";
  struct Case {
    const char* label;
    Bytes bytes;
    const char* outcome;
    bool warned;
  } cases[] = {
      {"tag, second tag, mp3", concat({tag, second, mp3}), "Mpeg", true},
      {"tag, second tag, 1024 junk, flac", concat({tag, second, Bytes(1024, 0x20), flac}), "Flac",
       true},
      {"tag, second tag, 1025 junk, flac", concat({tag, second, Bytes(1025, 0x20), flac}),
       MSG_UNRECOGNISED_FILE_TYPE, false},
      {"second tag without a leading one", concat({Bytes(1, 0), second, mp3}),
       MSG_UNRECOGNISED_FILE_TYPE, false},
      {"tag, cut second tag, mp3", concat({tag, cut, mp3}), MSG_UNRECOGNISED_FILE_TYPE, false},
      {"tag, unknown version, mp3", concat({tag, bad_version, mp3}), MSG_UNRECOGNISED_FILE_TYPE,
       false},
      {"tag, small second tag, mp3", concat({tag, tag, mp3}), "Mpeg", true},
  };
  // The last case holds a second tag short enough to be crossed as junk. The type alone would come
  // out right either way there, and only the expected warning shows that the tag was recognised.
  for (const Case& c : cases) {
    EXPECT_EQ(probe_outcome(c.bytes), c.outcome) << c.label;
    const Json report = report_or_error(c.bytes);
    // An unrecognised file gives an error string with no warnings to count. Its message was
    // already compared through the probe above.
    if (!report.is_object()) continue;
    const Json::Array& warnings = report.get("warnings")->as_array();
    // Counting, rather than searching, also fails a report that gives the warning twice.
    EXPECT_EQ(std::ranges::count(warnings, Json(warning)), c.warned ? 1 : 0) << c.label;
    // An MPEG file reports the leading tag.
    if (std::string_view(c.outcome) == "Mpeg") {
      // Both tags hold a single item, so a reader that merged them would report two records here.
      EXPECT_EQ(report.get("raw")->as_array().size(), 1u) << c.label;
    }
  }
}

// Inputs that resemble a known format in part must be refused. The seed is fixed and the
// generator's sequence is set by the C++ standard, so a failing run number names the same bytes
// each time.
TEST(MediaPackageProbe, RandomBytesAndLoneFrameSyncsFail) {
  std::mt19937 random(21);
  for (int run = 0; run < 50; ++run) {
    Bytes bytes(4096);
    // A sync of eleven set bits turns up by chance about once in 2048 positions, so roughly every
    // second buffer has one within its first 1024 bytes. The probe has to look further than the
    // sync to refuse them.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(probe_outcome(bytes), MSG_UNRECOGNISED_FILE_TYPE) << run;
  }
  // An MPEG header whose frame is followed by no second frame.
  Bytes lone = {0xFF, 0xFB, 0x90, 0x00};
  // The header stands for MPEG-1 Layer III at 128 kbit/s and 44100 Hz, a frame of 144 * 128000 /
  // 44100 = 417 bytes. The bytes at 417 are 0x55, which is no sync, though the stream is long
  // enough to hold the whole frame.
  lone.resize(2000, 0x55);
  EXPECT_EQ(probe_outcome(lone), MSG_UNRECOGNISED_FILE_TYPE);
  // An Ogg page of another codec, even with a FLAC header in its packet.
  Bytes ogg = file_bytes("plain.ogg");
  // The first page has 27 header bytes and one segment length, so byte 28 is the first byte of its
  // packet, part of the mark that names the codec.
  ogg[28] = 'X';
  EXPECT_EQ(probe_outcome(ogg), MSG_UNRECOGNISED_FILE_TYPE);
  // The four letters are copied without their terminator to byte 40, inside the same first packet.
  // Finding them there must not turn the file into FLAC.
  std::copy_n("fLaC", 4, ogg.begin() + 40);
  EXPECT_EQ(probe_outcome(ogg), MSG_UNRECOGNISED_FILE_TYPE);
  // A small non-audio file with one MPEG frame header whose frame runs past
  // the end, and a format that carries a WAV header inside its own.
  Bytes one_frame(304, 0x41);
  const std::uint8_t frame_header[] = {0xFF, 0xFB, 0x90, 0x00};
  // The frame would run from 20 to 20 + 417 = 437, but the file ends at 304. The place of the next
  // header can't be read, and that must count as no proof of a second frame.
  std::copy_n(frame_header, 4, one_frame.begin() + 20);
  EXPECT_EQ(probe_outcome(one_frame), MSG_UNRECOGNISED_FILE_TYPE);
  const Bytes wav = file_bytes("plain.wav");
  // The eight bytes in front move the RIFF mark from 0 to 8. Without a leading ID3v2 tag a
  // container has to begin at 0, so the WAV inside is not looked for.
  EXPECT_EQ(probe_outcome(concat({Bytes{'O', 'F', 'R', ' ', 15, 0, 0, 0}, wav})),
            MSG_UNRECOGNISED_FILE_TYPE);
}

// The fault sits at index 2 and not at 0, so the stream has answered before it breaks. The error
// must still be the stream's and not the verdict that the type is unknown.
TEST(MediaPackageProbe, StreamFailuresKeepTheirMessage) {
  MemoryStream host(file_bytes("plain.flac"), false);
  host.inject(fail_at(2));
  CallerStreamReader reader(host.stream());
  auto probed = probe_file_type(reader);
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error(), MSG_STREAM_FAILED);
}

// A read the host refuses (0 bytes before the end) is no end of the stream:
// the probe names the same type at the same place as a clean run, or fails
// as a read; taken for the end, a refused first read hides a leading tag and
// the MPEG frames behind it name the file. A read delivered in pieces changes
// nothing, and only a read that comes up short asks for the length.
TEST(MediaPackageProbe, RefusedReadIsNoEndOfTheStream) {
  // Puts the type, the start offset and both tag sizes into one string, so a run that finds the
  // right type at the wrong place still differs from the clean one. A failure gives its message
  // alone.
  const auto found = [](const Result<ProbedFile>& p) {
    if (!p.ok()) return p.error();
    return std::string(file_type_name(p->type)) + " at " + std::to_string(p->start) + ", tags " +
           std::to_string(p->id3v2_size) + "+" + std::to_string(p->second_id3v2_size);
  };
  const Bytes encoded = file_bytes("plain.mp3");
  const auto tag_size = tags::read_id3v2_tag_size(encoded);
  ASSERT_TRUE(tag_size.ok());
  const Bytes frames(encoded.begin() + static_cast<std::ptrdiff_t>(*tag_size), encoded.end());
  const Bytes tag = id3v2_tag({{"X", "y"}});
  std::vector<std::pair<std::string, Bytes>> files;
  for (const char* name : {"plain.wav", "plain.aiff", "plain.flac", "plain.ogg", "plain.opus",
                           "plain.spx", "plain.mp3", "plain.aac", "plain.m4a", "tagged.mp3",
                           "tagged.aac", "tagged.flac", "tagged.wav", "tagged.aiff", "tagged.opus"})
    files.emplace_back(name, file_bytes(name));
  // These three add paths the script's files don't take: a second tag, junk after a tag, and a
  // short built file.
  files.emplace_back("tag, second tag, mp3", concat({tag, tag, frames}));
  files.emplace_back("tag, junk, flac", concat({tag, Bytes(100, 0x20), file_bytes("plain.flac")}));
  files.emplace_back("small wav", wav_file({}));
  for (const auto& [name, bytes] : files) {
    MemoryStream clean_host(bytes, false);
    CallerStreamReader clean_reader(clean_host.stream());
    const std::string clean = found(probe_file_type(clean_reader));
    // In a successful result the first space is the one that begins " at ". An error message puts
    // its first space elsewhere, so this stops the test when the clean run itself failed and there
    // is nothing to compare with.
    ASSERT_EQ(clean.find(" at "), clean.find(' ')) << name << ": " << clean;
    // The host records its calls, and a seek recorded with the value 1 is what this test takes as
    // the question for the length.
    const bool asked_length = std::ranges::any_of(clean_host.calls(), [](const Call& call) {
      return call.op == CallerStreamOp::Seek && call.length_or_whence == 1;
    });
    // Checked in both directions. A file under 1100 bytes must make the probe ask, and a larger
    // one must not, so a needless question on a big file fails as well.
    EXPECT_EQ(asked_length, bytes.size() < 1100) << name;
    // The clean run tells how many reads there are to disturb. Each is then refused once and
    // shortened to one byte once, so every read in the clean path is tried with both faults.
    const std::size_t reads = clean_host.count_of(CallerStreamOp::Read);
    for (std::size_t i = 0; i < reads; ++i) {
      for (const Fault& fault :
           {refuse_at(i).on(CallerStreamOp::Read), short_at(i, 1).on(CallerStreamOp::Read)}) {
        // A new host and reader for each fault keep the position and the call count of one run out
        // of the next.
        MemoryStream host(bytes, false);
        host.inject(fault);
        CallerStreamReader reader(host.stream());
        const std::string got = found(probe_file_type(reader));
        // Only a refused read may end in this error. It may also end in the clean answer, which
        // the next check accepts. A short read has no such way out and must always give the clean
        // answer.
        if (fault.kind == FaultKind::Refuse && got == MSG_FILL_BUFFER) continue;
        EXPECT_EQ(got, clean) << name << ", read " << i
                              << (fault.kind == FaultKind::Refuse ? " refused" : " short");
      }
    }
  }
}

// ---- Reports ----

TEST(MediaPackageReport, FlacWithoutAnyTag) {
  // The file has neither a comment block nor a picture. The report must still carry every member,
  // with empty lists and objects, so that a consumer can read it without testing which members
  // exist.
  const Json report = report_or_error(flac_file({}));
  ASSERT_TRUE(report.is_object()) << report.as_string();
  EXPECT_EQ(member_names(report),
            (std::vector<std::string>{"customNameStyle", "reservedCustomNames", "custom",
                                      "customWritable", "customMultiple", "multiWritableFields",
                                      "ok", "fields", "artwork", "raw", "multiple", "warnings",
                                      "format", "tagType", "artworkWritable", "writableFields"}));
  EXPECT_EQ(*report.get("fields"), Json::object());
  const Json& multiple = *report.get("multiple");
  // "multiple" names all 22 fields even when none has a value, while "fields" above is empty. A
  // missing field and an empty one are thus told apart differently in the two members.
  ASSERT_EQ(multiple.as_object().size(), 22u);
  for (const auto& [name, list] : multiple.as_object()) EXPECT_EQ(list, Json::array()) << name;
  for (const char* empty : {"artwork", "raw", "warnings", "custom"})
    EXPECT_EQ(*report.get(empty), Json::array()) << empty;
  EXPECT_EQ(report.get("writableFields")->as_array().size(), 22u);
  EXPECT_EQ(report.get("multiWritableFields")->as_array().size(), 12u);
  EXPECT_EQ(*report.get("tagType"), Json("VorbisComments"));
  EXPECT_EQ(*report.get("format"), Json("Flac"));
  EXPECT_EQ(*report.get("customWritable"), Json(true));
  EXPECT_EQ(report.get("reservedCustomNames")->as_array().size(), 93u);
}

TEST(MediaPackageReport, PlainEncodedFilesNameFormatAndPrimaryTag) {
  // The last value says whether Vorbis comments are the primary tag. It decides two things at
  // once: whether custom items can be written, and whether 12 fields or none take several values.
  // The 22 writable fields don't depend on it.
  const std::tuple<const char*, const char*, const char*, bool> files[] = {
      {"plain.flac", "Flac", "VorbisComments", true},
      {"plain.ogg", "Vorbis", "VorbisComments", true},
      {"plain.opus", "Opus", "VorbisComments", true},
      {"plain.spx", "Speex", "VorbisComments", true},
      {"plain.mp3", "Mpeg", "Id3v2", false},
      {"plain.aac", "Aac", "Id3v2", false},
      {"plain.wav", "Wav", "Id3v2", false},
      {"plain.aiff", "Aiff", "Id3v2", false},
  };
  for (const auto& [name, format, tag_type, vorbis] : files) {
    const Json report = report_or_error(file_bytes(name));
    ASSERT_TRUE(report.is_object()) << name << ": " << report.as_string();
    EXPECT_EQ(*report.get("format"), Json(format)) << name;
    EXPECT_EQ(*report.get("tagType"), Json(tag_type)) << name;
    EXPECT_EQ(*report.get("customWritable"), Json(vorbis)) << name;
    EXPECT_EQ(report.get("multiWritableFields")->as_array().size(), vorbis ? 12u : 0u) << name;
    EXPECT_EQ(report.get("writableFields")->as_array().size(), 22u) << name;
  }
}

TEST(MediaPackageReport, WavWithRiffInfoOnlyReportsItUnderTheId3v2TagType) {
  // The list begins with its own four-letter type, and the items follow it. The texts end in a
  // zero byte that must not show in the report.
  Bytes info;
  put_text(info, "INFO");
  for (const Bytes& part : {riff_chunk("INAM", Bytes{'S', 'o', 'n', 'g', 0}),
                            riff_chunk("IART", Bytes{'S', 'i', 'n', 'g', 'e', 'r', 0}),
                            riff_chunk("IZZZ", Bytes{'?', 0})})
    info.insert(info.end(), part.begin(), part.end());
  const Json report = report_or_error(wav_file({riff_chunk("LIST", info)}));
  ASSERT_TRUE(report.is_object()) << report.as_string();
  // The tag type names the tag the format is written with, not the one the values came from. It
  // stays Id3v2 although the file holds only a RIFF INFO list.
  EXPECT_EQ(*report.get("tagType"), Json("Id3v2"));
  EXPECT_EQ(*report.get("fields")->get("title"), Json("Song"));
  EXPECT_EQ(*report.get("fields")->get("artist"), Json("Singer"));
  // INAM and IART are shown under their generic keys. IZZZ has no generic key, so the record falls
  // back to its native name.
  EXPECT_EQ(platform::to_compact_json(*report.get("raw")),
            R"([{"key":"TrackTitle","value":"Song"},{"key":"TrackArtist","value":"Singer"},)"
            R"({"key":"IZZZ","value":"?"}])");
}

// A WAV or AIFF cut inside a list of items (LIST/INFO, COMT) after its
// format chunk: the items whose data lies wholly before the cut are read, a
// pad byte aside, read only. Without a whole format chunk ("fmt " of any
// declared size, COMM) the stream is refused as a read cut short, whatever
// chunks came before.
TEST(MediaPackageReport, CutWavAndAiffReadTheItemsWhollyBeforeTheCut) {
  Bytes info;
  put_text(info, "INFO");
  for (const Bytes& part :
       {riff_chunk("INAM", bytes_of_text("Song")), riff_chunk("IART", bytes_of_text("Singer!"))})
    info.insert(info.end(), part.begin(), part.end());
  // fmt at 12, LIST at 36: INAM's 4 bytes at 56, IART's 7 at 68 and its pad
  // byte at 75, data at 76.
  const Bytes wav = wav_file({riff_chunk("LIST", info)});
  // Two comments of 3 bytes, at 56 and 68 after COMM at 12; NAME at 72, its
  // 5 bytes at 80, its pad byte at 85, SSND at 86.
  Bytes comments = {0, 2};
  for (const char* text : {"One", "Two"}) {
    // Each comment has an eight-byte header: four bytes of time, two of marker and two of text
    // length, all big-endian. The last two give the length 3.
    comments.insert(comments.end(), {0, 0, 0, 0, 0, 0, 0, 3});
    put_text(comments, text);
    // Three bytes of text need a pad byte before the next comment. It lies inside the COMT chunk
    // and counts in the chunk's size, which matters for the cut at 71.
    comments.push_back(0);
  }
  const Bytes aiff =
      aiff_file({be_chunk("COMT", comments), be_chunk("NAME", bytes_of_text("Title"))});
  // A format chunk of 18 bytes: the 16 common ones and a two-byte extension size of 0. The rates
  // are little-endian, 0xAC44 = 44100 samples and 44100 * 2 = 88200 bytes a second.
  const Bytes fmt18 =
      riff_chunk("fmt ", Bytes{1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 0, 0});
  // Puts the format chunk last, behind a list that can be read in full. The RIFF size is the
  // largest 32-bit value, so it ends no chunk early and the cuts below are felt through the
  // chunks' own sizes.
  const Bytes list_first = concat({bytes_of_text("RIFF"), Bytes{0xFF, 0xFF, 0xFF, 0xFF},
                                   bytes_of_text("WAVE"), riff_chunk("LIST", info), fmt18});
  // Shortens the bytes and leaves every declared size as it was, so a chunk that crosses the cut
  // claims more than the stream holds.
  const auto cut = [](const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
  };
  const std::string song = R"({"key":"TrackTitle","value":"Song"})";
  const std::string singer = R"({"key":"TrackArtist","value":"Singer!"})";
  const std::string one = R"({"key":"Comment","value":"One"})";
  const std::string two = R"({"key":"Comment","value":"Two"})";
  const std::string title = R"({"key":"TrackTitle","value":"Title"})";
  // Suffix expected where a chunk runs past the end. The loop below adds the same text when it
  // finds that warning, so one string states both the items and whether they are read only.
  const std::string cut_short = std::string(" read only: ") + MSG_CHUNK_PAST_END;
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;  // the raw items, and why the tags are read only
  };
  // Examples of the edge: "Song" fills 56 to 59, so a cut at 59 loses it and one at 60 keeps it. A
  // missing pad byte matters only within a chunk's declared size. At 75 the LIST still claims that
  // byte and is past the end, while at 85 the NAME chunk claims just its 5 bytes and is whole. At
  // 72 the cut falls between two chunks, so nothing is missing to warn about.
  const Case cases[] = {
      {"WAV whole", wav, "[" + song + "," + singer + "]"},
      {"WAV cut in the INFO id", cut(wav, 47), "[]" + cut_short},
      {"WAV cut in the first item's header", cut(wav, 50), "[]" + cut_short},
      {"WAV cut in the first item", cut(wav, 59), "[]" + cut_short},
      {"WAV cut after the first item", cut(wav, 60), "[" + song + "]" + cut_short},
      {"WAV cut in the second item", cut(wav, 74), "[" + song + "]" + cut_short},
      {"WAV cut in the last pad byte", cut(wav, 75), "[" + song + "," + singer + "]" + cut_short},
      {"WAV cut in the data header", cut(wav, 80), "[" + song + "," + singer + "]" + cut_short},
      {"AIFF whole", aiff, "[" + one + "," + two + "," + title + "]"},
      {"AIFF cut in the first comment", cut(aiff, 58), "[]" + cut_short},
      {"AIFF cut after the first comment", cut(aiff, 59), "[" + one + "]" + cut_short},
      {"AIFF cut in the second comment's header", cut(aiff, 64), "[" + one + "]" + cut_short},
      {"AIFF cut in the last pad byte", cut(aiff, 71), "[" + one + "," + two + "]" + cut_short},
      {"AIFF cut at the NAME chunk", cut(aiff, 72), "[" + one + "," + two + "]"},
      {"AIFF cut in NAME", cut(aiff, 84), "[" + one + "," + two + "]" + cut_short},
      {"AIFF cut in its pad byte", cut(aiff, 85), "[" + one + "," + two + "," + title + "]"},
      {"AIFF cut in COMM", cut(aiff, 37), MSG_FILL_BUFFER},
      {"AIFF of 12 bytes", cut(aiff, 12), MSG_FILL_BUFFER},
      {"WAV of 12 bytes", cut(wav, 12), MSG_FILL_BUFFER},
      {"WAV cut in fmt", cut(wav, 35), MSG_FILL_BUFFER},
      {"WAV cut in its fmt's last two bytes", cut(list_first, list_first.size() - 2),
       MSG_FILL_BUFFER},
      {"WAV whose fmt follows its LIST", list_first, "[" + song + "," + singer + "]"},
      {"WAV without fmt",
       concat({cut(list_first, list_first.size() - fmt18.size()), riff_chunk("data", Bytes(8, 0))}),
       MSG_FILL_BUFFER},
  };
  // A refused stream gives its message as the whole outcome. It must not contain items, even where
  // a readable LIST came before the broken format chunk.
  for (const Case& c : cases) {
    const Json report = report_or_error(c.bytes);
    std::string got;
    if (report.is_string()) {
      got = report.as_string();
    } else {
      got = platform::to_compact_json(*report.get("raw"));
      // Two comments also bring the warning of a field of several values.
      for (const Json& warning : report.get("warnings")->as_array())
        if (warning.as_string() == MSG_CHUNK_PAST_END) got += cut_short;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Builds the list in memory without parsing a block, for tests of the functions that work on
// comments alone. Order and spelling are kept as given, since both show in the results.
VorbisCommentList comments_of(std::vector<std::pair<std::string, std::string>> pairs) {
  VorbisCommentList list;
  list.has_comment_block = true;
  for (auto& [name, value] : pairs) list.comments.push_back({name, value});
  return list;
}

// The other way to set up comments: block type 4 is FLAC's comment block, so these pass through
// the probe, the block reader and the report together.
Json flac_report(const std::vector<std::pair<std::string, std::string>>& comments) {
  return report_or_error(flac_file({{4, vorbis_comment_block("v", comments)}}));
}

// A total without its number gives an empty text rather than "/12". DATE wins over YEAR even when
// YEAR comes first in the file, and names match in either case.
TEST(MediaPackageReport, FieldsTotalsFallbackAndWarnings) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> comments;
    const char* field;
    const char* text;
  } cases[] = {
      {"track with total", {{"TRACKNUMBER", "7"}, {"TRACKTOTAL", "12"}}, "track", "7/12"},
      {"total alone", {{"TRACKTOTAL", "12"}}, "track", ""},
      {"disc with total", {{"discnumber", "1"}, {"TOTALDISCS", "3"}}, "disc", "1/3"},
      {"year fallback", {{"YEAR", "1999"}}, "year", "1999"},
      {"date before year", {{"YEAR", "1999"}, {"DATE", "2001-02-03"}}, "year", "2001-02-03"},
      {"first of two", {{"ARTIST", "A"}, {"artist", "B"}}, "artist", "A"},
      {"bpm under vorbis", {{"BPM", "120.5"}}, "bpm", "120.5"},
  };
  for (const Case& c : cases) {
    const Json report = flac_report(c.comments);
    ASSERT_TRUE(report.is_object()) << c.label;
    EXPECT_EQ(*report.get("fields")->get(c.field), Json(c.text)) << c.label;
    // "multiple" agrees with "fields": the shown text leads its list.
    const Json& list = *report.get("multiple")->get(c.field);
    // Track and disc are left out because their text is put together from two items. "7/12" need
    // not appear in the list of either. An expected empty text has no first value to compare.
    if (*c.text != '\0' && std::string_view(c.field) != "track" &&
        std::string_view(c.field) != "disc") {
      ASSERT_FALSE(list.as_array().empty()) << c.label;
      EXPECT_EQ(list.as_array().front(), Json(c.text)) << c.label;
    }
  }
  // The field shows "A", but a write would replace "B" too. The warning makes that loss known
  // before it happens.
  const Json two = flac_report({{"ARTIST", "A"}, {"artist", "B"}});
  EXPECT_EQ(*two.get("multiple")->get("artist"), names({"A", "B"}));
  EXPECT_EQ(*two.get("warnings"),
            names({"artist: multiple values; changing this field replaces them"}));
}

// Works on built tags, so it can pair a tag with a primary type that differs from the tag's own.
// The value lists must pick the same source key as the shown fields do.
TEST(MediaPackageReport, ValueListsTakeTheFallbackOfFields) {
  // The native name is a dummy, so only the generic key can lead an item to its field.
  const auto item = [](GenericItemKey key, const char* text) { return text_item(key, "X", text); };
  using K = GenericItemKey;
  struct Case {
    const char* label;
    GenericTag tag;
    TagType primary;
    const char* field;
    std::vector<std::string_view> list;
  } cases[] = {
      {"Year alone (TYER, TYE, ID3v1)",
       GenericTag(TagType::Id3v2, {item(K::Year, "2010")}),
       TagType::Id3v2,
       "year",
       {"2010"}},
      {"RecordingDate before Year",
       GenericTag(TagType::Id3v2, {item(K::Year, "1999"), item(K::RecordingDate, "2001")}),
       TagType::Id3v2,
       "year",
       {"2001"}},
      {"ID3v2 bpm in a Vorbis-primary file",
       GenericTag(TagType::Id3v2, {item(K::IntegerBpm, "128")}),
       TagType::VorbisComments,
       "bpm",
       {"128"}},
      {"Vorbis bpm",
       GenericTag(TagType::VorbisComments, {item(K::Bpm, "120.5")}),
       TagType::VorbisComments,
       "bpm",
       {"120.5"}},
      {"nothing to fall back to",
       GenericTag(TagType::Id3v2, {item(K::TrackTitle, "t")}),
       TagType::Id3v2,
       "year",
       {}},
  };
  for (const Case& c : cases) {
    // The primary type is given apart from the tag. For an Id3v2 tag in a file whose primary type
    // is VorbisComments, "bpm" looks for Bpm, finds none, and falls back to IntegerBpm with "128".
    const FieldValueLists lists = build_field_value_lists(&c.tag, c.primary);
    const FieldItemKey* row = find_field_item_key(c.field);
    ASSERT_NE(row, nullptr);
    // The lists run parallel to FIELD_ITEM_KEYS, so the distance of the row from the table's start
    // is the index. The row must point into that table, which the check for null above depends on.
    EXPECT_EQ(lists[static_cast<std::size_t>(row - FIELD_ITEM_KEYS.data())], c.list) << c.label;
  }
}

TEST(MediaPackageReport, RawRecordsCutTextAndStopAt512) {
  std::vector<std::pair<std::string, std::string>> comments = {{"TITLE", std::string(5000, 'x')},
                                                               {"Odd Name", "v"}};
  // Together with the first two this makes 602 comments, 90 more than a report shows.
  for (int i = 0; i < 600; ++i) comments.push_back({"N" + std::to_string(i), "v"});
  const Json report = flac_report(comments);
  const auto& raw = report.get("raw")->as_array();
  ASSERT_EQ(raw.size(), 512u);
  EXPECT_EQ(*raw[0].get("key"), Json("TrackTitle"));
  // The 5000-byte title is cut to 1024 bytes in the raw record only, which bounds the size of one
  // record as 512 bounds their number.
  EXPECT_EQ(raw[0].get("value")->as_string(), std::string(1024, 'x'));
  EXPECT_EQ(*raw[1].get("key"), Json("Odd Name"));
  // ID3v2 binary frames read as "[non-text]".
  GenericTag tag;
  // The first item has no generic key and is listed as PRIV, the second has one and is listed by
  // it. Both lose their content: a locator is text in the file, but its kind is not text, so the
  // address is not shown.
  tag.items.push_back(GenericItem{std::nullopt, "PRIV", ItemValueKind::Binary, "", {1, 2}, "", ""});
  tag.items.push_back(GenericItem{
      GenericItemKey::AudioFileUrl, "WOAF", ItemValueKind::Locator, "http://x", {}, "", ""});
  EXPECT_EQ(platform::to_compact_json(Json(build_raw_item_records(&tag))),
            R"([{"key":"PRIV","value":"[non-text]"},{"key":"AudioFileUrl","value":"[non-text]"}])");
}

// Two limits are tried at their edge, 64 pictures and 16 MiB of picture data in one file. Going
// over either refuses the whole report instead of dropping the surplus.
TEST(MediaPackageReport, InspectionBounds) {
  const Bytes small = {1, 2, 3};
  std::vector<std::pair<std::uint8_t, Bytes>> pictures64;
  for (int i = 0; i < 64; ++i) pictures64.push_back({6, flac_picture(3, "image/png", "", small)});
  auto pictures65 = pictures64;
  pictures65.push_back({6, flac_picture(3, "image/png", "", small)});
  // Two pictures are needed to reach the limit, because a FLAC block's length has 24 bits and
  // can't state 16 MiB. Two of 8 MiB make exactly 16,777,216 bytes and pass, and one byte more
  // fails. The blocks' own headers and texts come on top, so only image data is counted.
  const Bytes half(8 * 1024 * 1024, 7);
  const Bytes half_and_one(8 * 1024 * 1024 + 1, 7);
  struct Case {
    const char* label;
    Bytes file;
    bool ok;
  } cases[] = {
      {"64 pictures", flac_file(pictures64), true},
      {"65 pictures", flac_file(pictures65), false},
      {"16 MiB of pictures",
       flac_file({{6, flac_picture(3, "image/png", "", half)}, {6, flac_picture(4, "", "", half)}}),
       true},
      {"16 MiB + 1 of pictures",
       flac_file({{6, flac_picture(3, "image/png", "", half)},
                  {6, flac_picture(4, "", "", half_and_one)}}),
       false},
  };
  for (const Case& c : cases) {
    const Json report = report_or_error(c.file);
    if (c.ok) {
      ASSERT_TRUE(report.is_object()) << c.label << ": " << report.as_string();
    } else {
      EXPECT_EQ(report, Json(MSG_ARTWORK_BOUNDS)) << c.label;
    }
  }
  // A block over the bound is refused before it is loaded; the pictures of a
  // built tag over the bound fail the report itself.
  MemoryStream host(flac_file({}), false);
  CallerStreamReader reader(host.stream());
  // The stream is far shorter than the size asked for. The error must name the size and not a
  // short read, which shows that the bound is tested first.
  EXPECT_EQ(read_block_at(reader, 0, MAX_METADATA_BYTES + 1).error(), MSG_METADATA_TOO_LARGE);
  PackageFile file{FileType::Mpeg, {GenericTag{}}};
  // The pictures are empty, so their bytes stay at zero and the count of 65 alone must trip the
  // limit. This path has no reader in it and rests on the report's own check.
  for (int i = 0; i < 65; ++i) file.tags[0].pictures.push_back(GenericPicture{});
  EXPECT_EQ(build_generic_report(file, nullptr).error(), MSG_ARTWORK_BOUNDS);
}

TEST(MediaPackageReport, PicturesWithoutMimeOrDescriptionReportEmptyTexts) {
  // Missing texts appear as empty strings, not as absent members. The source index follows the
  // order of the blocks, and the data is base64: the bytes 1, 2, 3 give "AQID" and the single byte
  // 4 gives "BA==".
  const Json report =
      report_or_error(flac_file({{6, flac_picture(3, "", "", Bytes{1, 2, 3})},
                                 {6, flac_picture(2, "image/gif", "d", Bytes{4})}}));
  EXPECT_EQ(
      platform::to_compact_json(*report.get("artwork")),
      R"([{"mime":"","type":3,"description":"","data":"AQID","sourceIndex":0,"readOnly":true},)"
      R"({"mime":"image/gif","type":2,"description":"d","data":"BA==","sourceIndex":1,"readOnly":true}])");
}

// The size field counts the body without its pad byte. "Title" states 5 and takes 8 + 5 + 1 = 14
// bytes, so the next chunk starts at an even offset.
Bytes big_endian_chunk(std::string_view id, const Bytes& body) {
  Bytes out(id.begin(), id.end());
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out.push_back(0);
  return out;
}

TEST(MediaPackageReport, Id3v2FramesBecomeItems) {
  using tags::testing::bytes_of;
  using tags::testing::cat;
  // One frame for each way of becoming items: TRCK splits at the slash, TPE1 at the zero byte, and
  // a COMM frame is the comment only when its description is empty. TYER is read as the year
  // although the builder is given version 4.
  const Bytes tag =
      tags::testing::TagBuilder(4)
          .text("TRCK", 3, bytes_of("7/12"))
          .text("TPE1", 3, cat({bytes_of("A"), Bytes{0}, bytes_of("B")}))
          .add("COMM",
               cat({Bytes{3}, bytes_of("eng"), bytes_of("note"), Bytes{0}, bytes_of("described")}))
          .add("COMM", cat({Bytes{3}, bytes_of("eng"), Bytes{0}, bytes_of("plain")}))
          .add("WXXX", cat({Bytes{0}, bytes_of("site"), Bytes{0}, bytes_of("http://x")}))
          .add("PRIV", bytes_of("owner"))
          .text("TYER", 0, bytes_of("1999"))
          .build();
  Bytes mp3 = tag;
  // A frame of this header is 417 bytes long. Two are appended because the probe wants a second
  // header where the first frame ends, and one alone would leave the file unrecognised.
  Bytes frame = {0xFF, 0xFB, 0x90, 0x00};
  frame.resize(417, 0);
  mp3.insert(mp3.end(), frame.begin(), frame.end());
  mp3.insert(mp3.end(), frame.begin(), frame.end());
  const Json report = report_or_error(mp3);
  ASSERT_TRUE(report.is_object()) << report.as_string();
  EXPECT_EQ(*report.get("format"), Json("Mpeg"));
  EXPECT_EQ(*report.get("fields")->get("track"), Json("7/12"));
  EXPECT_EQ(*report.get("fields")->get("year"), Json("1999"));
  EXPECT_EQ(*report.get("fields")->get("comment"), Json("plain"));
  EXPECT_EQ(*report.get("multiple")->get("artist"), names({"A", "B"}));
  // Records follow the order of the frames, with the parts of a split frame side by side. The
  // described comment keeps its frame name, so it can't be mistaken for the field's value.
  EXPECT_EQ(platform::to_compact_json(*report.get("raw")),
            R"([{"key":"TrackNumber","value":"7"},{"key":"TrackTotal","value":"12"},)"
            R"({"key":"TrackArtist","value":"A"},{"key":"TrackArtist","value":"B"},)"
            R"({"key":"COMM","value":"described"},{"key":"Comment","value":"plain"},)"
            R"({"key":"WXXX","value":"[non-text]"},{"key":"PRIV","value":"[non-text]"},)"
            R"({"key":"Year","value":"1999"}])");
  EXPECT_EQ(*report.get("multiWritableFields"), Json::array());
  EXPECT_EQ(*report.get("customWritable"), Json(false));
}

TEST(MediaPackageReport, AiffTextChunksAndId3ChunkInFileOrder) {
  // One comment: the count in two bytes, then time, marker and the length 4, big-endian like the
  // rest of the format.
  Bytes comments = {0, 1, 0, 0, 0, 0, 0, 0, 0, 4};
  put_text(comments, "Note");
  Bytes body;
  put_text(body, "AIFF");
  // One channel, 4 sample frames of 16 bits, then the rate as an 80-bit float: exponent 0x400E
  // with 0xAC44 in the top bits is 44100.
  const Bytes comm = {0, 1, 0, 0, 0, 4, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  // The text chunks stand on both sides of the ID3 chunk, so their tag has to be gathered across
  // it and still come first in the list.
  for (const Bytes& chunk : {big_endian_chunk("NAME", bytes_of_text("Title")),
                             big_endian_chunk("COMM", comm), big_endian_chunk("COMT", comments),
                             big_endian_chunk("ID3 ", id3v2_tag({{"CATALOGNUMBER", "C1"}})),
                             big_endian_chunk("AUTH", bytes_of_text("Author"))})
    body.insert(body.end(), chunk.begin(), chunk.end());
  Bytes aiff;
  put_text(aiff, "FORM");
  put_be32(aiff, static_cast<std::uint32_t>(body.size()));
  aiff.insert(aiff.end(), body.begin(), body.end());
  MemoryStream host(aiff, false);
  CallerStreamReader reader(host.stream());
  auto read = probe_and_read_package_file(reader);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->file.tags.size(), 2u);
  EXPECT_EQ(read->file.tags[0].type, TagType::AiffText);
  // NAME, COMT and AUTH, the last of them found after the ID3 chunk.
  EXPECT_EQ(read->file.tags[0].items.size(), 3u);
  const Json report = *build_generic_report(read->file, nullptr);
  // The ID3v2 tag is the primary one and is reported.
  EXPECT_EQ(*report.get("fields")->get("catalog"), Json("C1"));
  // The title exists only in the NAME chunk. It stays empty here because the report takes one tag
  // and doesn't fill its gaps from another.
  EXPECT_EQ(*report.get("fields")->get("title"), Json(""));
  // Without the ID3 chunk the text chunks are reported.
  read->file.tags.erase(read->file.tags.begin() + 1);
  // Index 1 was the ID3v2 tag, so the text tag is all that remains. The tag type is still Id3v2,
  // as for a WAV with only a RIFF INFO list.
  const Json text = *build_generic_report(read->file, nullptr);
  EXPECT_EQ(*text.get("fields")->get("title"), Json("Title"));
  EXPECT_EQ(*text.get("fields")->get("comment"), Json("Note"));
  EXPECT_EQ(*text.get("fields")->get("artist"), Json("Author"));
  EXPECT_EQ(*text.get("tagType"), Json("Id3v2"));
}

// ---- Vorbis custom items ----

TEST(MediaPackageVorbisCustom, KaraokeProviderInMixedCaseTwice) {
  // Spellings that differ only in case form one entry, which keeps the first spelling and both
  // values in file order. TITLE belongs to a fixed field and doesn't appear among the custom ones
  // in any case.
  const VorbisCommentList list = comments_of(
      {{"Karaoke_Provider", "A"}, {"TITLE", "t"}, {"KARAOKE_PROVIDER", "B"}, {"title", "u"}});
  const auto entries = build_custom_entries(list.comments);
  EXPECT_EQ(platform::to_compact_json(Json(Json::Array(entries.begin(), entries.end()))),
            R"([{"key":"Karaoke_Provider","value":"A","values":["A","B"],"readOnly":false}])");
}

TEST(MediaPackageVorbisCustom, ReadOnlyEntriesAndTheEntryBound) {
  // Each entry breaks a different limit by a little or a lot: a name of 129 characters against
  // 128, a value of 5000 bytes against 4096, and 65 values against 64.
  std::vector<std::pair<std::string, std::string>> pairs = {{std::string(129, 'N'), "v"},
                                                            {"LONG", std::string(5000, 'x')}};
  for (int i = 0; i < 65; ++i) pairs.push_back({"MANY", "m" + std::to_string(i)});
  const auto entries = build_custom_entries(comments_of(pairs).comments);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(*entries[0].get("readOnly"), Json(true));
  // "value" keeps the full text while the copy in "values" is cut to 4096 bytes. The entry is read
  // only, because writing the cut list back would lose the rest.
  EXPECT_EQ(entries[1].get("value")->as_string().size(), 5000u);
  EXPECT_EQ(entries[1].get("values")->as_array()[0].as_string().size(), 4096u);
  EXPECT_EQ(*entries[1].get("readOnly"), Json(true));
  // The values beyond the 64th are not listed, and for the same reason the entry can't be written.
  EXPECT_EQ(entries[2].get("values")->as_array().size(), 64u);
  EXPECT_EQ(*entries[2].get("readOnly"), Json(true));

  std::vector<std::pair<std::string, std::string>> many;
  // 600 different names give 600 possible entries. The first 512 in file order are kept, so the
  // last is NAME511.
  for (int i = 0; i < 600; ++i) many.push_back({"NAME" + std::to_string(i), "v"});
  const auto bounded = build_custom_entries(comments_of(many).comments);
  ASSERT_EQ(bounded.size(), 512u);
  EXPECT_EQ(*bounded[511].get("key"), Json("NAME511"));
}

// An empty expected message means the name is accepted. Length, surrounding spaces and the empty
// name give the general message. The Vorbis one covers names the map uses and characters a comment
// name can't hold: "=", which ends the name, "~" and anything outside ASCII.
TEST(MediaPackageVorbisCustom, NameRule) {
  const std::string general =
      "Custom names must contain 1–128 characters without surrounding spaces or control characters";
  const std::pair<std::string, std::string> cases[] = {
      {"KARAOKE_PROVIDER", ""},
      {"ALBUM ARTIST", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {"album artist", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {"KEY", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {"encoded-by", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {"Rating:Me", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {"RATING:", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {"RATINGS", ""},
      {"coverartmime", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {"Metadata_Block_Picture", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {"A=B", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {"A~B", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {"CAF\xC3\x89", MSG_INVALID_VORBIS_CUSTOM_NAME},
      {" PAD", general},
      {std::string(129, 'N'), general},
      {"", general},
  };
  for (const auto& [name, message] : cases) {
    auto checked = check_vorbis_custom_name(name);
    EXPECT_EQ(checked.ok() ? "" : checked.error(), message) << name;
  }
}

TEST(MediaPackageVorbisCustom, FixedNameLists) {
  // The reserved list below is three longer, 93 against 90, and the loop after it checks that each
  // resolved name occurs there exactly once.
  const auto resolved = vorbis_resolved_names();
  ASSERT_EQ(resolved.size(), 90u);
  EXPECT_EQ(resolved.front(), "ALBUM");
  EXPECT_EQ(resolved[15], "ALBUM ARTIST");
  EXPECT_EQ(resolved.back(), "RELEASETYPE");
  const std::vector<std::string_view> reserved = collect_vorbis_reserved_names();
  ASSERT_EQ(reserved.size(), 93u);
  const std::vector<std::string_view> reserved_in_order = {
      "ALBUM", "DISCSUBTITLE", "GROUPING", "TITLE", "SUBTITLE", "ALBUMSORT", "ALBUMARTISTSORT",
      "TITLESORT", "ARTISTSORT", "ALBUMARTIST", "ALBUMARTISTS", "ARTIST", "ARTISTS", "ARRANGER",
      "AUTHOR", "COMPOSER", "CONDUCTOR", "DIRECTOR", "ENGINEER", "LYRICIST", "DJMIXER", "MIXER",
      "PERFORMER", "PRODUCER", "PUBLISHER", "LABEL", "REMIXER", "DISCNUMBER", "DISCTOTAL",
      "TRACKNUMBER", "TRACKTOTAL", "RATING", "DATE", "YEAR", "RELEASEDATE", "ORIGINALDATE", "ISRC",
      "BARCODE", "ACOUSTID_ID", "ACOUSTID_FINGERPRINT", "CATALOGNUMBER", "WORK", "MOVEMENTNAME",
      "MOVEMENT", "MOVEMENTTOTAL", "RELEASECOUNTRY", "MUSICBRAINZ_TRACKID",
      "MUSICBRAINZ_RELEASETRACKID", "MUSICBRAINZ_ALBUMID", "MUSICBRAINZ_RELEASEGROUPID",
      "MUSICBRAINZ_ARTISTID", "MUSICBRAINZ_ALBUMARTISTID", "MUSICBRAINZ_WORKID", "RELEASETYPE",
      "COMPILATION", "MEDIA", "ENCODEDBY", "ENCODER", "ENCODING", "REPLAYGAIN_ALBUM_GAIN",
      "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "R128_TRACK_GAIN",
      "R128_ALBUM_GAIN", "GENRE", "INITIALKEY", "COLOR", "MOOD", "BPM", "COPYRIGHT", "LICENSE",
      "COMMENT", "DESCRIPTION", "LANGUAGE", "SCRIPT", "LYRICS", "UNSYNCEDLYRICS",
      // Names the map only reads.
      "ALBUM ARTIST", "ALBUM ARTISTS", "WRITER", "ORGANIZATION", "MIXARTIST", "TOTALDISCS",
      "TOTALTRACKS", "ORIGINALYEAR", "ENCODED-BY", "ENCODED_BY", "ENCODERSETTINGS", "KEY",
      "METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME"};
  // Compares the order too. Moving a name is a change to what the report gives out, even if the
  // set stays the same.
  EXPECT_EQ(reserved, reserved_in_order);
  // Every name the custom-name rule refuses as the map's is reserved.
  for (std::string_view name : resolved) {
    EXPECT_EQ(std::ranges::count(reserved, name), 1) << name;
    EXPECT_FALSE(check_vorbis_custom_name(name).ok()) << name;
  }
  // Every written name resolves back to the key that writes it.
  for (std::string_view name : vorbis_written_names()) {
    // The round trip holds only for written names. A name that is merely read, such as
    // TOTALTRACKS, leads to a key that is written under another name and would fail here.
    auto key = vorbis_key_for_name(name);
    ASSERT_TRUE(key) << name;
    EXPECT_EQ(native_name_for_key(TagType::VorbisComments, *key), name);
  }
  // Each field row's native names are the map's.
  for (const FieldItemKey& row : FIELD_ITEM_KEYS) {
    EXPECT_EQ(native_name_for_key(TagType::VorbisComments, row.vorbis_key), row.vorbis_name)
        << row.field;
    // TXXX frames are told apart by their description, so the native name joins the two with a
    // colon. Other frames are named by their identifier alone.
    const std::string id3 = row.id3v2_frame == "TXXX" ? "TXXX:" + std::string(row.id3v2_description)
                                                      : std::string(row.id3v2_frame);
    EXPECT_EQ(native_name_for_key(TagType::Id3v2, row.key), id3) << row.field;
  }
}

TEST(MediaPackageVorbisCustom, MultiWritableFields) {
  std::vector<std::pair<std::string, std::string>> pairs = {{"ARTIST", "a"}, {"ARTIST", "b"}};
  // 65 titles are one more than a list may hold, so title drops out and 11 of the 12 fields
  // remain. Two artists are within the limit and change nothing.
  for (int i = 0; i < 65; ++i) pairs.push_back({"TITLE", "t" + std::to_string(i)});
  const Json report = flac_report(pairs);
  EXPECT_EQ(*report.get("multiWritableFields"),
            names({"artist", "album", "genre", "albumArtist", "composer", "conductor", "lyricist",
                   "publisher", "language", "grouping", "subtitle"}));
  // With genre dropped, albumArtist moves up to index 3, behind artist, title and album. If the
  // empty value were accepted, genre would stand there.
  EXPECT_EQ(flac_report({{"GENRE", ""}}).get("multiWritableFields")->as_array()[3],
            Json("albumArtist"))
      << "an empty value fails the list rule";
}

TEST(MediaPackageVorbisCustom, ReadVorbisComments) {
  // The caller names the type and no probe runs, so a type without Vorbis comments must be refused
  // by the function itself.
  MemoryStream wav(file_bytes("plain.wav"), false);
  EXPECT_EQ(read_vorbis_comments(wav.stream(), FileType::Wav).error(), MSG_NOT_VORBIS_CONTAINER);
  MemoryStream failing(file_bytes("plain.flac"), false);
  failing.inject(fail_at(0));
  EXPECT_EQ(read_vorbis_comments(failing.stream(), FileType::Flac).error(), MSG_STREAM_FAILED);
  // Picture insertion keeps one picture of type 1 and of type 2, the later one.
  MemoryStream flac(flac_file({{6, flac_picture(1, "image/png", "first", Bytes{1})},
                               {6, flac_picture(3, "image/png", "", Bytes{2})},
                               {6, flac_picture(1, "image/png", "second", Bytes{3})},
                               {4, vorbis_comment_block("vendor", {{"A", "1"}})}}),
                    false);
  auto list = read_vorbis_comments(flac.stream(), FileType::Flac);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list->vendor, "vendor");
  ASSERT_EQ(list->pictures.size(), 2u);
  EXPECT_EQ(list->pictures[0].picture.description, "second");
  // One byte of data is no PNG that a size could be read from, so the width has to come from the
  // block's own fields.
  EXPECT_EQ(list->pictures[0].info.width, 1u);
  // The Ogg comment packet of the tagged file spans pages.
  MemoryStream ogg(file_bytes("tagged.ogg"), false);
  auto ogg_list = read_vorbis_comments(ogg.stream(), FileType::Vorbis);
  ASSERT_TRUE(ogg_list.ok()) << ogg_list.error();
  // An Ogg page holds at most 255 * 255 = 65025 bytes. A value of 70000 therefore can't fit in
  // one, and getting its full length back shows that the pages were joined without loss.
  EXPECT_EQ(collect_vorbis_values_ignoring_case(ogg_list->comments, "longnote")[0].size(), 70000u);
}

TEST(MediaPackageVorbisCustom, OggPagesAreChecked) {
  const Bytes ogg = file_bytes("tagged.opus");
  Bytes bad_crc = ogg;
  // Bytes 22 to 25 of a page hold its checksum. Flipping one bit there leaves the content intact
  // and makes the checksum the single fault.
  bad_crc[22] ^= 1;
  Bytes bad_capture = ogg;
  // The second page starts after the first (27 + 1 segment + 19 bytes).
  const std::size_t second = 27 + 1 + ogg[27];
  bad_capture[second] = 'X';
  Bytes bad_sequence = ogg;
  // The page's sequence number starts at offset 18, low byte first. The page after the first
  // should carry 1, so 9 is a gap.
  bad_sequence[second + 18] = 9;
  // Mend the CRC so only the sequence number is wrong.
  std::memset(bad_sequence.data() + second + 22, 0, 4);
  // The page is its 27 fixed bytes, one length byte for each segment, and the sum of those
  // lengths. The checksum covers all of it with its own field set to zero, which is why the field
  // is cleared first.
  std::size_t length = 27 + bad_sequence[second + 26];
  for (std::size_t i = 0; i < bad_sequence[second + 26]; ++i)
    length += bad_sequence[second + 27 + i];
  const std::uint32_t crc = ogg_crc(ByteSpan(bad_sequence).subspan(second, length));
  // The checksum is stored low byte first.
  for (int i = 0; i < 4; ++i)
    bad_sequence[second + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  const std::pair<const Bytes*, const char*> cases[] = {
      {&bad_crc, MSG_OGG_CRC}, {&bad_capture, MSG_OGG_CAPTURE}, {&bad_sequence, MSG_OGG_SEQUENCE}};
  for (const auto& [bytes, message] : cases) EXPECT_EQ(report_or_error(*bytes), Json(message));
  // The cut leaves 40 bytes of the second page, its fixed header and 13 more. The comment packet
  // can't be complete, and the error must say that no comments were found instead of blaming the
  // checksum.
  const Bytes cut(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(second + 40));
  EXPECT_EQ(report_or_error(cut), Json(MSG_OGG_NO_COMMENTS));
}

// ---- Against mutagen ----

TEST(MediaPackageMutagen, FieldsMultipleAndArtworkAgree) {
  // The script supplies the expected values, so a file added there is compared here without a
  // change, apart from this count.
  const Json& expected = encoded_files().expected;
  ASSERT_EQ(expected.as_object().size(), 8u);
  for (const auto& [name, want] : expected.as_object()) {
    const Json report = report_or_error(file_bytes(name));
    ASSERT_TRUE(report.is_object()) << name << ": " << report.as_string();
    EXPECT_EQ(*report.get("fields"), *want.get("fields")) << name;
    EXPECT_EQ(*report.get("multiple"), *want.get("multiple")) << name;
    const auto& artwork = report.get("artwork")->as_array();
    const auto& pictures = want.get("artwork")->as_array();
    // Stops before the loop below, which indexes both lists with one counter and relies on equal
    // lengths.
    ASSERT_EQ(artwork.size(), pictures.size()) << name;
    for (std::size_t i = 0; i < artwork.size(); ++i)
      for (const char* member : {"mime", "type", "description", "data"})
        EXPECT_EQ(*artwork[i].get(member), *pictures[i].get(member)) << name << " " << member;
  }
}

TEST(MediaPackageMutagen, CustomItemsOfTaggedFiles) {
  // One file for each of the four formats whose primary tag is Vorbis comments, so that they agree
  // on custom items whatever the container.
  for (const char* name : {"tagged.flac", "tagged.ogg", "tagged.opus", "tagged.spx"}) {
    const Json report = report_or_error(file_bytes(name));
    ASSERT_TRUE(report.is_object()) << name;
    std::vector<std::string> keys;
    for (const Json& entry : report.get("custom")->as_array())
      keys.push_back(entry.get("key")->as_string());
    // Looked up anywhere in the list, as the script's other custom names may stand before it. The
    // spelling, with its space, must come back unchanged.
    EXPECT_NE(std::find(keys.begin(), keys.end(), "MY CUSTOM"), keys.end()) << name;
    EXPECT_EQ(report.get("multiWritableFields")->as_array().size(), 12u) << name;
  }
  const Json mp3 = report_or_error(file_bytes("tagged.mp3"));
  bool provider = false;
  // In an MP3 a custom text is visible only as a raw record with the frame's name as its key. The
  // custom list stays empty, in line with such files not taking custom items.
  for (const Json& record : mp3.get("raw")->as_array())
    provider = provider || *record.get("key") == Json("TXXX");
  EXPECT_TRUE(provider);
  EXPECT_EQ(*mp3.get("custom"), Json::array());
}

}  // namespace
}  // namespace kesu::media
