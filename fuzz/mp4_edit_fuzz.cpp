// Random edit plans against small valid m4a files in memory (moov before or
// after mdat, with or without padding, with or without udta). Every edit that
// succeeds reads back as planned: the report equals a fresh inspection, the
// planned fields, value lists, custom items and pictures are there, the walk
// finds one clean item list, and the audio bytes and chunk offsets still
// match. A refused plan leaves the stream untouched.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "fuzz_require.hpp"
#include "json_writer.hpp"
#include "media/mp4_boxes.hpp"
#include "media/mp4_report.hpp"
#include "mp4_builders.hpp"

using namespace kesu::media;
using namespace kesu::media::testing;
using kesu::platform::Json;
using kesu::platform::JsonObject;

namespace {

// Turns the fuzzer's bytes into choices, one byte per choice. Once the bytes run out every pick
// gives 0, so the first option of each table or switch is also what a short input falls back to,
// and building a file or a plan still comes to an end.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  // `n` must not be 0. One byte is used, so a table longer than 256 entries would have unreachable
  // ones: byte 200 with n = 22 picks entry 2.
  std::size_t pick(std::size_t n) { return pos_ < size_ ? data_[pos_++] % n : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

const char* const FIELDS[] = {"title",    "artist",    "album",       "year",     "track",
                              "genre",    "comment",   "albumArtist", "composer", "conductor",
                              "lyricist", "publisher", "copyright",   "language", "disc",
                              "isrc",     "key",       "bpm",         "grouping", "subtitle",
                              "catalog",  "barcode"};
const char* const TEXTS[] = {"", "Song", "B\xC3\xA4nd", "x:y/z", "3", "a\xE2\x80\x8B"};
// Not all of these are numbers. `shown_number` throws on "3/", "/12" and "+", so the run survives
// such an entry only when the edit is refused.
const char* const NUMBERS[] = {"",    "3", "3/12", "+3", "003/+04", "0/5",   "65535", "3/",
                               "/12", "+", "-3",   " 3", "65536",   "120/4", "1/2/3"};
// No number field is listed here, so a value list never takes the place of a number check in
// `check_success`.
const char* const MULTI[] = {"title",    "artist",   "genre",     "composer", "conductor",
                             "language", "subtitle", "publisher", "year"};
// The first name is already in the base file whenever that has an item list, so its item is
// replaced or removed; the other names start out absent.
const char* const CUSTOM_NAMES[] = {
    "KARAOKE_PROVIDER", "----:org.example:Name", "Extra", "MOOD", "My:Tag", " lead"};
// An empty list and a list of one empty text are different plans: for a custom item the first must
// leave no record, the second, if accepted, must read back as it is.
const std::vector<std::vector<std::string>> LISTS = {{}, {"A"}, {"A", "B"}, {"SF"}, {""}};
const char PNG_1X1[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

bool is_number_field(const std::string& name) {
  return name == "track" || name == "disc" || name == "bpm";
}

// What a number value reads back as: "n" or "n/t" (a total of 0 is not shown).
std::string shown_number(const std::string& value) {
  // "003/+04" splits into "003" and "+04" and gives "3/4"; "+3" gives "3". Without a slash,
  // `substr(0, npos)` takes the whole text. An empty value must not come here, since `stoul` would
  // throw.
  const std::size_t slash = value.find('/');
  const auto number = [](std::string text) {
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    return std::to_string(std::stoul(text));
  };
  const std::string n = number(value.substr(0, slash));
  if (slash == std::string::npos) return n;
  const std::string t = number(value.substr(slash + 1));
  return t == "0" ? n : n + "/" + t;
}

Json string_list(const std::vector<std::string>& values) {
  Json::Array out;
  for (const std::string& value : values) out.emplace_back(value);
  return Json(std::move(out));
}

Mp4Bytes audio_bytes() {
  Mp4Bytes audio(96);
  // The step 13 is odd, so the 96 values are all different and audio moved by even one byte fails
  // the comparison.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return audio;
}

// ftyp, moov (mvhd, a track whose stco points at the audio, udta) and mdat.
Mp4Bytes base_file(Input& in) {
  const Mp4Bytes items =
      join({text_item("\xA9nam", "Old"), box("trkn", data_box(0, {0, 0, 0, 1, 0, 9, 0, 0})),
            freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"XY"})});
  Mp4Bytes udta;
  // Two of the four picks add a free box after the item list, with a body of 300 or 3 bytes, so
  // edits meet both roomy and tight padding.
  switch (in.pick(4)) {
    case 0:
      break;  // no udta
    case 1:
      udta = box("udta", box("meta", join({Mp4Bytes(4, 0), box("ilst", items)})));
      break;
    default:
      udta = box("udta", box("meta", join({Mp4Bytes(4, 0), box("ilst", items),
                                           box("free", Mp4Bytes(in.pick(2) ? 300 : 3, 0))})));
      break;
  }
  const bool moov_first = in.pick(2) == 0;
  const Mp4Bytes ftyp = ftyp_box();
  const Mp4Bytes mdat = box("mdat", audio_bytes());
  // Builds moov for a given audio position. The stco body is 4 zero bytes, the entry count 1 and
  // one 4-byte offset, which puts the offset 16 bytes from the start of the box, where
  // `check_success` reads it.
  const auto moov_at = [&](std::uint64_t audio_at) {
    Mp4Bytes table = join({Mp4Bytes(4, 0)});
    put_be(table, 1, 4);
    put_be(table, audio_at, 4);
    const Mp4Bytes stbl = box("stbl", join({box("stsz", Mp4Bytes(12, 0)), box("stco", table)}));
    return box("moov", join({box("mvhd", Mp4Bytes(20, 0)),
                             box("trak", box("mdia", box("minf", stbl))), udta}));
  };
  // The offset field has a fixed width, so a trial moov with offset 0 has the final size. With
  // moov first the audio starts after ftyp, moov and the 8-byte mdat header.
  const std::size_t moov_size = moov_at(0).size();
  if (moov_first) return join({ftyp, moov_at(ftyp.size() + moov_size + 8), mdat});
  return join({ftyp, mdat, moov_at(ftyp.size() + 8)});
}

// `plan` is what the edit receives; the other members are what `check_success` expects from it.
// `pictures` is -1 when the plan leaves artwork alone, while 0 means it must end up empty.
struct Planned {
  JsonObject plan;
  std::vector<std::pair<std::string, std::string>> fields;
  JsonObject values;
  JsonObject custom;
  int pictures = -1;
};

Planned random_plan(Input& in) {
  Planned out;
  const std::size_t steps = 1 + in.pick(5);
  for (std::size_t i = 0; i < steps; ++i) {
    switch (in.pick(4)) {
      case 0:
      case 1: {
        const std::string name = FIELDS[in.pick(std::size(FIELDS))];
        std::string value = is_number_field(name) ? NUMBERS[in.pick(std::size(NUMBERS))]
                                                  : TEXTS[in.pick(std::size(TEXTS))];
        // This also hits number fields, where 300 letters are no number and the edit has to be
        // refused.
        if (in.pick(8) == 0) value = std::string(300, 'L');
        out.plan.set(name, Json(value));
        break;
      }
      case 2:
        if (in.pick(2)) {
          out.values.set(MULTI[in.pick(std::size(MULTI))],
                         string_list(LISTS[in.pick(LISTS.size())]));
        } else {
          out.custom.set(CUSTOM_NAMES[in.pick(std::size(CUSTOM_NAMES))],
                         string_list(LISTS[in.pick(LISTS.size())]));
        }
        break;
      default: {
        out.pictures = static_cast<int>(in.pick(3));
        Json::Array pictures;
        for (int n = 0; n < out.pictures; ++n) {
          JsonObject picture;
          picture.set("mime", Json("image/png"));
          picture.set("type", Json(in.pick(6) == 0 ? 3 : 0));
          picture.set("description", Json(""));
          picture.set("data", Json(PNG_1X1));
          pictures.emplace_back(std::move(picture));
        }
        out.plan.set("__artwork", Json(std::move(pictures)));
        break;
      }
    }
  }
  // Reads the finished plan, so a field picked in several steps is expected once, with the value
  // the plan holds. It must run before the two lines below, because `__values` and `__custom` are
  // objects, not strings.
  for (const auto& [name, value] : out.plan)
    if (name != "__artwork") out.fields.emplace_back(name, value.as_string());
  if (!out.values.empty()) out.plan.set("__values", Json(out.values));
  if (!out.custom.empty()) out.plan.set("__custom", Json(out.custom));
  return out;
}

// Falls back to a shared default value when the key is missing or `object` is no object, so calls
// can be nested. The result refers into `object`, which must outlive it.
const Json& member(const Json& object, std::string_view key) {
  static const Json none;
  const Json* found = object.is_object() ? object.as_object().find(key) : nullptr;
  return found != nullptr ? *found : none;
}

std::uint64_t be_at(const Bytes& bytes, std::size_t at) {
  // The first byte is widened before the shift, since a byte of 0x80 or more shifted by 24 does
  // not fit an int. The caller ensures that four bytes are there.
  return (std::uint64_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) |
         bytes[at + 3];
}

std::size_t find_type(const Bytes& bytes, std::string_view type) {
  // A plain byte search, not a box walk: the first match counts, so the type must not occur
  // earlier in a text or picture. The size field precedes the type, hence the 4 taken off.
  const auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
  REQUIRE(at != bytes.end());
  return static_cast<std::size_t>(at - bytes.begin()) - 4;
}

void check_success(const Planned& planned, const Json& report, MemoryStream& host) {
  const Bytes bytes = host.bytes();
  MemoryStream fresh(bytes, false);
  const auto inspection = edit_mp4(fresh.stream(), nullptr);
  REQUIRE(inspection.ok());
  REQUIRE(*inspection == report);
  Mp4WalkState state;
  REQUIRE(walk_mp4_boxes(fresh.stream(), 0, bytes.size(), 0, state).ok());
  REQUIRE(!state.unmodeled_child_data);

  const Json& fields = member(report, "fields");
  for (const auto& [name, value] : planned.fields) {
    // A field planned both as a text and as a value list is judged by its list alone.
    if (planned.values.contains(name)) continue;
    const std::string expected =
        value.empty() || !is_number_field(name) ? value : shown_number(value);
    REQUIRE(member(fields, name).as_string() == expected);
  }
  for (const auto& [name, list] : planned.values) {
    Json::Array shown = member(member(report, "multiple"), name).as_array();
    REQUIRE(Json(std::move(shown)) == list);
  }
  for (const auto& [name, list] : planned.custom) {
    const Json* found = nullptr;
    for (const Json& record : member(report, "custom").as_array())
      if (member(record, "key").as_string() == name) found = &record;
    // An empty list plans a removal, so no record may carry the name.
    if (list.as_array().empty()) {
      REQUIRE(found == nullptr);
    } else {
      REQUIRE(found != nullptr && member(*found, "values") == list);
    }
  }
  if (planned.pictures >= 0)
    REQUIRE(member(report, "artwork").as_array().size() ==
            static_cast<std::size_t>(planned.pictures));

  // The audio is unchanged and the chunk offset still points at it.
  const std::size_t mdat = find_type(bytes, "mdat");
  const Mp4Bytes audio = audio_bytes();
  REQUIRE(std::equal(audio.begin(), audio.end(),
                     bytes.begin() + static_cast<std::ptrdiff_t>(mdat) + 8));
  REQUIRE(be_at(bytes, find_type(bytes, "stco") + 16) == mdat + 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const Mp4Bytes file = base_file(in);
  // Up to three edits in a row on the same stream.
  MemoryStream host(file);
  // Each round starts from what the previous one left, so later plans also meet files the editor
  // itself has written. A refused plan does not end the loop.
  for (int round = 0; round < 3 && !in.empty(); ++round) {
    const Planned planned = random_plan(in);
    const Bytes before = host.bytes();
    const Json plan(planned.plan);
    const auto report = edit_mp4(host.stream(), &plan);
    if (report.ok()) {
      check_success(planned, *report, host);
    } else {
      REQUIRE(host.holds(before));
    }
  }
  return 0;
}
