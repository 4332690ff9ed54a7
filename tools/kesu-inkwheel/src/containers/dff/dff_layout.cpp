/*
 * Turns a caller stream into a DffLayout by walking chunk headers and loading only the payloads it
 * has to interpret, so sound data is located but not read in. parse_dff checks the outer form,
 * lists the top-level chunks and then runs one step per topic over that list. Later steps lean on
 * earlier ones: the sound step needs the channel count and compression id from PROP, and the index
 * step needs the frame table from the sound step. A failed Result ends the parse, while a text in
 * layout.warnings lets it continue but leaves the layout read only.
 */
#include "containers/dff/dff_layout.hpp"

#include <algorithm>

#include "tags/legacy.hpp"

namespace kesu::containers {

namespace {

using media::CallerStream;

// The chunk id goes between the two parts, as in "DFF requires one FVER chunk".
constexpr char MSG_REQUIRES_ONE_PREFIX[] = "DFF requires one ";
constexpr char MSG_REQUIRES_ONE_SUFFIX[] = " chunk";
constexpr char WARN_DUPLICATE_NATIVE_PREFIX[] = "Duplicate native ";
constexpr char WARN_DUPLICATE_NATIVE_SUFFIX[] = " retained read only";

constexpr std::string_view FORM_ID = "FRM8";
// The form type at byte 12 of the file; DSD_SOUND_ID has the same four characters but is compared
// with the id of a chunk.
constexpr std::string_view FORM_TYPE = "DSD ";
constexpr std::string_view SOUND_PROPERTY_TYPE = "SND ";
constexpr std::string_view DSD_SOUND_ID = "DSD ";
constexpr std::string_view DST_INFO_ID = "FRTE";
constexpr std::string_view DST_FRAME_ID = "DSTF";
constexpr std::string_view DST_CRC_ID = "DSTC";
constexpr std::string_view DST_INDEX_ID = "DSTI";
constexpr std::string_view NATIVE_CONTAINER_ID = "DIIN";
constexpr std::string_view ID3_UPPER_ID = "ID3 ";
constexpr std::string_view ID3_LOWER_ID = "id3 ";
// A 4-byte frame count followed by a 2-byte frame rate.
constexpr std::uint64_t DST_INFO_BYTES = 6;
constexpr std::uint64_t DST_CRC_BYTES = 4;
// An 8-byte data offset followed by a 4-byte data size.
constexpr std::uint64_t DST_INDEX_ENTRY_BYTES = 12;
// The largest size that the 4-byte field of an index entry can hold.
constexpr std::uint64_t MAX_DST_FRAME_BYTES = 0xFFFFFFFF;

// The native texts and the DIIN sub-chunk ids that carry them, in order.
constexpr std::pair<std::string_view, std::string_view> NATIVE_TEXT_CHUNKS[] = {
    {"DITI", "title"},
    {"DIAR", "artist"},
};

// Big-endian read of up to 8 bytes: 01 02 gives 258. Bounds are not checked here, so callers
// confirm the payload size first.
std::uint64_t read_be(ByteSpan bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

// The view points into `id`, which must outlive it.
std::string_view id_text(const DffChunkId& id) { return {id.data(), id.size()}; }

// Printable ASCII, space included. Chunk ids and native texts share this test, so widening it for
// one also widens it for the other.
bool is_id_byte(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// Copies keep the order of `chunks`, so front() of the result is the first match in the file; the
// callers use that one when there are duplicates.
std::vector<DffChunk> chunks_with_id(std::span<const DffChunk> chunks, std::string_view id) {
  std::vector<DffChunk> out;
  for (const DffChunk& chunk : chunks)
    if (chunk.id() == id) out.push_back(chunk);
  return out;
}

bool is_id3_chunk(const DffChunk& chunk) {
  return chunk.id() == ID3_UPPER_ID || chunk.id() == ID3_LOWER_ID;
}

// Unlike add_dff_warning this neither drops repeats nor stops at MAX_DFF_WARNINGS, so it suits
// conditions that are reported at most once a parse.
void append_warning(DffLayout& layout, std::string text) {
  layout.warnings.push_back(std::move(text));
}

Result<void> read_version(const CallerStream& stream, DffLayout& layout) {
  KESU_ASSIGN_OR_RETURN(DffChunk version, require_one_dff_chunk(layout.top_chunks, "FVER"));
  // front() is valid here because require_one_dff_chunk has already failed on an empty list.
  if (layout.top_chunks.front().id() != "FVER")
    add_dff_warning(layout.warnings, WARN_DFF_VERSION_PLACEMENT);
  KESU_ASSIGN_OR_RETURN(Bytes payload,
                        read_dff_payload(stream, version.chunk_offset, version.chunk_size));
  if (payload.size() != 4) return platform::fail(MSG_DFF_FORMAT_VERSION);
  // A wrong length fails above, but an unfamiliar number only warns: 01 05 00 00 passes, while 01
  // 06 00 00 makes the layout read only.
  if (payload[0] != 1 || payload[1] > 5 || payload[2] != 0 || payload[3] != 0)
    append_warning(layout, WARN_DFF_VERSION);
  return {};
}

// What the checked PROP chunk hands to the later steps.
struct AudioDescription {
  // At least 1 once read_properties succeeds, which lets read_sound divide by it.
  std::uint64_t channels = 0;
  DffChunkId compression{};
  std::vector<DffChunk> properties;  // the chunks inside PROP
};

// The name is a count and its text, padded to an even length as real files
// write it; the unpadded form is accepted too.
bool compression_name_fits(const Bytes& compression) {
  const std::size_t unpadded = 5 + std::size_t{compression[4]};
  return compression.size() == unpadded ||
         (unpadded % 2 == 1 && compression.size() == unpadded + 1);
}

Result<AudioDescription> read_properties(const CallerStream& stream, DffLayout& layout) {
  // Stored in the layout and not just used here, because read_sound later compares its offset with
  // that of the sound chunk.
  KESU_ASSIGN_OR_RETURN(layout.prop_chunk, require_one_dff_chunk(layout.top_chunks, "PROP"));
  const DffChunk& prop = layout.prop_chunk;
  // The payload begins with a 4-byte type. Without this check a shorter chunk would have the type
  // read from beyond its own payload.
  if (prop.chunk_size < 4) return platform::fail(MSG_DFF_SOUND_PROPERTY);
  KESU_ASSIGN_OR_RETURN(Bytes type,
                        read_dff_bytes(stream, prop.chunk_offset + DFF_CHUNK_HEADER_BYTES, 4));
  if (platform::as_text(type) != SOUND_PROPERTY_TYPE) return platform::fail(MSG_DFF_SOUND_PROPERTY);
  // The inner chunks start after the type and end with the payload, so the pad byte of an odd PROP
  // is not taken for a chunk.
  KESU_ASSIGN_OR_RETURN(
      std::vector<DffChunk> properties,
      read_dff_chunk_list(stream, prop.chunk_offset + DFF_CHUNK_HEADER_BYTES + 4,
                          prop.chunk_offset + DFF_CHUNK_HEADER_BYTES + prop.chunk_size,
                          layout.warnings));

  KESU_ASSIGN_OR_RETURN(DffChunk rate_chunk, require_one_dff_chunk(properties, "FS  "));
  KESU_ASSIGN_OR_RETURN(Bytes rate,
                        read_dff_payload(stream, rate_chunk.chunk_offset, rate_chunk.chunk_size));
  KESU_ASSIGN_OR_RETURN(DffChunk channel_chunk, require_one_dff_chunk(properties, "CHNL"));
  KESU_ASSIGN_OR_RETURN(Bytes channels, read_dff_payload(stream, channel_chunk.chunk_offset,
                                                         channel_chunk.chunk_size));
  KESU_ASSIGN_OR_RETURN(DffChunk compression_chunk, require_one_dff_chunk(properties, "CMPR"));
  KESU_ASSIGN_OR_RETURN(Bytes compression, read_dff_payload(stream, compression_chunk.chunk_offset,
                                                            compression_chunk.chunk_size));

  // These minimum sizes have to hold before the fixed-offset reads below and before
  // compression_name_fits looks at byte 4.
  if (rate.size() != 4 || channels.size() < 2 || compression.size() < 5)
    return platform::fail(MSG_DFF_TRUNCATED_AUDIO);
  const std::uint64_t sample_rate = read_be(rate, 0, 4);
  const std::uint64_t channel_count = read_be(channels, 0, 2);
  // The channel payload is a 2-byte count and one 4-byte id per channel, so stereo must be exactly
  // 10 bytes. The count is bounded in the same condition.
  if (sample_rate == 0 || sample_rate > MAX_DFF_SAMPLE_RATE || channel_count == 0 ||
      channel_count > MAX_DFF_CHANNELS || channels.size() != 2 + 4 * channel_count ||
      !compression_name_fits(compression))
    return platform::fail(MSG_DFF_INVALID_AUDIO);

  AudioDescription out;
  out.channels = channel_count;
  std::copy_n(compression.begin(), 4, out.compression.begin());
  out.properties = std::move(properties);
  return out;
}

Result<void> read_sound(const CallerStream& stream, DffLayout& layout,
                        const AudioDescription& audio) {
  std::vector<DffChunk> sounds;
  for (const DffChunk& chunk : layout.top_chunks)
    if (is_dff_sound_id(chunk.chunk_id)) sounds.push_back(chunk);
  // Exactly one sound chunk may exist, and its id must equal the compression id from CMPR: a "DSD
  // " chunk described as "DST " fails.
  if (sounds.size() != 1 || sounds.front().chunk_id != audio.compression ||
      sounds.front().chunk_size == 0)
    return platform::fail(MSG_DFF_SOUND_IDENTITY);
  const DffChunk& sound = sounds.front();
  // A PROP that follows the sound data is still used, at the price of a read-only layout.
  if (layout.prop_chunk.chunk_offset >= sound.chunk_offset)
    add_dff_warning(layout.warnings, WARN_DFF_PROPERTY_PLACEMENT);
  if (sound.id() == DSD_SOUND_ID) {
    // Each channel must get the same number of bytes, so a stereo chunk of odd length fails.
    if (sound.chunk_size % audio.channels != 0) return platform::fail(MSG_DFF_DSD_LENGTH);
    return {};
  }
  KESU_ASSIGN_OR_RETURN(layout.dst_frames, read_dst_frames(stream, sound, layout.warnings));
  return {};
}

// Checks the index against the frames that read_sound collected, so it must run after that step.
// Disagreement only warns, but an index payload above 16 MiB fails the parse; a full index of
// 1,000,000 frames takes 12,000,000 bytes and fits.
Result<void> read_dst_index(const CallerStream& stream, DffLayout& layout) {
  const std::vector<DffChunk> indexes = chunks_with_id(layout.top_chunks, DST_INDEX_ID);
  if (indexes.empty()) return {};
  if (indexes.size() > 1) append_warning(layout, WARN_DST_DUPLICATE_INDEX);
  const DffChunk& index = indexes.front();
  KESU_ASSIGN_OR_RETURN(Bytes payload,
                        read_dff_payload(stream, index.chunk_offset, index.chunk_size));
  const std::vector<DstFrame>& frames = layout.dst_frames;
  // Entries can be compared only when there is one for each frame. DSD sound leaves the frame
  // table empty, so an index beside it ends in the unmodeled warning.
  if (!frames.empty() && payload.size() == frames.size() * DST_INDEX_ENTRY_BYTES) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::size_t at = i * DST_INDEX_ENTRY_BYTES;
      // Entries hold the absolute position of the frame data, not of its header: a DSTF chunk at
      // 100 needs an entry of 112. One mismatch is enough, so the loop stops there.
      if (read_be(payload, at, 8) != frames[i].frame_offset ||
          read_be(payload, at + 8, 4) != frames[i].frame_size) {
        append_warning(layout, WARN_DST_INDEX_MISMATCH);
        break;
      }
    }
  } else {
    append_warning(layout, WARN_DST_INDEX_UNMODELED);
  }
  // Recorded even after a mismatch, so the layout still tells where the index lies.
  layout.dst_index = index;
  return {};
}

// Only the first DIIN and the first chunk of each text inside it are used; extras warn. A broken
// chunk list inside DIIN fails the whole parse, whereas a text that cannot be decoded is skipped
// with a warning.
Result<void> read_native_text(const CallerStream& stream, DffLayout& layout) {
  const std::vector<DffChunk> containers = chunks_with_id(layout.top_chunks, NATIVE_CONTAINER_ID);
  if (containers.empty()) return {};
  if (containers.size() > 1) append_warning(layout, WARN_DFF_DUPLICATE_NATIVE);
  const DffChunk& container = containers.front();
  layout.native_container = container;
  KESU_ASSIGN_OR_RETURN(
      std::vector<DffChunk> items,
      read_dff_chunk_list(stream, container.chunk_offset + DFF_CHUNK_HEADER_BYTES,
                          container.chunk_offset + DFF_CHUNK_HEADER_BYTES + container.chunk_size,
                          layout.warnings));
  for (const auto& [id, name] : NATIVE_TEXT_CHUNKS) {
    const std::vector<DffChunk> found = chunks_with_id(items, id);
    if (found.empty()) continue;
    if (found.size() > 1)
      append_warning(layout, std::string(WARN_DUPLICATE_NATIVE_PREFIX) + std::string(name) +
                                 WARN_DUPLICATE_NATIVE_SUFFIX);
    KESU_ASSIGN_OR_RETURN(Bytes payload, read_dff_payload(stream, found.front().chunk_offset,
                                                          found.front().chunk_size));
    Result<std::string> text = decode_dff_native_text(payload);
    if (!text.ok()) {
      // Title and artist can fail alike; each text is listed once a parse.
      if (std::find(layout.warnings.begin(), layout.warnings.end(), text.error()) ==
          layout.warnings.end())
        append_warning(layout, text.error());
      continue;
    }
    layout.native_text.emplace_back(std::string(name), std::move(*text));
  }
  return {};
}

// Top-level chunks are gathered before those inside PROP, so a top-level tag wins even when PROP
// comes earlier in the file.
Result<void> read_id3(const CallerStream& stream, DffLayout& layout,
                      std::span<const DffChunk> properties) {
  std::vector<std::pair<DffChunk, bool>> found;
  for (const DffChunk& chunk : layout.top_chunks)
    if (is_id3_chunk(chunk)) found.emplace_back(chunk, false);
  for (const DffChunk& chunk : properties)
    if (is_id3_chunk(chunk)) found.emplace_back(chunk, true);
  if (found.empty()) return {};
  if (found.size() > 1) append_warning(layout, WARN_DFF_MULTIPLE_ID3);
  const auto& [chunk, in_prop] = found.front();
  layout.id3_chunk = chunk;
  layout.id3_in_prop = in_prop;
  KESU_ASSIGN_OR_RETURN(layout.id3_bytes,
                        read_dff_payload(stream, chunk.chunk_offset, chunk.chunk_size));
  const Bytes& bytes = layout.id3_bytes;
  if (bytes.size() < 3 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3')
    return platform::fail(MSG_DFF_ID3_HEADER);
  KESU_ASSIGN_OR_RETURN(std::size_t tag_size, tags::read_legacy_id3_tag_size(bytes));
  // Must precede the scan below, which starts tag_size bytes into the payload and would otherwise
  // begin past its end.
  if (tag_size > bytes.size()) return platform::fail(MSG_DFF_ID3_TRUNCATED);
  // Zero bytes after the tag are accepted as padding; a single nonzero byte there warns.
  if (std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(tag_size), bytes.end(),
                  [](std::uint8_t b) { return b != 0; }))
    append_warning(layout, WARN_DFF_ID3_TRAILING);
  return {};
}

}  // namespace

// 'T' is 0x54 and 'D' is 0x44, so the mask 0xEF turns both into 0x44.
bool is_dff_sound_id(const DffChunkId& id) {
  return id[0] == 'D' && id[1] == 'S' && (static_cast<std::uint8_t>(id[2]) & 0xEF) == 'D' &&
         id[3] == ' ';
}

// A 3-byte payload gives 16 bytes: 12 of header, 3 of payload and 1 of padding. The stored size
// stays 3, as read_dff_chunk_header expects.
Bytes build_dff_chunk(std::string_view id, ByteSpan payload) {
  Bytes out;
  out.reserve(dff_chunk_extent(payload.size()));
  out.insert(out.end(), id.begin(), id.end());
  const std::uint64_t size = payload.size();
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  if (size % 2 != 0) out.push_back(0);
  return out;
}

Result<Bytes> read_dff_bytes(const CallerStream& stream, std::uint64_t offset,
                             std::uint64_t count) {
  return media::read_caller_stream_at(stream, offset, count);
}

Result<Bytes> read_dff_payload(const CallerStream& stream, std::uint64_t chunk_offset,
                               std::uint64_t size) {
  if (size > MAX_DFF_METADATA_BYTES) return platform::fail(MSG_DFF_METADATA_SIZE);
  return read_dff_bytes(stream, chunk_offset + DFF_CHUNK_HEADER_BYTES, size);
}

Result<DffChunk> read_dff_chunk_header(const CallerStream& stream, std::uint64_t position,
                                       std::uint64_t end, std::vector<std::string>& warnings) {
  // Subtracting after the order check avoids the wraparound that position + 12 could have near the
  // top of the 64-bit range.
  if (end < position || end - position < DFF_CHUNK_HEADER_BYTES)
    return platform::fail(MSG_DFF_CHUNK_EXTENT);
  KESU_ASSIGN_OR_RETURN(Bytes header, read_dff_bytes(stream, position, DFF_CHUNK_HEADER_BYTES));
  DffChunk chunk;
  chunk.chunk_offset = position;
  std::copy_n(header.begin(), 4, chunk.chunk_id.begin());
  chunk.chunk_size = read_be(header, 4, 8);
  const std::uint64_t room = end - position - DFF_CHUNK_HEADER_BYTES;
  const bool id_valid =
      std::all_of(header.begin(), header.begin() + 4, is_id_byte) && header[0] != ' ';
  const bool odd = chunk.chunk_size % 2 != 0;
  // The comparison with room comes first, so adding 1 for the pad byte cannot overflow even when
  // the stored size is the 64-bit maximum.
  if (!id_valid || chunk.chunk_size > room || (odd && chunk.chunk_size + 1 > room))
    return platform::fail(MSG_DFF_CHUNK_HEADER);
  // With the header at 100 and 5 payload bytes, the data fills 112 to 116 and the pad byte is at
  // 117.
  if (odd) {
    KESU_ASSIGN_OR_RETURN(
        Bytes pad, read_dff_bytes(stream, position + DFF_CHUNK_HEADER_BYTES + chunk.chunk_size, 1));
    if (pad[0] != 0) add_dff_warning(warnings, WARN_DFF_PADDING);
  }
  return chunk;
}

Result<std::vector<DffChunk>> read_dff_chunk_list(const CallerStream& stream, std::uint64_t begin,
                                                  std::uint64_t end,
                                                  std::vector<std::string>& warnings) {
  std::vector<DffChunk> chunks;
  // Each step advances by at least 12 bytes, and the header check keeps the chunk and its padding
  // inside the range, so the loop ends exactly at `end`. An empty range gives an empty list.
  for (std::uint64_t position = begin; position < end;) {
    if (chunks.size() == MAX_DFF_LIST_CHUNKS) return platform::fail(MSG_DFF_CHUNK_COUNT);
    KESU_ASSIGN_OR_RETURN(DffChunk chunk, read_dff_chunk_header(stream, position, end, warnings));
    position += dff_chunk_extent(chunk.chunk_size);
    chunks.push_back(chunk);
  }
  return chunks;
}

Result<DffChunk> require_one_dff_chunk(std::span<const DffChunk> chunks, std::string_view id) {
  const DffChunk* found = nullptr;
  for (const DffChunk& chunk : chunks) {
    if (chunk.id() != id) continue;
    if (found != nullptr) {
      // Clearing the pointer sends duplicates down the same failure path as a missing chunk.
      found = nullptr;
      break;
    }
    found = &chunk;
  }
  if (found == nullptr)
    return platform::fail(std::string(MSG_REQUIRES_ONE_PREFIX) + std::string(id) +
                          MSG_REQUIRES_ONE_SUFFIX);
  return *found;
}

void add_dff_warning(std::vector<std::string>& warnings, std::string_view text) {
  // Dropping a text here cannot lose the read-only state, since a full list is not empty.
  if (warnings.size() >= MAX_DFF_WARNINGS) return;
  if (std::find(warnings.begin(), warnings.end(), text) != warnings.end()) return;
  warnings.emplace_back(text);
}

// Walks the sub-chunks by their headers and records where each frame's data lies without reading
// it. The count in the information chunk is checked twice: as a ceiling while frames are added,
// and for equality at the end.
Result<std::vector<DstFrame>> read_dst_frames(const CallerStream& stream, const DffChunk& sound,
                                              std::vector<std::string>& warnings) {
  const std::uint64_t begin = sound.chunk_offset + DFF_CHUNK_HEADER_BYTES;
  const std::uint64_t end = begin + sound.chunk_size;
  KESU_ASSIGN_OR_RETURN(DffChunk info, read_dff_chunk_header(stream, begin, end, warnings));
  if (info.id() != DST_INFO_ID || info.chunk_size != DST_INFO_BYTES)
    return platform::fail(MSG_DST_FRAME_INFO);
  KESU_ASSIGN_OR_RETURN(Bytes rate, read_dff_payload(stream, info.chunk_offset, DST_INFO_BYTES));
  const std::uint64_t frame_count = read_be(rate, 0, 4);
  if (frame_count < 1 || frame_count > MAX_DST_FRAMES || read_be(rate, 4, 2) != DST_FRAME_RATE)
    return platform::fail(MSG_DST_COUNT_RATE);

  std::vector<DstFrame> frames;
  // Starting from the information chunk's id makes a CRC that comes before the first frame warn
  // about its order.
  DffChunkId previous{'F', 'R', 'T', 'E'};
  std::uint64_t sub_chunks = 0;
  std::uint64_t crc_chunks = 0;
  // The information chunk takes 12 + 6 bytes, so the walk starts 18 bytes into the payload.
  for (std::uint64_t position = begin + dff_chunk_extent(DST_INFO_BYTES); position < end;) {
    // Bounds the walk even when the chunks are not frames; 1,000,000 frames with a CRC each need
    // 2,000,000 sub-chunks.
    if (sub_chunks >= MAX_DST_SUB_CHUNKS) return platform::fail(MSG_DST_CHUNK_COUNT);
    KESU_ASSIGN_OR_RETURN(DffChunk chunk, read_dff_chunk_header(stream, position, end, warnings));
    const std::string_view id = chunk.id();
    if (id == DST_FRAME_ID) {
      if (chunk.chunk_size < 1 || chunk.chunk_size > MAX_DST_FRAME_BYTES ||
          frames.size() >= frame_count)
        return platform::fail(MSG_DST_FRAME_BOUNDS);
      frames.push_back({chunk.chunk_offset + DFF_CHUNK_HEADER_BYTES, chunk.chunk_size});
    } else if (id == DST_CRC_ID) {
      if (chunk.chunk_size != DST_CRC_BYTES || id_text(previous) != DST_FRAME_ID)
        add_dff_warning(warnings, WARN_DST_CRC_ORDER);
      ++crc_chunks;
    } else if (id == DST_INFO_ID) {
      return platform::fail(MSG_DST_DUPLICATE_INFO);
    } else {
      add_dff_warning(warnings, WARN_DST_UNKNOWN_CHUNK);
    }
    ++sub_chunks;
    previous = chunk.chunk_id;
    position += dff_chunk_extent(chunk.chunk_size);
  }
  if (frames.size() != frame_count) return platform::fail(MSG_DST_FRAME_COUNT);
  // CRCs are optional as a whole, but once one appears there must be as many as frames and the
  // last sub-chunk must be one.
  if (crc_chunks > 0 && (id_text(previous) != DST_CRC_ID || crc_chunks != frame_count))
    add_dff_warning(warnings, WARN_DST_CRC_INCOMPLETE);
  return frames;
}

Result<std::string> decode_dff_native_text(ByteSpan payload) {
  if (payload.size() < 4) return platform::fail(MSG_DFF_NATIVE_TRUNCATED);
  const std::uint64_t count = read_be(payload, 0, 4);
  const ByteSpan text = payload.subspan(4);
  // The count must match the remaining bytes exactly, so padding inside the payload is refused. A
  // count of 0 with nothing after it decodes to an empty string.
  if (text.size() != count || count > MAX_DFF_NATIVE_TEXT_BYTES ||
      !std::all_of(text.begin(), text.end(), is_id_byte))
    return platform::fail(WARN_DFF_NATIVE_TEXT);
  return std::string(platform::as_text(text));
}

Result<DffLayout> parse_dff(const CallerStream& stream) {
  DffLayout layout;
  KESU_ASSIGN_OR_RETURN(layout.file_length, media::caller_stream_length(stream));
  const std::uint64_t length = layout.file_length;
  if (length < MIN_DFF_FILE_BYTES || length > MAX_DFF_FILE_BYTES)
    return platform::fail(MSG_DFF_FILE_SIZE);
  KESU_ASSIGN_OR_RETURN(Bytes head, read_dff_bytes(stream, 0, MIN_DFF_FILE_BYTES));
  const std::string_view text = platform::as_text(head);
  if (text.substr(0, 4) != FORM_ID || text.substr(12, 4) != FORM_TYPE)
    return platform::fail(MSG_DFF_FORM);
  // The form size excludes its own 12-byte header, so a 1000-byte file should store 988. The chunk
  // walk below uses the physical length either way.
  if (read_be(head, 4, 8) != length - DFF_CHUNK_HEADER_BYTES)
    append_warning(layout, WARN_DFF_FORM_SIZE);

  KESU_ASSIGN_OR_RETURN(layout.top_chunks,
                        read_dff_chunk_list(stream, MIN_DFF_FILE_BYTES, length, layout.warnings));
  KESU_RETURN_IF_ERROR(read_version(stream, layout));
  KESU_ASSIGN_OR_RETURN(AudioDescription audio, read_properties(stream, layout));
  KESU_RETURN_IF_ERROR(read_sound(stream, layout, audio));
  KESU_RETURN_IF_ERROR(read_dst_index(stream, layout));
  KESU_RETURN_IF_ERROR(read_native_text(stream, layout));
  KESU_RETURN_IF_ERROR(read_id3(stream, layout, audio.properties));
  // Set last, because any of the steps above may add a warning.
  layout.read_only = !layout.warnings.empty();
  return layout;
}

}  // namespace kesu::containers
