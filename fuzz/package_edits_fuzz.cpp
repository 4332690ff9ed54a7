// Random edit plans against small valid MP3, WAV and AIFF files, their title
// frames with or without format flags, held by the fault-injecting in-memory
// host. Every reported success reads back through our own reader as planned:
// each planned field shows its text, and the fields and pictures equal those
// of the edited tag in memory. A fault that must break the save (a failed or
// cancelled call, an over-count, a refused transfer) never ends in a reported
// success.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "base64.hpp"
#include "caller_stream_harness.hpp"
#include "fuzz_require.hpp"
#include "media/generic_report.hpp"
#include "media/item_keys.hpp"
#include "package_edit_builders.hpp"
#include "picture_builder.hpp"

using namespace kesu::media;
using namespace kesu::media::testing;
using kesu::platform::Json;
using kesu::platform::JsonObject;

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint64_t u16() { return u8() | (u8() << 8); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A text of printable ASCII, "/" and a few non-ASCII letters.
std::string text(Input& in) {
  static const char* const PIECES[] = {"a", "B", "7", "/", " ", "ü", "€", "x", "-", "日"};
  std::string out;
  const std::size_t n = in.u8() % 24;
  for (std::size_t i = 0; i < n; ++i) out += PIECES[in.u8() % 10];
  if (in.u8() % 16 == 0) out += std::string(in.u16() * 4, 'L');  // past the padding
  return out;
}

// Format flags of the title frame: none, or those of ID3v2.4 and ID3v2.3
// that the reader undoes or leaves the frame out for.
constexpr std::uint8_t TITLE_FORMATS[] = {0, 0, 0, 0x01, 0x02, 0x40, 0x09, 0x43, 0x20, 0x80};

Bytes file(Input& in) {
  const std::uint64_t choice = in.u8();
  Bytes tag;
  if (choice % 3 != 0)
    tag = sample_id3_tag(in.u8() * 2, choice % 3 == 1 ? 4 : 3,
                         TITLE_FORMATS[(choice / 9) % std::size(TITLE_FORMATS)]);
  switch ((choice / 3) % 3) {
    case 0: {
      Bytes out = tag;
      const Bytes audio = mpeg_audio(2);
      out.insert(out.end(), audio.begin(), audio.end());
      return out;
    }
    case 1:
      return wav_file(tag.empty() ? std::vector<Bytes>{}
                                  : std::vector<Bytes>{riff_chunk("id3 ", tag)});
    default:
      return aiff_file(tag.empty() ? std::vector<Bytes>{}
                                   : std::vector<Bytes>{be_chunk("ID3 ", tag)});
  }
}

Json plan(Input& in, const Json::Array& artwork) {
  JsonObject out;
  const std::size_t fields = in.u8() % 6;
  for (std::size_t i = 0; i < fields; ++i) {
    const FieldItemKey& row = FIELD_ITEM_KEYS[in.u8() % FIELD_ITEM_KEYS.size()];
    out.set(std::string(row.field), Json(text(in)));
  }
  if (in.u8() % 4 == 0) out.set("__values", Json::object());
  switch (in.u8() % 4) {
    case 0: {
      Json::Array pictures = artwork;
      const std::size_t added = in.u8() % 3;
      for (std::size_t i = 0; i < added; ++i) {
        JsonObject picture;
        picture.set("mime", Json("image/png"));
        picture.set("type", Json(in.u8() % 21));
        picture.set("description", Json(text(in)));
        picture.set(
            "data",
            Json(kesu::platform::encode_base64(kesu::tags::testing::png_header(2, 2, in.u8()))));
        pictures.emplace_back(std::move(picture));
      }
      if (!pictures.empty() && in.u8() % 2 == 0) pictures.erase(pictures.begin());
      out.set("__artwork", Json(std::move(pictures)));
      break;
    }
    case 1:
      out.set("__artwork", Json(Json::Array{}));
      break;
    default:
      break;
  }
  return Json(std::move(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  MemoryStream host(file(in));
  auto read = read_hosted(host);
  REQUIRE(read.ok());
  const Json::Array artwork = build_artwork_records(reported_tag(read->file));
  const Json edits = plan(in, artwork);
  if (in.u8() % 2 == 0) host.set_read_chunk(1 + in.u8() % 64);
  if (in.u8() % 2 == 0) host.set_write_chunk(1 + in.u8() % 64);
  const std::uint64_t fault = in.u8();
  const std::size_t before = host.calls().size();
  if (fault % 4 == 0) {
    const std::size_t at = before + in.u16() % 64;
    switch ((fault / 4) % 4) {
      case 0:
        host.inject(fail_at(at));
        break;
      case 1:
        host.inject(cancel_at(at));
        break;
      case 2:
        host.inject(refuse_at(at));
        break;
      default:
        host.inject(over_count_at(at));
        break;
    }
  }
  PackageRead edited = *read;
  const Result<void> done = apply_package_edits(edited, host.stream(), edits);
  if (!host.fired().empty()) {
    const FiredFault& fired = host.fired().front();
    const bool moves = fired.op == CallerStreamOp::Read || fired.op == CallerStreamOp::Write;
    // A refused read may only blind the readback after the save; what was
    // saved is checked below.
    const bool refused_read = (fault / 4) % 4 == 2 && fired.op == CallerStreamOp::Read;
    const bool breaks =
        (fault / 4) % 4 < 2 ||
        (moves && !refused_read && ((fault / 4) % 4 == 3 || fired.length_or_whence > 0));
    if (breaks) REQUIRE(!done.ok());
  }
  if (!done.ok()) return 0;

  MemoryStream again(host.bytes(), false);
  auto reread = read_hosted(again);
  REQUIRE(reread.ok());
  const GenericTag* now = reported_tag(reread->file);
  const GenericTag* planned = reported_tag(edited.file);
  REQUIRE(now != nullptr || (planned->items.empty() && planned->pictures.empty()));
  const GenericTag empty{TagType::Id3v2, {}, {}};
  const JsonObject fields = build_field_values(now ? *now : empty);
  REQUIRE(fields == build_field_values(*planned));
  for (const auto& [name, value] : edits.as_object()) {
    if (!value.is_string()) continue;
    // A number and total show as "n/t"; without a number nothing shows.
    const std::string& planned_text = value.as_string();
    const bool numbered = name == "track" || name == "disc";
    const bool no_number = numbered && planned_text.starts_with('/');
    const Json* shown = fields.find(name);
    REQUIRE(shown != nullptr && *shown == Json(no_number ? std::string() : planned_text));
  }
  REQUIRE(build_artwork_records(now ? now : &empty) == build_artwork_records(planned));
  return 0;
}
