/*
 * Decodes the frames of an ID3v2 tag into generic items and pictures. read_id3v2_generic_tag tries
 * the ordinary parser first; when that refuses, read_normalised_tag retries without the empty
 * frames, then through the legacy parser, and marks the result read-only. Both ways end in
 * id3v2_generic_tag, which strips each frame's format flags and hands it to the add function for
 * its ID. An add function that returns false has added no item or picture, and the frame is then
 * kept as a binary item. Pictures draw on the caller's PictureBudget.
 */
#include "media/id3v2_generic.hpp"

#include <utility>

#include "media/id3v2_frame_flags.hpp"
#include "media/key_maps.hpp"
#include "tags/id3v1_genres.hpp"
#include "tags/legacy.hpp"
#include "tags/rich_values.hpp"

namespace kesu::media {

namespace {

using K = GenericItemKey;

constexpr char MSG_READ_ONLY_PREFIX[] = "ID3v2 tag is read-only until it is converted: ";
constexpr char WARNING_NO_BOM_SUFFIX[] =
    ": UTF-16 text without a byte-order mark is read as little-endian";
constexpr char WARNING_EMPTY_FRAME_PREFIX[] = "Frame ";
constexpr char WARNING_EMPTY_FRAME_SUFFIX[] = " of size zero is skipped";
constexpr char WARNING_NORMALISED_PREFIX[] = "ID3v2 tag is read through the legacy review: ";
constexpr std::uint8_t ENCODING_UTF16 = 1;
constexpr std::size_t HEADER_BYTES = 10;
constexpr std::size_t FRAME_HEADER_BYTES = 10;

// A text list; UTF-16 without a byte-order mark, which some taggers write, is
// read as little-endian with a warning.
Result<std::vector<std::string>> decode_tolerant_list(GenericTag& tag, std::string_view id,
                                                      ByteSpan payload, std::uint8_t encoding) {
  // The strict decode goes first; a second try is made only for a UTF-16 payload that failed and
  // has no mark. Other failures go back as they are.
  Result<std::vector<std::string>> values = tags::decode_text_list(payload, encoding);
  if (values.ok() || encoding != ENCODING_UTF16 || tags::starts_with_utf16_bom(payload))
    return values;
  // FF FE is the little-endian mark. Putting it before a copy of the payload lets the same decoder
  // do the work.
  Bytes marked{0xFF, 0xFE};
  marked.insert(marked.end(), payload.begin(), payload.end());
  values = tags::decode_text_list(marked, encoding);
  // Warned about only when the retry worked; otherwise the frame ends up as a binary item.
  if (values.ok()) tag.warnings.push_back(std::string(id) + WARNING_NO_BOM_SUFFIX);
  return values;
}

GenericItem binary_item(const tags::Id3Frame& frame) {
  GenericItem item;
  // The item keeps the generic key, so it can be the first of its key and yet hold no text.
  item.key = id3v2_key_for_frame(frame.id());
  item.native_name = std::string(frame.id());
  item.kind = ItemValueKind::Binary;
  item.binary.assign(frame.body().begin(), frame.body().end());
  return item;
}

// TRCK and TPOS: "n/t" gives the number and the total as two items.
void add_numbered(GenericTag& tag, std::string_view id, std::string value, K number, K total) {
  // "3/12" gives the number "3" and the total "12", both under the same frame ID; "3" gives no
  // total item. The first slash splits, so all that follows it belongs to the total.
  const std::size_t slash = value.find('/');
  if (slash == std::string::npos) {
    tag.items.push_back(text_item(number, std::string(id), std::move(value)));
    return;
  }
  tag.items.push_back(text_item(number, std::string(id), value.substr(0, slash)));
  tag.items.push_back(text_item(total, std::string(id), value.substr(slash + 1)));
}

bool add_text_frame(GenericTag& tag, const tags::Id3Frame& frame) {
  const ByteSpan body = frame.body();
  // body[0], the encoding byte, is read below, so an empty body has to leave here.
  if (body.empty()) return false;
  const std::string_view id = frame.id();
  Result<std::vector<std::string>> values = decode_tolerant_list(tag, id, body.subspan(1), body[0]);
  if (!values.ok()) return false;
  const std::optional<K> key = id3v2_key_for_frame(id);
  // One value can name several genres, so the list is rebuilt before the items are made:
  // "(RX)(CR)" becomes two items.
  if (id == "TCON") {
    std::vector<std::string> names;
    for (const std::string& value : *values)
      for (std::string& name : resolve_genre_references(value)) names.push_back(std::move(name));
    *values = std::move(names);
  }
  for (std::string& value : *values) {
    if (id == "TRCK")
      add_numbered(tag, id, std::move(value), K::TrackNumber, K::TrackTotal);
    else if (id == "TPOS")
      add_numbered(tag, id, std::move(value), K::DiscNumber, K::DiscTotal);
    else
      tag.items.push_back(text_item(key, std::string(id), std::move(value)));
  }
  return true;
}

bool add_user_text(GenericTag& tag, const tags::Id3Frame& frame) {
  Result<tags::UserText> text = tags::parse_txxx_frame(frame);
  if (!text.ok()) return false;
  // The description chooses the key, so all values of one frame share it; the native name stays
  // "TXXX" whether or not a key is found.
  const std::optional<K> key = id3v2_key_for_frame("TXXX", text->description);
  for (std::string& value : tags::split_nul_joined(text->value)) {
    GenericItem item = text_item(key, "TXXX", std::move(value));
    item.description = text->description;
    tag.items.push_back(std::move(item));
  }
  return true;
}

// COMM and USLT: language, descriptor and a text list (one item a value).
// Only an empty descriptor carries the generic key; others are kept under
// their frame ID.
bool add_described_text(GenericTag& tag, const tags::Id3Frame& frame) {
  const ByteSpan body = frame.body();
  Result<tags::CommentBody> parts = tags::split_comment_body(body);
  // The encoding byte and the three language bytes are read below without a size check of their
  // own, which relies on the split having accepted the body.
  if (!parts.ok()) return false;
  // An empty descriptor needs no byte-order mark of its own.
  Result<std::string> description =
      tags::decode_text_value(parts->descriptor, body[0], parts->descriptor);
  Result<std::vector<std::string>> texts =
      tags::decode_value_list(parts->text, body[0], parts->descriptor);
  if (!description.ok() || !texts.ok()) return false;
  // Latin-1 gives every byte a character, so stray language bytes do not make the frame fail.
  const std::string language = platform::decode_latin1(body.subspan(1, 3));
  for (std::string& text : *texts) {
    GenericItem item = text_item(std::nullopt, std::string(frame.id()), std::move(text));
    if (description->empty()) item.key = id3v2_key_for_frame(frame.id());
    item.language = language;
    item.description = *description;
    tag.items.push_back(std::move(item));
  }
  return true;
}

// Has no failure result, which is why the caller sets `read` itself.
void add_locator(GenericTag& tag, const tags::Id3Frame& frame) {
  GenericItem item;
  // A WXXX link is told apart by its description, so it gets no generic key.
  item.key = frame.id() == "WXXX" ? std::nullopt : id3v2_key_for_frame(frame.id());
  item.native_name = std::string(frame.id());
  item.kind = ItemValueKind::Locator;
  ByteSpan url = frame.body();
  if (frame.id() == "WXXX" && !url.empty()) {
    Result<tags::TerminatedText> parts = tags::split_terminated_text(url.subspan(1), url[0]);
    if (parts.ok()) {
      Result<std::string> description = tags::decode_id3_text(parts->text, url[0]);
      if (description.ok()) item.description = std::move(*description);
      url = parts->rest;
    }
  }
  // The URL ends at the first NUL and what follows is ignored. The search runs after a WXXX
  // description has been split off, since that has a terminator of its own.
  const std::size_t nul = std::string_view(platform::as_text(url)).find('\0');
  item.text = platform::decode_latin1(nul == std::string_view::npos ? url : url.first(nul));
  tag.items.push_back(std::move(item));
}

// Walks the APIC body in order: encoding byte, MIME text, type byte, description, picture bytes. A
// malformed frame gives false; an error comes only from the budget.
Result<bool> add_picture(GenericTag& tag, const tags::Id3Frame& frame, PictureBudget& budget) {
  const ByteSpan body = frame.body();
  if (body.empty()) return false;
  const std::uint8_t encoding = body[0];
  // The MIME text is split as Latin-1 (0) whatever the frame's encoding byte says; that byte
  // governs the description alone.
  Result<tags::TerminatedText> mime = tags::split_terminated_text(body.subspan(1), 0);
  // At least the type byte must follow the MIME text.
  if (!mime.ok() || mime->rest.empty()) return false;
  const std::uint8_t type = mime->rest[0];
  Result<tags::TerminatedText> description =
      tags::split_terminated_text(mime->rest.subspan(1), encoding);
  if (!description.ok()) return false;
  Result<std::string> description_text = tags::decode_id3_text(description->text, encoding);
  if (!description_text.ok()) return false;
  // Taken after the last check that can return false, so a malformed frame costs no budget, and
  // before the copy, so bytes over the limit are not copied.
  KESU_RETURN_IF_ERROR(budget.take(description->rest.size()));
  GenericPicture picture;
  picture.type = type;
  picture.mime = platform::decode_latin1(mime->text);
  picture.mime_kind = picture_mime_kind(picture.mime);
  // An empty description is stored as none.
  if (!description_text->empty()) picture.description = std::move(*description_text);
  picture.data = std::make_shared<const Bytes>(description->rest.begin(), description->rest.end());
  tag.pictures.push_back(std::move(picture));
  return true;
}

}  // namespace

Result<GenericTag> id3v2_generic_tag(const tags::Id3Tag& id3, PictureBudget& budget) {
  GenericTag tag;
  tag.type = TagType::Id3v2;
  for (const tags::Id3Frame& flagged : id3.frames) {
    // Flags come off before the ID is looked at, so the add functions below can take the body as
    // plain content.
    Result<tags::Id3Frame> readable = readable_frame(flagged, id3.version);
    if (!readable.ok()) {
      tag.warnings.push_back(readable.error());
      // Recorded apart from the warning text so that the frame can be found again by its ID; no
      // item is made for it.
      tag.unread_frames.push_back({std::string(flagged.id()), readable.error()});
      continue;
    }
    const tags::Id3Frame& frame = *readable;
    const std::string_view id = frame.id();
    bool read = false;
    // The exact IDs come before the one-letter tests, or TXXX would be decoded as an ordinary text
    // frame.
    if (id == "TXXX")
      read = add_user_text(tag, frame);
    else if (id == "COMM" || id == "USLT")
      read = add_described_text(tag, frame);
    else if (id == "APIC") {
      // A budget failure here ends the whole tag, unlike a malformed picture, which just leaves
      // `read` false.
      KESU_ASSIGN_OR_RETURN(read, add_picture(tag, frame, budget));
    } else if (id.starts_with('T'))
      read = add_text_frame(tag, frame);
    else if (id.starts_with('W')) {
      add_locator(tag, frame);
      read = true;
    }
    // Also takes frames that have no decoder above, such as PRIV.
    if (!read) tag.items.push_back(binary_item(frame));
  }
  return tag;
}

// Turns the ID3 ways of writing a genre into names. "17" and "(17)" both give "Rock", "(17)(RX)"
// gives two names, "(17)Hard" gives "Hard" and "((x)" gives "(x)". The result holds at least one
// text: an empty value comes back as one empty string.
std::vector<std::string> resolve_genre_references(std::string_view value) {
  if (value == "RX") return {std::string(GENRE_REMIX)};
  if (value == "CR") return {std::string(GENRE_COVER)};
  if (!value.empty() && tags::all_ascii_digits(value)) {
    const std::optional<std::uint8_t> code = tags::parse_id3v1_byte_number(value);
    const std::optional<std::string_view> name =
        code ? tags::id3v1_genre_name(*code) : std::nullopt;
    // A number without a genre name stays as its digits.
    return {std::string(name ? *name : value)};
  }
  std::vector<std::string> names;
  std::string_view rest = value;
  // Each round takes one "(...)" off the front. For "(17)(RX)" the first round finds the closing
  // parenthesis at 3, reads "17" and leaves "(RX)"; the second leaves nothing.
  while (rest.starts_with('(') && !rest.starts_with("((")) {
    const std::size_t close = rest.find(')');
    // Without a closing parenthesis the value is ordinary text and is kept whole.
    if (close == std::string_view::npos) return {std::string(value)};
    const std::string_view inner = rest.substr(1, close - 1);
    std::optional<std::string_view> name;
    if (inner == "RX")
      name = GENRE_REMIX;
    else if (inner == "CR")
      name = GENRE_COVER;
    else if (!inner.empty() && tags::all_ascii_digits(inner))
      if (const std::optional<std::uint8_t> code = tags::parse_id3v1_byte_number(inner))
        name = tags::id3v1_genre_name(*code);
    // One unknown reference makes the whole value plain text, dropping names already found:
    // "(17)(abc)" comes back unchanged.
    if (!name) return {std::string(value)};
    names.emplace_back(*name);
    rest.remove_prefix(close + 1);
  }
  // "((" escapes a text that begins with a parenthesis.
  if (rest.starts_with("((")) rest.remove_prefix(1);
  // A refinement after the references names the genre better than they do.
  if (!rest.empty() || names.empty()) return {std::string(rest)};
  return names;
}

namespace {

// The id's bytes read as Latin-1, so that a frame id of stray bytes still
// makes a valid UTF-8 warning.
std::string empty_frame_warning(std::string_view id) {
  return WARNING_EMPTY_FRAME_PREFIX + platform::decode_latin1(platform::as_bytes(id)) +
         WARNING_EMPTY_FRAME_SUFFIX;
}

// Whether the ordinary parser refuses the tag by its header alone (a version
// or header flags it does not read): then only the legacy review can tell
// what else is wrong with it.
bool only_legacy_reads(ByteSpan bytes) {
  // Bytes 3, 4 and 5 are the major version, the revision and the flags. Input shorter than a
  // header gives false, and the size test has to come first to keep the indexing in range.
  return bytes.size() >= HEADER_BYTES &&
         ((bytes[3] != 3 && bytes[3] != 4) || bytes[4] != 0 || bytes[5] != 0);
}

// An ordinary v2.3 or v2.4 tag without its frames of size zero, one warning
// each; nothing when it holds none.
std::optional<Bytes> drop_empty_frames(ByteSpan bytes, std::vector<std::string>& warnings) {
  // Zero header flags mean no extended header and no whole-tag unsynchronisation, so the first
  // frame starts right after the ten header bytes.
  if (bytes.size() < HEADER_BYTES || only_legacy_reads(bytes)) return std::nullopt;
  const std::uint8_t version = bytes[3];
  Result<std::uint32_t> body_size = tags::read_syncsafe_u32(bytes.subspan(6, 4));
  // The subtraction cannot wrap because the size was tested above; a tag that claims more bytes
  // than there are is left alone.
  if (!body_size.ok() || *body_size > bytes.size() - HEADER_BYTES) return std::nullopt;
  const std::size_t end = HEADER_BYTES + *body_size;
  std::size_t p = HEADER_BYTES;
  // Starts with the old header; its size field is rewritten at the end.
  Bytes out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(p));
  std::size_t dropped = 0;
  // A zero byte where an ID should start is padding and ends the walk. `p` never passes `end`,
  // because each size is checked before the step, so `end - p` does not wrap.
  while (end - p >= FRAME_HEADER_BYTES && bytes[p] != 0) {
    std::uint32_t size = 0;
    // Version 2.3 stores a frame size as a plain big-endian number, version 2.4 as seven bits a
    // byte.
    if (version == 3) {
      size = read_u32_be(&bytes[p + 4]);
    } else {
      Result<std::uint32_t> syncsafe = tags::read_syncsafe_u32(bytes.subspan(p + 4, 4));
      if (!syncsafe.ok()) break;
      size = *syncsafe;
    }
    // A frame running past the tag stops the walk; it and the rest are copied unchanged for the
    // parser to judge.
    if (size > end - p - FRAME_HEADER_BYTES) break;
    if (size == 0) {
      warnings.push_back(empty_frame_warning(platform::as_text(bytes.subspan(p, 4))));
      dropped += FRAME_HEADER_BYTES;
    } else {
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p),
                 bytes.begin() + static_cast<std::ptrdiff_t>(p + FRAME_HEADER_BYTES + size));
    }
    p += FRAME_HEADER_BYTES + size;
  }
  if (dropped == 0) return std::nullopt;
  // Carries over the padding, or whatever the walk stopped at.
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p),
             bytes.begin() + static_cast<std::ptrdiff_t>(end));
  // The tag size shrinks by ten for each dropped header. A body of 300 with two empty frames
  // becomes 280, written seven bits a byte as 00 00 02 18, since 2 * 128 + 24 = 280.
  const std::uint32_t new_size = *body_size - static_cast<std::uint32_t>(dropped);
  for (std::size_t i = 0; i < 4; ++i)
    out[6 + i] = static_cast<std::uint8_t>((new_size >> (7 * (3 - i))) & 0x7F);
  return out;
}

// A tag the ordinary parser refuses (`refusal`), read after normalising it:
// its frames as the legacy review leaves them, one warning per change, and
// read-only. Frames of size zero are left out first: in place when the tag
// is then an ordinary one, else by the review itself, which finds them once
// whole-tag unsynchronisation is undone.
Result<GenericTag> read_normalised_tag(ByteSpan bytes, const std::string& refusal,
                                       PictureBudget& budget) {
  std::vector<std::string> warnings;
  std::string ordinary_refusal = refusal;
  std::string reason;
  std::optional<tags::Id3Tag> target;
  if (const std::optional<Bytes> cleaned = drop_empty_frames(bytes, warnings)) {
    Result<tags::Id3Tag> plain = tags::parse_id3v2_tag(*cleaned, PACKAGE_ID3_PARSE);
    if (plain.ok()) {
      // There is a first warning, because drop_empty_frames returns bytes only after dropping a
      // frame, with one warning for each.
      reason = warnings.front();
      target = std::move(plain).value();
    } else {
      // With the empty frames gone, the new refusal names what else is wrong, so it replaces the
      // first one in the texts below.
      ordinary_refusal = plain.error();
    }
  }
  if (!target) {
    // The legacy parser starts again from the original bytes and lists the empty frames it skips
    // itself; keeping the earlier warnings would show them twice.
    warnings.clear();
    Result<tags::LegacyNormalization> legacy =
        tags::parse_legacy_id3_tag(bytes, tags::LegacyParseOptions{.skip_empty_frames = true});
    // When the header alone put the ordinary parser off, the legacy error says more; otherwise the
    // caller sees the original refusal.
    if (!legacy.ok()) return platform::fail(only_legacy_reads(bytes) ? legacy.error() : refusal);
    for (const std::string& id : legacy->skipped_empty_frames)
      warnings.push_back(empty_frame_warning(id));
    warnings.push_back(WARNING_NORMALISED_PREFIX + ordinary_refusal);
    for (const std::string& note : legacy->normalization_notes) warnings.push_back(note);
    for (const std::vector<std::string>& notes : legacy->frame_normalization)
      for (const std::string& note : notes) warnings.push_back(note);
    // The first note on the tag as a whole explains best; without one the refusal stands in.
    reason = legacy->normalization_notes.empty() ? ordinary_refusal
                                                 : legacy->normalization_notes.front();
    target = std::move(legacy->target);
  }
  KESU_ASSIGN_OR_RETURN(GenericTag tag, id3v2_generic_tag(*target, budget));
  // Warnings about the tag come before those from decoding its frames.
  warnings.insert(warnings.end(), tag.warnings.begin(), tag.warnings.end());
  tag.warnings = std::move(warnings);
  // A non-empty reason is what makes write_generic_report treat the file as not writable.
  tag.read_only_reason = MSG_READ_ONLY_PREFIX + reason;
  return tag;
}

}  // namespace

Result<GenericTag> read_id3v2_generic_tag(ByteSpan bytes, PictureBudget& budget) {
  Result<tags::Id3Tag> tag = tags::parse_id3v2_tag(bytes, PACKAGE_ID3_PARSE);
  // The budget is still untouched here, since parsing takes nothing from it, so the second attempt
  // does not count pictures twice.
  if (!tag.ok()) return read_normalised_tag(bytes, tag.error(), budget);
  return id3v2_generic_tag(*tag, budget);
}

}  // namespace kesu::media
