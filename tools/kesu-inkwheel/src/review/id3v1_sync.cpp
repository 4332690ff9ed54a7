/*
 * Builds a new trailer field by field. The caller starts with a blank trailer and passes the same
 * buffer to one synchronisation call per field. Each call validates the plan's members, picks a
 * value, applies the shortening choices, tests the result against the field's rules and writes its
 * slot only when no reason was collected. Malformed members fail the call, whereas a value that
 * does not fit yields an issue beside the change record.
 */
#include "review/id3v1_sync.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "tags/id3v1_genres.hpp"

namespace kesu::review {

namespace {

constexpr char FIELDS_KIND[] = "Fields must be strings or lists of at most 64 strings";
constexpr char FIELD_LIST_STRINGS[] = "Field lists must contain strings";
constexpr char SOURCE_BOUNDS[] = "ID3v1 source values exceed review bounds or contain NUL";
constexpr char OVERRIDE_KIND[] = "Overrides must be strings";
constexpr char OVERRIDE_VALUE[] = "Invalid override value";
constexpr char RESOLUTION_KIND[] = "Resolution must be an array of choices";
constexpr char CHOICE_KIND[] = "Resolution choices must be strings";
constexpr char CHOICE_UNKNOWN[] = "Unknown or duplicate ID3v1 resolution";
constexpr char CHOICE_FIELD[] = "Resolution does not apply to this field";

constexpr char MULTIPLE_REASON[] = "Multiple values require First Value or an explicit replacement";
constexpr char YEAR_REASON[] =
    "Only a four-digit year fits; choose Year Only or an explicit replacement";
constexpr char TRACK_REASON[] =
    "Track must be blank or 1\u2013255 in v1.1; choose Number Only or an explicit replacement";
constexpr char GENRE_REASON[] =
    "Genre needs one recognized name/code (0\u2013191), or an explicit blank replacement";
constexpr char TRAILING_SPACE_REASON[] =
    "Trailing spaces are ambiguous with padding; supply an explicit replacement without trailing "
    "spaces";
constexpr char LATIN1_REASON[] =
    "Latin-1 cannot represent this text; supply an explicit replacement or blank";
constexpr char LENGTH_REASON_PREFIX[] = "Text exceeds ";
constexpr char LENGTH_REASON_SUFFIX[] = " bytes; choose Truncate or an explicit replacement";

constexpr std::string_view CHOICE_FIRST = "first";
constexpr std::string_view CHOICE_TRUNCATE = "truncate";
constexpr std::string_view CHOICE_YEAR = "year";
constexpr std::string_view CHOICE_TRACK = "track";

// A NUL is refused because it would end the slot early when read back. The limit counts code
// points, so 65536 two-byte characters pass although they take 131072 bytes.
bool within_bounds(const std::string& text) {
  return text.find('\0') == std::string::npos &&
         platform::count_code_points(text) <= MAX_ID3V1_SOURCE_CHARS;
}

bool is_text_field(std::string_view field) {
  return field == "title" || field == "artist" || field == "album" || field == "comment";
}

bool choice_applies(std::string_view choice, std::string_view field) {
  if (choice == CHOICE_FIRST) return true;
  if (choice == CHOICE_TRUNCATE) return is_text_field(field);
  if (choice == CHOICE_YEAR) return field == "year";
  // Only "track" is left at this point, because read_choices refuses unknown names before it calls
  // this function.
  return field == "track";
}

// An absent member gives an empty list, which later counts as a blank value. A list of 65 strings
// fails with the same message as a number or an object.
Result<std::vector<std::string>> read_sources(const Json* member) {
  std::vector<std::string> sources;
  if (member == nullptr) return sources;
  if (const std::string* text = member->if_string()) {
    sources.push_back(*text);
  } else if (const Json::Array* list = member->if_array();
             list && list->size() <= MAX_ID3V1_SOURCES) {
    for (const Json& item : *list) {
      if (!item.is_string()) return platform::fail(FIELD_LIST_STRINGS);
      sources.push_back(item.as_string());
    }
  } else {
    return platform::fail(FIELDS_KIND);
  }
  // Bounds are tested after the list is collected, so a non-string item anywhere in it is reported
  // ahead of an oversized text.
  if (!std::all_of(sources.begin(), sources.end(), within_bounds))
    return platform::fail(SOURCE_BOUNDS);
  return sources;
}

Result<std::vector<std::string>> read_choices(const Json* member, std::string_view field) {
  std::vector<std::string> choices;
  if (member == nullptr) return choices;
  const Json::Array* list = member->if_array();
  if (list == nullptr) return platform::fail(RESOLUTION_KIND);
  for (const Json& item : *list) {
    const std::string* choice = item.if_string();
    if (choice == nullptr) return platform::fail(CHOICE_KIND);
    const bool known = *choice == CHOICE_FIRST || *choice == CHOICE_TRUNCATE ||
                       *choice == CHOICE_YEAR || *choice == CHOICE_TRACK;
    // Names are compared with the choices accepted so far, so ["first", "first"] fails at its
    // second item. This test comes before the field test, which relies on a known name.
    if (!known || std::find(choices.begin(), choices.end(), *choice) != choices.end())
      return platform::fail(CHOICE_UNKNOWN);
    if (!choice_applies(*choice, field)) return platform::fail(CHOICE_FIELD);
    choices.push_back(*choice);
  }
  return choices;
}

struct Slot {
  std::size_t offset;
  std::size_t width;
};

Slot text_slot(std::string_view field, bool v11) {
  if (field == "title") return {ID3V1_TITLE_OFFSET, ID3V1_TEXT_WIDTH};
  if (field == "artist") return {ID3V1_ARTIST_OFFSET, ID3V1_TEXT_WIDTH};
  if (field == "album") return {ID3V1_ALBUM_OFFSET, ID3V1_TEXT_WIDTH};
  // Any name not matched above gets the comment slot, so year, track and genre must not be passed
  // here.
  return {ID3V1_COMMENT_OFFSET, v11 ? ID3V1_COMMENT_WIDTH_V11 : ID3V1_COMMENT_WIDTH_V10};
}

Json string_array(const std::vector<std::string>& texts) {
  Json::Array out;
  for (const std::string& text : texts) out.emplace_back(text);
  return Json(std::move(out));
}

}  // namespace

Bytes start_id3v1_trailer() {
  Bytes trailer(ID3V1_BYTES, 0);
  std::copy(ID3V1_MAGIC.begin(), ID3V1_MAGIC.end(), trailer.begin());
  // Zero is itself a genre code (Blues), so a blank trailer needs 255 to say that no genre is set.
  trailer[ID3V1_GENRE_OFFSET] = ID3V1_NO_GENRE;
  return trailer;
}

Result<Id3v1FieldSync> synchronise_id3v1_field(std::string_view field, const JsonObject& fields,
                                               const JsonObject* overrides,
                                               const JsonObject* resolutions, bool v11,
                                               Bytes& trailer) {
  // The sources are validated even when an override will replace them, so a malformed source still
  // fails the call.
  KESU_ASSIGN_OR_RETURN(const std::vector<std::string> sources, read_sources(fields.find(field)));

  const Json* override_member = overrides ? overrides->find(field) : nullptr;
  if (override_member && !override_member->is_string()) return platform::fail(OVERRIDE_KIND);
  if (override_member && !within_bounds(override_member->as_string()))
    return platform::fail(OVERRIDE_VALUE);

  KESU_ASSIGN_OR_RETURN(const std::vector<std::string> choices,
                        read_choices(resolutions ? resolutions->find(field) : nullptr, field));
  const auto chosen = [&](std::string_view choice) {
    return std::find(choices.begin(), choices.end(), choice) != choices.end();
  };

  std::vector<std::string> reasons;
  std::string value;
  // An override wins by being present, even as an empty string, which blanks the field. It also
  // makes the number of sources irrelevant, so no choice of "first" is needed.
  if (override_member) {
    value = override_member->as_string();
  } else if (!sources.empty()) {
    value = sources.front();
    // The first value still goes through the tests below, so one call can report this reason
    // together with others, such as a text that is too long.
    if (sources.size() > 1 && !chosen(CHOICE_FIRST)) reasons.push_back(MULTIPLE_REASON);
  }

  // "1999-05-01" becomes "1999", but "19990501" has no hyphen after the fourth digit and stays
  // whole, to be refused by the year test. The size test must come first because it guards the
  // access to the fifth character.
  if (chosen(CHOICE_YEAR) && value.size() > ID3V1_YEAR_WIDTH &&
      all_ascii_digits(std::string_view(value).substr(0, ID3V1_YEAR_WIDTH)) &&
      value[ID3V1_YEAR_WIDTH] == '-')
    value.resize(ID3V1_YEAR_WIDTH);
  if (chosen(CHOICE_TRACK)) {
    const std::size_t slash = value.find('/');
    // "3/12" becomes "3". "3/" and "3/x" stay as they are, since only digits after the first slash
    // count as a total.
    if (slash != std::string::npos && slash + 1 < value.size() &&
        all_ascii_digits(std::string_view(value).substr(slash + 1)))
      value.resize(slash);
  }

  if (field == "year") {
    if (!value.empty()) {
      if (value.size() != ID3V1_YEAR_WIDTH || !all_ascii_digits(value))
        reasons.push_back(YEAR_REASON);
      else if (reasons.empty())
        std::copy(value.begin(), value.end(), trailer.begin() + ID3V1_YEAR_OFFSET);
    }
  } else if (field == "track") {
    if (!value.empty()) {
      const auto number = parse_id3v1_byte_number(value);
      // A zero track byte means no track, so "0" is refused. Version 1.0 has no track byte, and
      // writing one would alter its comment; there only a blank track passes.
      if (!number || *number == 0 || !v11)
        reasons.push_back(TRACK_REASON);
      else if (reasons.empty())
        trailer[ID3V1_TRACK_OFFSET] = *number;
    }
  } else if (field == "genre") {
    // Unlike year and track, a blank value is also handed to the parser, which decides its code.
    const auto code = parse_id3v1_genre(value);
    if (!code)
      reasons.push_back(GENRE_REASON);
    else if (reasons.empty())
      trailer[ID3V1_GENRE_OFFSET] = *code;
  } else {
    const Slot slot = text_slot(field, v11);
    // Spaces at the end would be dropped as padding when the trailer is read back, so the value
    // would not survive unchanged.
    if (!value.empty() && value.back() == ' ') reasons.push_back(TRAILING_SPACE_REASON);
    if (auto bytes = platform::encode_latin1(value); !bytes) {
      reasons.push_back(LATIN1_REASON);
    } else {
      // The width is compared with the encoded bytes, one per character, so cutting cannot split a
      // character. A comment of 29 characters in version 1.1 exceeds its 28 bytes: "truncate"
      // drops the last one, otherwise the reason names the limit of 28.
      if (bytes->size() > slot.width) {
        if (chosen(CHOICE_TRUNCATE))
          bytes->resize(slot.width);
        else
          reasons.push_back(LENGTH_REASON_PREFIX + std::to_string(slot.width) +
                            LENGTH_REASON_SUFFIX);
      }
      // Only the text is copied. The padding is the zeros already in the buffer, so the trailer
      // must come fresh from start_id3v1_trailer.
      if (reasons.empty()) std::copy(bytes->begin(), bytes->end(), trailer.begin() + slot.offset);
    }
  }

  JsonObject change;
  change.set("field", field);
  change.set("source", string_array(sources));
  // Null marks an absent override, which keeps it distinct from an empty string that blanks the
  // field on purpose.
  change.set("override", override_member ? *override_member : Json());
  change.set("choices", string_array(choices));
  Id3v1FieldSync result{Json(std::move(change)), std::nullopt};
  if (!reasons.empty()) {
    JsonObject issue;
    issue.set("field", field);
    issue.set("reasons", string_array(reasons));
    result.issue = Json(std::move(issue));
  }
  return result;
}

}  // namespace kesu::review
