// Random compatibility plans against a few fixed tags and against tags built
// from the input: a plan is refused with a message or gives a report whose
// counts agree, one record per source frame; a ready report's tag parses
// back to its "target"; archiving every issue settles the plan within a few
// rounds. Input: a control byte (bit 0 the target version, bits 1-2 the
// encoding, 3 means none given; bit 3 a page; bits 4-5 the tag: 0 built from
// the input, 1-3 a fixed tag; bit 6 an unknown plan member), a page byte, a
// count byte, that many (index, resolution) byte pairs, then frames as in
// fuzz_tags.hpp.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_tags.hpp"
#include "tags/id3v2.hpp"
#include "json.hpp"
#include "review/archive_frames.hpp"
#include "review/compatibility_plan.hpp"
#include "tags/rich.hpp"

using namespace kesu;
using namespace kesu::review;
using fuzz::require;
using platform::Json;
using platform::JsonObject;

namespace {

// Order matters here: built_tag takes an archived frame's id from the first 20 entries, TIT2 to
// APIC, and treats KTQ3 and KTQ4 as markers that it replaces with PRIV frames. A new kind put
// among the first 20 shifts that range and what saved inputs mean.
constexpr std::string_view KINDS[] = {"TIT2", "TPE1", "TALB", "TCON", "TCOM", "TYER", "TDAT",
                                      "TIME", "TORY", "TDRC", "TDOR", "TXXX", "IPLS", "TIPL",
                                      "TMCL", "TSOP", "TRDA", "COMM", "USLT", "APIC", "PRIV",
                                      "CHAP", "CTOC", "WXXX", "PCNT", "RVA2", "KTQ3", "KTQ4"};

// The driver picks with % 8, so the length must stay in step with it. "Drop" differs from "drop"
// in case alone.
constexpr std::string_view RESOLUTIONS[] = {"first",   "split", "reduce", "archive",
                                            "literal", "drop",  "auto",   "Drop"};

// The body is the encoding byte and then the value with no terminator, so an embedded NUL in the
// value is what separates a description or a second value.
tags::Bytes text(std::string_view id, std::string_view value, std::uint8_t version,
                 std::uint8_t encoding = 0) {
  tags::Bytes body{encoding};
  body.insert(body.end(), value.begin(), value.end());
  return tags::build_id3_frame(id, body, 0, version);
}

// Body of a PRIV frame that archives another frame: the prefix, one byte with the version the
// inner frame is encoded in, then that frame whole, header included.
tags::Bytes archive_body(std::uint8_t version, const tags::Bytes& frame) {
  tags::Bytes body(ORIGINAL_ARCHIVE_PREFIX.begin(), ORIGINAL_ARCHIVE_PREFIX.end());
  body.push_back(version);
  body.insert(body.end(), frame.begin(), frame.end());
  return body;
}

// Joins ready frames into one tag and parses it. A failure aborts, because the callers pass fixed
// frames that have to be valid; built_tag does the same work on input bytes and skips the input
// instead.
tags::Id3Tag parse_frames(std::uint8_t version, const std::vector<tags::Bytes>& frames) {
  tags::Bytes area;
  for (const tags::Bytes& f : frames) area.insert(area.end(), f.begin(), f.end());
  auto bytes = build_id3_tag_bytes(version, area);
  require(bytes.ok());
  auto tag = tags::parse_id3v2_tag(*bytes);
  require(tag.ok());
  return *tag;
}

// Built once on the first call and then shared by reference. The driver reads entry n - 1 for tag
// choice n, so the order here is part of the input format.
const std::vector<tags::Id3Tag>& fixed_tags() {
  static const std::vector<tags::Id3Tag> all = [] {
    using std::string_view_literals::operator""sv;
    // Element id "c" with its NUL, start time 0, end time 0x3E8 = 1000 ms, and both byte offsets
    // FFFFFFFF, which means that no offset is given.
    const tags::Bytes chapter =
        tags::build_id3_frame("CHAP",
                              tags::Bytes{'c', 0, 0, 0, 0, 0, 0, 0, 3, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF},
                              0, 4);
    std::vector<tags::Id3Tag> out;
    // A 2.3 tag with the date split over TYER, TDAT and TIME, plus a second TYER and two TXXX
    // frames with the same description, so that merging and duplicates are met. The sv suffix
    // keeps text behind an embedded NUL, which a plain literal would lose on conversion.
    out.push_back(parse_frames(
        3, {text("TIT2", "Song", 3), text("TYER", "2001", 3), text("TDAT", "3112", 3),
            text("TIME", "2359", 3), text("TPE1", "AC/DC", 3), text("TCON", "(17)(RX)Pop", 3),
            text("IPLS", "mix\0A"sv, 3), text("TXXX", "MOOD\0calm"sv, 3),
            text("TXXX", "MOOD\0wild"sv, 3), text("TYER", "2002", 3),
            tags::build_id3_frame("PRIV", archive_body(3, text("TIT2", "Old", 3)), 0, 3)}));
    // A 2.4 tag with what 2.3 cannot hold as it stands: a timestamp down to seconds, split people
    // lists, a TALB with two values, a sort frame and a year-month date. It also carries a chapter
    // and two archives.
    out.push_back(parse_frames(
        4, {text("TIT2", "Song", 4, 3), text("TDRC", "2004-07-15T21:05:33", 4),
            text("TIPL", "producer\0X"sv, 4), text("TMCL", "guitar\0G"sv, 4),
            text("TALB", "A\0B"sv, 4), text("TSOP", "Sort", 4), chapter,
            tags::build_id3_frame("PRIV", archive_body(4, chapter), 0, 3),
            tags::build_id3_frame("PRIV", archive_body(4, text("TIT2", "Again", 4)), 0, 4),
            text("TDOR", "1999-05", 4)}));
    // No frames at all, so the counts in the report must all be zero and a plan's indexes point at
    // nothing.
    out.push_back(parse_frames(4, {}));
    return out;
  }();
  return all;
}

// A tag from the frame bytes; archive kinds hold a frame made of their body.
std::optional<tags::Id3Tag> built_tag(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::nullopt;
  const tags::Id3Tag loose = fuzz::tag_from_bytes(data, size, KINDS);
  std::vector<tags::Bytes> frames;
  for (const tags::Id3Frame& f : loose.frames) {
    const ByteSpan raw = f.raw();
    // A marker frame becomes an archive: its first body byte picks the inner id and the rest is
    // the inner body. Under KTQ3 the body 03 41 gives a 2.3 TCON frame with the body 41. The inner
    // version comes from the marker, not from the tag, so a 2.4 tag can hold archived 2.3 frames.
    if (f.id() == "KTQ3" || f.id() == "KTQ4") {
      const std::uint8_t version = f.id() == "KTQ3" ? 3 : 4;
      const ByteSpan body = f.body();
      // An empty body falls back to index 0, TIT2. The range ends before PRIV, so an archive never
      // holds another archive here.
      const std::string_view id = KINDS[(body.empty() ? 0 : body[0]) % 20];
      const tags::Bytes inner =
          tags::build_id3_frame(id, body.empty() ? body : body.subspan(1), 0, version);
      frames.push_back(
          tags::build_id3_frame("PRIV", archive_body(version, inner), 0, loose.version));
    } else {
      frames.emplace_back(raw.begin(), raw.end());
    }
  }
  // The rebuilt frames go through the builder and the parser again, so the plan runs on a tag that
  // has real bytes behind it.
  tags::Bytes area;
  for (const tags::Bytes& f : frames) area.insert(area.end(), f.begin(), f.end());
  auto bytes = build_id3_tag_bytes(loose.version, area);
  if (!bytes.ok()) return std::nullopt;
  auto tag = tags::parse_id3v2_tag(*bytes);
  if (!tag.ok()) return std::nullopt;
  return *tag;
}

// Aborts on a missing member or one that is not unsigned, so the sums in check_result never run on
// a default value.
std::uint64_t member(const Json& report, std::string_view key) {
  const Json* value = report.get(key);
  require(value != nullptr && value->is_unsigned());
  return value->as_unsigned();
}

// The report agrees with itself and, when ready, with its tag bytes.
void check_result(const tags::Id3Tag& tag, const CompatibilityResult& result,
                  std::uint8_t version) {
  const Json& report = result.report;
  const std::uint64_t unresolved = member(report, "unresolved");
  require(unresolved == member(report, "issueCount"));
  // Each source frame counts as a change or as an issue, never both: 5 frames with 2 issues must
  // report 3 changes.
  require(unresolved + member(report, "changeCount") == tag.frames.size());
  require(member(report, "frameCount") == tag.frames.size());
  require(member(report, "targetVersion") == version);
  const bool ready = report.get("ready")->as_bool();
  require(ready == (unresolved == 0));
  for (const Json& issue : report.get("issues")->as_array()) {
    const Json::Array& choices = issue.get("choices")->as_array();
    // These two choices lead the list of each issue; the settling loop in the driver relies on
    // "archive" being on offer.
    require(choices.size() >= 2 && choices[0] == Json("archive") && choices[1] == Json("drop"));
  }
  // One open issue is enough to withhold the whole tag; a partly converted one is never returned.
  if (!ready) {
    require(report.get("target")->is_null() && result.tag_bytes.empty());
    return;
  }
  // Byte 3 of an ID3v2 header is the major version. The size test stands first so that the index
  // stays in range.
  require(result.tag_bytes.size() >= tags::ID3_HEADER_BYTES && result.tag_bytes[3] == version);
  auto parsed = tags::parse_id3v2_tag(result.tag_bytes);
  require(parsed.ok());
  require(*report.get("target") == tags::inspect_id3_tag(*parsed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t control = data[0];
  const std::uint8_t page = data[1];
  const std::size_t pairs = data[2] % 16;
  // Room for the pairs is checked before rest_size is computed, since the unsigned subtraction
  // would wrap. With 2 pairs the frames start at byte 7.
  if (size < 3 + 2 * pairs) return 0;
  const std::uint8_t* rest = data + 3 + 2 * pairs;
  const std::size_t rest_size = size - 3 - 2 * pairs;

  std::optional<tags::Id3Tag> tag;
  const std::size_t which = (control >> 4) & 3;
  if (which == 0)
    tag = built_tag(rest, rest_size);
  else
    tag = fixed_tags()[which - 1];
  if (!tag) return 0;

  const std::uint8_t version = (control & 1) ? 4 : 3;
  JsonObject plan;
  plan.set("version", Json(version));
  constexpr std::string_view ENCODINGS[] = {"latin1", "utf16", "utf8"};
  // The value 3 must be caught here, as ENCODINGS has three entries.
  if (((control >> 1) & 3) != 3) plan.set("encoding", Json(ENCODINGS[(control >> 1) & 3]));
  if (control & 0x08) plan.set("page", Json(page % 130));
  if (control & 0x40) plan.set("extra", Json(true));
  JsonObject resolutions;
  for (std::size_t k = 0; k < pairs; ++k) {
    // Adding 2 lets an index point one or two places past the last frame and keeps the modulus
    // above zero for an empty tag.
    const std::size_t index = data[3 + 2 * k] % (tag->frames.size() + 2);
    resolutions.set(std::to_string(index), Json(RESOLUTIONS[data[4 + 2 * k] % 8]));
  }
  if (pairs > 0) plan.set("resolutions", Json(resolutions));

  auto result = apply_compatibility_plan(*tag, plan);
  if (!result.ok()) {
    require(!result.error().empty());
    return 0;
  }
  check_result(*tag, *result, version);

  // Archiving whatever is still an issue settles the plan: an archive always
  // succeeds; only a cancelled date merge can raise new issues, once.
  JsonObject settled = plan;
  // The page is dropped so that the loop does not keep asking for a page chosen by the input,
  // which might list none of the open issues.
  settled.erase("page");
  for (int round = 0; round < 3 && !result->report.get("ready")->as_bool(); ++round) {
    // Earlier resolutions stay and the listed issues are overridden with "archive", so a round
    // does not undo the one before it.
    JsonObject more = resolutions;
    for (const Json& issue : result->report.get("issues")->as_array())
      more.set(std::to_string(issue.get("index")->as_unsigned()), Json("archive"));
    resolutions = std::move(more);
    settled.set("resolutions", Json(resolutions));
    result = apply_compatibility_plan(*tag, settled);
    require(result.ok());
    check_result(*tag, *result, version);
  }
  // Three rounds may leave a plan unsettled only while more than 512 issues remain.
  require(result->report.get("ready")->as_bool() || member(result->report, "issueCount") > 512);
  return 0;
}
