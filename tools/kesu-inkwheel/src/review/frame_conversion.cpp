/*
 * Rebuilds the body of one ID3v2 frame for a target tag version and text encoding.
 * convert_frame_version sorts the frame by its ID into one of five paths: byte copy,
 * field-by-field rewrite, custom text, credits or plain text. The three list paths decode to UTF-8
 * strings, settle what the target cannot express and encode again through encode_value_list.
 * Structured bodies go through Recoder, which shares one output buffer with the code that copies
 * the binary parts. Work stops at the first error, so a caller gets complete frames or one
 * message, and no state is kept between calls.
 */
#include "review/frame_conversion.hpp"

#include <algorithm>
#include <optional>

#include "review/dates_genres.hpp"
#include "review/text_encoding.hpp"
#include "tags/rich_values.hpp"

namespace kesu::review {
namespace {

using platform::fail;
using tags::decode_text_list;
using tags::decode_text_value;
using tags::decode_value_list;
using tags::split_terminated_text;

// The header quotes these texts as the reasons a caller can receive, so a change of wording here
// has to be made there too.
constexpr char MSG_FLAGS[] = "Frame flags require an explicit archive or discard decision";
constexpr char MSG_NO_REPRESENTATION[] =
    "Frame has no supported representation in the target version";
constexpr char MSG_MISSING_ENCODING[] = "Missing encoding";
constexpr char MSG_TRUNCATED_LANGUAGE[] = "Truncated language text";
constexpr char MSG_MISSING_PICTURE_TYPE[] = "Missing picture type";
constexpr char MSG_TRUNCATED_SYLT[] = "Truncated synchronized lyrics";
constexpr char MSG_TRUNCATED_LYRICS_TIMESTAMP[] = "Truncated lyrics timestamp";
constexpr char MSG_TRUNCATED_OWNERSHIP_DATE[] = "Truncated ownership date";
constexpr char MSG_TRUNCATED_COMMERCIAL_DATE[] = "Truncated commercial date";
constexpr char MSG_MISSING_RECEIPT_TYPE[] = "Missing receipt type";
constexpr char MSG_CUSTOM_ONE_VALUE[] = "ID3v2.3 custom text supports only one value";
constexpr char MSG_MUSICIAN_CREDITS[] = "Musician credits have no distinct ID3v2.3 frame";
constexpr char MSG_CREDIT_NOT_NATIVE[] = "Credit frame is not native to the source version";
constexpr char MSG_CREDIT_PAIRS[] = "Involved-person entries must be role/name pairs";
constexpr char MSG_AMBIGUOUS_SLASHES[] =
    "Legacy slash-separated credits are ambiguous; choose literal text or separate entries";
constexpr char MSG_LEGACY_YEAR[] = "Legacy year is not a single four-digit year";
constexpr char MSG_ORDERED_LIST[] = "ID3v2.3 cannot represent this ordered value list";

// Used for the fields that stay Latin-1 whatever the frame's own encoding byte says.
constexpr std::uint8_t LATIN1 = ENCODING_LATIN1;
constexpr std::size_t LANGUAGE_BYTES = 3;
constexpr std::size_t TIMESTAMP_BYTES = 4;
constexpr std::size_t DATE_BYTES = 8;
// Encoding, language, timestamp format and content type.
constexpr std::size_t SYLT_HEADER_BYTES = 6;
// Length of the byte-order mark that encode_value_list cuts from later UTF-16 values.
constexpr std::size_t UTF16_MARK_BYTES = 2;

void append(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Takes the field before the first terminator of `encoding` off the front of
// `rest`, and the terminator with it.
Result<ByteSpan> take_terminated(ByteSpan& rest, std::uint8_t encoding) {
  // The cursor moves only after a successful split, so on failure the caller's `rest` is
  // unchanged.
  KESU_ASSIGN_OR_RETURN(const tags::TerminatedText split, split_terminated_text(rest, encoding));
  rest = split.rest;
  return split.text;
}

// A Latin-1 field copied as it stands, with its one zero byte.
Result<void> copy_latin1_field(ByteSpan& rest, Bytes& out) {
  // LATIN1 is passed instead of the frame's encoding because fields such as a MIME type, a price
  // or a URL end in one zero byte even when the texts after them are UTF-16. Splitting them as
  // UTF-16 would look for two zero bytes and run past the end of the field.
  KESU_ASSIGN_OR_RETURN(const ByteSpan field, take_terminated(rest, LATIN1));
  append(out, field);
  out.push_back(0);
  return {};
}

// Writes the text fields of one structured body: each decoded in the source
// encoding, a UTF-16 field without mark taking the mark of `mark_source`, and
// encoded again in the target encoding.
class Recoder {
 public:
  Recoder(std::uint8_t source, std::uint8_t target, Bytes& out)
      : source_(source), target_(target), out_(out) {}

  // `terminated` is false for a text that runs to the end of the body, where the frame's length
  // marks its end. Both conversions finish before anything is appended, so a failing field adds no
  // bytes to the output.
  Result<void> field(ByteSpan bytes, ByteSpan mark_source, bool terminated) {
    KESU_ASSIGN_OR_RETURN(const std::string text, decode_text_value(bytes, source_, mark_source));
    KESU_ASSIGN_OR_RETURN(const Bytes encoded, terminated ? encode_terminated_text(target_, text)
                                                          : encode_frame_text(target_, text));
    append(out_, encoded);
    return {};
  }

  // The next terminated field of `rest`, re-encoded with its terminator;
  // yields the source bytes for a later field to take its mark from.
  Result<ByteSpan> terminated(ByteSpan& rest, std::optional<ByteSpan> mark_source = {}) {
    KESU_ASSIGN_OR_RETURN(const ByteSpan bytes, take_terminated(rest, source_));
    // Without a `mark_source` the field is its own source, which suits the first text of a body.
    // Later texts pass an earlier field, since a writer may have put the byte-order mark on the
    // first one alone.
    KESU_RETURN_IF_ERROR(field(bytes, mark_source.value_or(bytes), true));
    return bytes;
  }

 private:
  std::uint8_t source_;
  std::uint8_t target_;
  // A reference, so recoded texts and the binary parts appended by convert_structured land in one
  // buffer in call order. The buffer has to outlive the Recoder.
  Bytes& out_;
};

// `rest` is a cursor over the source body: a branch reads the fields in the order the frame
// defines and writes them in the same order. `id` must come from STRUCTURED_FRAME_IDS, because the
// last branch takes whatever the others did not match as COMR.
Result<Bytes> convert_structured(std::string_view id, ByteSpan body, std::uint8_t target) {
  if (body.empty()) return fail(MSG_MISSING_ENCODING);
  const std::uint8_t source = body[0];
  ByteSpan rest = body.subspan(1);
  // The output opens with the target encoding byte, replacing the source byte that `rest` has
  // already skipped.
  Bytes out{target};
  Recoder recode(source, target, out);

  if (id == "COMM" || id == "USLT" || id == "USER") {
    if (rest.size() < LANGUAGE_BYTES) return fail(MSG_TRUNCATED_LANGUAGE);
    // The language code is three plain bytes outside the text encoding, so it is copied and not
    // decoded.
    append(out, rest.first(LANGUAGE_BYTES));
    rest = rest.subspan(LANGUAGE_BYTES);
    // USER has no descriptor: the whole remainder is its single text.
    if (id == "USER") {
      KESU_RETURN_IF_ERROR(recode.field(rest, rest, false));
      return out;
    }
    KESU_ASSIGN_OR_RETURN(const ByteSpan descriptor, recode.terminated(rest));
    // The descriptor's bytes supply the byte order when the main text has no mark of its own;
    // decoding the text alone could then swap its bytes.
    KESU_RETURN_IF_ERROR(recode.field(rest, descriptor, false));
  } else if (id == "APIC") {
    KESU_RETURN_IF_ERROR(copy_latin1_field(rest, out));
    // The picture type is one raw byte, so at least one byte must be left before rest[0] is read.
    // Image data after the description may be empty and is copied unchanged.
    if (rest.empty()) return fail(MSG_MISSING_PICTURE_TYPE);
    out.push_back(rest[0]);
    rest = rest.subspan(1);
    KESU_RETURN_IF_ERROR(recode.terminated(rest));
    append(out, rest);
  } else if (id == "WXXX") {
    KESU_RETURN_IF_ERROR(recode.terminated(rest));
    // The URL after the description is not covered by the encoding byte, so it is copied even when
    // the description changes encoding.
    append(out, rest);
  } else if (id == "GEOB") {
    KESU_RETURN_IF_ERROR(copy_latin1_field(rest, out));
    KESU_ASSIGN_OR_RETURN(const ByteSpan file_name, recode.terminated(rest));
    // The description may take its byte order from the file name before it. The object's data
    // follows and is copied as it stands.
    KESU_RETURN_IF_ERROR(recode.terminated(rest, file_name));
    append(out, rest);
  } else if (id == "SYLT") {
    // The constant counts the encoding byte, which `rest` no longer holds. A body of 6 bytes
    // therefore leaves 5 in `rest`, and exactly those 5 are copied: three of language, one of
    // timestamp format and one of content type.
    if (body.size() < SYLT_HEADER_BYTES) return fail(MSG_TRUNCATED_SYLT);
    append(out, rest.first(SYLT_HEADER_BYTES - 1));
    rest = rest.subspan(SYLT_HEADER_BYTES - 1);
    KESU_ASSIGN_OR_RETURN(const ByteSpan descriptor, recode.terminated(rest));
    // One round handles one text and its timestamp. A round that succeeds consumes at least the
    // four timestamp bytes, so the loop ends; leftover bytes too few for a timestamp are an error
    // and are not dropped.
    while (!rest.empty()) {
      KESU_RETURN_IF_ERROR(recode.terminated(rest, descriptor));
      if (rest.size() < TIMESTAMP_BYTES) return fail(MSG_TRUNCATED_LYRICS_TIMESTAMP);
      append(out, rest.first(TIMESTAMP_BYTES));
      rest = rest.subspan(TIMESTAMP_BYTES);
    }
  } else if (id == "OWNE") {
    // The price stays Latin-1 and the date is eight fixed bytes, so the seller's name at the end
    // is the one text that is recoded.
    KESU_RETURN_IF_ERROR(copy_latin1_field(rest, out));
    if (rest.size() < DATE_BYTES) return fail(MSG_TRUNCATED_OWNERSHIP_DATE);
    append(out, rest.first(DATE_BYTES));
    rest = rest.subspan(DATE_BYTES);
    KESU_RETURN_IF_ERROR(recode.field(rest, rest, false));
  } else {  // COMR
    KESU_RETURN_IF_ERROR(copy_latin1_field(rest, out));
    if (rest.size() < DATE_BYTES) return fail(MSG_TRUNCATED_COMMERCIAL_DATE);
    append(out, rest.first(DATE_BYTES));
    rest = rest.subspan(DATE_BYTES);
    // This second Latin-1 field is the contact URL; it lies between the fixed-width date and the
    // receipt type byte.
    KESU_RETURN_IF_ERROR(copy_latin1_field(rest, out));
    if (rest.empty()) return fail(MSG_MISSING_RECEIPT_TYPE);
    out.push_back(rest[0]);
    rest = rest.subspan(1);
    KESU_ASSIGN_OR_RETURN(const ByteSpan seller, recode.terminated(rest));
    // The description falls back on the seller's byte order. What follows it, the optional picture
    // type and logo, is copied without being parsed.
    KESU_RETURN_IF_ERROR(recode.terminated(rest, seller));
    append(out, rest);
  }
  return out;
}

// Separators go between values, so an empty value stays visible: 'a', '', 'b' joined with '/'
// gives 'a//b'. No values give an empty string.
std::string join_values(std::span<const std::string> values, char separator) {
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += separator;
    joined += values[i];
  }
  return joined;
}

// A U+FEFF or U+FFFE that begins a value encodes in UTF-16 as a byte-order
// mark, which a reader of a later value takes as that value's own.
bool begins_like_mark(std::string_view value) {
  // Both code points matter, because U+FFFE written in one byte order has the same bytes as the
  // U+FEFF mark in the other.
  return value.starts_with("\xEF\xBB\xBF") || value.starts_with("\xEF\xBF\xBE");
}

// The values of a text list in `encoding`, U+0000 between them, without
// terminator: one text, except where that text would read back as other
// values. A later UTF-16 value that begins like a mark gets a mark of its own,
// and an empty last value of several is followed by a terminator, since a
// trailing terminator alone adds no value.
Result<Bytes> encode_value_list(std::uint8_t encoding, std::span<const std::string> values) {
  Bytes out;
  if (encoding != ENCODING_UTF16) {
    KESU_ASSIGN_OR_RETURN(out, encode_frame_text(encoding, join_values(values, '\0')));
  } else {
    // The first value keeps its mark, which sets the byte order for the values after it. An empty
    // list is encoded like one empty text.
    KESU_ASSIGN_OR_RETURN(out, encode_frame_text(encoding, values.empty() ? "" : values[0]));
    for (std::size_t i = 1; i < values.size(); ++i) {
      KESU_ASSIGN_OR_RETURN(const Bytes encoded, encode_frame_text(encoding, values[i]));
      out.insert(out.end(), {0, 0});
      // Values 'A' and 'B' become mark, A, two zero bytes, B. The skip relies on encode_frame_text
      // opening UTF-16 output with a two-byte mark even for an empty value; otherwise the start
      // iterator would pass the end. When the mark is kept, a reader consumes it and leaves the
      // value's own U+FEFF in place.
      const std::size_t skip = begins_like_mark(values[i]) ? 0 : UTF16_MARK_BYTES;
      out.insert(out.end(), encoded.begin() + std::ptrdiff_t(skip), encoded.end());
    }
  }
  // In a one-byte encoding 'a' and '' join to 61 00, which reads back as 'a' alone; the extra zero
  // makes it 61 00 00. A single empty value needs nothing.
  if (values.size() >= 2 && values.back().empty())
    out.insert(out.end(), encoding == ENCODING_UTF16 ? 2 : 1, 0);
  return out;
}

std::vector<ConvertedFrame> one_frame(std::string id, Bytes body) {
  std::vector<ConvertedFrame> frames;
  frames.push_back({std::move(id), std::move(body)});
  return frames;
}

Result<std::vector<ConvertedFrame>> text_frame(std::string id, const ConversionTarget& target,
                                               std::span<const std::string> values) {
  Bytes body{target.encoding};
  KESU_ASSIGN_OR_RETURN(const Bytes text, encode_value_list(target.encoding, values));
  append(body, text);
  return one_frame(std::move(id), std::move(body));
}

Result<std::vector<ConvertedFrame>> convert_custom_text(ByteSpan body,
                                                        const ConversionTarget& target,
                                                        std::string_view resolution) {
  if (body.empty()) return fail(MSG_MISSING_ENCODING);
  const std::uint8_t source = body[0];
  KESU_ASSIGN_OR_RETURN(const tags::TerminatedText split,
                        split_terminated_text(body.subspan(1), source));
  KESU_ASSIGN_OR_RETURN(const std::string description,
                        decode_text_value(split.text, source, split.text));
  // The values may borrow their byte order from the description, just as a comment's text does
  // from its descriptor.
  KESU_ASSIGN_OR_RETURN(std::vector<std::string> values,
                        decode_value_list(split.rest, source, split.text));
  // The limit depends on the target alone, so it also holds when a version 2.3 frame is only
  // re-encoded. The description does not count as a value.
  if (target.version == 3 && values.size() >= 2) {
    if (resolution != RESOLUTION_FIRST) return fail(MSG_CUSTOM_ONE_VALUE);
    values.resize(1);
  }
  Bytes out{target.encoding};
  KESU_ASSIGN_OR_RETURN(const Bytes encoded_description,
                        encode_terminated_text(target.encoding, description));
  append(out, encoded_description);
  KESU_ASSIGN_OR_RETURN(const Bytes encoded_values, encode_value_list(target.encoding, values));
  append(out, encoded_values);
  return one_frame("TXXX", std::move(out));
}

Result<std::vector<ConvertedFrame>> convert_credits(std::string_view id, ByteSpan body,
                                                    std::uint8_t source_version,
                                                    const ConversionTarget& target) {
  // Tested before the native-version check, so TMCL bound for version 2.3 gets this message
  // whatever version it came from.
  if (id == "TMCL" && target.version == 3) return fail(MSG_MUSICIAN_CREDITS);
  const std::uint8_t native_version = id == "IPLS" ? 3 : 4;
  if (source_version != native_version) return fail(MSG_CREDIT_NOT_NATIVE);
  if (body.empty()) return fail(MSG_MISSING_ENCODING);
  KESU_ASSIGN_OR_RETURN(const std::vector<std::string> values,
                        decode_text_list(body.subspan(1), body[0]));
  // Values alternate between role and name, so an odd count such as three leaves a role without a
  // name. An empty list passes.
  if (values.size() % 2 != 0) return fail(MSG_CREDIT_PAIRS);
  // The ID changes only when the version does. The values stay a separated list in version 2.3
  // too, so none of the "/" joining for person lists applies to credits.
  std::string out_id(id);
  if (id == "IPLS" && target.version == 4) out_id = "TIPL";
  if (id == "TIPL" && target.version == 3) out_id = "IPLS";
  return text_frame(std::move(out_id), target, values);
}

// TYER and TORY belong to version 2.3, TDRC and TDOR to version 2.4; an ID
// moves only from its own version to the other one.
std::string mapped_id(std::string_view id, std::uint8_t source_version, std::uint8_t target) {
  if (source_version == 3 && target == 4) {
    if (id == "TYER") return "TDRC";
    if (id == "TORY") return "TDOR";
  }
  if (source_version == 4 && target == 3) {
    if (id == "TDRC") return "TYER";
    if (id == "TDOR") return "TORY";
  }
  return std::string(id);
}

Result<std::vector<ConvertedFrame>> convert_text_frame(std::string_view id, ByteSpan body,
                                                       std::uint8_t source_version,
                                                       const ConversionTarget& target,
                                                       std::string_view resolution) {
  const std::string out_id = mapped_id(id, source_version, target.version);
  const bool to_v23 = target.version == 3;
  // The mapped ID is checked against the target's list, so TYER passes on its way to version 2.4
  // as TDRC, while TDAT, which has no mapping, fails there. Unknown IDs end here as well.
  if (!is_id_in_list(to_v23 ? V23_TEXT_FRAME_IDS : V24_TEXT_FRAME_IDS, out_id))
    return fail(MSG_NO_REPRESENTATION);
  if (body.empty()) return fail(MSG_MISSING_ENCODING);
  KESU_ASSIGN_OR_RETURN(std::vector<std::string> values,
                        decode_text_list(body.subspan(1), body[0]));

  const bool person_list = is_id_in_list(PERSON_LIST_FRAME_IDS, out_id);
  // Version 2.3 uses "/" between people, but a name may contain one too. 'AC/DC' becomes 'AC' and
  // 'DC' under "split" and stays one value under "literal"; without either, the frame is refused.
  if (source_version == 3 && !to_v23 && person_list && any_value_has_slash(values)) {
    if (resolution == RESOLUTION_SPLIT)
      values = split_legacy_slash_values(values);
    else if (resolution != RESOLUTION_LITERAL)
      return fail(MSG_AMBIGUOUS_SLASHES);
  }

  // For a version 2.3 target the references are resolved even under "literal", as the values are
  // put together again by order_free_form_genres below. One value may yield several genres, which
  // are kept in order.
  if (source_version == 3 && out_id == "TCON" && (to_v23 || resolution != RESOLUTION_LITERAL)) {
    std::vector<std::string> genres;
    for (const std::string& value : values) {
      KESU_ASSIGN_OR_RETURN(const std::vector<std::string> pieces,
                            resolve_legacy_genre_reference(value));
      genres.insert(genres.end(), pieces.begin(), pieces.end());
    }
    values = std::move(genres);
  }

  // Dates leave before the rules for several values, because their converters get the whole list
  // and the resolution and decide themselves. A TDRC or TDOR found in a version 2.3 tag has
  // already failed the ID check.
  if (to_v23 && id == "TDRC") return convert_recording_dates_to_v23(values, target, resolution);
  if (to_v23 && id == "TDOR") {
    KESU_ASSIGN_OR_RETURN(ConvertedFrame frame,
                          convert_original_release_to_v23(values, target, resolution));
    return one_frame(std::move(frame.id), std::move(frame.body));
  }

  // A year becomes a timestamp only if it can be read as exactly one: '1999' passes, while two
  // values are refused.
  if (!to_v23 && (id == "TYER" || id == "TORY") && out_id != id &&
      (values.size() != 1 || !all_four_digit_years(values)))
    return fail(MSG_LEGACY_YEAR);

  // "first" wins over joining, so it drops people who could have been kept. Otherwise 'A' and 'B'
  // become 'A/B', but 'AC/DC' and 'B' are refused, since the joined text would read as three
  // people. Several genres pass through and are merged in the next step.
  if (to_v23 && values.size() >= 2) {
    if (resolution == RESOLUTION_FIRST) {
      values.resize(1);
    } else if (person_list && !any_value_has_slash(values)) {
      values = {join_values(values, '/')};
    } else if (out_id != "TCON") {
      return fail(MSG_ORDERED_LIST);
    }
  }

  if (to_v23 && out_id == "TCON") {
    KESU_ASSIGN_OR_RETURN(std::string genre_text, order_free_form_genres(values));
    values = {std::move(genre_text)};
  }
  return text_frame(out_id, target, values);
}

}  // namespace

// Cuts one word per round. With no space left, substr takes the rest of the list, so the last word
// is compared before the loop breaks. The lists need single spaces, or an empty ID would match the
// gap.
bool is_id_in_list(std::string_view list, std::string_view id) {
  while (!list.empty()) {
    const std::size_t space = list.find(' ');
    if (list.substr(0, space) == id) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

bool any_value_has_slash(std::span<const std::string> values) {
  return std::ranges::any_of(
      values, [](const std::string& value) { return value.find('/') != std::string::npos; });
}

// Pieces are copied into new strings, so a caller may assign the result over the list it passed
// in. A value without "/" gives one piece, and 'a/' gives 'a' and ''.
std::vector<std::string> split_legacy_slash_values(std::span<const std::string> values) {
  std::vector<std::string> pieces;
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (true) {
      const std::size_t slash = rest.find('/');
      pieces.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return pieces;
}

Result<std::vector<ConvertedFrame>> convert_frame_version(const tags::Id3Frame& frame,
                                                          std::uint8_t source_version,
                                                          const ConversionTarget& target,
                                                          std::string_view resolution) {
  // Flags are refused before the ID is looked at, so even a frame that would be copied byte for
  // byte needs a decision first.
  if (frame.flagged()) return fail(MSG_FLAGS);
  const std::string_view id = frame.id();
  const ByteSpan body = frame.body();
  if (is_id_in_list(BINARY_FRAME_IDS, id) || is_id_in_list(URL_FRAME_IDS, id))
    return one_frame(std::string(id), Bytes(body.begin(), body.end()));
  if (is_id_in_list(STRUCTURED_FRAME_IDS, id)) {
    KESU_ASSIGN_OR_RETURN(Bytes out, convert_structured(id, body, target.encoding));
    return one_frame(std::string(id), std::move(out));
  }
  if (id == "TXXX") return convert_custom_text(body, target, resolution);
  // These IDs must be caught before the plain text path: TIPL and TMCL are in V24_TEXT_FRAME_IDS
  // and would pass there without the pair check.
  if (id == "IPLS" || id == "TIPL" || id == "TMCL")
    return convert_credits(id, body, source_version, target);
  return convert_text_frame(id, body, source_version, target, resolution);
}

}  // namespace kesu::review
