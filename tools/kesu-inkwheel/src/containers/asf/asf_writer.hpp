// The ASF header writer: turns the model of an AsfLayout back into a complete
// Header Object, and encodes new attributes in their stored form. Only the
// framing (object headers, counts, lengths) is rebuilt; raw payloads, slots
// and attribute entry bytes are copied unchanged, so an unchanged model gives
// back the header exactly as it was read.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "containers/asf/asf_layout.hpp"
#include "result.hpp"

namespace kesu::containers {

// Bounds of what the writer frames.
inline constexpr std::uint64_t MAX_ASF_WORD_LENGTH = 65535;
inline constexpr std::uint64_t MAX_ASF_LIST_ATTRIBUTES = 65535;

// The whole Header Object: GUID, total size, number of top-level objects,
// `reserved`, then the objects. Messages, in the order checked: "ASF
// object/attribute count exceeds bounds" (more than 65,536 objects and
// attributes), those of serialize_asf_objects, "ASF header exceeds 16 MiB".
Result<Bytes> serialize_asf_header(const std::vector<AsfObject>& objects, std::uint16_t reserved);

// The objects of one list back to back, each with its GUID and a size of
// payload + 24. Messages, for each object in order: "ASF content string exceeds
// WORD length" (a slot above 65,535 bytes), "Too many ASF attributes" (a list
// above 65,535 entries), a Header Extension's children's, "ASF header exceeds
// 16 MiB" (the list so far above 16 MiB).
Result<Bytes> serialize_asf_objects(const std::vector<AsfObject>& objects);

// Objects at all depths plus the attributes of every list.
std::uint64_t count_asf_items(const std::vector<AsfObject>& objects);

// A new attribute, unscoped, with its stored entry: the descriptor form
// (WORD value length) for ExtendedContentDescription, the record form (DWORD
// value length) for any other storage. Messages: "ASF name exceeds WORD
// length" (encoded name of 65,536 bytes or more), "ASF value needs
// metadata-library storage" (a descriptor value above 65,535 bytes).
Result<AsfAttribute> build_asf_attribute(std::string_view name, std::uint16_t data_type,
                                         ByteSpan value, AsfStorage storage);

// UTF-16LE code units of `text` (valid UTF-8) and one zero unit.
Bytes encode_asf_utf16z(std::string_view text);

}  // namespace kesu::containers
