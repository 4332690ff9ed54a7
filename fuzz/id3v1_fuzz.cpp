// ID3v1 review and plan on arbitrary input: the first byte picks the mode.
// 0: the rest is a file tail for the review; 1: the rest is a JSON plan;
// otherwise a sync plan is built from the rest. Nothing may crash, and every
// trailer a plan builds must review to the fields the plan asked for.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/id3v1_genres.hpp"
#include "json_reader.hpp"
#include "review/id3v1_plan.hpp"
#include "review/id3v1_sync.hpp"
#include "text.hpp"

using namespace kesu::review;
using namespace kesu::tags;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Only four bytes are given and the rest are zero, so plans start from a present trailer whose
// title is "x".
const std::uint8_t FILE_TRAILER[128] = {'T', 'A', 'G', 'x'};

// Three cases: more than 128 bytes is an error, exactly 128 starting with TAG is a trailer, and
// anything else reviews well but as absent. So 127 bytes starting with TAG report 0 bytes and no
// fields.
void check_review(ByteSpan tail) {
  auto review = review_id3v1_tail(tail);
  if (tail.size() > 128) {
    check(!review.ok());
    return;
  }
  check(review.ok());
  const bool present = tail.size() == 128 && tail[0] == 'T' && tail[1] == 'A' && tail[2] == 'G';
  check(*review->get("present") == Json(present));
  check(*review->get("bytes") == Json(present ? 128 : 0));
  const JsonObject& fields = review->get("fields")->as_object();
  check(fields.size() == (present ? 7u : 0u));
  for (const auto& [key, value] : fields) check(kesu::platform::is_valid_utf8(value.as_string()));
  // The genre is the last byte of the trailer; present already guarantees that index 127 exists.
  if (present) check(*review->get("genreCode") == Json(tail[127]));

  // An empty plan preserves exactly what is there.
  auto kept = apply_id3v1_plan(tail, JsonObject());
  check(kept.ok());
  check(*kept->report.get("target") == *review);
  // A tail without a trailer must not gain one from an empty plan.
  check(kept->trailer.has_value() == present);
  if (present) check(std::equal(tail.begin(), tail.end(), kept->trailer->begin()));
}

// A plan without resolutions, or without a list for this field, has chosen nothing.
bool chosen(const JsonObject& plan, std::string_view field, std::string_view choice) {
  const Json* resolutions = plan.find("resolutions");
  const Json* list = resolutions ? resolutions->get(field) : nullptr;
  if (list == nullptr) return false;
  for (const Json& item : list->as_array())
    if (item.as_string() == choice) return true;
  return false;
}

// What the plan asks of `field` before it is fitted into its slot.
std::string planned_value(const JsonObject& plan, std::string_view field) {
  // An override wins over the field itself. A list counts by its first element, so ["A","B"] gives
  // "A", and an empty list gives empty text. The plan must have "fields" with an entry for this
  // field, which is why this is called only once a trailer was built.
  const Json* overrides = plan.find("overrides");
  if (const Json* value = overrides ? overrides->get(field) : nullptr) return value->as_string();
  const Json* source = plan.find("fields")->get(field);
  if (source->is_string()) return source->as_string();
  return source->as_array().empty() ? std::string() : source->as_array()[0].as_string();
}

// Empty text passes, which lets a plan without a track through.
bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Works out the expected fields from the plan alone and compares them with a fresh review of the
// built bytes, so a mistake in building is not hidden by the report. Plans with another action are
// not examined.
void check_built_trailer(const JsonObject& plan, const Id3v1PlanResult& result) {
  const Json& report = result.report;
  const Json* action = plan.find("action");
  if (action == nullptr || action->as_string() != "sync") return;
  const bool ready = report.get("ready")->as_bool();
  check(ready == result.trailer.has_value());
  check(report.get("changes")->as_array().size() == 7);
  // The count must match the issues whether or not the plan is ready; a plan that is not ready
  // needs at least one issue and has no target.
  check(*report.get("unresolved") == Json(report.get("issues")->as_array().size()));
  if (!ready) {
    check(report.get("target")->is_null() && !report.get("issues")->as_array().empty());
    return;
  }
  const Bytes& trailer = *result.trailer;
  check(trailer.size() == 128);
  auto review = review_id3v1_tail(trailer);
  check(review.ok() && *review == *report.get("target"));
  const Json& fields = *review->get("fields");
  for (const Json& warning : review->get("warnings")->as_array())
    check(warning.as_string().ends_with("decoded as Latin-1"));

  const Json* version = plan.find("version");
  // A plan that names no version gets 1.1.
  const bool v11 = version == nullptr || version->as_string() == "1.1";
  for (std::string_view field : {"title", "artist", "album", "comment"}) {
    // In version 1.1 the last two of the 30 comment bytes hold a zero and the track number,
    // leaving 28.
    const std::size_t width = field == "comment" ? (v11 ? 28 : 30) : 30;
    // Latin-1 has one byte per character, so the width limits characters too. A value it cannot
    // encode, such as one with the euro sign, must have kept the plan from being ready.
    auto bytes = kesu::platform::encode_latin1(planned_value(plan, field));
    check(bytes.has_value());
    if (bytes->size() > width) {
      check(chosen(plan, field, "truncate"));
      bytes->resize(width);
    }
    std::string expected = kesu::platform::decode_latin1(*bytes);
    // Done after the cut, so spaces that the cut leaves at the end go too. For text of spaces
    // only, the search gives npos, npos + 1 is 0, and everything is erased.
    expected.erase(expected.find_last_not_of(' ') + 1);
    check(fields.get(field)->as_string() == expected);
  }

  std::string year = planned_value(plan, "year");
  // With the choice "year", "2024-12" becomes "2024"; without it, a longer year cannot match the
  // four-byte field.
  if (year.size() > 4 && chosen(plan, "year", "year")) year.resize(4);
  check(fields.get("year")->as_string() == year);

  std::string track = planned_value(plan, "track");
  // With the choice "track", "07/12" becomes "07" and then, with its leading zeros dropped, "7".
  // Without the choice the slash stays and fails the digit check.
  if (chosen(plan, "track", "track") && track.find('/') != std::string::npos)
    track.resize(track.find('/'));
  check(digits(track));
  if (!track.empty()) {
    check(v11);
    track.erase(0, track.find_first_not_of('0'));
  }
  check(fields.get("track")->as_string() == track);
  // The reviewed version follows the track, not the request: a 1.1 plan with no track reads back
  // as 1.0.
  check(*review->get("version") == Json(track.empty() ? "1.0" : "1.1"));

  // The dereference also demands that a ready plan's genre can be parsed.
  check(*review->get("genreCode") == Json(*parse_id3v1_genre(planned_value(plan, "genre"))));
}

// A refused plan is a valid outcome; only accepted ones are checked further.
void check_plan(const JsonObject& plan) {
  auto result = apply_id3v1_plan(FILE_TRAILER, plan);
  if (result.ok()) check_built_trailer(plan, *result);
}

// Reads bytes of fuzz input one at a time; zero once they run out.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  // Since exhausted input reads as zero, plan building needs no length checks. With no input at
  // all it gives a 1.1 plan whose fields are all empty strings.
  std::uint8_t next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

// Five pieces at most are joined, so four of the ten-letter piece already overflow a 30-byte slot.
// Some pieces lie outside Latin-1.
const char* const PIECES[] = {
    "",     "a",  " ",      "Rock",   "rock",   "17",         "(17)", "+",
    "2024", "-",  "/",      "12",     "0",      "7",          "255",  "256",
    "(",    ")",  "\u00E9", "\u20AC", "\u0085", "abcdefghij", "Jpop", "Rock \u2019n\u2019 Roll",
    "191",  "192"};
// The position of a choice is its bit number in the byte that selects it, and the same four are
// offered to every field, fitting or not.
const char* const CHOICES[] = {"first", "truncate", "year", "track"};

std::string text(Reader& in) {
  std::string out;
  for (std::uint8_t n = in.next() % 6; n > 0; --n) out += PIECES[in.next() % std::size(PIECES)];
  return out;
}

// The bytes are read in a fixed order: the version, then for each field its shape, its texts, its
// override and its choices. Changing that order changes what saved inputs mean.
Json built_plan(Reader& in) {
  JsonObject plan, fields, overrides, resolutions;
  plan.set("action", "sync");
  const std::uint8_t version = in.next() % 3;
  if (version != 2) plan.set("version", version ? "1.0" : "1.1");
  for (std::string_view field : ID3V1_FIELD_NAMES) {
    const std::uint8_t shape = in.next();
    // One byte sets everything about the field. Shape 0x31 is 49: not divisible by 3, so a list;
    // 49 % 4 is 1, so one element; and bits 4 and 5 add an override and choices. Shape 4 gives an
    // empty list.
    if (shape % 3 == 0) {
      fields.set(std::string(field), text(in));
    } else {
      Json::Array list;
      for (std::uint8_t n = shape % 4; n > 0; --n) list.emplace_back(text(in));
      fields.set(std::string(field), Json(std::move(list)));
    }
    if (shape & 0x10) overrides.set(std::string(field), text(in));
    if (shape & 0x20) {
      Json::Array list;
      const std::uint8_t bits = in.next();
      // Bits 5, binary 0101, list "first" and "year"; if the low four bits are zero, the list is
      // set but empty.
      for (std::size_t i = 0; i < std::size(CHOICES); ++i)
        if (bits & (1u << i)) list.emplace_back(CHOICES[i]);
      resolutions.set(std::string(field), Json(std::move(list)));
    }
  }
  plan.set("fields", Json(std::move(fields)));
  // Left out when empty, so plans lacking these keys are tried as well.
  if (!overrides.empty()) plan.set("overrides", Json(std::move(overrides)));
  if (!resolutions.empty()) plan.set("resolutions", Json(std::move(resolutions)));
  return Json(std::move(plan));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteSpan rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_review(rest);
      break;
    case 1: {
      auto plan = kesu::platform::parse_json(kesu::platform::as_text(rest));
      // Text that is not JSON, or not an object, is skipped, as plans are passed on as objects.
      if (plan.ok() && plan->is_object()) check_plan(plan->as_object());
      break;
    }
    default: {
      Reader in{rest.data(), rest.size()};
      // The temporary plan lives until the end of this statement, so the object reference stays
      // valid throughout the check.
      check_plan(built_plan(in).as_object());
      break;
    }
  }
  return 0;
}
