/*
 * Rebuilds the frame bytes of an ID3v2 tag after an edit, copying what it can from the original.
 * Each original frame is turned into items and pictures on its own, and two cursors then walk the
 * edited lists to see which frames still match. Matching frames are copied raw, and whatever lies
 * past the cursors is grouped into new frames by ID, description, language and kind. The header
 * and padding are a separate last step, whose total size the caller picks.
 */
#include "media/id3v2_render.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/generic_tag_edit.hpp"
#include "media/id3v2_frame_flags.hpp"
#include "media/id3v2_generic.hpp"
#include "media/package_input.hpp"
#include "tags/rich_values.hpp"

namespace kesu::media {

namespace {

using K = GenericItemKey;

constexpr std::string_view TXXX_PREFIX = "TXXX:";

// What one original frame stands for in a generic tag; nothing when its
// flags leave it unread.
struct FrameParts {
  std::vector<GenericItem> items;
  std::vector<GenericPicture> pictures;
  bool unread = false;
};

// Converts the frame as a tag of its own, so that its items and pictures can be told from those of
// its neighbours. The budget is shared by the calls, so pictures add up across frames. A failed
// conversion gives empty parts with unread false; empty parts match at any position, so such a
// frame is copied raw.
FrameParts frame_parts(const tags::Id3Frame& frame, std::uint8_t version, PictureBudget& budget) {
  tags::Id3Tag single;
  single.version = version;
  single.frames.push_back(frame);
  Result<GenericTag> tag = id3v2_generic_tag(single, budget);
  if (!tag.ok()) return {};
  return {std::move(tag->items), std::move(tag->pictures), !tag->unread_frames.empty()};
}

template <class T, class Same>
bool matches_at(const std::vector<T>& have, std::size_t at, const std::vector<T>& want, Same same) {
  // The subtraction is unsigned and needs at <= have.size(). That holds because a cursor only
  // advances by the length of a match. An empty want matches even at the end.
  if (have.size() - at < want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (!same(have[at + i], want[i])) return false;
  return true;
}

// Text that has no Latin-1 form is copied byte for byte instead of failing the render.
Bytes latin1_bytes(std::string_view text) {
  if (std::optional<Bytes> bytes = platform::encode_latin1(text)) return std::move(*bytes);
  Bytes out;
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

// Must agree with the encoding that encode_id3_text uses for the version: one zero byte ends a
// description in ID3v2.4, two in the other versions.
std::size_t terminator_width(std::uint8_t version) { return version == 4 ? 1 : 2; }

// The encoded text without its encoding byte.
void append_text(Bytes& body, std::string_view text, std::uint8_t version) {
  const Bytes encoded = tags::encode_id3_text(text, version);
  body.insert(body.end(), encoded.begin() + 1, encoded.end());
}

void append_terminator(Bytes& body, std::uint8_t version) {
  body.insert(body.end(), terminator_width(version), 0);
}

Bytes text_body(const std::vector<std::string>& values, std::uint8_t version) {
  return tags::encode_id3_text(tags::join_nul_separated(values), version);
}

// The one encoding byte in front covers both description and values, so append_text strips it from
// each. An empty language leaves that field out, as TXXX needs; any other is cut or padded to
// exactly three bytes, "en" becoming "en ".
Bytes described_body(std::string_view language, std::string_view description,
                     const std::vector<std::string>& values, std::uint8_t version) {
  Bytes body{tags::encode_id3_text("", version)[0]};
  if (!language.empty()) {
    Bytes lang = latin1_bytes(language);
    lang.resize(3, ' ');
    body.insert(body.end(), lang.begin(), lang.begin() + 3);
  }
  append_text(body, description, version);
  append_terminator(body, version);
  append_text(body, tags::join_nul_separated(values), version);
  return body;
}

Bytes picture_body(const GenericPicture& picture, std::uint8_t version) {
  Bytes body{tags::encode_id3_text("", version)[0]};
  const Bytes mime = latin1_bytes(picture.mime);
  body.insert(body.end(), mime.begin(), mime.end());
  // The MIME type is Latin-1 in every version, so its terminator is a single zero, unlike that of
  // the description.
  body.push_back(0);
  body.push_back(picture.type);
  append_text(body, picture.description.value_or(""), version);
  append_terminator(body, version);
  body.insert(body.end(), picture.bytes().begin(), picture.bytes().end());
  return body;
}

// The frame an item belongs in: its ID and, for TXXX, COMM and USLT, the
// description (and language) that tell frames of one ID apart.
struct FrameTarget {
  std::string id;
  std::string description;
  std::string language;
  bool operator==(const FrameTarget&) const = default;
};

// "TXXX:MOOD" and a plain "TXXX" item with description "MOOD" give equal targets and so share a
// frame. A missing language takes the stored default here, before targets are compared, so it
// groups with items that name that language.
FrameTarget target_of(const GenericItem& item) {
  std::string_view name = item.native_name;
  if (name.starts_with(TXXX_PREFIX))
    return {"TXXX", std::string(name.substr(TXXX_PREFIX.size())), ""};
  if (name == "TXXX" || name == "WXXX") return {std::string(name), item.description, ""};
  if (name == "COMM" || name == "USLT")
    return {std::string(name), item.description,
            item.language.empty() ? std::string(STORED_ITEM_LANGUAGE) : item.language};
  return {std::string(name), "", ""};
}

bool valid_frame_id(std::string_view id) {
  if (id.size() != 4) return false;
  for (const char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// "n/t" values of TRCK or TPOS from the number and total items.
std::vector<std::string> numbered_values(const std::vector<const GenericItem*>& items, K total) {
  std::vector<std::string> numbers;
  std::vector<std::string> totals;
  for (const GenericItem* item : items)
    (item->key == total ? totals : numbers).push_back(item->text);
  std::vector<std::string> values;
  // Pairs by position: number "3" and total "12" give "3/12", a number alone gives "3" and a total
  // alone "/12".
  for (std::size_t i = 0; i < std::max(numbers.size(), totals.size()); ++i) {
    std::string value = i < numbers.size() ? numbers[i] : std::string();
    if (i < totals.size()) value += "/" + totals[i];
    values.push_back(std::move(value));
  }
  return values;
}

// Renders the items of one target as one frame (text kinds) or one frame a
// value (locators, binary bodies).
void render_group(Bytes& out, const FrameTarget& target,
                  const std::vector<const GenericItem*>& items, std::uint8_t version) {
  if (!valid_frame_id(target.id)) return;  // a name no ID3v2 frame can carry
  // The first item speaks for all, since render_items never mixes kinds in a group or makes an
  // empty one.
  const ItemValueKind kind = items.front()->kind;
  if (kind == ItemValueKind::Binary) {
    for (const GenericItem* item : items)
      tags::append_id3_frame(out, target.id, item->binary, version);
    return;
  }
  if (kind == ItemValueKind::Locator) {
    for (const GenericItem* item : items) {
      Bytes body;
      // Only WXXX carries an encoding byte and a description; the body of other URL frames is the
      // bare URL.
      if (target.id == "WXXX") {
        body.push_back(tags::encode_id3_text("", version)[0]);
        append_text(body, item->description, version);
        append_terminator(body, version);
      }
      const Bytes url = latin1_bytes(item->text);
      body.insert(body.end(), url.begin(), url.end());
      tags::append_id3_frame(out, target.id, body, version);
    }
    return;
  }
  std::vector<std::string> values;
  if (target.id == "TRCK" || target.id == "TPOS") {
    const bool track = target.id == "TRCK";
    values = numbered_values(items, track ? K::TrackTotal : K::DiscTotal);
  } else {
    for (const GenericItem* item : items) values.push_back(item->text);
  }
  Bytes body;
  if (target.id == "TXXX")
    body = described_body("", target.description, values, version);
  else if (target.id == "COMM" || target.id == "USLT")
    body = described_body(target.language, target.description, values, version);
  else
    body = text_body(values, version);
  tags::append_id3_frame(out, target.id, body, version);
}

void render_items(Bytes& out, const std::vector<GenericItem>& items, std::size_t from,
                  std::uint8_t version) {
  // A vector with linear search keeps groups in order of first appearance. Two TPE1 text items
  // become one frame with two values even when other items stand between them. The pointers refer
  // into `items`, which must not change until the groups are rendered.
  std::vector<std::pair<FrameTarget, std::vector<const GenericItem*>>> groups;
  for (std::size_t i = from; i < items.size(); ++i) {
    const GenericItem& item = items[i];
    FrameTarget target = target_of(item);
    auto found = std::ranges::find_if(groups, [&](const auto& group) {
      return group.first == target && group.second.front()->kind == item.kind;
    });
    if (found == groups.end())
      groups.push_back({std::move(target), {&item}});
    else
      found->second.push_back(&item);
  }
  for (const auto& [target, members] : groups) render_group(out, target, members, version);
}

}  // namespace

Result<Bytes> render_id3v2_frames(const tags::Id3Tag& original, const GenericTag& edited) {
  const std::uint8_t version = original.version;
  Bytes out;
  std::size_t item_at = 0;
  std::size_t picture_at = 0;
  PictureBudget budget;
  std::vector<FrameParts> parts_of;
  parts_of.reserve(original.frames.size());
  // The items the frames gave, for the unread frames an edit replaces.
  std::vector<GenericItem> before;
  // A full pass of its own, because the test for unread frames below needs the items of all
  // frames, later ones included.
  for (const tags::Id3Frame& frame : original.frames) {
    parts_of.push_back(frame_parts(frame, version, budget));
    before.insert(before.end(), parts_of.back().items.begin(), parts_of.back().items.end());
  }
  for (std::size_t i = 0; i < original.frames.size(); ++i) {
    const tags::Id3Frame& frame = original.frames[i];
    const FrameParts& parts = parts_of[i];
    // A frame left unread stays as it is, unless a new one takes its place.
    if (parts.unread) {
      if (!replaces_unread_frame(frame.id(), before, edited.items))
        out.insert(out.end(), frame.raw().begin(), frame.raw().end());
      continue;
    }
    // Both lists must match before either cursor moves. On a mismatch the cursors stay: with
    // frames A, B, C and edited items A, C, frame B is dropped and C still matches. Items before
    // item_at are thus covered by copied frames, and rendering from there neither repeats nor
    // loses one.
    if (!matches_at(edited.items, item_at, parts.items, same_item) ||
        !matches_at(edited.pictures, picture_at, parts.pictures, same_picture))
      continue;  // edited away: what is left of it is rendered below
    item_at += parts.items.size();
    picture_at += parts.pictures.size();
    out.insert(out.end(), frame.raw().begin(), frame.raw().end());
  }
  render_items(out, edited.items, item_at, version);
  for (std::size_t i = picture_at; i < edited.pictures.size(); ++i)
    tags::append_id3_frame(out, "APIC", picture_body(edited.pictures[i], version), version);
  if (out.size() > tags::MAX_TAG_BYTES) return platform::fail(MSG_ID3_TAG_TOO_LARGE);
  return out;
}

Bytes id3v2_tag_bytes(ByteSpan frames, std::uint8_t version, std::uint64_t total) {
  Bytes out{'I', 'D', '3', version, 0, 0};
  const std::uint64_t body = total - tags::ID3_HEADER_BYTES;
  // The size excludes the header and is stored with seven bits a byte, high byte first: a total of
  // 267 leaves 257, written as 0, 0, 2, 1.
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>((body >> (7 * k)) & 0x7F));
  out.reserve(static_cast<std::size_t>(total));
  out.insert(out.end(), frames.begin(), frames.end());
  // Fills the padding with zeros; a total too small for the frames would cut them off here.
  out.resize(static_cast<std::size_t>(total), 0);
  return out;
}

}  // namespace kesu::media
