/*
 * Turns an MP4 item list into typed atoms and translates between atoms, key texts and generic
 * keys. Reading probes the stream, searches the box tree for the list, loads its payload whole and
 * decodes it item by item, then checks the result against a cost budget. The key lookups share two
 * tables, one of field atoms in the order of FIELD_ITEM_KEYS and one of reserved freeform names,
 * and search the field atoms first. The generic tag is built from decoded atoms alone, so it also
 * works on a list that was edited in memory.
 */
#include "media/mp4_item_list.hpp"

#include <algorithm>

#include "media/content_probe.hpp"
#include "media/key_maps.hpp"
#include "media/mp4_boxes.hpp"
#include "media/package_input.hpp"
#include "media/stream_reader.hpp"
#include "tags/id3v1_genres.hpp"
#include "tags/rich_values.hpp"

namespace kesu::media {
namespace {

using K = GenericItemKey;

inline constexpr char MSG_MP4_BAD_TEXT[] = "MP4 text data is not valid UTF-8 or UTF-16";
inline constexpr char FREEFORM_PREFIX[] = "----:";
// Fixed charges for the metadata budget. They make a list of many tiny or empty entries count, not
// just its text and picture bytes.
constexpr std::size_t ATOM_COST = 64;
constexpr std::size_t ENTRY_COST = 32;
constexpr std::size_t NUMBER_COST = 16;

// Type codes of the data header.
constexpr std::uint32_t CODE_UTF8 = 1;
constexpr std::uint32_t CODE_UTF16 = 2;
constexpr std::uint32_t CODE_GIF = 12;
constexpr std::uint32_t CODE_JPEG = 13;
constexpr std::uint32_t CODE_PNG = 14;
constexpr std::uint32_t CODE_SIGNED = 21;
constexpr std::uint32_t CODE_UNSIGNED = 22;
constexpr std::uint32_t CODE_BMP = 27;

struct ReservedName {
  std::string_view name;
  GenericItemKey key;
};

// Names are matched without regard to ASCII case but written as spelled here. "MusicBrainz Track
// Id" carries the recording's ID, and "MusicBrainz Release Track Id" the track's. The array size
// is fixed, so removing a row without lowering the count leaves an empty entry at the end.
constexpr std::array<ReservedName, 40> RESERVED = {{
    {"DISCSUBTITLE", K::SetSubtitle},
    {"SUBTITLE", K::TrackSubtitle},
    {"ALBUMARTISTS", K::AlbumArtists},
    {"ARTISTS", K::TrackArtists},
    {"CONDUCTOR", K::Conductor},
    {"ENGINEER", K::Engineer},
    {"LYRICIST", K::Lyricist},
    {"DJMIXER", K::MixDj},
    {"MIXER", K::MixEngineer},
    {"PRODUCER", K::Producer},
    {"LABEL", K::Label},
    {"REMIXER", K::Remixer},
    {"RELEASEDATE", K::ReleaseDate},
    {"ORIGINALDATE", K::OriginalReleaseDate},
    {"ISRC", K::Isrc},
    {"BARCODE", K::Barcode},
    {"Acoustid Id", K::AcoustId},
    {"Acoustid Fingerprint", K::AcoustIdFingerprint},
    {"CATALOGNUMBER", K::CatalogNumber},
    {"MusicBrainz Album Release Country", K::ReleaseCountry},
    {"MusicBrainz Track Id", K::MusicBrainzRecordingId},
    {"MusicBrainz Release Track Id", K::MusicBrainzTrackId},
    {"MusicBrainz Album Id", K::MusicBrainzReleaseId},
    {"MusicBrainz Release Group Id", K::MusicBrainzReleaseGroupId},
    {"MusicBrainz Artist Id", K::MusicBrainzArtistId},
    {"MusicBrainz Album Artist Id", K::MusicBrainzReleaseArtistId},
    {"MusicBrainz Work Id", K::MusicBrainzWorkId},
    {"MusicBrainz Album Type", K::MusicBrainzReleaseType},
    {"MEDIA", K::OriginalMediaType},
    {"replaygain_album_gain", K::ReplayGainAlbumGain},
    {"replaygain_album_peak", K::ReplayGainAlbumPeak},
    {"replaygain_track_gain", K::ReplayGainTrackGain},
    {"replaygain_track_peak", K::ReplayGainTrackPeak},
    {"initialkey", K::InitialKey},
    {"COLOR", K::Color},
    {"MOOD", K::Mood},
    {"BPM", K::Bpm},
    {"LICENSE", K::License},
    {"LANGUAGE", K::Language},
    {"SCRIPT", K::Script},
}};

// Field atoms in FIELD_ITEM_KEYS order, as key texts; empty for publisher.
constexpr std::array<std::string_view, 22> FIELD_ATOM_TEXTS = {
    "\xC2\xA9nam",
    "\xC2\xA9"
    "ART",
    "\xC2\xA9"
    "alb",
    "\xC2\xA9"
    "day",
    "trkn",
    "\xC2\xA9gen",
    "\xC2\xA9"
    "cmt",
    "aART",
    "\xC2\xA9wrt",
    "----:com.apple.iTunes:CONDUCTOR",
    "----:com.apple.iTunes:LYRICIST",
    "",
    "cprt",
    "----:com.apple.iTunes:LANGUAGE",
    "disk",
    "----:com.apple.iTunes:ISRC",
    "----:com.apple.iTunes:initialkey",
    "tmpo",
    "\xC2\xA9grp",
    "----:com.apple.iTunes:SUBTITLE",
    "----:com.apple.iTunes:CATALOGNUMBER",
    "----:com.apple.iTunes:BARCODE"};

// A freeform text must have a colon after its namespace: without one, both parts would come out as
// the whole rest. The 5 is the length of the prefix "----:". Other texts are four-character codes.
Mp4AtomIdent ident_from_text(std::string_view text) {
  if (text.starts_with(FREEFORM_PREFIX)) {
    const std::string_view rest = text.substr(5);
    const std::size_t colon = rest.find(':');
    return Mp4Freeform{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
  }
  return mp4_code(text);
}

std::uint64_t big_endian(ByteSpan bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

// Needs a payload of at least 8 bytes, which decode_item ensures. Bytes 1-3 are the type code and
// the value starts at byte 8; byte 0 and the locale in bytes 4-7 are not kept in the result.
Result<Mp4AtomData> decode_data(const Mp4AtomIdent& ident, ByteSpan payload) {
  Mp4AtomData data;
  const auto code = static_cast<std::uint32_t>(big_endian(payload.subspan(1, 3)));
  const ByteSpan value = payload.subspan(8);
  const std::string_view as_text(reinterpret_cast<const char*>(value.data()), value.size());
  // The kind comes from the type code alone; the picture bytes are not inspected.
  const auto picture = [&](PictureMimeKind kind) {
    data.kind = Mp4DataKind::Picture;
    data.mime_kind = kind;
    data.bytes.assign(value.begin(), value.end());
  };
  switch (code) {
    case CODE_UTF8:
      // Bad text fails the whole read instead of being kept as unknown bytes.
      if (!platform::is_valid_utf8(as_text)) return platform::fail(MSG_MP4_BAD_TEXT);
      data.kind = Mp4DataKind::Utf8;
      data.text = std::string(as_text);
      return data;
    case CODE_UTF16: {
      auto text = platform::decode_utf16(value, platform::Endian::kBig);
      if (!text) return platform::fail(MSG_MP4_BAD_TEXT);
      // The text is stored decoded, and the kind records that it was UTF-16, so mp4_data_type_code
      // can give the same code again.
      data.kind = Mp4DataKind::Utf16;
      data.text = std::move(*text);
      return data;
    }
    case CODE_JPEG:
      picture(PictureMimeKind::kJpeg);
      return data;
    case CODE_PNG:
      picture(PictureMimeKind::kPng);
      return data;
    case CODE_GIF:
      picture(PictureMimeKind::kGif);
      return data;
    case CODE_BMP:
      picture(PictureMimeKind::kBmp);
      return data;
    case CODE_SIGNED:
    case CODE_UNSIGNED:
      // Integers of other widths, such as 3 or 8 bytes, fall through and are kept as unknown bytes
      // with their type code.
      if (value.size() == 1 || value.size() == 2 || value.size() == 4) {
        std::uint64_t raw = big_endian(value);
        // A flag needs all three: the signed code, one byte and a flag atom. The lowest bit
        // decides, so a stored 2 reads as 0.
        if (code == CODE_SIGNED && value.size() == 1 && is_mp4_flag_atom(ident)) {
          data.kind = Mp4DataKind::Bool;
          data.integer = raw & 1;
          return data;
        }
        if (code == CODE_SIGNED) {
          // Moves the value's sign bit to the top and shifts back arithmetically. FF FE has raw
          // value 65534 and a shift of 48, which gives -2.
          const unsigned shift = 64 - 8 * static_cast<unsigned>(value.size());
          data.integer = static_cast<std::int64_t>(raw << shift) >> shift;
          data.kind = Mp4DataKind::SignedInt;
        } else {
          data.integer = static_cast<std::int64_t>(raw);
          data.kind = Mp4DataKind::UnsignedInt;
        }
        return data;
      }
      break;
    default:
      break;
  }
  // Keeps the code and the raw bytes, so an entry of a type not handled above can be compared and
  // written back. Track and disc pairs, whose type code is 0, arrive this way.
  data.kind = Mp4DataKind::Unknown;
  data.type_code = code;
  data.bytes.assign(value.begin(), value.end());
  return data;
}

// One child box inside `bytes` at `at`: (type, payload). Size 0 runs to the end.
struct Child {
  Mp4BoxType type{};
  ByteSpan payload;
  std::size_t end = 0;
};

// `at` must not be past the end of `bytes`, or the first subtraction wraps. The callers' loop
// conditions ensure this.
Result<Child> child_at(ByteSpan bytes, std::size_t at) {
  if (bytes.size() - at < 8) return platform::fail(MSG_MP4_BOX_BOUNDS);
  std::uint64_t size = big_endian(bytes.subspan(at, 4));
  std::size_t header = 8;
  // At least 8 bytes remain here, so the replaced size cannot be mistaken for the 64-bit marker
  // tested next.
  if (size == 0) size = bytes.size() - at;
  if (size == 1) {
    if (bytes.size() - at < 16) return platform::fail(MSG_MP4_BOX_BOUNDS);
    size = big_endian(bytes.subspan(at + 8, 8));
    header = 16;
  }
  // A size below the header length is refused, so `end` lies past `at` and the loops over children
  // must advance.
  if (size < header || size > bytes.size() - at) return platform::fail(MSG_MP4_BOX_OUTSIDE);
  Child child;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4, 4, child.type.begin());
  child.payload = bytes.subspan(at + header, static_cast<std::size_t>(size) - header);
  child.end = at + static_cast<std::size_t>(size);
  return child;
}

// A payload no longer than `skip` gives an empty string.
std::string text_after(ByteSpan payload, std::size_t skip) {
  const ByteSpan text = payload.size() > skip ? payload.subspan(skip) : ByteSpan();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

Result<Mp4Atom> decode_item(const Child& item) {
  Mp4Atom atom;
  const bool freeform = item.type == Mp4BoxType{'-', '-', '-', '-'};
  Mp4Freeform identity;
  if (!freeform) atom.ident = item.type;
  // Data is decoded after all children are read, because decode_data needs the atom's identity and
  // "mean" or "name" may follow "data". The spans point into the item's payload and copy nothing.
  std::vector<ByteSpan> data_payloads;
  for (std::size_t at = 0; at < item.payload.size();) {
    KESU_ASSIGN_OR_RETURN(const Child child, child_at(item.payload, at));
    const std::string_view type(reinterpret_cast<const char*>(child.type.data()), 4);
    if (type == "data") {
      if (child.payload.size() < 8) return platform::fail(MSG_MP4_TRUNCATED_DATA);
      data_payloads.push_back(child.payload);
    } else if (freeform && (type == "mean" || type == "name")) {
      if (child.payload.size() < 4) return platform::fail(MSG_MP4_TRUNCATED_FREEFORM);
      (type == "mean" ? identity.mean : identity.name) = text_after(child.payload, 4);
    }
    at = child.end;
  }
  if (freeform) {
    // The names become the key texts of the report, which is UTF-8.
    if (!platform::is_valid_utf8(identity.mean) || !platform::is_valid_utf8(identity.name))
      return platform::fail(MSG_MP4_BAD_TEXT);
    atom.ident = std::move(identity);
  }
  for (const ByteSpan payload : data_payloads) {
    KESU_ASSIGN_OR_RETURN(Mp4AtomData data, decode_data(atom.ident, payload));
    atom.data.push_back(std::move(data));
  }
  return atom;
}

// Finds the "ilst" box under moov > udta > meta (or moov > meta), in either
// form of meta; its range.
struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Returns the payload range of the first match and looks at no later sibling. `counter` is shared
// by all searches of one lookup, so headers read again under moov count twice towards the limit.
Result<std::optional<Range>> find_child(PageWindow& window, Range parent, const Mp4BoxType& type,
                                        std::uint32_t& counter) {
  for (std::uint64_t at = parent.start; at < parent.end;) {
    KESU_ASSIGN_OR_RETURN(const Mp4BoxHeader box,
                          read_mp4_box_header(window, at, parent.end, counter));
    if (box.type == type) return std::optional<Range>(Range{box.payload_start, box.box_end});
    at = box.box_end;
  }
  return std::optional<Range>();
}

constexpr Mp4BoxType box_type(const char (&code)[5]) {
  return {static_cast<std::uint8_t>(code[0]), static_cast<std::uint8_t>(code[1]),
          static_cast<std::uint8_t>(code[2]), static_cast<std::uint8_t>(code[3])};
}

// Box headers come a page at a time, as in the native walk.
Result<std::optional<Range>> find_item_list(SeekableReader& reader, std::uint64_t length) {
  PageWindow window(reader);
  std::uint32_t counter = 0;
  KESU_ASSIGN_OR_RETURN(const auto moov,
                        find_child(window, {0, length}, box_type("moov"), counter));
  if (!moov) return std::optional<Range>();
  KESU_ASSIGN_OR_RETURN(const auto udta, find_child(window, *moov, box_type("udta"), counter));
  std::optional<Range> meta;
  if (udta) {
    KESU_ASSIGN_OR_RETURN(meta, find_child(window, *udta, box_type("meta"), counter));
  }
  // Covers both a missing udta and a udta without a meta box.
  if (!meta) {
    KESU_ASSIGN_OR_RETURN(meta, find_child(window, *moov, box_type("meta"), counter));
  }
  // A meta box too short for version and flags counts as having no item list here, where
  // walk_mp4_boxes reports it as truncated.
  if (!meta || meta->end - meta->start < 4) return std::optional<Range>();
  const std::uint64_t payload = meta->end - meta->start;
  // The meta box holds these bytes: a host that delivers fewer fails the read
  // rather than hiding the item list behind a wrong version guess.
  KESU_ASSIGN_OR_RETURN(
      const ByteSpan head,
      window.exact(meta->start, static_cast<std::size_t>(std::min<std::uint64_t>(8, payload))));
  const std::size_t skip = meta_version_bytes(head, payload);
  return find_child(window, {meta->start + skip, meta->end}, box_type("ilst"), counter);
}

}  // namespace

Mp4AtomIdent mp4_code(std::string_view latin1_utf8) {
  const Bytes bytes = platform::encode_latin1(latin1_utf8).value_or(Bytes(4, '?'));
  std::array<std::uint8_t, 4> code{};
  std::copy_n(bytes.begin(), std::min<std::size_t>(4, bytes.size()), code.begin());
  return code;
}

Mp4AtomIdent mp4_itunes_freeform(std::string_view name) {
  return Mp4Freeform{MP4_ITUNES_NAMESPACE, std::string(name)};
}

// Filled when the program starts, so static initializers in other source files must not rely on
// it. A field with an empty text stays without an atom, and so callers must test an entry before
// using it.
const std::array<std::optional<Mp4AtomIdent>, 22> MP4_FIELD_ATOMS = [] {
  std::array<std::optional<Mp4AtomIdent>, 22> out;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!FIELD_ATOM_TEXTS[i].empty()) out[i] = ident_from_text(FIELD_ATOM_TEXTS[i]);
  return out;
}();

// Keeps the order of RESERVED; the views point at string literals and stay valid.
const std::array<std::string_view, 40> MP4_RESERVED_FREEFORM_NAMES = [] {
  std::array<std::string_view, 40> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = RESERVED[i].name;
  return out;
}();

// The inverse of ident_from_text for the table's texts: a code is decoded from Latin-1 to UTF-8,
// so byte A9 becomes "©", and a freeform atom becomes "----:mean:name".
std::string format_mp4_atom_key(const Mp4AtomIdent& ident) {
  if (const auto* code = std::get_if<std::array<std::uint8_t, 4>>(&ident))
    return platform::decode_latin1(*code);
  const auto& freeform = std::get<Mp4Freeform>(ident);
  return FREEFORM_PREFIX + freeform.mean + ":" + freeform.name;
}

// Field atoms are compared first, codes included, all without regard to ASCII case. A reserved
// name counts only in the iTunes namespace: "mood" there gives K::Mood, while the same name in
// another namespace has no generic key.
std::optional<GenericItemKey> mp4_key_for_text(std::string_view key_text) {
  for (std::size_t i = 0; i < FIELD_ATOM_TEXTS.size(); ++i)
    if (!FIELD_ATOM_TEXTS[i].empty() && ascii_names_equal(FIELD_ATOM_TEXTS[i], key_text))
      return FIELD_ITEM_KEYS[i].key;
  const std::string prefix = std::string(FREEFORM_PREFIX) + MP4_ITUNES_NAMESPACE + ":";
  // The strict comparison leaves out a key that ends right after the namespace and has no name.
  if (key_text.size() > prefix.size() &&
      ascii_names_equal(key_text.substr(0, prefix.size()), prefix))
    for (const ReservedName& reserved : RESERVED)
      if (ascii_names_equal(key_text.substr(prefix.size()), reserved.name)) return reserved.key;
  return std::nullopt;
}

// A total shares its number's atom, so the track number and the track total both give "trkn". A
// field row without an atom ends the search with no result; the reserved names are not tried for
// it.
std::optional<Mp4AtomIdent> mp4_ident_for_key(GenericItemKey key) {
  for (std::size_t i = 0; i < FIELD_ITEM_KEYS.size(); ++i)
    if (FIELD_ITEM_KEYS[i].key == key || FIELD_ITEM_KEYS[i].total_key == key)
      return MP4_FIELD_ATOMS[i];
  for (const ReservedName& reserved : RESERVED)
    if (reserved.key == key) return mp4_itunes_freeform(reserved.name);
  return std::nullopt;
}

// Mirrors the switch in decode_data, and the two must change together or a written atom will not
// read back equal. A flag uses the signed code, and an unknown entry returns the code it was read
// with.
std::uint32_t mp4_data_type_code(const Mp4AtomData& data) {
  switch (data.kind) {
    case Mp4DataKind::Utf8:
      return CODE_UTF8;
    case Mp4DataKind::Utf16:
      return CODE_UTF16;
    case Mp4DataKind::SignedInt:
    case Mp4DataKind::Bool:
      return CODE_SIGNED;
    case Mp4DataKind::UnsignedInt:
      return CODE_UNSIGNED;
    case Mp4DataKind::Unknown:
      return data.type_code;
    case Mp4DataKind::Picture:
      switch (data.mime_kind) {
        case PictureMimeKind::kPng:
          return CODE_PNG;
        case PictureMimeKind::kJpeg:
          return CODE_JPEG;
        case PictureMimeKind::kBmp:
          return CODE_BMP;
        case PictureMimeKind::kGif:
          return CODE_GIF;
        default:
          return 0;
      }
  }
  return 0;
}

bool is_mp4_flag_atom(const Mp4AtomIdent& ident) {
  static const Mp4AtomIdent FLAGS[] = {mp4_code("cpil"), mp4_code("pgap"), mp4_code("pcst")};
  return std::ranges::find(FLAGS, ident) != std::end(FLAGS);
}

// Finds the first atom when several share an identity. The pointer goes stale as soon as the
// vector is changed.
const Mp4Atom* find_mp4_atom(const std::vector<Mp4Atom>& atoms, const Mp4AtomIdent& ident) {
  const auto found = std::ranges::find(atoms, ident, &Mp4Atom::ident);
  return found == atoms.end() ? nullptr : &*found;
}

// Keeps the order of the file and leaves repeated items as separate atoms.
Result<std::vector<Mp4Atom>> decode_mp4_item_list(ByteSpan payload) {
  std::vector<Mp4Atom> atoms;
  for (std::size_t at = 0; at < payload.size();) {
    KESU_ASSIGN_OR_RETURN(const Child item, child_at(payload, at));
    at = item.end;
    const std::string_view type(reinterpret_cast<const char*>(item.type.data()), 4);
    // Padding is dropped before the count is checked, so it uses up none of the atom limit.
    if (type == "free" || type == "skip") continue;
    if (atoms.size() >= MAX_MP4_ATOMS) return platform::fail(MSG_MP4_METADATA_BUDGET);
    KESU_ASSIGN_OR_RETURN(Mp4Atom atom, decode_item(item));
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

Result<std::vector<Mp4Atom>> read_mp4_tag(SeekableReader& reader) {
  // The probe needs the start of the file, and callers may hand over a reader at any position, as
  // after a save.
  KESU_RETURN_IF_ERROR(reader.rewind());
  KESU_ASSIGN_OR_RETURN(const ProbedFile probed, probe_file_type(reader, MEDIA_READ_OPTIONS));
  if (probed.type != FileType::Mp4) return platform::fail(MSG_MP4_NOT_MP4);
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, reader.length_seeking_back());
  KESU_ASSIGN_OR_RETURN(const auto ilst, find_item_list(reader, length));
  std::vector<Mp4Atom> atoms;
  if (ilst) {
    // The size is checked before the buffer is allocated, so a list with a huge claimed size costs
    // no memory. A file without a list skips this block and gives an empty vector, not an error.
    if (ilst->end - ilst->start > MAX_MP4_ILST_BYTES) return platform::fail(MSG_MP4_ONE_ILST);
    Bytes payload(static_cast<std::size_t>(ilst->end - ilst->start));
    KESU_RETURN_IF_ERROR(reader.seek(SeekFrom::from_start(ilst->start)));
    KESU_RETURN_IF_ERROR(reader.read_exact(payload));
    KESU_ASSIGN_OR_RETURN(atoms, decode_mp4_item_list(payload));
  }
  KESU_RETURN_IF_ERROR(check_mp4_metadata_budget(atoms));
  return atoms;
}

Result<std::vector<Mp4Atom>> read_mp4_tag(const CallerStream& stream) {
  CallerStreamReader reader(stream);
  return read_mp4_tag(reader);
}

// A "cprt" atom with one UTF-8 text of 10 bytes costs 64 + 4 + 32 + 10 = 110. The key text is
// measured as UTF-8, so "©nam" counts 5 bytes.
Result<void> check_mp4_metadata_budget(const std::vector<Mp4Atom>& atoms) {
  std::uint64_t cost = 0;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    cost += ATOM_COST + format_mp4_atom_key(atoms[i].ident).size();
    for (const Mp4AtomData& data : atoms[i].data) {
      cost += ENTRY_COST;
      switch (data.kind) {
        case Mp4DataKind::Utf8:
          cost += data.text.size();
          break;
        case Mp4DataKind::Utf16:
          // The stored text is already decoded; an ASCII text takes two bytes a character in
          // UTF-16.
          cost += 2 * data.text.size();
          break;
        case Mp4DataKind::Picture:
        case Mp4DataKind::Unknown:
          cost += data.bytes.size();
          break;
        default:
          cost += NUMBER_COST;
          break;
      }
    }
    // Checked after each atom, so the loop stops at the first one that goes over instead of
    // measuring the rest.
    if (i >= MAX_MP4_ATOMS || cost > MAX_MP4_METADATA_COST)
      return platform::fail(MSG_MP4_METADATA_BUDGET);
  }
  return {};
}

// Puts the texts through the same check as a plan's value list, so both sides of a comparison obey
// the same rules. One entry that is not text fails the whole atom.
Result<std::vector<std::string>> check_mp4_atom_text(const Mp4Atom& atom) {
  platform::Json::Array texts;
  for (const Mp4AtomData& data : atom.data) {
    if (!data.is_text()) return platform::fail(MSG_MP4_ATOM_NOT_TEXT);
    texts.emplace_back(data.text);
  }
  return tags::check_value_list(platform::Json(std::move(texts)));
}

// Gives a plain yes or no without building a list. The count is tested first, so an overlong atom
// is refused without looking at its texts.
bool mp4_atom_text_passes(const Mp4Atom& atom) {
  return atom.data.size() <= tags::MAX_LIST_VALUES &&
         std::ranges::all_of(atom.data, [](const Mp4AtomData& data) {
           return data.is_text() && tags::list_value_text_passes(data.text);
         });
}

bool is_mp4_field_atom_modeled(const std::vector<Mp4Atom>& atoms, std::string_view field,
                               GenericItemKey key) {
  const auto ident = mp4_ident_for_key(key);
  // A field the map cannot store is not modeled, even when no atom is present.
  if (!ident) return false;
  return is_mp4_field_atom_modeled(find_mp4_atom(atoms, *ident), field);
}

bool is_mp4_field_atom_modeled(const Mp4Atom* atom, std::string_view field) {
  // A missing atom holds nothing that an edit could lose, so the field can be written.
  if (atom == nullptr) return true;
  const bool single = atom->data.size() == 1;
  // Null unless there is exactly one entry; the branches below test `single` before they use it.
  const Mp4AtomData* first = single ? &atom->data.front() : nullptr;
  if (field == "bpm")
    return single &&
           (first->kind == Mp4DataKind::SignedInt || first->kind == Mp4DataKind::UnsignedInt);
  if (field == "track")
    return single && first->kind == Mp4DataKind::Unknown && first->bytes.size() == 8;
  // Both lengths are accepted when read, though parse_mp4_number_edit writes 6 bytes for a disc.
  if (field == "disc")
    return single && first->kind == Mp4DataKind::Unknown &&
           (first->bytes.size() == 6 || first->bytes.size() == 8);
  return mp4_atom_text_passes(*atom);
}

// A plain name "Foo" becomes Foo in the iTunes namespace; "----:my.app:Foo" becomes Foo in my.app.
// A colon in a plain name is refused, so a mistyped prefix does not end up as part of a name.
Result<Mp4Freeform> parse_mp4_custom_name(std::string_view name) {
  KESU_RETURN_IF_ERROR(tags::check_custom_name(name));
  Mp4Freeform identity;
  if (name.size() > 4 && name.starts_with(FREEFORM_PREFIX)) {
    const std::string_view rest = name.substr(5);
    // Splits at the first colon, so the name part may hold more of them: "----:a:b:c" gives mean
    // "a" and name "b:c".
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return platform::fail(MSG_MP4_FREEFORM_SYNTAX);
    identity.mean = std::string(rest.substr(0, colon));
    identity.name = std::string(rest.substr(colon + 1));
    if (identity.mean.empty() || identity.name.empty()) return platform::fail(MSG_MP4_NAME_EDGES);
  } else {
    if (name.find(':') != std::string_view::npos) return platform::fail(MSG_MP4_PLAIN_NAME);
    identity.mean = MP4_ITUNES_NAMESPACE;
    identity.name = std::string(name);
  }
  // `text` must not be empty, as front() and back() need a character. Just ASCII white space is
  // tested: the space and the range from tab to carriage return.
  const auto edge = [](const std::string& text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    return space(text.front()) || space(text.back());
  };
  if (edge(identity.mean) || edge(identity.name)) return platform::fail(MSG_MP4_NAME_EDGES);
  // Without this, a custom edit could write the atom of a logical field behind its back. Case is
  // ignored, so "isrc" is refused as "ISRC" is.
  if (mp4_key_for_text(format_mp4_atom_key(identity))) return platform::fail(MSG_MP4_RESERVED_NAME);
  return identity;
}

namespace {

std::optional<std::string_view> gnre_name(const Mp4AtomData& data) {
  std::uint64_t code = 0;
  if (data.kind == Mp4DataKind::Unknown && data.bytes.size() == 2)
    code = big_endian(ByteSpan(data.bytes));
  else if (data.kind == Mp4DataKind::SignedInt || data.kind == Mp4DataKind::UnsignedInt)
    code = static_cast<std::uint64_t>(data.integer);
  // Code 0 names no genre, and a negative integer has become a huge unsigned value that the upper
  // bound refuses. Code 18 gives index 17, "Rock".
  if (code == 0 || code > tags::ID3V1_GENRE_COUNT) return std::nullopt;
  return tags::id3v1_genre_name(static_cast<std::uint8_t>(code - 1));
}

}  // namespace

GenericTag mp4_generic_tag(const std::vector<Mp4Atom>& atoms) {
  GenericTag tag;
  tag.type = TagType::Mp4Ilst;
  const Mp4AtomIdent trkn = mp4_code("trkn");
  const Mp4AtomIdent disk = mp4_code("disk");
  const Mp4AtomIdent gnre = mp4_code("gnre");
  // Looked up over the whole list beforehand, because the "©gen" atom may come after "gnre".
  const bool genre_text = std::ranges::any_of(
      atoms, [](const Mp4Atom& atom) { return atom.ident == mp4_code("\u00A9gen"); });
  for (const Mp4Atom& atom : atoms) {
    const std::string key_text = format_mp4_atom_key(atom.ident);
    const std::optional<GenericItemKey> key = mp4_key_for_text(key_text);
    // gnre holds an ID3v1 genre code plus one; a ©gen text names the genre better.
    if (atom.ident == gnre && !genre_text) {
      for (const Mp4AtomData& data : atom.data)
        if (const std::optional<std::string_view> name = gnre_name(data))
          tag.items.push_back(text_item(K::Genre, key_text, std::string(*name)));
      continue;
    }
    // A "gnre" beside a "©gen" text also gets here and goes on to the last loop, where its entries
    // become items without a generic key.
    const bool track = atom.ident == trkn;
    if (track || atom.ident == disk) {
      for (const Mp4AtomData& data : atom.data) {
        // An entry of another kind, or one too short to hold both numbers, gives no item at all.
        if (data.kind != Mp4DataKind::Unknown || data.bytes.size() < 6) continue;
        // Reads the layout that number_pair writes: 00 00 00 03 00 0C gives number 3 and total 12.
        const auto number = big_endian(ByteSpan(data.bytes).subspan(2, 2));
        const auto total = big_endian(ByteSpan(data.bytes).subspan(4, 2));
        tag.items.push_back(
            text_item(track ? K::TrackNumber : K::DiscNumber, key_text, std::to_string(number)));
        // A total of 0 means that none was given, so it gets no item; a number of 0 is still
        // reported as "0".
        if (total != 0)
          tag.items.push_back(
              text_item(track ? K::TrackTotal : K::DiscTotal, key_text, std::to_string(total)));
      }
      continue;
    }
    // Each entry becomes its own item or picture, so an atom with three texts gives three items
    // with the same key, in order.
    for (const Mp4AtomData& data : atom.data) {
      if (data.is_text()) {
        tag.items.push_back(text_item(key, key_text, data.text));
      } else if (data.kind == Mp4DataKind::SignedInt || data.kind == Mp4DataKind::UnsignedInt ||
                 data.kind == Mp4DataKind::Bool) {
        // A flag is reported as "0" or "1".
        tag.items.push_back(text_item(key, key_text, std::to_string(data.integer)));
      } else if (data.kind == Mp4DataKind::Picture) {
        GenericPicture picture;
        picture.mime_kind = data.mime_kind;
        picture.mime = data.mime;
        // The bytes are copied once into shared storage, so copies of the picture share them and
        // do not depend on `atoms`.
        picture.data = std::make_shared<const Bytes>(data.bytes);
        tag.pictures.push_back(std::move(picture));
      } else {
        // What is left is unknown data, passed on as raw bytes under its native name, with a
        // generic key when the map has one.
        GenericItem item;
        item.key = key;
        item.native_name = key_text;
        item.kind = ItemValueKind::Binary;
        item.binary = data.bytes;
        tag.items.push_back(std::move(item));
      }
    }
  }
  return tag;
}

}  // namespace kesu::media
