/*
 * Compares a desired list of lyrics records with a fresh inspection of the tag and works out which
 * frames to drop and which to write. apply_lyrics_edits first pairs each record with its source; a
 * record equal to its source keeps its frame, and the others go through build_lyrics_frame, which
 * validates and encodes in one pass. Identities already written are gathered on the way, and a
 * second pass compares the new and changed records with the whole list. Records left out are dealt
 * with last, once the set of named sources is complete.
 */
#include "tags/lyrics_edits.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kesu::tags {

using platform::Bytes;
using platform::fail;
using platform::Json;

namespace {

constexpr char MSG_NOT_ARRAY[] = "__lyrics must be an array";
constexpr char MSG_TOO_MANY[] = "At most 64 lyrics records may be edited; original preserved";
constexpr SourceIndexMessages SOURCE_INDEX_MESSAGES = {
    "Invalid lyric source index", "Repeated lyric source index", "Unknown lyric source index"};
constexpr char MSG_PROTECTED_EDIT[] = "Protected lyric record cannot be edited";
constexpr char MSG_OPAQUE[] =
    "Opaque lyric records prevent adding or renaming records; their identities cannot be "
    "verified";
constexpr char MSG_NOT_OBJECT[] = "Lyrics records must be objects";
constexpr char MSG_KIND[] = "Unknown lyrics kind";
constexpr char MSG_PROPERTIES[] = "Unknown or protected lyrics record properties";
constexpr char MSG_TIMESTAMPS[] = "New or edited lyrics require millisecond timestamps";
constexpr char MSG_CONTENT_TYPE[] = "Invalid lyrics content type";
constexpr char MSG_CUES_ARRAY[] = "Lyrics cues must be an array";
constexpr char MSG_CUE_COUNT[] = "At most 4096 lyrics cues are supported";
constexpr char MSG_CUE_SHAPE[] = "Each cue requires only time and text";
constexpr char MSG_TIME[] = "Lyrics time must be a 32-bit unsigned integer";
constexpr char MSG_CHRONOLOGY[] = "Lyrics cues must be chronological";
constexpr char MSG_CUE_TOTAL[] = "Lyrics exceed 65536 text bytes";
constexpr char MSG_DUPLICATE[] = "Duplicate lyric language/description";
constexpr char MSG_PROTECTED_REMOVAL[] = "Protected lyric record cannot be removed";

constexpr std::array<std::string_view, 6> PLAIN_MEMBERS = {"kind",        "language", "description",
                                                           "sourceIndex", "readOnly", "text"};
constexpr std::array<std::string_view, 8> SYNCHRONIZED_MEMBERS = {
    "kind",     "language",        "description", "sourceIndex",
    "readOnly", "timestampFormat", "contentType", "cues"};

constexpr std::uint64_t MAX_LYRICS_TIME = 0xFFFFFFFF;

// Not the opposite of is_true: a missing member or one that is not a boolean fails both.
bool is_false(const Json* value) {
  return value != nullptr && value->is_bool() && !value->as_bool();
}
bool is_true(const Json* value) { return value != nullptr && value->is_bool() && value->as_bool(); }

template <std::size_t N>
bool only_members(const platform::JsonObject& record, const std::array<std::string_view, N>& keys) {
  return std::all_of(record.begin(), record.end(), [&](const auto& member) {
    return std::find(keys.begin(), keys.end(), member.first) != keys.end();
  });
}

// The cue list of a new SYLT body, appended after its descriptor.
Result<void> append_cues(Bytes& body, const Json* cues, std::uint8_t version) {
  if (cues == nullptr || !cues->is_array()) return fail(MSG_CUES_ARRAY);
  if (cues->as_array().size() > MAX_LYRICS_CUES) return fail(MSG_CUE_COUNT);
  std::uint64_t previous = 0;
  std::size_t total = 0;
  for (const Json& cue : cues->as_array()) {
    const platform::JsonObject* members = cue.if_object();
    // Two members that include both names leave no room for a third, so the lookups below always
    // find theirs.
    if (members == nullptr || members->size() != 2 || !members->contains("time") ||
        !members->contains("text"))
      return fail(MSG_CUE_SHAPE);
    const std::uint64_t* time = members->find("time")->if_unsigned();
    if (time == nullptr || *time > MAX_LYRICS_TIME) return fail(MSG_TIME);
    // Equal times are allowed: 1000 then 1000 passes, 1000 then 999 fails.
    if (*time < previous) return fail(MSG_CHRONOLOGY);
    KESU_ASSIGN_OR_RETURN(const std::string_view text, require_lyrics_string(cue, "text"));
    KESU_RETURN_IF_ERROR(check_lyrics_text(text, MAX_LYRICS_TEXT_BYTES));
    total += text.size();
    // Two cues of 40000 bytes each pass the check of a single text but fail here at 80000.
    if (total > MAX_LYRICS_CUE_TEXT_TOTAL) return fail(MSG_CUE_TOTAL);
    // The text comes before its time in a SYLT cue, so it needs a terminator to show where the
    // four time bytes begin.
    append_new_text(body, text, version, true);
    append_u32_be(body, static_cast<std::uint32_t>(*time));
    previous = *time;
  }
  return {};
}

// The frame of a new or changed record.
Result<RewriteFrame> build_lyrics_frame(const Json& record, std::uint8_t version) {
  if (!record.is_object()) return fail(MSG_NOT_OBJECT);
  KESU_ASSIGN_OR_RETURN(const std::string_view kind, require_lyrics_string(record, "kind"));
  const bool synced = kind == "synchronized";
  if (!synced && kind != "plain") return fail(MSG_KIND);
  // Only extra members are caught here, such as a `reason` copied from a read-only record; missing
  // ones fail at the step that reads them.
  const bool known = synced ? only_members(record.as_object(), SYNCHRONIZED_MEMBERS)
                            : only_members(record.as_object(), PLAIN_MEMBERS);
  const Json* read_only = record.get("readOnly");
  if (!known || (read_only != nullptr && !is_false(read_only))) return fail(MSG_PROPERTIES);

  KESU_ASSIGN_OR_RETURN(const std::string_view language, require_lyrics_string(record, "language"));
  KESU_RETURN_IF_ERROR(check_lyric_language(language));
  KESU_ASSIGN_OR_RETURN(const std::string_view description,
                        require_lyrics_string(record, "description"));
  KESU_RETURN_IF_ERROR(check_lyrics_text(description, MAX_LYRICS_DESCRIPTION_BYTES));

  RewriteFrame frame{synced ? "SYLT" : "USLT", {}};
  Bytes& body = frame.body;
  // UTF-16 needs at most two bytes for each UTF-8 byte, and the last 4 leave room for a byte order
  // mark and a terminator. The lyrics themselves may still make the body grow.
  body.reserve(MIN_SYLT_BODY_BYTES + 2 * description.size() + 4);
  body.push_back(new_text_encoding(version));
  body.insert(body.end(), language.begin(), language.end());
  if (synced) {
    // SYLT holds its timestamp format and content type between language and descriptor, so both
    // must be written before the descriptor is appended.
    const Json* format = record.get("timestampFormat");
    if (format == nullptr || !format->is_unsigned() ||
        format->as_unsigned() != LYRICS_TIME_MILLISECONDS)
      return fail(MSG_TIMESTAMPS);
    const Json* content_type = record.get("contentType");
    if (content_type == nullptr || !content_type->is_unsigned() ||
        content_type->as_unsigned() > max_lyrics_content_type(version))
      return fail(MSG_CONTENT_TYPE);
    body.push_back(LYRICS_TIME_MILLISECONDS);
    body.push_back(static_cast<std::uint8_t>(content_type->as_unsigned()));
  }
  append_new_text(body, description, version, true);
  if (synced) {
    KESU_RETURN_IF_ERROR(append_cues(body, record.get("cues"), version));
  } else {
    KESU_ASSIGN_OR_RETURN(const std::string_view text, require_lyrics_string(record, "text"));
    KESU_RETURN_IF_ERROR(check_lyrics_text(text, MAX_LYRICS_TEXT_BYTES));
    // The USLT text runs to the end of the frame and so takes no terminator, unlike the
    // descriptor.
    append_new_text(body, text, version, false);
  }
  return frame;
}

}  // namespace

Result<std::string_view> require_lyrics_string(const Json& record, std::string_view key) {
  const Json* value = record.get(key);
  if (value == nullptr || !value->is_string())
    return fail("Lyrics " + std::string(key) + " must be a string");
  return std::string_view(value->as_string());
}

Result<LyricsRewrite> apply_lyrics_edits(const Id3Tag& tag, const Json& edits) {
  // Owns the records that `current` and each `old` refer to, so it has to live until the end of
  // the call.
  const Json inspection = inspect_lyrics(tag);
  const Json::Array& current = inspection.get("records")->as_array();
  if (!edits.is_array()) return fail(MSG_NOT_ARRAY);
  const Json::Array& list = edits.as_array();
  // Has to come before the limit check: a tag of 70 lyrics frames lists 64 and is not writable,
  // yet sending those 64 back must succeed.
  if (list.size() == current.size() && std::equal(list.begin(), list.end(), current.begin()))
    return LyricsRewrite{};
  if (!inspection.get("writable")->as_bool() || list.size() > MAX_LYRICS_EDITS)
    return fail(MSG_TOO_MANY);

  const bool opaque_present = std::any_of(current.begin(), current.end(), [](const Json& record) {
    return !lyrics_identity(record).has_value();
  });

  LyricsRewrite rewrite;
  std::set<std::uint64_t> seen;
  std::set<LyricsIdentity> written;
  // Whether each edit record equals its current record (a kept frame).
  std::vector<bool> kept(list.size(), false);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& record = list[i];
    KESU_ASSIGN_OR_RETURN(const Json* old,
                          named_source_record(record, current, seen, SOURCE_INDEX_MESSAGES));
    if (old != nullptr) {
      // Equality is tested before the read-only rule, since a read-only record may be kept but not
      // changed.
      if (record == *old) {
        kept[i] = true;
        if (auto identity = lyrics_identity(record)) {
          // A kept read-only duplicate may repeat an identity because the tag already holds it
          // that way; an editable record may not.
          if (!written.insert(*identity).second && !is_true(record.get("readOnly")))
            return fail(MSG_DUPLICATE);
        }
        continue;
      }
      // Judged by the tag's own record, so sending `readOnly` as false does not unlock a frame.
      if (is_true(old->get("readOnly"))) return fail(MSG_PROTECTED_EDIT);
    }
    // A protected record could hide any identity, so no new one may appear beside it. Changing
    // only the text of an editable record still passes.
    if (opaque_present && (old == nullptr || lyrics_identity(record) != lyrics_identity(*old)))
      return fail(MSG_OPAQUE);
    KESU_ASSIGN_OR_RETURN(RewriteFrame frame, build_lyrics_frame(record, tag.version));
    // The dereference holds because build_lyrics_frame has just required kind, language and
    // description to be strings.
    if (!written.insert(*lyrics_identity(record)).second) return fail(MSG_DUPLICATE);
    if (old != nullptr) rewrite.dropped.insert(old->get("sourceIndex")->as_unsigned());
    rewrite.frames.push_back(std::move(frame));
  }

  // Kept read-only duplicates skip the identity check above, so a new record
  // listed before them shares their identity unseen; compare every new or
  // changed record with all the others.
  std::vector<std::optional<LyricsIdentity>> identities;
  identities.reserve(list.size());
  for (const Json& record : list) identities.push_back(lyrics_identity(record));
  for (std::size_t q = 0; q < list.size(); ++q) {
    // Two kept records are left as the tag has them. A record that is not kept always has an
    // identity here, so the empty one of a protected record never matches it.
    if (kept[q]) continue;
    for (std::size_t p = 0; p < list.size(); ++p) {
      if (p != q && identities[p] == identities[q] && list[p] != list[q])
        return fail(MSG_DUPLICATE);
    }
  }

  // `seen` is complete only after the whole list has been walked; run earlier, this would take
  // records still to come for removed ones.
  KESU_RETURN_IF_ERROR(drop_unlisted(current, seen, rewrite, MSG_PROTECTED_REMOVAL));
  return rewrite;
}

}  // namespace kesu::tags
