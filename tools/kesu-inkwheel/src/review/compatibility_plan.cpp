/*
 * Turns a parsed tag and a JSON plan into a report and, when no frame is left unsettled, a
 * converted tag. The plan is checked in full first, then the date merge is prepared, then one pass
 * over the frames drops, archives, restores or converts each in turn. A frame ends as a change,
 * whose output is appended, or as an issue, which adds nothing to the output. The set of
 * identities of accepted text frames is carried along the pass, so the order of frames decides
 * which of two clashing frames is reported. Header and inspection come last and are skipped if
 * there is an issue.
 */
#include "review/compatibility_plan.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "review/archive_frames.hpp"
#include "review/compatibility_report.hpp"
#include "review/dates_genres.hpp"
#include "review/frame_conversion.hpp"
#include "review/text_encoding.hpp"
#include "tags/rich.hpp"
#include "tags/rich_values.hpp"

namespace kesu::review {

namespace {

using platform::fail;

constexpr char MSG_UNKNOWN_OPTION[] = "Unknown compatibility option";
constexpr char MSG_VERSION[] = "Choose ID3v2.3 or ID3v2.4";
constexpr char MSG_ENCODING_TYPE[] = "Encoding must be a string";
constexpr char MSG_PAGE[] = "Page must be an integer from 0 to 128";
constexpr char MSG_ENCODING[] = "Choose UTF-16 or Latin-1 for v2.3; UTF-8 is available in v2.4";
constexpr char MSG_RESOLUTIONS_TYPE[] = "Resolutions must be an object";
constexpr char MSG_RESOLUTION[] = "Invalid frame resolution";
// Reported from the frame loop, so it comes before the shorter message of finish_id3_tag_bytes
// could.
constexpr char MSG_OUTPUT_TOO_LARGE[] =
    "Converted ID3 tag exceeds 16 MiB; choose a smaller representation or review individual "
    "archives";
constexpr char MSG_DUPLICATE[] = "Conversion would produce a duplicate text frame";
constexpr char MSG_CHAPTER_ARCHIVE[] =
    "Chapter archive restoration requires explicit timing, offset and TOC review";

constexpr char NOTE_LITERAL[] = "Legacy separators/references retained as literal text";
constexpr char NOTE_REDUCE[] =
    "Only the first timestamp is retained at the target version's supported precision";
constexpr char NOTE_FIRST[] = "Only the first value is retained; later values are discarded";
constexpr char NOTE_SPLIT[] = "Every legacy slash is interpreted as a value separator";
constexpr char NOTE_DROP[] = "Explicitly discarded";
constexpr char NOTE_ARCHIVE[] =
    "Original bytes retained privately; other players cannot use this archived field";
constexpr char NOTE_RESTORED[] =
    "Original frame restored from private archive; original encoding retained";

constexpr std::string_view KEY_VERSION = "version";
constexpr std::string_view KEY_ENCODING = "encoding";
constexpr std::string_view KEY_PAGE = "page";
constexpr std::string_view KEY_RESOLUTIONS = "resolutions";

// The automatic resolution is not accepted by name; a frame gets it by having no entry in the
// plan.
constexpr std::array<std::string_view, 6> PLAN_RESOLUTIONS = {
    RESOLUTION_FIRST,   RESOLUTION_SPLIT,   RESOLUTION_REDUCE,
    RESOLUTION_ARCHIVE, RESOLUTION_LITERAL, RESOLUTION_DROP};

// Candidates offered for an issue, in the order they are listed.
constexpr std::array<std::string_view, 4> CANDIDATES = {RESOLUTION_FIRST, RESOLUTION_LITERAL,
                                                        RESOLUTION_SPLIT, RESOLUTION_REDUCE};
constexpr std::string_view LITERAL_FRAME_IDS = "TCON TCOM TEXT TOLY TOPE TPE1";

struct EncodingName {
  std::string_view name;
  std::uint8_t byte;
};
constexpr std::array<EncodingName, 3> ENCODINGS = {
    {{"latin1", ENCODING_LATIN1}, {"utf16", ENCODING_UTF16}, {"utf8", ENCODING_UTF8}}};

// The plan once checked.
struct CheckedPlan {
  ConversionTarget target;
  std::string encoding;
  std::uint64_t page = 0;
  // Points into the caller's plan, which must outlive this object; null when the plan has no
  // resolutions.
  const JsonObject* resolutions = nullptr;
};

// Canonical decimal below `limit`: digits only, no sign, no leading zero but "0".
bool is_frame_index_key(std::string_view key, std::size_t limit) {
  // Refusing leading zeros leaves one spelling for each index, the one std::to_string gives, which
  // is how the frame loop looks entries up. A key such as "07" would otherwise pass the check and
  // never be found.
  if (key.empty() || key.size() > 20 || (key.size() > 1 && key[0] == '0')) return false;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value below the limit before the next multiplication.
    // With 12 frames, "11" passes (1, then 11) and "12" is refused; with no frames even "0" is
    // refused.
    if (value >= limit) return false;
  }
  return true;
}

bool is_plan_resolution(const Json& value) {
  const std::string* name = value.if_string();
  return name != nullptr && std::find(PLAN_RESOLUTIONS.begin(), PLAN_RESOLUTIONS.end(),
                                      std::string_view(*name)) != PLAN_RESOLUTIONS.end();
}

// The order of the checks decides which message a plan with several faults gets. The target
// version has to be known before the encoding, since it sets the default and decides whether UTF-8
// is allowed.
Result<CheckedPlan> check_plan(const JsonObject& plan, std::size_t frame_count) {
  for (const auto& [key, value] : plan) {
    if (key != KEY_VERSION && key != KEY_ENCODING && key != KEY_PAGE && key != KEY_RESOLUTIONS)
      return fail(MSG_UNKNOWN_OPTION);
  }
  CheckedPlan checked;
  const Json* version = plan.find(KEY_VERSION);
  // The value is compared before it is narrowed to a byte, so 259 is refused instead of turning
  // into 3.
  if (version == nullptr || !version->is_unsigned() ||
      (version->as_unsigned() != 3 && version->as_unsigned() != 4))
    return fail(MSG_VERSION);
  checked.target.version = static_cast<std::uint8_t>(version->as_unsigned());

  const Json* encoding = plan.find(KEY_ENCODING);
  if (encoding != nullptr && !encoding->is_string()) return fail(MSG_ENCODING_TYPE);
  checked.encoding = encoding != nullptr           ? encoding->as_string()
                     : checked.target.version == 3 ? "utf16"
                                                   : "utf8";

  if (const Json* page = plan.find(KEY_PAGE)) {
    if (!page->is_unsigned() || page->as_unsigned() > MAX_REPORT_PAGE) return fail(MSG_PAGE);
    checked.page = page->as_unsigned();
  }

  const auto named = std::find_if(ENCODINGS.begin(), ENCODINGS.end(), [&](const EncodingName& e) {
    return e.name == checked.encoding;
  });
  if (named == ENCODINGS.end() || (named->byte == ENCODING_UTF8 && checked.target.version != 4))
    return fail(MSG_ENCODING);
  checked.target.encoding = named->byte;

  if (const Json* resolutions = plan.find(KEY_RESOLUTIONS)) {
    if (!resolutions->is_object()) return fail(MSG_RESOLUTIONS_TYPE);
    for (const auto& [key, value] : resolutions->as_object()) {
      if (!is_frame_index_key(key, frame_count) || !is_plan_resolution(value))
        return fail(MSG_RESOLUTION);
    }
    checked.resolutions = &resolutions->as_object();
  }
  return checked;
}

// Gives an empty note for the automatic resolution, and also for archive and drop, whose notes the
// frame loop sets itself.
std::string_view resolution_note(std::string_view resolution) {
  if (resolution == RESOLUTION_LITERAL) return NOTE_LITERAL;
  if (resolution == RESOLUTION_REDUCE) return NOTE_REDUCE;
  if (resolution == RESOLUTION_FIRST) return NOTE_FIRST;
  if (resolution == RESOLUTION_SPLIT) return NOTE_SPLIT;
  return "";
}

// TYER, TDAT and perhaps TIME of a version-2.3 tag folded into one TDRC.
struct DateMerge {
  bool active = false;
  std::size_t tyer = 0;
  std::vector<std::size_t> merged;  // TDAT, TIME
  std::string text;

  // False for the TYER frame, which is not skipped: the merged TDRC is written in its place.
  bool merges(std::size_t i) const {
    return active && std::find(merged.begin(), merged.end(), i) != merged.end();
  }
};

// Returns an inactive merge unless the tag goes from version 3 to 4 with one readable TYER and one
// readable TDAT that form a valid date. Without a single readable TIME the date is merged alone,
// but a readable TIME that is not valid stops the whole merge.
DateMerge prepare_date_merge(const tags::Id3Tag& tag, const CheckedPlan& plan) {
  DateMerge merge;
  if (tag.version != 3 || plan.target.version != 4) return merge;
  const auto year = find_single_text_frame(tag.frames, "TYER");
  const auto date = find_single_text_frame(tag.frames, "TDAT");
  const auto time = find_single_text_frame(tag.frames, "TIME");
  if (!year || !date || !is_valid_day_month(year->text, date->text)) return merge;
  if (time && !is_valid_hour_minute(time->text)) return merge;
  // A resolution on one of the frames involved switches the merge off, so that the frames are
  // handled one by one and the user's choice is not passed over.
  const auto resolved = [&](std::size_t i) {
    return plan.resolutions != nullptr && plan.resolutions->contains(std::to_string(i));
  };
  if (resolved(year->index) || resolved(date->index) || (time && resolved(time->index)))
    return merge;
  merge.active = true;
  merge.tyer = year->index;
  merge.merged.push_back(date->index);
  // TDAT holds day then month, so its halves are swapped: "2004" and "3112" give "2004-12-31", and
  // a TIME of "1845" extends that to "2004-12-31T18:45". The substr calls rely on the validity
  // checks above.
  merge.text = year->text + "-" + date->text.substr(2, 2) + "-" + date->text.substr(0, 2);
  if (time) {
    merge.merged.push_back(time->index);
    merge.text += "T" + time->text.substr(0, 2) + ":" + time->text.substr(2, 2);
  }
  return merge;
}

// One finished frame: its ID for the report and its complete serialized bytes for the tag.
struct Output {
  std::string id;
  Bytes bytes;
};

// Passes a conversion error through unchanged, so the caller can turn it into an issue or withhold
// a choice. Converted frames are written with zero flags.
Result<std::vector<Output>> serialized(Result<std::vector<ConvertedFrame>> converted,
                                       std::uint8_t version) {
  if (!converted.ok()) return std::move(converted).take_error();
  std::vector<Output> outputs;
  outputs.reserve(converted->size());
  for (ConvertedFrame& frame : *converted) {
    Bytes bytes = serialize_id3_frame(frame.id, frame.body, 0, version);
    outputs.push_back({std::move(frame.id), std::move(bytes)});
  }
  return outputs;
}

using IdentitySet = std::unordered_set<std::string>;

// Compares with the frames accepted so far, so of two clashing frames the earlier stays and the
// later is reported.
bool repeats_identity(const std::vector<Output>& outputs, const IdentitySet& identities) {
  return std::any_of(outputs.begin(), outputs.end(), [&](const Output& output) {
    const auto identity = text_frame_identity(output.bytes);
    return identity && identities.contains(*identity);
  });
}

// A cheap filter by ID and direction that spares issue_choices pointless trial conversions;
// passing it does not mean that the conversion works.
bool candidate_applies(std::string_view candidate, std::string_view id, std::uint8_t source,
                       std::uint8_t target) {
  const bool to_v24 = source == 3 && target == 4;
  if (candidate == RESOLUTION_FIRST) return !id.empty() && id[0] == 'T';
  if (candidate == RESOLUTION_LITERAL) return to_v24 && is_id_in_list(LITERAL_FRAME_IDS, id);
  if (candidate == RESOLUTION_SPLIT) return to_v24 && is_id_in_list(PERSON_LIST_FRAME_IDS, id);
  // What remains of the candidates here is reduce, which matters for timestamp frames going to
  // version 3.
  return target == 3 && (id == "TDRC" || id == "TDOR");
}

std::vector<std::string> issue_choices(const tags::Id3Frame& frame, std::uint8_t source,
                                       const ConversionTarget& target,
                                       const IdentitySet& identities) {
  // Archive and drop are offered without a trial, since neither goes through the frame conversion.
  std::vector<std::string> choices{std::string(RESOLUTION_ARCHIVE), std::string(RESOLUTION_DROP)};
  for (std::string_view candidate : CANDIDATES) {
    if (!candidate_applies(candidate, frame.id(), source, target.version)) continue;
    // Each candidate is really converted, and is offered only if that succeeds and repeats no
    // accepted identity, so a listed choice would settle this frame as the output stands now.
    auto outputs =
        serialized(convert_frame_version(frame, source, target, candidate), target.version);
    if (outputs.ok() && !repeats_identity(*outputs, identities)) choices.emplace_back(candidate);
  }
  return choices;
}

}  // namespace

std::optional<SingleTextFrame> find_single_text_frame(const std::vector<tags::Id3Frame>& frames,
                                                      std::string_view id) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].id() != id) continue;
    // A second match ends the search with no result: with two frames of the same ID there is no
    // telling which one is meant.
    if (found) return std::nullopt;
    found = i;
  }
  if (!found) return std::nullopt;
  const ByteSpan body = frames[*found].body();
  if (body.empty()) return std::nullopt;
  auto text = tags::decode_text_value(body.subspan(1), body[0], body.subspan(1));
  if (!text.ok()) return std::nullopt;
  return SingleTextFrame{*found, std::move(*text)};
}

// Distinguishes TXXX frames by description, so "TXXX:MOOD" and "TXXX:LABEL" can stand in one tag
// while two TCOM frames clash.
std::optional<std::string> text_frame_identity(ByteSpan frame_bytes) {
  constexpr std::size_t ID_BYTES = 4;
  if (frame_bytes.size() < ID_BYTES) return std::nullopt;
  const std::string id(frame_bytes.begin(), frame_bytes.begin() + ID_BYTES);
  if (id == "TXXX") {
    // A frame header is as long as the tag header, 10 bytes, so the encoding byte is at offset 10
    // and the description starts at 11.
    if (frame_bytes.size() <= tags::ID3_HEADER_BYTES) return std::nullopt;
    const std::uint8_t encoding = frame_bytes[tags::ID3_HEADER_BYTES];
    auto split =
        tags::split_terminated_text(frame_bytes.subspan(tags::ID3_HEADER_BYTES + 1), encoding);
    if (!split.ok()) return std::nullopt;
    auto description = tags::decode_text_value(split->text, encoding, split->text);
    if (!description.ok()) return std::nullopt;
    return "TXXX:" + *description;
  }
  if (id[0] == 'T' || id == "IPLS") return id;
  return std::nullopt;
}

// Fails for a bad plan, an oversized output or a converted tag that does not parse. A frame that
// cannot be converted becomes an issue and the loop goes on, so one run reports on the whole tag.
Result<CompatibilityResult> apply_compatibility_plan(const tags::Id3Tag& tag,
                                                     const JsonObject& plan) {
  const std::vector<tags::Id3Frame>& frames = tag.frames;
  KESU_ASSIGN_OR_RETURN(const CheckedPlan checked, check_plan(plan, frames.size()));
  const ConversionTarget& target = checked.target;
  const std::uint8_t source = tag.version;
  const DateMerge merge = prepare_date_merge(tag, checked);

  CompatibilitySummary summary;
  summary.source_version = source;
  summary.target_version = target.version;
  summary.encoding = checked.encoding;
  summary.frame_count = frames.size();
  summary.page = checked.page;
  RecordPage issues(checked.page);
  RecordPage changes(checked.page);
  IdentitySet identities;
  // The frames follow room for the tag header, so the tag is built in place;
  // converted frames are about as large as their sources.
  Bytes output(tags::ID3_HEADER_BYTES);
  // The cap keeps a large source tag from reserving more than the output may ever hold.
  output.reserve(tags::ID3_HEADER_BYTES + std::min(tag.size, MAX_COMPATIBILITY_OUTPUT_BYTES));

  for (std::size_t i = 0; i < frames.size(); ++i) {
    const tags::Id3Frame& frame = frames[i];
    std::string_view resolution = RESOLUTION_AUTO;
    if (checked.resolutions != nullptr) {
      // No type check is needed here: check_plan has let through only known strings. The view
      // points into the plan, which outlives the loop.
      if (const Json* entry = checked.resolutions->find(std::to_string(i)))
        resolution = entry->as_string();
    }
    const bool keeps_whole = resolution == RESOLUTION_DROP || resolution == RESOLUTION_ARCHIVE;
    ReviewText review = build_review_text(frame);
    // Frames dropped or archived whole are not counted, as their text is not converted.
    if (review.limited && !keeps_whole) ++summary.limited_conversions;

    // The text of these frames goes into the TDRC written at the TYER position, so they give a
    // change record and no output. They have no resolution to consult, or the merge would be
    // inactive.
    if (merge.merges(i)) {
      changes.add(merge_change_record(i, frame.id()));
      continue;
    }

    std::string_view note = resolution_note(resolution);
    std::vector<Output> outputs;
    std::optional<std::string> reason;
    if (resolution == RESOLUTION_DROP) {
      note = NOTE_DROP;
      ++summary.discarded;
    } else if (resolution == RESOLUTION_ARCHIVE) {
      note = NOTE_ARCHIVE;
      ++summary.archives;
      outputs.push_back({"PRIV", archive_original_frame(frame, source, target.version)});
    } else {
      std::optional<tags::Id3Frame> restored;
      // An archive is opened before conversion is tried, under whatever resolution other than drop
      // or archive. An ordinary PRIV frame, or an archive from another version, gives nothing here
      // and is converted like the rest.
      if (frame.id() == "PRIV") restored = restore_archived_frame(frame, target.version);
      // Chapter frames are not put back automatically; the archive becomes an issue and the user
      // must choose.
      if (restored && (restored->id() == "CHAP" || restored->id() == "CTOC")) {
        reason = MSG_CHAPTER_ARCHIVE;
      } else if (restored) {
        note = NOTE_RESTORED;
        ++summary.restored;
        // The archived bytes are copied as they are, not serialized again, which keeps the
        // original flags and encoding.
        const ByteSpan raw = restored->raw();
        outputs.push_back({std::string(restored->id()), Bytes(raw.begin(), raw.end())});
      } else {
        Result<std::vector<Output>> converted = std::vector<Output>{};
        // The merged text replaces the normal conversion of TYER; if it cannot be written in the
        // target encoding, the error becomes an issue on the TYER frame.
        if (merge.active && i == merge.tyer) {
          auto body = build_text_frame_body(target, merge.text);
          if (body.ok())
            converted = std::vector<Output>{
                {"TDRC", serialize_id3_frame("TDRC", *body, 0, target.version)}};
          else
            converted = std::move(body).take_error();
        } else {
          converted =
              serialized(convert_frame_version(frame, source, target, resolution), target.version);
        }
        if (converted.ok())
          outputs = std::move(*converted);
        else
          reason = converted.error();
      }
      // Covers restored frames as well as converted ones, since a restored text frame can clash
      // with one already accepted.
      if (!reason && repeats_identity(outputs, identities)) reason = MSG_DUPLICATE;
    }

    if (reason) {
      // Asked before the record is built, because issue_choices repeats the conversion for each
      // candidate that applies; issues outside the page are passed to skip instead.
      if (!issues.shows_next()) {
        issues.skip();
        continue;
      }
      CompatibilityIssue issue;
      issue.index = i;
      issue.frame = frame.id();
      issue.reason = std::move(*reason);
      issue.choices = issue_choices(frame, source, target, identities);
      issue.selected = resolution;
      issue.review = std::move(review);
      issue.bytes = frame.body().size();
      issues.add(issue_record(issue));
      // Leaves before the output and identities are updated, so a frame at issue does not make
      // later frames look like duplicates.
      continue;
    }

    if (changes.shows_next()) {
      CompatibilityChange change;
      change.index = i;
      change.frame = frame.id();
      for (const Output& out : outputs) change.output.push_back(out.id);
      change.action = resolution;
      change.note = note;
      change.review = std::move(review);
      change.bytes = frame.body().size();
      changes.add(change_record(change));
    } else {
      changes.skip();
    }
    // Identities are recorded only once the frame is accepted; dropped frames have no outputs and
    // pass through without effect.
    for (const Output& out : outputs) {
      if (auto identity = text_frame_identity(out.bytes)) identities.insert(std::move(*identity));
      output.insert(output.end(), out.bytes.begin(), out.bytes.end());
    }
    // Checked after each frame, so an oversized conversion stops early. The header room is
    // subtracted, because the bound applies to frame bytes alone.
    if (output.size() - tags::ID3_HEADER_BYTES > MAX_COMPATIBILITY_OUTPUT_BYTES)
      return fail(MSG_OUTPUT_TOO_LARGE);
  }

  CompatibilityResult result;
  Json inspection;
  // With an issue open, the tag bytes stay empty and the inspection keeps its default value,
  // though the accepted frames were gathered.
  if (issues.count() == 0) {
    KESU_RETURN_IF_ERROR(finish_id3_tag_bytes(target.version, output));
    result.tag_bytes = std::move(output);
    // The finished tag is read back through the parser, so the inspection describes the bytes as
    // written, and a tag that does not parse fails the call.
    KESU_ASSIGN_OR_RETURN(const tags::Id3Tag converted, tags::parse_id3v2_tag(result.tag_bytes));
    inspection = tags::inspect_id3_tag(converted);
  }
  result.report = build_compatibility_report(summary, std::move(issues), std::move(changes),
                                             std::move(inspection));
  return result;
}

}  // namespace kesu::review
