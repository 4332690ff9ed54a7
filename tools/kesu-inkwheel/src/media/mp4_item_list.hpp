// The MP4 item-list model and its reading: atoms in item-list order with their
// data kinds, the metadata budget, key texts, text checks, the field-to-atom
// table, the reserved freeform names and the custom-name parser.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/caller_stream.hpp"
#include "media/generic_tag.hpp"
#include "media/item_keys.hpp"
#include "media/stream_reader.hpp"

namespace kesu::media {

inline constexpr std::size_t MAX_MP4_ATOMS = 65536;
inline constexpr std::uint64_t MAX_MP4_METADATA_COST = 16 * 1024 * 1024;
inline constexpr char MP4_ITUNES_NAMESPACE[] = "com.apple.iTunes";
inline constexpr char MSG_MP4_METADATA_BUDGET[] = "MP4 metadata exceeds 16 MiB/65536 atoms";
inline constexpr char MSG_MP4_ATOM_NOT_TEXT[] = "Atom contains non-text data; it is read only";
inline constexpr char MSG_MP4_FREEFORM_SYNTAX[] = "Use ----:namespace:name for MP4 freeform tags";
inline constexpr char MSG_MP4_NAME_EDGES[] =
    "MP4 namespace/name must be nonempty and have no edge spaces";
inline constexpr char MSG_MP4_PLAIN_NAME[] = "Use a plain name or ----:namespace:name";
inline constexpr char MSG_MP4_RESERVED_NAME[] = "Reserved MP4 name; use its dedicated field";
inline constexpr char MSG_MP4_NOT_MP4[] = "File is not an MP4 container";

struct Mp4Freeform {
  std::string mean;
  std::string name;
  bool operator==(const Mp4Freeform&) const = default;
};

// A four-character code or a freeform (namespace, name) identity.
using Mp4AtomIdent = std::variant<std::array<std::uint8_t, 4>, Mp4Freeform>;

enum class Mp4DataKind : std::uint8_t {
  Utf8,
  Utf16,
  Picture,
  SignedInt,
  UnsignedInt,
  Bool,
  Unknown
};

// One data entry. Texts in `text`; pictures, unknown data in `bytes` (with
// `type_code` for unknown); integers and booleans in `integer`.
struct Mp4AtomData {
  Mp4DataKind kind = Mp4DataKind::Utf8;
  std::string text;
  PictureMimeKind mime_kind = PictureMimeKind::kNone;
  std::string mime;  // the MIME text of kOther
  Bytes bytes;
  std::int64_t integer = 0;
  std::uint32_t type_code = 0;
  bool operator==(const Mp4AtomData&) const = default;
  bool is_text() const { return kind == Mp4DataKind::Utf8 || kind == Mp4DataKind::Utf16; }
};

struct Mp4Atom {
  Mp4AtomIdent ident;
  std::vector<Mp4AtomData> data;
  bool operator==(const Mp4Atom&) const = default;
};

// A four-character identifier from its Latin-1 spelling ("©nam" as UTF-8).
Mp4AtomIdent mp4_code(std::string_view latin1_utf8);
// "----:com.apple.iTunes:" + name as a freeform identity.
Mp4AtomIdent mp4_itunes_freeform(std::string_view name);

// The identifier of each logical field in FIELD_ITEM_KEYS order; publisher has none.
extern const std::array<std::optional<Mp4AtomIdent>, 22> MP4_FIELD_ATOMS;
// The 40 freeform names (namespace com.apple.iTunes) the key table reserves.
extern const std::array<std::string_view, 40> MP4_RESERVED_FREEFORM_NAMES;

// Four bytes as Latin-1 characters, or "----:" + namespace + ":" + name.
std::string format_mp4_atom_key(const Mp4AtomIdent& ident);
// The generic item key of an MP4 key text (ASCII case ignored): the field
// atoms and the reserved freeform names; none otherwise.
std::optional<GenericItemKey> mp4_key_for_text(std::string_view key_text);
// The identifier of a generic item key (the field atoms and reserved names).
std::optional<Mp4AtomIdent> mp4_ident_for_key(GenericItemKey key);
// The type code of a data entry as its "data" header stores it: UTF-8 1,
// UTF-16 2, pictures by kind (PNG 14, JPEG 13, BMP 27, GIF 12, others 0),
// signed integers and booleans 21, unsigned integers 22, unknown data its own.
std::uint32_t mp4_data_type_code(const Mp4AtomData& data);
// Whether a 1-byte signed integer of this atom is read as a boolean flag
// ("cpil", "pgap", "pcst").
bool is_mp4_flag_atom(const Mp4AtomIdent& ident);
// The first atom with `ident`, or nullptr.
const Mp4Atom* find_mp4_atom(const std::vector<Mp4Atom>& atoms, const Mp4AtomIdent& ident);

// Decodes the payload of an "ilst" box into atoms (the package's MP4 reader).
// Message: MSG_MP4_BOX_OUTSIDE or MSG_MP4_BOX_BOUNDS for broken item boxes.
Result<std::vector<Mp4Atom>> decode_mp4_item_list(ByteSpan payload);
// Rewinds, checks the file is MP4 and reads its item list (empty without one),
// then applies the budget. Messages: the caller stream's, the probe's,
// MSG_MP4_NOT_MP4, MSG_MP4_ONE_ILST, MSG_MP4_METADATA_BUDGET.
Result<std::vector<Mp4Atom>> read_mp4_tag(const CallerStream& stream);
// The same over the package's reader; read_package_file's MP4 reader.
Result<std::vector<Mp4Atom>> read_mp4_tag(SeekableReader& reader);
// Message MSG_MP4_METADATA_BUDGET past 65,536 atoms or 16 MiB of cost.
Result<void> check_mp4_metadata_budget(const std::vector<Mp4Atom>& atoms);
// The atom's texts through check_value_list. Messages: MSG_MP4_ATOM_NOT_TEXT
// and those of check_value_list.
Result<std::vector<std::string>> check_mp4_atom_text(const Mp4Atom& atom);
// Whether check_mp4_atom_text accepts the atom, without copying its texts.
bool mp4_atom_text_passes(const Mp4Atom& atom);
// Whether the editor can write the field's atom as found in `atoms`.
bool is_mp4_field_atom_modeled(const std::vector<Mp4Atom>& atoms, std::string_view field,
                               GenericItemKey key);
// The same for the field's atom once looked up: `atom` is the one with the
// key's identity, nullptr when there is none.
bool is_mp4_field_atom_modeled(const Mp4Atom* atom, std::string_view field);
// A custom name as a freeform identity. Messages: check_custom_name's and the
// four MSG_MP4_* name texts.
Result<Mp4Freeform> parse_mp4_custom_name(std::string_view name);
// The package's generic tag of an atom list (numbers and totals split).
GenericTag mp4_generic_tag(const std::vector<Mp4Atom>& atoms);

}  // namespace kesu::media
