#include "media/id3v2_generic.hpp"

#include <utility>

#include "media/key_maps.hpp"
#include "rich_values.hpp"

namespace kesu::media {

namespace {

using K = GenericItemKey;

GenericItem binary_item(const tags::Id3Frame& frame) {
  GenericItem item;
  item.key = id3v2_key_for_frame(frame.id());
  item.native_name = std::string(frame.id());
  item.kind = ItemValueKind::Binary;
  item.binary.assign(frame.body().begin(), frame.body().end());
  return item;
}

// TRCK and TPOS: "n/t" gives the number and the total as two items.
void add_numbered(GenericTag& tag, std::string_view id, std::string value, K number, K total) {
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
  if (body.empty()) return false;
  Result<std::vector<std::string>> values = tags::decode_text_list(body.subspan(1), body[0]);
  if (!values.ok()) return false;
  const std::string_view id = frame.id();
  const std::optional<K> key = id3v2_key_for_frame(id);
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
  if (!parts.ok()) return false;
  Result<std::string> description = tags::decode_id3_text(parts->descriptor, body[0]);
  Result<std::vector<std::string>> texts =
      tags::decode_value_list(parts->text, body[0], parts->descriptor);
  if (!description.ok() || !texts.ok()) return false;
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

void add_locator(GenericTag& tag, const tags::Id3Frame& frame) {
  GenericItem item;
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
  const std::size_t nul = std::string_view(platform::as_text(url)).find('\0');
  item.text = platform::decode_latin1(nul == std::string_view::npos ? url : url.first(nul));
  tag.items.push_back(std::move(item));
}

Result<bool> add_picture(GenericTag& tag, const tags::Id3Frame& frame, PictureBudget& budget) {
  const ByteSpan body = frame.body();
  if (body.empty()) return false;
  const std::uint8_t encoding = body[0];
  Result<tags::TerminatedText> mime = tags::split_terminated_text(body.subspan(1), 0);
  if (!mime.ok() || mime->rest.empty()) return false;
  const std::uint8_t type = mime->rest[0];
  Result<tags::TerminatedText> description =
      tags::split_terminated_text(mime->rest.subspan(1), encoding);
  if (!description.ok()) return false;
  Result<std::string> description_text = tags::decode_id3_text(description->text, encoding);
  if (!description_text.ok()) return false;
  KESU_RETURN_IF_ERROR(budget.take(description->rest.size()));
  GenericPicture picture;
  picture.type = type;
  picture.mime = platform::decode_latin1(mime->text);
  picture.mime_kind = picture_mime_kind(picture.mime);
  if (!description_text->empty()) picture.description = std::move(*description_text);
  picture.data = std::make_shared<const Bytes>(description->rest.begin(), description->rest.end());
  tag.pictures.push_back(std::move(picture));
  return true;
}

}  // namespace

Result<GenericTag> id3v2_generic_tag(const tags::Id3Tag& id3, PictureBudget& budget) {
  GenericTag tag;
  tag.type = TagType::Id3v2;
  for (const tags::Id3Frame& frame : id3.frames) {
    const std::string_view id = frame.id();
    bool read = false;
    if (id == "TXXX")
      read = add_user_text(tag, frame);
    else if (id == "COMM" || id == "USLT")
      read = add_described_text(tag, frame);
    else if (id == "APIC") {
      KESU_ASSIGN_OR_RETURN(read, add_picture(tag, frame, budget));
    } else if (id.starts_with('T'))
      read = add_text_frame(tag, frame);
    else if (id.starts_with('W')) {
      add_locator(tag, frame);
      read = true;
    }
    if (!read) tag.items.push_back(binary_item(frame));
  }
  return tag;
}

Result<GenericTag> read_id3v2_generic_tag(ByteSpan bytes, PictureBudget& budget) {
  KESU_ASSIGN_OR_RETURN(const tags::Id3Tag tag, tags::parse_id3v2_tag(bytes));
  return id3v2_generic_tag(tag, budget);
}

}  // namespace kesu::media
