/*
 * Walks a CAF stream chunk by chunk and loads just the headers and the few payloads it must
 * inspect, so the audio is not read into memory. Broken structure ends parse_caf with a message,
 * while doubtful metadata merely sets read_only and adds a note. Checks on one chunk run as it is
 * met; those that depend on several chunks wait until the walk has ended. The offsets and sizes
 * gathered in the layout describe the file as it was read.
 */
#include "containers/caf/caf_layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace kesu::containers {

using media::CallerStream;
using media::SeekFrom;

namespace {

// The file type followed by version 1 as a big-endian 16-bit number. The two flag bytes that
// complete the header are judged separately in parse_caf.
constexpr std::array<std::uint8_t, 6> CAF_MAGIC_VERSION = {'c', 'a', 'f', 'f', 0, 1};
constexpr std::uint64_t OPEN_ENDED_SIZE = ~std::uint64_t{0};

// Shifting makes the result independent of the host's byte order. The caller guarantees eight
// readable bytes.
std::uint64_t be_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// The bytes are widened before the shift, because shifting a promoted int by 24 could reach its
// sign bit.
std::uint32_t be_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// The packet sizes of the Audio Description, kept only until the walk ends.
struct Description {
  // Zero in either field means the value varies from packet to packet, and parse_caf then demands
  // a Packet Table.
  std::uint32_t bytes_per_packet = 0;
  std::uint32_t frames_per_packet = 0;
};

// The caller has already checked that the payload is 32 bytes long, so the fixed offsets up to 24
// stay inside it.
Result<Description> read_description(const CallerStream& stream, const CafChunk& chunk) {
  KESU_ASSIGN_OR_RETURN(
      const Bytes desc,
      read_caf_bytes(stream, chunk.offset + CAF_CHUNK_HEADER_BYTES, CAF_DESC_BYTES));
  // The rate is a big-endian IEEE double: the bytes 40 E5 88 80 00 00 00 00 give 44100.
  const double rate = std::bit_cast<double>(be_u64(desc.data()));
  const std::uint32_t channels = be_u32(desc.data() + 24);
  // Written so that NaN fails too.
  if (!(std::isfinite(rate) && rate > 0.0 && rate <= MAX_CAF_SAMPLE_RATE) || channels == 0 ||
      channels > MAX_CAF_CHANNELS)
    return platform::fail(MSG_CAF_RATE_CHANNELS);
  return Description{be_u32(desc.data() + 16), be_u32(desc.data() + 20)};
}

// Reads just the fixed 24-byte head, which the caller has checked to be present; the packet
// entries behind it are not looked at.
Result<void> check_packet_table(const CallerStream& stream, const CafChunk& chunk) {
  KESU_ASSIGN_OR_RETURN(
      const Bytes head,
      read_caf_bytes(stream, chunk.offset + CAF_CHUNK_HEADER_BYTES, MIN_CAF_PAKT_BYTES));
  // Sign bits of the two 64-bit and the two 32-bit counts.
  if ((head[0] | head[8] | head[16] | head[20]) & 0x80) return platform::fail(MSG_CAF_PAKT_COUNTS);
  return {};
}

struct InfoPayload {
  std::vector<CafInfoEntry> entries;
  Bytes trailing;
};

Result<InfoPayload> read_info_payload(const CallerStream& stream, const CafChunk& chunk) {
  // Loads the whole payload. The caller adds up the Information sizes and applies the 16 MiB bound
  // first, which limits this allocation.
  KESU_ASSIGN_OR_RETURN(const Bytes payload,
                        read_caf_bytes(stream, chunk.offset + CAF_CHUNK_HEADER_BYTES, chunk.size));
  if (payload.size() < 4) return platform::fail(MSG_CAF_INFO_COUNT_TRUNCATED);
  const std::uint32_t count = be_u32(payload.data());
  if (count > MAX_CAF_INFO_ENTRIES) return platform::fail(MSG_CAF_INFO_BOUNDS);
  InfoPayload out;
  std::size_t cursor = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    KESU_ASSIGN_OR_RETURN(const std::string_view key, read_caf_cstring(payload, cursor));
    if (key.empty()) return platform::fail(MSG_CAF_EMPTY_KEY);
    KESU_ASSIGN_OR_RETURN(const std::string_view value, read_caf_cstring(payload, cursor));
    // The strings are copied because both views point into payload, which is gone when the
    // function returns.
    out.entries.push_back({std::string(key), std::string(value)});
  }
  // The cursor cannot be past the end here, since a successful read stops right after a
  // terminator. With one pair "title", "Song" it stands at 4 + 6 + 5 = 15.
  out.trailing.assign(payload.begin() + static_cast<std::ptrdiff_t>(cursor), payload.end());
  return out;
}

// Keys and values that are not UTF-8, or a key repeated after a valid entry,
// leave the entries unmodelled.
bool entries_need_read_only(const std::vector<CafInfoEntry>& entries) {
  // Holds views into the entries, so the list must not change during the loop. Comparison is
  // exact: "Title" and "title" are two different keys.
  std::unordered_set<std::string_view> seen;
  bool bad = false;
  for (const CafInfoEntry& entry : entries) {
    if (!platform::is_valid_utf8(entry.key) || !platform::is_valid_utf8(entry.value)) {
      bad = true;
      continue;
    }
    if (!seen.insert(entry.key).second) bad = true;
  }
  return bad;
}

}  // namespace

Result<Bytes> read_caf_bytes(const CallerStream& stream, std::uint64_t offset,
                             std::uint64_t count) {
  return media::read_caller_stream_at(stream, offset, count);
}

Result<std::string_view> read_caf_cstring(ByteSpan payload, std::size_t& cursor) {
  // A cursor equal to the size is let through; the search then finds nothing and reports the
  // missing terminator. On failure the cursor stays where it was.
  if (cursor > payload.size()) return platform::fail(MSG_CAF_TRUNCATED_STRING);
  const auto start = payload.begin() + static_cast<std::ptrdiff_t>(cursor);
  const auto zero = std::find(start, payload.end(), std::uint8_t{0});
  if (zero == payload.end()) return platform::fail(MSG_CAF_STRING_TERMINATOR);
  const std::size_t length = static_cast<std::size_t>(zero - start);
  // The view shares the payload's memory and is valid only as long as that is.
  const std::string_view text = platform::as_text(payload.subspan(cursor, length));
  cursor += length + 1;
  return text;
}

Result<CafLayout> parse_caf(const CallerStream& stream) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, media::caller_stream_length(stream));
  // The lower bound is the smallest layout accepted below: 8 for the file header, 12 + 32 for the
  // description and 12 + 4 for the audio data, 68 in all.
  if (length < MIN_CAF_FILE_BYTES || length > MAX_CAF_FILE_BYTES)
    return platform::fail(MSG_CAF_LENGTH);
  KESU_ASSIGN_OR_RETURN(const Bytes header, read_caf_bytes(stream, 0, CAF_FILE_HEADER_BYTES));
  if (!std::equal(CAF_MAGIC_VERSION.begin(), CAF_MAGIC_VERSION.end(), header.begin()))
    return platform::fail(MSG_CAF_HEADER);

  CafLayout layout;
  if (header[6] != 0 || header[7] != 0) {
    layout.notes.emplace_back(NOTE_CAF_FILE_FLAGS);
    layout.read_only = true;
  }

  std::optional<Description> description;
  bool have_data = false;
  bool have_pakt = false;
  std::uint64_t info_total = 0;
  std::uint64_t offset = CAF_FILE_HEADER_BYTES;
  while (offset < length) {
    // The loop condition keeps the subtraction from wrapping. Fewer than 12 bytes left over cannot
    // hold a header and are an error, not padding.
    if (layout.chunks.size() >= MAX_CAF_CHUNKS || length - offset < CAF_CHUNK_HEADER_BYTES)
      return platform::fail(MSG_CAF_CHUNK_BOUNDS);
    KESU_ASSIGN_OR_RETURN(const Bytes head, read_caf_bytes(stream, offset, CAF_CHUNK_HEADER_BYTES));
    CafChunk chunk;
    chunk.offset = offset;
    std::copy_n(head.begin(), 4, chunk.type.begin());
    const std::uint64_t raw_size = be_u64(head.data() + 4);
    const std::uint64_t room = length - offset - CAF_CHUNK_HEADER_BYTES;
    // Must come before the sign test, because the open-ended size has its top bit set too. Such a
    // chunk takes all the room left and so ends the walk.
    if (raw_size == OPEN_ENDED_SIZE && chunk.type == CAF_DATA) {
      chunk.size = room;
    } else if (raw_size >> 63) {
      return platform::fail(MSG_CAF_NEGATIVE_EXTENT);
    } else if (raw_size > room) {
      return platform::fail(MSG_CAF_TRUNCATED_CHUNK);
    } else {
      chunk.size = raw_size;
    }

    if (layout.chunks.empty()) {
      if (chunk.type != CAF_DESC || chunk.size != CAF_DESC_BYTES)
        return platform::fail(MSG_CAF_DESC_FIRST);
      KESU_ASSIGN_OR_RETURN(description, read_description(stream, chunk));
    } else if (chunk.type == CAF_DESC) {
      return platform::fail(MSG_CAF_AMBIGUOUS_DESC);
    } else if (chunk.type == CAF_DATA) {
      if (chunk.size < MIN_CAF_DATA_BYTES || have_data) return platform::fail(MSG_CAF_ONE_DATA);
      have_data = true;
    } else if (chunk.type == CAF_MIDI) {
      layout.midi_present = true;
    } else if (chunk.type == CAF_PAKT) {
      if (chunk.size < MIN_CAF_PAKT_BYTES || have_pakt) return platform::fail(MSG_CAF_PAKT);
      have_pakt = true;
      KESU_RETURN_IF_ERROR(check_packet_table(stream, chunk));
    } else if (chunk.type == CAF_INFO) {
      // Every Information chunk counts towards the total, also those whose pairs are dropped
      // later, and the bound is applied before the payload is read.
      info_total += chunk.size;
      if (info_total > MAX_CAF_INFO_TOTAL_BYTES) return platform::fail(MSG_CAF_INFO_TOTAL);
      KESU_ASSIGN_OR_RETURN(InfoPayload info, read_info_payload(stream, chunk));
      if (!layout.info_index) {
        // The chunk is appended after this branch, so the present count is the index it is about
        // to get.
        layout.info_index = layout.chunks.size();
        layout.entries = std::move(info.entries);
        layout.trailing = std::move(info.trailing);
      } else {
        layout.notes.emplace_back(NOTE_CAF_MULTIPLE_INFO);
        layout.read_only = true;
      }
    }
    layout.chunks.push_back(chunk);
    // The size is at most room, so offset cannot pass length, and an empty chunk still moves it on
    // by 12.
    offset += CAF_CHUNK_HEADER_BYTES + chunk.size;
  }

  if (!description) return platform::fail(MSG_CAF_NO_DESC);
  if (!have_data) return platform::fail(MSG_CAF_NO_DATA);
  // Has to wait for the end of the walk, since the Packet Table may come after the audio data.
  if ((description->bytes_per_packet == 0 || description->frames_per_packet == 0) && !have_pakt)
    return platform::fail(MSG_CAF_VARIABLE_PACKETS);

  if (entries_need_read_only(layout.entries)) {
    layout.read_only = true;
    // At this point a note can only be about file flags or multiple Information chunks, either of
    // which already explains the read-only state. The MIDI and picture notes are added later so
    // that they do not suppress this one.
    if (layout.notes.empty()) layout.notes.emplace_back(NOTE_CAF_BAD_ENTRIES);
  }
  if (layout.midi_present) layout.notes.emplace_back(NOTE_CAF_MIDI);
  layout.notes.emplace_back(NOTE_CAF_NO_PICTURE);
  return layout;
}

}  // namespace kesu::containers
