#include "media/id3v2_writer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/id3v2_generic.hpp"
#include "media/id3v2_render.hpp"
#include "media/package_input.hpp"
#include "media/package_options.hpp"
#include "media/padding_rule.hpp"
#include "media/riff_reader.hpp"
#include "media/staged_span.hpp"
#include "media/stream_reader.hpp"

namespace kesu::media {

namespace {

using platform::fail;

constexpr std::uint64_t CHUNK_HEADER = 8;
constexpr std::uint64_t FORM_HEADER = 12;
constexpr std::uint64_t MAX_CHUNK_SIZE = 0xFFFFFFFF;

// Where a tag of the file stands.
struct TagPlace {
  std::uint64_t tag_offset = 0;
  std::uint64_t tag_size = 0;
  // For an ID3 chunk: the chunk header's offset and the chunk's data size.
  std::optional<std::uint64_t> chunk_offset;
  std::uint64_t chunk_size = 0;
};

// The RIFF or FORM container of a WAV or AIFF file, and its ID3 chunks.
struct Container {
  RiffLayout layout;
  std::vector<TagPlace> chunks;
};

Bytes size_bytes(std::uint64_t size, bool little) {
  Bytes out(4);
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(little ? i : 3 - i)] =
        static_cast<std::uint8_t>((size >> (8 * i)) & 0xFF);
  return out;
}

bool is_wav_or_aiff(FileType type) { return type == FileType::Wav || type == FileType::Aiff; }

// The size of a tag at `offset`, 0 when none starts there. Reads are exact:
// a host that ends early fails rather than hiding a tag.
Result<std::uint64_t> tag_size_at(SeekableReader& reader, std::uint64_t offset,
                                  std::uint64_t length) {
  if (offset >= length) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(tags::ID3_HEADER_BYTES, length - offset);
  KESU_ASSIGN_OR_RETURN(const Bytes header, read_block_at(reader, offset, count));
  if (header.size() < 3 || platform::as_text(ByteSpan(header).first(3)) != "ID3") return 0;
  KESU_ASSIGN_OR_RETURN(const std::size_t size, tags::read_id3v2_tag_size(header));
  return size;
}

// The container header: after a leading tag, within the junk limit, as the
// probe finds it; one exact read, so a host that ends early fails.
Result<std::uint64_t> find_container(SeekableReader& reader, FileType type, std::uint64_t leading,
                                     std::uint64_t length) {
  const std::uint64_t window = MEDIA_READ_OPTIONS.max_junk_bytes + FORM_HEADER;
  if (leading >= length) return fail(MSG_NO_TAG_PLACE);
  KESU_ASSIGN_OR_RETURN(const Bytes head,
                        read_block_at(reader, leading, std::min(window, length - leading)));
  const std::string_view text = platform::as_text(head);
  for (std::size_t at = 0;
       at + FORM_HEADER <= text.size() && at <= MEDIA_READ_OPTIONS.max_junk_bytes; ++at) {
    const std::string_view magic = text.substr(at, 4);
    const std::string_view form = text.substr(at + 8, 4);
    if (type == FileType::Wav ? magic == "RIFF" && form == "WAVE"
                              : magic == "FORM" && (form == "AIFF" || form == "AIFC"))
      return leading + at;
  }
  return fail(MSG_NO_TAG_PLACE);
}

Result<Container> read_container(SeekableReader& reader, FileType type, std::uint64_t leading,
                                 std::uint64_t length) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t start, find_container(reader, type, leading, length));
  Container box;
  KESU_ASSIGN_OR_RETURN(box.layout, walk_riff_chunks(reader, start, type, length));
  for (const RiffChunk& chunk : box.layout.tag_chunks) {
    if (chunk.id != "ID3 " && chunk.id != "id3 ") continue;
    TagPlace place;
    place.tag_offset = chunk.data_offset();
    place.chunk_offset = chunk.offset;
    place.chunk_size = chunk.size;
    if (chunk.head.size() == tags::ID3_HEADER_BYTES &&
        platform::as_text(ByteSpan(chunk.head).first(3)) == "ID3") {
      KESU_ASSIGN_OR_RETURN(place.tag_size, tags::read_id3v2_tag_size(chunk.head));
    }
    place.tag_size = std::min(place.tag_size, chunk.size);
    box.chunks.push_back(place);
  }
  return box;
}

Result<void> replace_if_changed(const CallerStream& stream, std::uint64_t offset,
                                std::uint64_t old_length, ByteSpan bytes) {
  if (old_length == bytes.size()) {
    KESU_ASSIGN_OR_RETURN(const Bytes old, read_caller_stream_at(stream, offset, old_length));
    if (std::ranges::equal(old, bytes)) return {};
  }
  return replace_staged_span(stream, offset, old_length, bytes);
}

Bytes chunk_bytes(std::string_view id, ByteSpan tag, bool little) {
  Bytes out(id.begin(), id.end());
  const Bytes size = size_bytes(tag.size(), little);
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), tag.begin(), tag.end());
  if ((tag.size() & 1) != 0) out.push_back(0);
  return out;
}

}  // namespace

Result<void> write_id3v2_tag(const CallerStream& stream, FileType type, std::size_t ordinal,
                             const GenericTag& tag, const PackageSaveSettings& settings) {
  CallerStreamReader reader(stream);
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, caller_stream_length(stream));
  std::vector<TagPlace> places;
  KESU_ASSIGN_OR_RETURN(const std::uint64_t leading, tag_size_at(reader, 0, length));
  if (leading > 0) places.push_back(TagPlace{0, leading, std::nullopt, 0});
  std::optional<Container> box;
  if (is_wav_or_aiff(type)) {
    KESU_ASSIGN_OR_RETURN(box, read_container(reader, type, leading, length));
    // The reader makes such a file read-only: no write may land in its
    // audio, or leave a tag behind the container size.
    if (std::string reason = riff_read_only_reason(box->layout); !reason.empty())
      return fail(std::move(reason));
    places.insert(places.end(), box->chunks.begin(), box->chunks.end());
  }
  if (ordinal > places.size()) return fail(MSG_NO_TAG_PLACE);
  const bool is_new = ordinal == places.size();

  tags::Id3Tag original;
  original.version = settings.id3v2_version;
  if (!is_new) {
    const TagPlace& place = places[ordinal];
    KESU_ASSIGN_OR_RETURN(const Bytes old, read_block_at(reader, place.tag_offset, place.tag_size,
                                                         MAX_METADATA_BYTES + 20));
    KESU_ASSIGN_OR_RETURN(original, tags::parse_id3v2_tag(old, PACKAGE_ID3_PARSE));
  }
  KESU_ASSIGN_OR_RETURN(const Bytes frames, render_id3v2_frames(original, tag));
  if (is_new && frames.empty()) return {};  // an empty tag is not added

  const std::uint64_t needed = frames.size() + tags::ID3_HEADER_BYTES;
  // The rest of the stream stands for the data after the tag.
  const std::uint64_t old_size = is_new ? 0 : places[ordinal].tag_size;
  const std::uint64_t data_after = length - old_size;
  if (!is_new && needed <= old_size && keeps_padding(old_size - needed, data_after)) {
    const TagPlace& place = places[ordinal];
    return replace_if_changed(stream, place.tag_offset, place.tag_size,
                              id3v2_tag_bytes(frames, original.version, place.tag_size));
  }
  const std::uint64_t room = MAX_METADATA_BYTES - CHUNK_HEADER - 1;
  if (needed > room) return fail(MSG_ID3_TAG_TOO_LARGE);
  const Bytes bytes =
      id3v2_tag_bytes(frames, original.version, std::min(needed + fresh_padding(data_after), room));

  if (is_new && !box) return replace_staged_span(stream, 0, 0, bytes);
  if (!is_new && !places[ordinal].chunk_offset)
    return replace_staged_span(stream, 0, places[ordinal].tag_size, bytes);
  const RiffLayout& layout = box->layout;
  if (is_new && layout.ends_early) return fail(MSG_NO_TAG_PLACE);

  // A chunk: the whole chunk is replaced, then the container size follows.
  const bool little = layout.little_endian;
  std::uint64_t offset = 0;
  std::uint64_t old_span = 0;
  std::string_view id = little ? "id3 " : "ID3 ";
  Bytes old_id;
  std::uint64_t form_size = layout.form_size;
  // An audio chunk a pipe left unsized gets its true size before the new
  // chunk goes after it.
  std::optional<std::uint64_t> audio_size;
  Bytes chunk;
  if (!is_new) {
    const TagPlace& place = places[ordinal];
    offset = *place.chunk_offset;
    old_span = std::min(CHUNK_HEADER + place.chunk_size + (place.chunk_size & 1), length - offset);
    KESU_ASSIGN_OR_RETURN(old_id, read_caller_stream_at(stream, offset, 4));
    id = platform::as_text(old_id);
    chunk = chunk_bytes(id, bytes, little);
    // Unset sizes stay unset: the chunks still run to the end of the stream.
    if (!layout.form_size_unset) {
      if (form_size < old_span) return fail(MSG_NO_TAG_PLACE);
      form_size = form_size - old_span + chunk.size();
    }
  } else {
    chunk = chunk_bytes(id, bytes, little);
    // The new chunk goes where the walk ended: after the last chunk and its
    // pad byte, before a stray fragment. Older tools leave the pad byte of an
    // odd last chunk out of the container size: it is written when missing.
    offset = std::min(layout.walk_end, length);
    bool pad = layout.walk_end > length;
    if (layout.open_audio) {
      audio_size = layout.end - layout.open_audio->data_offset();
      pad = (*audio_size & 1) != 0;
    }
    if (pad) chunk.insert(chunk.begin(), 0);
    // A container that claims more than the stream holds ends with the chunk.
    form_size = std::max(layout.end, offset) - layout.start - CHUNK_HEADER + chunk.size();
  }
  if (form_size > MAX_CHUNK_SIZE || (audio_size && *audio_size > MAX_CHUNK_SIZE))
    return fail(MSG_CONTAINER_TOO_LARGE);
  // Between the first write and the container size the stream is neither old
  // nor new.
  const bool resized = form_size != layout.form_size;
  bool started = false;
  if (audio_size) {
    bool written = false;
    Result<void> put = replace_staged_span(stream, layout.open_audio->offset + 4, 4,
                                           size_bytes(*audio_size, little), &written);
    if (!put.ok()) return written ? fail_as_damaged(std::move(put)) : put;
    started = true;
  }
  bool written = false;
  // A chunk that ends the stream is written before the stream is cut, so a
  // failed write leaves the old chunk whole.
  Result<void> put = replace_span_or_end(stream, offset, old_span, chunk, &written);
  if (!put.ok()) return (written && resized) || started ? fail_as_damaged(std::move(put)) : put;
  if (!resized) return {};
  written = false;
  put = replace_staged_span(stream, layout.start + 4, 4, size_bytes(form_size, little), &written);
  return put.ok() || written ? put : fail_as_damaged(std::move(put));
}

}  // namespace kesu::media
