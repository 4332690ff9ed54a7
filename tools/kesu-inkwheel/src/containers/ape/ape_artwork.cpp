/*
 * Turns the picture items of an APE tag into JSON picture records, and turns a wanted list of such
 * records back into tag items. Reading splits a stored value at its first zero byte and recognises
 * the image by its leading bytes. Editing runs the same reading first and compares the wanted list
 * with the result, so the records serve both as the report and as the proof that an element means
 * a picture already stored. The new items are gathered in a separate list, and the tag is changed
 * only after the last check has passed.
 */
#include "containers/ape/ape_artwork.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <utility>

namespace kesu::containers {

using platform::fail;
using platform::JsonObject;

namespace {

constexpr char MSG_ARTWORK_ARRAY[] = "Artwork must be an array";
constexpr char MSG_ARTWORK_READ_ONLY[] = "APE artwork is read-only";
constexpr char MSG_ARTWORK_COUNT[] = "APE permits one picture per type (21 types)";
constexpr char MSG_PICTURE_TYPE[] = "Invalid picture type";
constexpr char MSG_PICTURE_TYPE_REPEATED[] = "APE permits only one picture of each type";
constexpr char MSG_ARTWORK_BYTES[] = "Artwork exceeds 16 MiB";

// How many image bytes must follow the description for a signature to count.
constexpr std::size_t SIGNATURE_WINDOW = 8;

struct ImageSignature {
  std::string_view bytes;
  std::string_view mime;
};

// Bytes of "GIF8" then '7' or '9' then 'a' are matched by two rows.
constexpr std::array<ImageSignature, 7> IMAGE_SIGNATURES = {{
    {"\x42\x4D", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {std::string_view("\x49\x49\x2A\x00", 4), "image/tiff"},
    {std::string_view("\x4D\x4D\x00\x2A", 4), "image/tiff"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8", "image/jpeg"},
}};

std::optional<std::string_view> sniff_image_mime(ByteSpan image) {
  // The window is longer than the two-byte BMP and JPEG signatures need: "BM" followed by five
  // bytes is seven in all and stays unrecognised.
  if (image.size() < SIGNATURE_WINDOW) return std::nullopt;
  const std::string_view head = platform::as_text(image.first(SIGNATURE_WINDOW));
  for (const ImageSignature& signature : IMAGE_SIGNATURES)
    if (head.starts_with(signature.bytes)) return signature.mime;
  return std::nullopt;
}

void mark_read_only(PictureRecord& record) { record.as_object().set("readOnly", Json(true)); }

// Whether `records` are exactly the records of `entries`, in order.
bool same_records(const Json::Array& records, const std::vector<ApeArtworkEntry>& entries) {
  return records.size() == entries.size() &&
         std::equal(records.begin(), records.end(), entries.begin(),
                    [](const Json& record, const ApeArtworkEntry& entry) {
                      return record == entry.record;
                    });
}

// The entry that `element` keeps: its "sourceIndex" names an entry whose
// record equals it.
ApeArtworkEntry* kept_entry(const Json& element, std::vector<ApeArtworkEntry>& entries) {
  // An index that is missing, out of range or names a different record is no error here: the
  // caller then treats the element as a new picture. A stored record whose description was altered
  // takes that path too.
  const Json* index = element.get("sourceIndex");
  if (index == nullptr || !index->is_unsigned() || index->as_unsigned() >= entries.size())
    return nullptr;
  ApeArtworkEntry& entry = entries[index->as_unsigned()];
  return entry.record == element ? &entry : nullptr;
}

// The item of a new picture edit and the bytes it adds to the total.
Result<ApeItem> new_picture_item(const Json& element) {
  KESU_ASSIGN_OR_RETURN(tags::PictureEdit edit, tags::parse_picture_edit(element));
  Bytes value;
  value.reserve(edit.description.size() + 1 + edit.data.size());
  value.insert(value.end(), edit.description.begin(), edit.description.end());
  value.push_back(0);
  value.insert(value.end(), edit.data.begin(), edit.data.end());
  return new_ape_item(APE_COVER_ART_KEYS[edit.type], ApeValue::binary(std::move(value)));
}

}  // namespace

std::optional<PictureRecord> build_ape_artwork_report(const ApeItem& item) {
  const std::optional<std::uint8_t> type = cover_art_type(item.key);
  if (!type || !item.value.is_binary()) return std::nullopt;
  const ByteSpan value = item.value.bytes;

  // Only the first zero byte separates. In a value with no description part that zero may lie
  // inside the image; the bytes after it then normally match no signature, and the value is
  // reported whole.
  const auto nul = std::find(value.begin(), value.end(), std::uint8_t{0});
  std::optional<std::string_view> mime;
  if (nul != value.end()) mime = sniff_image_mime(ByteSpan(nul + 1, value.end()));
  if (!mime) {
    PictureRecord record = tags::build_picture_record("", *type, "", value, 0);
    if (item.read_only) mark_read_only(record);
    return record;
  }

  const std::string_view description = platform::as_text(ByteSpan(value.begin(), nul));
  const bool description_ok = platform::is_valid_utf8(description);
  // Description bytes that are not UTF-8 are reported as empty text, and the record is marked
  // read-only.
  PictureRecord record = tags::build_picture_record(*mime, *type, description_ok ? description : "",
                                                    ByteSpan(nul + 1, value.end()), 0);
  if (!description_ok || item.read_only) mark_read_only(record);
  return record;
}

std::vector<ApeArtworkEntry> collect_ape_artwork(const ApeTag& tag) {
  std::vector<ApeArtworkEntry> entries;
  for (const ApeItem& item : tag.items) {
    std::optional<PictureRecord> record = build_ape_artwork_report(item);
    if (!record) continue;
    // The index counts pictures, not tag items: in a tag of title, front cover, artist and back
    // cover, the covers get 0 and 1. It replaces the 0 set when the record was built.
    record->as_object().set("sourceIndex", Json(entries.size()));
    entries.push_back({item, std::move(*record)});
  }
  return entries;
}

Result<bool> apply_ape_artwork_edit(ApeTag& tag, const Json& artwork) {
  const Json::Array* elements = artwork.if_array();
  if (elements == nullptr) return fail(MSG_ARTWORK_ARRAY);
  std::vector<ApeArtworkEntry> entries = collect_ape_artwork(tag);
  if (same_records(*elements, entries)) return false;

  // One read-only picture blocks a change to any of them, since the edit replaces the whole set.
  if (tag.read_only || std::any_of(entries.begin(), entries.end(),
                                   [](const ApeArtworkEntry& e) { return e.item.read_only; }))
    return fail(MSG_ARTWORK_READ_ONLY);
  if (elements->size() > MAX_APE_PICTURES) return fail(MSG_ARTWORK_COUNT);

  std::vector<ApeItem> pictures;
  std::bitset<MAX_APE_PICTURES> used;
  std::size_t total = 0;
  for (const Json& element : *elements) {
    const Json* type = element.get("type");
    // The range check must come first, because the type then indexes the bitset and, for a new
    // picture, the key table.
    if (type == nullptr || !type->is_unsigned() || type->as_unsigned() > tags::MAX_PICTURE_TYPE)
      return fail(MSG_PICTURE_TYPE);
    if (used.test(type->as_unsigned())) return fail(MSG_PICTURE_TYPE_REPEATED);
    used.set(type->as_unsigned());

    // A kept picture moves over as its stored item and is not rebuilt from the record, so
    // description bytes the report could not show survive.
    if (ApeArtworkEntry* kept = kept_entry(element, entries)) {
      // Each entry is kept at most once: its type is used up.
      pictures.push_back(std::move(kept->item));
    } else {
      KESU_ASSIGN_OR_RETURN(ApeItem item, new_picture_item(element));
      pictures.push_back(std::move(item));
    }
    // A new picture adds its description, the 0x00 and its data: its value.
    total += pictures.back().value.bytes.size();
    // With a 10-byte description, a lone new picture may hold 16,777,205 data bytes: 10 + 1 +
    // 16,777,205 is exactly the limit, which still passes.
    if (total > MAX_APE_ARTWORK_BYTES) return fail(MSG_ARTWORK_BYTES);
  }

  // Kept items are copies held outside the tag, so clearing the keys does not lose them. An empty
  // wanted list ends here with the pictures removed and none inserted.
  for (std::string_view key : APE_COVER_ART_KEYS) remove_ape_items(tag, key);
  for (ApeItem& item : pictures) insert_ape_item(tag, std::move(item));
  return true;
}

}  // namespace kesu::containers
