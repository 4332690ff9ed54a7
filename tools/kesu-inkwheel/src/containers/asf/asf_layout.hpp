// The ASF Header Object as an editable model, and the reader that builds it
// from the caller stream: the header bytes as stored, its child objects
// (attribute lists, Content Description slots, Header Extensions, everything
// else kept as raw payload), and the reasons why the metadata is read only.
// The reader also walks every top-level object after the header, without
// reading media data, to prove there is exactly one Data Object, directly
// behind the header and consistent with the File Properties. All numbers are
// little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/caller_stream.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::containers {

using platform::Bytes;
using platform::ByteSpan;
using platform::Result;

// ---- GUIDs ----

// A GUID in its stored 16-byte form: the first group as a little-endian
// DWORD, the second and third as little-endian WORDs, the last eight bytes as
// written.
using AsfGuid = std::array<std::uint8_t, 16>;

namespace detail {
constexpr std::uint8_t hex_digit(char c) {
  return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}
constexpr std::uint8_t hex_byte(const char* text, std::size_t at) {
  return static_cast<std::uint8_t>(hex_digit(text[at]) << 4 | hex_digit(text[at + 1]));
}
}  // namespace detail

// The stored form of a GUID given in its text form
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (36 characters, either case).
constexpr AsfGuid asf_guid(const char (&text)[37]) {
  // Text offsets of the 16 bytes in stored order.
  constexpr std::size_t at[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  AsfGuid guid{};
  for (std::size_t i = 0; i < 16; ++i) guid[i] = detail::hex_byte(text, at[i]);
  return guid;
}

inline constexpr AsfGuid ASF_HEADER_GUID = asf_guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr AsfGuid ASF_DATA_GUID = asf_guid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr AsfGuid ASF_FILE_PROPERTIES_GUID =
    asf_guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr AsfGuid ASF_CONTENT_DESCRIPTION_GUID =
    asf_guid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr AsfGuid ASF_EXTENDED_CONTENT_DESCRIPTION_GUID =
    asf_guid("D2D0A440-E307-11D2-97F0-00A0C95EA850");
inline constexpr AsfGuid ASF_METADATA_GUID = asf_guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
inline constexpr AsfGuid ASF_METADATA_LIBRARY_GUID =
    asf_guid("44231C94-9498-49D1-A141-1D134E457054");
inline constexpr AsfGuid ASF_HEADER_EXTENSION_GUID =
    asf_guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
// What a Header Extension's Reserved Field 1 holds in the version we model.
inline constexpr AsfGuid ASF_HEADER_EXTENSION_RESERVED_GUID =
    asf_guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
inline constexpr std::uint16_t ASF_HEADER_EXTENSION_RESERVED_WORD = 6;
inline constexpr AsfGuid ASF_MARKER_GUID = asf_guid("F487CD01-A951-11CF-8EE6-00C00C205365");
// Objects of protected or signed content: never decoded, always read only.
inline constexpr std::array<AsfGuid, 4> ASF_PROTECTION_GUIDS = {
    asf_guid("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E"),  // Content Encryption
    asf_guid("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E"),  // Digital Signature
    asf_guid("298AE614-2622-4C17-B935-DAE07EE9289C"),  // Extended Content Encryption
    asf_guid("7A079BB6-DAA4-4E12-A5CA-91D38DC11A8D"),
};

// ---- Model ----

// Where an attribute is stored. ContentDescriptionSlot is never held by an
// attribute list: the field walks give it to the values of Content
// Description slots.
enum class AsfStorage : std::uint16_t {
  ExtendedContentDescription = 0,
  Metadata = 1,
  MetadataLibrary = 2,
  ContentDescriptionSlot = 3,
};

// The data types of attribute values.
enum AsfDataType : std::uint16_t {
  ASF_UNICODE = 0,
  ASF_BYTE_ARRAY = 1,
  ASF_BOOL = 2,
  ASF_DWORD = 3,
  ASF_QWORD = 4,
  ASF_WORD = 5,
  ASF_GUID = 6,
};

// One descriptor of an Extended Content Description or one record of a
// Metadata or Metadata Library object. `entry_bytes` is the whole stored
// entry, from its first length field to its last value byte; the writer
// copies it unchanged, so a changed attribute needs new entry bytes.
struct AsfAttribute {
  std::string name;  // never empty
  Bytes value;
  Bytes entry_bytes;
  std::uint16_t language_index = 0;  // 0 in the Extended Content Description
  std::uint16_t stream_number = 0;   // 0 in the Extended Content Description
  std::uint16_t data_type = ASF_UNICODE;
  AsfStorage storage = AsfStorage::ExtendedContentDescription;

  friend bool operator==(const AsfAttribute&, const AsfAttribute&) = default;
};

// One object of the header (or of a Header Extension) and its body.
struct AsfObject {
  // A payload we do not model, kept byte for byte.
  struct Raw {
    Bytes payload;
    friend bool operator==(const Raw&, const Raw&) = default;
  };
  // The five strings as stored (UTF-16LE, terminators as the file has them,
  // nothing decoded or checked); a zero-length slot is absent.
  struct ContentDescription {
    Bytes title, author, copyright, description, rating;

    // Slot i in slot order (title, author, copyright, description, rating).
    Bytes& slot(std::size_t i);
    const Bytes& slot(std::size_t i) const;
    friend bool operator==(const ContentDescription&, const ContentDescription&) = default;
  };
  struct AttributeList {
    AsfStorage storage = AsfStorage::ExtendedContentDescription;
    std::vector<AsfAttribute> attributes;
    friend bool operator==(const AttributeList&, const AttributeList&) = default;
  };
  struct HeaderExtension {
    AsfGuid reserved_guid = ASF_HEADER_EXTENSION_RESERVED_GUID;
    std::uint16_t reserved_word = ASF_HEADER_EXTENSION_RESERVED_WORD;
    std::vector<AsfObject> children;
    friend bool operator==(const HeaderExtension&, const HeaderExtension&) = default;
  };
  using Body = std::variant<Raw, ContentDescription, AttributeList, HeaderExtension>;

  AsfGuid guid{};
  Body body;

  friend bool operator==(const AsfObject&, const AsfObject&) = default;
};

// The number of Content Description slots.
inline constexpr std::size_t ASF_CONTENT_SLOTS = 5;

// The reserved WORD of every Header Object we accept (the bytes 0x01 0x02).
inline constexpr std::uint16_t ASF_HEADER_RESERVED = 0x0201;

// What the header parse yields besides the header bytes.
struct AsfHeaderModel {
  std::vector<AsfObject> objects;     // the Header Object's children in file order
  std::vector<std::string> warnings;  // read-only reasons in the order found
  std::uint16_t reserved = ASF_HEADER_RESERVED;
  bool read_only = false;
};

// A parsed file: the complete Header Object as read (its length is the header
// size and the offset of the Data Object) and its model.
struct AsfLayout {
  Bytes header_bytes;
  std::vector<AsfObject> objects;
  std::vector<std::string> warnings;
  std::uint16_t reserved = ASF_HEADER_RESERVED;
  bool read_only = false;
};

// ---- Limits ----

inline constexpr std::uint64_t MAX_ASF_HEADER_BYTES = 16 * 1024 * 1024;
inline constexpr std::uint64_t MAX_ASF_OBJECT_BYTES = 16 * 1024 * 1024;
// Objects at all depths plus attributes of all lists, per header; also the
// number of objects walked after the header.
inline constexpr std::uint64_t MAX_ASF_ITEMS = 65536;
// Object lists nest at most this deep: the header's children, a Header
// Extension's, and those of a Header Extension inside it.
inline constexpr unsigned MAX_ASF_LIST_DEPTH = 3;
inline constexpr std::uint64_t ASF_HEADER_PREFIX_BYTES = 30;
inline constexpr std::uint64_t ASF_OBJECT_HEADER_BYTES = 24;
inline constexpr std::uint64_t ASF_DATA_PREFIX_BYTES = 50;
inline constexpr std::uint64_t ASF_FILE_PROPERTIES_PAYLOAD_BYTES = 80;
// The only File Properties flags we edit: seekable, not broadcast.
inline constexpr std::uint32_t ASF_SEEKABLE_FLAGS = 2;

// ---- Read-only reasons ----

inline constexpr char ASF_WARN_FLAGS[] =
    "Broadcast/non-seekable or unmodeled ASF flags are read only";
inline constexpr char ASF_WARN_FILE_SIZE[] =
    "ASF declared file size differs from its physical size; read only";
inline constexpr char ASF_WARN_PROTECTED[] = "Protected/signed ASF is read only";
inline constexpr char ASF_WARN_MARKER[] =
    "ASF markers need offset-aware review; retained read only";
inline constexpr char ASF_WARN_EXTENSION_VERSION[] = "Unmodeled ASF extension version; read only";
inline constexpr char ASF_WARN_DATA_RESERVED[] = "Unmodeled ASF Data reserved bytes; read only";

// Shared with the header writer.
inline constexpr char MSG_ASF_ITEM_COUNT[] = "ASF object/attribute count exceeds bounds";

// ---- Reader ----

// Reads the Header Object from `stream` (length, seek to 0, 30 bytes, then the
// rest of the header) and walks the objects after it (one 24-byte read each, 50
// bytes for the Data Object). Moves the stream position. Messages: the
// stream's (MSG_STREAM_FAILED, MSG_INVALID_READ_COUNT, MSG_FILL_BUFFER), "ASF
// header exceeds bounds or missing Data object" (header size under 30, above
// 16 MiB or above the stream length minus 50), those of
// parse_asf_header_objects, "ASF trailing object bounds exceeded", "Invalid ASF
// trailing object extent", "ASF Data must follow Header", "ASF Data/File
// properties identity mismatch", "Multiple ASF Data objects are unsupported".
Result<AsfLayout> parse_asf(const media::CallerStream& stream);

// The model of a complete Header Object whose file is `stream_length` bytes
// long. Messages, in the order checked: "Invalid ASF header extent",
// "Unsupported ASF header reserved bytes", those of parse_asf_object_list,
// "ASF header object count mismatch", "Ambiguous duplicate ASF header object",
// "Missing ASF file properties", "Unsupported ASF file properties length".
Result<AsfHeaderModel> parse_asf_header_objects(ByteSpan header, std::uint64_t stream_length);

// The objects of one list at nesting `depth` (0 for the header's children);
// `item_counter` counts objects and attributes across all levels of one
// header. Messages: "ASF object bounds exceeded", "ASF object/attribute count
// exceeds bounds", "Invalid ASF object size", "Truncated ASF value", "Truncated
// ASF WORD", "Truncated ASF DWORD", "Truncated ASF QWORD", "Truncated ASF
// header extension", "ASF extension extent mismatch", "Unmodeled ASF content
// description tail", "Unmodeled ASF attribute trailing bytes", "Empty ASF
// attribute name" and those of decode_asf_utf16.
Result<std::vector<AsfObject>> parse_asf_object_list(ByteSpan bytes, unsigned depth,
                                                     std::uint64_t& item_counter);

// Adds a read-only reason for every protection object, Marker and Header
// Extension of another version, depth first in stored order.
void scan_asf_protection(const std::vector<AsfObject>& objects, bool& read_only,
                         std::vector<std::string>& warnings);

// UTF-16LE text: one trailing zero unit is dropped, zero bytes give the empty
// text. Messages: "Odd ASF UTF-16 length", "Embedded ASF text terminator" (a
// zero unit left), "Invalid ASF UTF-16" (an unpaired surrogate).
Result<std::string> decode_asf_utf16(ByteSpan bytes);

// The little-endian number held by `bytes` (at most 8 of them).
std::uint64_t asf_little_endian(ByteSpan bytes);

// The little-endian QWORD at `offset`. Message: "Truncated ASF QWORD".
Result<std::uint64_t> read_asf_qword(ByteSpan buffer, std::size_t offset);

}  // namespace kesu::containers
