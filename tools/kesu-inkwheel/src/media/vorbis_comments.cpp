/*
 * Reads the native comment list out of a FLAC or Ogg stream and turns it into the custom entries
 * of the report, leaving out names that belong to fields or pictures. write_entries is the shared
 * core: it groups comments by name, gathers each group's values, then asks the name rule and the
 * value check whether the entry may be edited. The list helpers return views into their arguments,
 * which must outlive the results and stay unchanged while those are in use.
 */
#include "media/vorbis_comments.hpp"

#include <algorithm>

#include "media/content_probe.hpp"
#include "media/flac_reader.hpp"
#include "media/key_maps.hpp"
#include "media/ogg_reader.hpp"
#include "media/stream_reader.hpp"
#include "tags/rich_values.hpp"

namespace kesu::media {

namespace {

using platform::Json;
using platform::JsonObject;

constexpr std::string_view RATING_PREFIX = "RATING:";

bool is_picture_name(std::string_view name) {
  return std::ranges::any_of(VORBIS_PICTURE_NAMES, [name](std::string_view picture) {
    return ascii_names_equal(name, picture);
  });
}

bool is_vorbis_type(FileType type) {
  return type == FileType::Flac || type == FileType::Vorbis || type == FileType::Opus ||
         type == FileType::Speex;
}

}  // namespace

Result<VorbisCommentList> read_vorbis_comments(const CallerStream& stream, FileType type) {
  // The seek comes before the type check, so a stream that cannot seek reports that error even for
  // an unsupported type.
  KESU_RETURN_IF_ERROR(seek_caller_stream(stream, SeekFrom::from_start(0)));
  if (!is_vorbis_type(type)) return platform::fail(MSG_NOT_VORBIS_CONTAINER);
  CallerStreamReader reader(stream);
  KESU_ASSIGN_OR_RETURN(ProbedFile probed, probe_file_type(reader));
  // The caller's type replaces the probed one and picks the reader below; the probe still has to
  // succeed, as its other results go to that reader.
  probed.type = type;
  if (type == FileType::Flac) return read_flac_comments(reader, probed);
  return read_ogg_comments(reader, probed);
}

Result<void> check_vorbis_custom_name(std::string_view name) {
  KESU_RETURN_IF_ERROR(tags::check_custom_name(name));
  for (char c : name) {
    // Seen as unsigned, a UTF-8 byte such as 0xC3 lands above 0x7D and is refused; so is '~'
    // (0x7E), just past the range.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7D || c == '=') return platform::fail(MSG_INVALID_VORBIS_CUSTOM_NAME);
  }
  if (vorbis_key_for_name(name)) return platform::fail(MSG_INVALID_VORBIS_CUSTOM_NAME);
  if (is_picture_name(name)) return platform::fail(MSG_INVALID_VORBIS_CUSTOM_NAME);
  // From 7 bytes on, the whole prefix can be compared: "rating:me" and a bare "RATING:" are
  // refused, while "RATING" gets past this test.
  if (name.size() > 6 && ascii_names_equal(name.substr(0, RATING_PREFIX.size()), RATING_PREFIX))
    return platform::fail(MSG_INVALID_VORBIS_CUSTOM_NAME);
  return {};
}

namespace {

// One body serves both builders, so the JSON value and the JSON text hold the same entries in the
// same order.
template <class Builder>
void write_entries(Builder& out, std::span<const VorbisComment> comments) {
  std::vector<std::string_view> seen;
  out.begin_array();
  for (const VorbisComment& comment : comments) {
    // Later names could only be left out: stop scanning.
    if (seen.size() >= MAX_CUSTOM_ENTRIES) break;
    // Names the report reserves are never listed: fields and pictures.
    if (vorbis_key_for_name(comment.name) || is_picture_name(comment.name)) continue;
    bool met = false;
    for (std::string_view name : seen)
      if (ascii_names_equal(name, comment.name)) {
        met = true;
        break;
      }
    if (met) continue;
    seen.push_back(comment.name);
    // Searches the whole list, later spellings included: MOOD=a and Mood=b give one entry MOOD
    // with the values a and b. The result is never empty, since a comment matches its own name, so
    // front() below is valid.
    const std::vector<std::string_view> values =
        collect_vorbis_values_ignoring_case(comments, comment.name);
    // Judged on the full values, not on the capped copies listed below, so shortening a text for
    // the report cannot make its entry look editable.
    const bool read_only =
        !check_vorbis_custom_name(comment.name).ok() || !tags::value_texts_pass(values);
    out.begin_object(4);
    out.key("key");
    out.value(comment.name);
    out.key("value");
    out.value(values.front());
    out.key("values");
    out.begin_array();
    for (const std::string_view text : collect_capped_item_texts(values, tags::MAX_LIST_VALUES))
      out.value(text);
    out.end_array();
    out.key("readOnly");
    out.value(read_only);
    out.end_object();
  }
  out.end_array();
}

}  // namespace

void write_custom_entries(platform::JsonValueBuilder& out,
                          std::span<const VorbisComment> comments) {
  write_entries(out, comments);
}

void write_custom_entries(platform::JsonTextBuilder& out, std::span<const VorbisComment> comments) {
  write_entries(out, comments);
}

std::vector<VorbisCustomEntry> build_custom_entries(std::span<const VorbisComment> comments) {
  platform::JsonValueBuilder out;
  write_entries(out, comments);
  // The array is moved out of the temporary that take() yields, and its elements are moved again
  // below, so no entry is copied.
  Json::Array built = std::move(out.take().as_array());
  return std::vector<VorbisCustomEntry>(std::make_move_iterator(built.begin()),
                                        std::make_move_iterator(built.end()));
}

bool field_values_multi_writable(TagType primary, const FieldValueLists& multiple,
                                 const GenericTag* tag, std::string_view field) {
  if (primary != TagType::VorbisComments) return false;
  const FieldItemKey* row = find_field_item_key(field);
  if (row == nullptr) return false;
  // `multiple` runs parallel to FIELD_ITEM_KEYS, so the row's offset in that table is the list's
  // index: the third row reads multiple[2].
  if (!tags::value_texts_pass(multiple[static_cast<std::size_t>(row - FIELD_ITEM_KEYS.data())]))
    return false;
  // Without a tag the "multiple" list alone decides; with one, a single failing text among the
  // key's items is enough to refuse the field.
  return tag == nullptr || tags::value_texts_pass(collect_item_texts_for_key(
                               tag->items, field_item_key(*row, primary)));
}

std::vector<std::string_view> filter_vorbis_field_names(TagType primary,
                                                        const FieldValueLists& multiple,
                                                        const GenericTag* tag) {
  std::vector<std::string_view> out;
  out.reserve(MULTI_VALUE_FIELDS.size());
  for (std::string_view field : MULTI_VALUE_FIELDS)
    if (field_values_multi_writable(primary, multiple, tag, field)) out.push_back(field);
  return out;
}

std::vector<std::string_view> collect_vorbis_reserved_names() {
  // The search below compares exactly, case included, so a resolved name is skipped only when the
  // written list spells it the same way.
  const std::span<const std::string_view> written = vorbis_written_names();
  std::vector<std::string_view> out(written.begin(), written.end());
  // The names only read (ALBUM ARTIST, TOTALDISCS, ...) are refused just the
  // same, and a custom item of such a name would read back as a field.
  for (std::string_view name : vorbis_resolved_names())
    if (std::ranges::find(written, name) == written.end()) out.push_back(name);
  for (std::string_view name : VORBIS_PICTURE_NAMES) out.push_back(name);
  return out;
}

std::vector<std::string_view> collect_item_texts_for_key(std::span<const GenericItem> items,
                                                         GenericItemKey key) {
  std::vector<std::string_view> out;
  for (const GenericItem& item : items)
    if (item.key == key && item.kind == ItemValueKind::Text) out.push_back(item.text);
  return out;
}

std::vector<std::string_view> collect_vorbis_values_ignoring_case(
    std::span<const VorbisComment> comments, std::string_view name) {
  std::vector<std::string_view> out;
  for (const VorbisComment& comment : comments)
    if (ascii_names_equal(comment.name, name)) out.push_back(comment.value);
  return out;
}

std::vector<std::string_view> collect_capped_item_texts(std::span<const std::string_view> texts,
                                                        std::size_t n) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < texts.size() && i < n; ++i)
    out.push_back(platform::cut_to_code_points(texts[i], tags::MAX_VALUE_CHARS));
  return out;
}

}  // namespace kesu::media
