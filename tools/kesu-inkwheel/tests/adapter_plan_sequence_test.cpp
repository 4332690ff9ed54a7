// Files that real encoders wrote, and Monkey's Audio, TAK, DSF and DSDIFF
// files built to their published layouts (no encoder of them is at hand), are
// edited through the C entry by a file host with 20 seeded random plans in a
// row, each step's file kept: mutagen (for CAF, which it does not read, a
// reading of the Information chunk) reads every step's values as the plans so
// far set them; ffprobe reads a middle step's and the last step's texts
// without a complaint; the last step of an encoder's file decodes to the
// original's audio; and after a final plan that sets every field the file is
// within 1% of the size a fresh copy reaches with that plan alone, besides
// the Padding object a WMA keeps by the padding rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "adapter_request.hpp"
#include "dff_builder.hpp"
#include "dsf_builder.hpp"
#include "file_caller_stream.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "le_fields.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "tak_builder.hpp"
#include "text.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

namespace fs = std::filesystem;
using platform::Json;

const std::string PYTHON = "/usr/bin/python3";
const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/plan_sequence_files.py";
const std::vector<std::string> FIELDS = {"title", "artist", "album", "genre", "track"};
const std::vector<std::string> CUSTOMS = {"KESU_NOTE", "KESU_SOURCE"};
constexpr int STEPS = 20;

// Key to its values; a missing key is an absent item.
using Values = std::map<std::string, std::vector<std::string>>;

Json text_list(const std::vector<std::string>& values) {
  Json::Array out;
  for (const std::string& value : values) out.emplace_back(value);
  return Json(std::move(out));
}

// A text of `length` characters with some outside ASCII.
std::string text_of(std::mt19937& random, std::size_t length) {
  static const std::vector<std::string> pieces = {
      "a", "b", "Z", " ", "7", "\xC3\xA9", "\xE6\x97\xA5", "-"};
  std::string out = "v";
  for (std::size_t i = 1; i < length; ++i) out += pieces[random() % pieces.size()];
  return out;
}

struct Plan {
  std::string text;
  Values after;  // what the file holds once the plan is made
};

// Changes some fields and custom items of `before`: new texts from 1 to 300
// characters, clears, and lists of one or two custom values. A format whose
// fields are trimmed (the ID3 review path of DSF and DSDIFF) stores them
// without the trailing blanks.
Plan random_plan(std::mt19937& random, const Values& before, bool customs_too, bool trims) {
  static const std::size_t lengths[] = {1, 5, 30, 120, 300};
  Plan plan{"", before};
  platform::JsonObject members;
  for (const std::string& field : FIELDS) {
    const unsigned roll = random() % 4;
    if (roll == 0) continue;  // left as it is
    std::string value;
    if (roll > 1)
      value = field == "track" ? std::to_string(1 + random() % 99)
                               : text_of(random, lengths[random() % 5]);
    members.set(field, Json(value));
    if (value.empty())
      plan.after.erase(field);
    else
      plan.after[field] = {trims ? std::string(platform::trim_white_space_end(value)) : value};
  }
  platform::JsonObject customs;
  for (const std::string& name : customs_too ? CUSTOMS : std::vector<std::string>{}) {
    const unsigned roll = random() % 4;
    if (roll == 0) continue;
    std::vector<std::string> values;
    for (unsigned i = 1; i < roll; ++i) values.push_back(text_of(random, lengths[random() % 4]));
    customs.set(name, text_list(values));
    if (values.empty())
      plan.after.erase(name);
    else
      plan.after[name] = values;
  }
  if (customs.size() > 0) members.set("__custom", Json(std::move(customs)));
  plan.text = platform::to_compact_json(Json(std::move(members)));
  return plan;
}

// Sets every field and removes the custom items, whatever came before.
Plan normalising_plan(bool customs_too) {
  Plan plan;
  platform::JsonObject members;
  for (const std::string& field : FIELDS) {
    const std::string value = field == "track" ? "9" : "Final " + field;
    members.set(field, Json(value));
    plan.after[field] = {value};
  }
  if (customs_too) {
    platform::JsonObject customs;
    for (const std::string& name : CUSTOMS) customs.set(name, Json(Json::Array{}));
    members.set("__custom", Json(std::move(customs)));
  }
  plan.text = platform::to_compact_json(Json(std::move(members)));
  return plan;
}

std::string edit(const fs::path& path, const std::string& plan) {
  testing::FileCallerStream host(path.string(), true);
  EXPECT_TRUE(host.is_open()) << path;
  const auto answer = platform::parse_json(testing::run_adapter_request(host.stream(), plan));
  if (!answer.ok()) return "unreadable answer";
  const Json* ok = answer->get("ok");
  if (ok != nullptr && ok->is_bool() && ok->as_bool()) return "ok";
  const Json* error = answer->get("error");
  return error != nullptr && error->is_string() ? error->as_string() : "no error text";
}

Values values_of(const Json& read) {
  Values out;
  if (!read.is_object()) return out;
  for (const auto& [key, list] : read.as_object()) {
    std::vector<std::string>& values = out[key];
    if (list.is_array())
      for (const Json& value : list.as_array())
        values.push_back(value.is_string() ? value.as_string() : "?");
  }
  return out;
}

std::string shown(const Values& values) {
  platform::JsonObject out;
  for (const auto& [key, list] : values) out.set(key, text_list(list));
  return platform::to_compact_json(Json(std::move(out)));
}

// The bytes of the top-level Padding objects in the header of the ASF file at
// `path`: room the padding rule keeps (up to 10,240 + 1% of the data) after
// a smaller header, which a row of edits leaves and a single edit may not.
double asf_padding_bytes(const fs::path& path) {
  const std::string bytes(platform::as_text(kesu::testing::read_whole_file(path)));
  const auto le = [&](std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  const std::string padding_guid =
      "\x74\xD4\x06\x18\xDF\xCA\x09\x45\xA4\xBA\x9A\xAB\xCB\x96\xAA\xE8";
  if (bytes.size() < 30) return 0;
  const std::uint64_t header = std::min<std::uint64_t>(le(16), bytes.size());
  std::uint64_t total = 0;
  for (std::uint64_t at = 30; at + 24 <= header;) {
    const std::uint64_t size = le(at + 16);
    if (size < 24) break;
    if (bytes.compare(at, 16, padding_guid) == 0) total += size;
    at += size;
  }
  return static_cast<double>(total);
}

// The MD5 of each file's decoded audio, from one ffmpeg run; a decoder
// complaint fails the test.
std::vector<std::string> decoded_md5s(const std::vector<fs::path>& paths, const fs::path& dir) {
  std::vector<std::string> args = {"-v", "error", "-y"};
  for (const fs::path& path : paths) {
    args.push_back("-i");
    args.push_back(path.string());
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (const std::string& arg :
         {std::string("-map"), std::to_string(i) + ":a", std::string("-f"), std::string("md5")})
      args.push_back(arg);
    args.push_back((dir / (std::to_string(i) + ".md5")).string());
  }
  const auto run = kesu::testing::run_program("/usr/bin/ffmpeg", args, "");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::ifstream in(dir / (std::to_string(i) + ".md5"));
    std::string line;
    std::getline(in, line);
    out.push_back(line);
  }
  return out;
}

// A Monkey's Audio 3.99 stream as its encoder lays it out: the descriptor,
// the header (one frame of 16-bit stereo at 44.1 kHz), a seek table of one
// entry and 4 KiB of frame data, without a tag.
platform::Bytes monkeys_audio_stream() {
  namespace ct = containers::testing;
  constexpr std::uint64_t DESCRIPTOR = 52, HEADER = 24, SEEK_TABLE = 4, DATA = 4096;
  platform::Bytes out;
  ct::put_le(out, 0x2043414D, 4);  // "MAC "
  ct::put_le(out, 3990, 2);        // version
  ct::put_le(out, 0, 2);
  for (const std::uint64_t field :
       {DESCRIPTOR, HEADER, SEEK_TABLE, std::uint64_t{0}, DATA, std::uint64_t{0}, std::uint64_t{0}})
    ct::put_le(out, field, 4);
  for (int half = 0; half < 2; ++half) ct::put_le(out, 0, 8);  // MD5
  ct::put_le(out, 2000, 2);                                    // compression level
  ct::put_le(out, 0, 2);                                       // format flags
  ct::put_le(out, 73728, 4);                                   // blocks per frame
  ct::put_le(out, 1024, 4);                                    // blocks of the last frame
  ct::put_le(out, 1, 4);                                       // frames
  ct::put_le(out, 16, 2);                                      // bits per sample
  ct::put_le(out, 2, 2);                                       // channels
  ct::put_le(out, 44100, 4);                                   // sample rate
  ct::put_le(out, DESCRIPTOR + HEADER + SEEK_TABLE, 4);
  for (std::uint64_t i = 0; i < DATA; ++i) out.push_back(static_cast<std::uint8_t>(i * 37));
  return out;
}

// The formats no encoder here writes, as bytes built to the published
// layouts, without a tag.
void write_built_files(const fs::path& root) {
  namespace ct = containers::testing;
  kesu::testing::write_whole_file(root / "built.ape", monkeys_audio_stream());
  // tak_with_audio's layout, with the room reserved first: g++ 12 sees an
  // overflow in the first insert into its empty buffer here.
  constexpr std::size_t TAK_AUDIO = 4096;
  platform::Bytes tak;
  tak.reserve(TAK_AUDIO + 64);
  for (const char c : std::string_view("tBaK")) tak.push_back(static_cast<std::uint8_t>(c));
  for (const platform::Bytes& block :
       {ct::stream_info_block(), ct::last_frame_block(TAK_AUDIO - 20, 20), ct::end_block()})
    tak.insert(tak.end(), block.begin(), block.end());
  tak.insert(tak.end(), TAK_AUDIO, 0xA5);
  kesu::testing::write_whole_file(root / "built.tak", tak);
  kesu::testing::write_whole_file(root / "built.dsf", ct::build_dsf({}));
  kesu::testing::write_whole_file(root / "built.dff", ct::dsd_file({}));
}

TEST(AdapterPlanSequence, RandomPlansInARowOnRealFilesLeaveNoDrift) {
  tags::testing::ScratchDir dir("kesu_plan_sequence");
  ASSERT_FALSE(dir.path().empty());
  const fs::path root = dir.path();
  const auto made = kesu::testing::run_program(PYTHON, {SCRIPT, "make", root.string()}, "");
  ASSERT_EQ(made.exit_code, 0) << made.err;

  write_built_files(root);

  struct Format {
    std::string name;
    bool customs;  // whether its tag takes custom items
  };
  // ID3v2 in MPEG, WAV, AIFF, DSF and DSDIFF takes no custom items through
  // the adapter.
  const std::vector<Format> formats = {
      {"tone.mp3", false}, {"tone.flac", true},  {"tone.ogg", true},  {"tone.opus", true},
      {"tone.wav", false}, {"tone.aiff", false}, {"tone.m4a", true},  {"tone.wv", true},
      {"tone.wma", true},  {"tone.caf", true},   {"tone.mpc", true},  {"built.ape", true},
      {"built.tak", true}, {"built.dsf", false}, {"built.dff", false}};
  auto trims = [](const std::string& name) { return name == "built.dsf" || name == "built.dff"; };
  // ffprobe takes no TAK stream without real stream information, which the
  // built bytes lack: mutagen alone reads it.
  auto probes = [](const std::string& name) { return name != "built.tak"; };
  // Only the encoders' files hold audio a decoder takes, and their tags.
  auto encoded_file = [](const std::string& name) {
    return name.starts_with("tone.") && name != "tone.wav" && name != "tone.aiff";
  };
  const Values encoded = {{"title", {"Encoder title"}}, {"artist", {"Encoder artist"}}};
  // Per step file, in the order handed to mutagen, with what it must hold.
  std::vector<fs::path> steps;
  std::vector<Values> expected;
  std::vector<std::size_t> probed;  // spot steps, by their place in `steps`
  // Each format's original and its last step, with where that original is.
  std::vector<fs::path> decoded;
  std::vector<std::size_t> decoded_original;
  std::mt19937 random(50);
  for (const auto& [name, customs] : formats) {
    const Plan last = normalising_plan(customs);
    const fs::path original = root / name;
    const fs::path work = root / ("work_" + name);
    fs::copy_file(original, work);
    Values now = encoded_file(name) ? encoded : Values{};
    const std::size_t original_at = decoded.size();
    const bool decodes = name.starts_with("tone.");
    if (decodes) {
      decoded.push_back(original);
      decoded_original.push_back(original_at);
    }
    for (int step = 0; step <= STEPS; ++step) {
      const Plan plan = step < STEPS ? random_plan(random, now, customs, trims(name)) : last;
      ASSERT_EQ(edit(work, plan.text), "ok") << name << " step " << step << ": " << plan.text;
      now = plan.after;
      const fs::path kept = root / (std::to_string(step) + "_" + name);
      fs::copy_file(work, kept);
      steps.push_back(kept);
      expected.push_back(now);
      // ffprobe costs a process a file: it reads a middle step and the last.
      if ((step == STEPS / 2 || step == STEPS) && probes(name)) probed.push_back(steps.size() - 1);
      if (step == STEPS && decodes) {
        decoded.push_back(kept);
        decoded_original.push_back(original_at);
      }
    }
    const fs::path fresh = root / ("fresh_" + name);
    fs::copy_file(original, fresh);
    ASSERT_EQ(edit(fresh, last.text), "ok") << name;
    steps.push_back(fresh);
    expected.push_back(last.after);

    const double sequenced = static_cast<double>(fs::file_size(work));
    const double alone = static_cast<double>(fs::file_size(fresh));
    // Padding the rule keeps is room, not drift.
    const double kept =
        name.ends_with(".wma") ? asf_padding_bytes(work) - asf_padding_bytes(fresh) : 0;
    std::cout << name << ": " << sequenced << " bytes after the sequence, " << alone << " fresh, "
              << kept << " more padding\n";
    EXPECT_LE(kept, 10240 + alone / 100) << name;
    EXPECT_LE(std::abs(sequenced - kept - alone), alone / 100)
        << name << ": " << sequenced << " bytes after the sequence, " << alone << " fresh, " << kept
        << " more padding";
  }

  std::string paths;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool probe = std::find(probed.begin(), probed.end(), i) != probed.end();
    paths += (probe ? "probe " : "") + steps[i].string() + "\n";
  }
  std::vector<std::string> args = {SCRIPT, "read"};
  args.insert(args.end(), CUSTOMS.begin(), CUSTOMS.end());
  const auto read = kesu::testing::run_program(PYTHON, args, paths);
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const auto answer = platform::parse_json(read.out);
  ASSERT_TRUE(answer.ok()) << read.out;
  const Json* mutagen = answer->get("mutagen");
  ASSERT_TRUE(mutagen != nullptr && mutagen->is_array());
  ASSERT_EQ(mutagen->as_array().size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(shown(values_of(mutagen->as_array()[i])), shown(expected[i])) << steps[i].filename();

  const Json* ffprobe = answer->get("ffprobe");
  ASSERT_TRUE(ffprobe != nullptr && ffprobe->is_array());
  ASSERT_EQ(ffprobe->as_array().size(), probed.size());
  for (std::size_t i = 0; i < probed.size(); ++i) {
    const Json& shown_by = ffprobe->as_array()[i];
    const std::string label = steps[probed[i]].filename().string();
    EXPECT_EQ(platform::to_compact_json(*shown_by.get("errors")), "\"\"") << label;
    // ffmpeg reads DSDIFF's own title chunks, not its ID3 chunk.
    if (label.ends_with(".dff")) continue;
    const Json* tags = shown_by.get("tags");
    const Values& wanted = expected[probed[i]];
    for (const char* field : {"title", "artist", "album", "genre"}) {
      const Json* value = tags != nullptr ? tags->get(field) : nullptr;
      const auto it = wanted.find(field);
      EXPECT_EQ(value != nullptr && value->is_string() ? value->as_string() : "missing",
                it != wanted.end() ? it->second[0] : "missing")
          << label << " " << field;
    }
  }

  const auto md5s = decoded_md5s(decoded, root);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_NE(md5s[i], "") << decoded[i].filename();
    EXPECT_EQ(md5s[i], md5s[decoded_original[i]]) << decoded[i].filename();
  }
}

}  // namespace
}  // namespace kesu::media
