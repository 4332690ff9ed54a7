// Random legacy plans against older tags (the seeds hold the mutagen fixtures
// of the legacy review): a plan is refused with a message or gives a report
// whose structural count follows the two decisions, whose records name their
// source frames, and whose ready tag re-parses to its "target", ending with
// the source-tag archive when one was asked for. Input: a control byte (bit 0
// the target version; bits 1-2 "normalize": absent, false, true, a text;
// bits 3-4 "archiveSource": absent, false, true, a number; bit 5 page 1; bit 6
// an unknown member), a count byte, that many (index, resolution) byte pairs,
// then the source tag (a built-in ID3v2.2 tag when it does not begin "ID3").
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_tags.hpp"
#include "tags/id3v2.hpp"
#include "json.hpp"
#include "tags/legacy.hpp"
#include "review/archive_frames.hpp"
#include "review/legacy_plan.hpp"
#include "tags/rich.hpp"

using namespace kesu;
using namespace kesu::review;
using fuzz::require;
using platform::Json;
using platform::JsonObject;

namespace {

constexpr std::string_view RESOLUTIONS[] = {"first",   "split", "reduce", "archive",
                                            "literal", "drop",  "auto"};

// TT2, TYE, COM and an unknown frame.
const tags::Bytes& builtin_tag() {
  static const tags::Bytes tag = [] {
    using std::string_view_literals::operator""sv;
    const std::string_view area =
        "TT2\0\0\x04\0Old"
        "TYE\0\0\x05\0"
        "2004"
        "COM\0\0\x09\0engd\0txt"
        "XYZ\0\0\x02\0\x01"sv;
    tags::Bytes out = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(area.size())};
    out.insert(out.end(), area.begin(), area.end());
    return out;
  }();
  return tag;
}

Json boolean_member(unsigned choice, Json odd) {
  return choice == 1 ? Json(false) : choice == 2 ? Json(true) : odd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t control = data[0];
  const std::size_t pairs = data[1] % 17;
  std::size_t at = 2;
  JsonObject plan;
  plan.set("version", Json(control & 1 ? 4 : 3));
  const unsigned normalize = (control >> 1) & 3;
  const unsigned archive = (control >> 3) & 3;
  if (normalize) plan.set(LEGACY_NORMALIZE, boolean_member(normalize, Json("yes")));
  if (archive) plan.set(LEGACY_ARCHIVE_SOURCE, boolean_member(archive, Json(1)));
  if (control & 0x20) plan.set("page", Json(1));
  if (control & 0x40) plan.set("target", Json("2.3"));
  JsonObject resolutions;
  for (std::size_t i = 0; i < pairs && at + 1 < size; ++i, at += 2)
    resolutions.set(std::to_string(data[at]),
                    Json(RESOLUTIONS[data[at + 1] % std::size(RESOLUTIONS)]));
  plan.set("resolutions", Json(std::move(resolutions)));
  const ByteSpan rest(data + at, size - at);
  const bool own = rest.size() >= 3 && rest[0] == 'I' && rest[1] == 'D' && rest[2] == '3';
  const ByteSpan source = own ? rest : ByteSpan(builtin_tag());

  const auto result = apply_legacy_plan(source, plan);
  const auto normalized = tags::parse_legacy_id3_tag(source);
  if (!result.ok()) {
    require(!result.error().empty());
    return 0;
  }
  require(normalized.ok());
  require(normalize == 2 || normalize == 0 || normalize == 1);
  require(archive != 3);
  const JsonObject& report = result->report.as_object();
  const int structural = (normalize == 2 ? 0 : 1) + (archive == 0 ? 1 : 0);
  require(*report.find("structuralUnresolved") == Json(structural));
  require(report.find("sourceVersion")->as_unsigned() == normalized->source_version);
  for (const char* key : {"changes", "issues"})
    for (const Json& record : report.find(key)->as_array()) {
      const auto index = record.as_object().find("index")->as_unsigned();
      require(index < normalized->source_frame_ids.size());
      require(*record.as_object().find("sourceFrame") == Json(normalized->source_frame_ids[index]));
    }
  const bool ready = report.find("ready")->as_bool();
  if (structural > 0) require(!ready && report.find("target")->is_null());
  require(ready == !result->tag_bytes.empty());
  const bool archived = report.find("sourceArchived")->as_bool();
  require(archived == (ready && archive == 2));
  if (!ready) return 0;
  const auto parsed = tags::parse_id3v2_tag(result->tag_bytes);
  require(parsed.ok());
  require(parsed->size == result->tag_bytes.size());
  require(parsed->version == report.find("targetVersion")->as_unsigned());
  require(*report.find("target") == tags::inspect_id3_tag(*parsed));
  if (archived) {
    require(!parsed->frames.empty() && parsed->frames.back().id() == "PRIV");
    const ByteSpan body = parsed->frames.back().body();
    require(tags::Bytes(body.begin(), body.end()) ==
            build_source_archive_body(normalized->source_bytes));
  }
  return 0;
}
