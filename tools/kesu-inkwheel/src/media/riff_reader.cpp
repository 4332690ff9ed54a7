#include "media/riff_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media/id3v2_generic.hpp"
#include "media/key_maps.hpp"
#include "media/package_input.hpp"
#include "tags/id3v2.hpp"

namespace kesu::media {

namespace {

using platform::Bytes;

constexpr std::size_t CHUNK_HEADER = 8;
constexpr std::size_t FORM_HEADER = 12;
// An ID3 chunk holds a whole tag: the 16 MiB body plus header and footer.
constexpr std::uint64_t MAX_ID3_CHUNK_BYTES = MAX_METADATA_BYTES + 20;

enum class Endian { Little, Big };

std::uint32_t size_at(const std::uint8_t* p, Endian endian) {
  return endian == Endian::Little ? read_u32_le(p) : read_u32_be(p);
}

bool is_id(const std::uint8_t* p, std::string_view id) { return std::memcmp(p, id.data(), 4) == 0; }

// A chunk text: cut at its first NUL; UTF-8 when valid, else Latin-1.
std::string chunk_text(ByteSpan data) {
  for (std::size_t i = 0; i < data.size(); ++i)
    if (data[i] == 0) {
      data = data.first(i);
      break;
    }
  const std::string_view text = platform::as_text(data);
  return platform::is_valid_utf8(text) ? std::string(text) : platform::decode_latin1(data);
}

Result<GenericTag> riff_info_tag(ByteSpan list) {
  GenericTag tag;
  tag.type = TagType::RiffInfo;
  std::size_t at = 4;  // after "INFO"
  for (std::size_t n = 0; list.size() - at >= CHUNK_HEADER; ++n) {
    if (n == MAX_RIFF_CHUNKS) return platform::fail(MSG_WAV_CHUNK_COUNT);
    const std::string id(platform::as_text(list.subspan(at, 4)));
    const std::uint64_t size = read_u32_le(list.data() + at + 4);
    at += CHUNK_HEADER;
    if (size > list.size() - at) break;
    tag.items.push_back(text_item(riff_info_key_for_chunk(id), id,
                                  chunk_text(list.subspan(at, static_cast<std::size_t>(size)))));
    at += static_cast<std::size_t>(size);
    if ((size & 1) != 0 && at < list.size()) ++at;
  }
  return tag;
}

// COMT: a count, then per comment a time stamp, a marker, a length and text.
void add_aiff_comments(GenericTag& tag, ByteSpan data) {
  if (data.size() < 2) return;
  const std::size_t count = (std::size_t{data[0]} << 8) | data[1];
  std::size_t at = 2;
  for (std::size_t i = 0; i < count && data.size() - at >= 8; ++i) {
    const std::size_t length = (std::size_t{data[at + 6]} << 8) | data[at + 7];
    at += 8;
    if (length > data.size() - at) break;
    tag.items.push_back(
        text_item(GenericItemKey::Comment, "COMT", chunk_text(data.subspan(at, length))));
    at += length + (length & 1);
    if (at > data.size()) break;
  }
}

GenericTag& aiff_text_tag(std::vector<GenericTag>& tags, std::optional<std::size_t>& index) {
  if (!index) {
    index = tags.size();
    tags.push_back(GenericTag{TagType::AiffText, {}, {}});
  }
  return tags[*index];
}

// Chunk headers and small chunks come from one buffer of the stream, filled
// at the first offset it does not hold.
class ChunkWindow {
 public:
  ChunkWindow(SeekableReader& reader, std::uint64_t length) : reader_(reader), length_(length) {}

  // The `count` bytes at `offset` (at most the window): the caller knows the
  // stream holds them, so a host that delivers fewer fails the read.
  Result<ByteSpan> bytes_at(std::uint64_t offset, std::size_t count) {
    if (!holds(offset, count)) {
      const std::uint64_t fill =
          std::min<std::uint64_t>(RIFF_WINDOW_BYTES, length_ - std::min(length_, offset));
      KESU_ASSIGN_OR_RETURN(bytes_,
                            read_block_at(reader_, offset, std::max<std::uint64_t>(fill, count)));
      start_ = offset;
    }
    return ByteSpan(bytes_).subspan(static_cast<std::size_t>(offset - start_), count);
  }

  // A chunk's data: from the window when it holds it, else one exact read.
  Result<Bytes> block_at(std::uint64_t offset, std::uint64_t count,
                         std::uint64_t limit = MAX_METADATA_BYTES) {
    if (count > limit) return platform::fail(MSG_METADATA_TOO_LARGE);
    if (!holds(offset, count)) return read_block_at(reader_, offset, count, limit);
    const ByteSpan held = ByteSpan(bytes_).subspan(static_cast<std::size_t>(offset - start_),
                                                   static_cast<std::size_t>(count));
    return Bytes(held.begin(), held.end());
  }

 private:
  bool holds(std::uint64_t offset, std::uint64_t count) const {
    return offset >= start_ && offset - start_ <= bytes_.size() &&
           count <= bytes_.size() - (offset - start_);
  }

  SeekableReader& reader_;
  std::uint64_t length_;
  std::uint64_t start_ = 0;
  Bytes bytes_;
};

constexpr std::uint32_t UNSET_SIZE = 0xFFFFFFFF;
// SoX's sizes for an unknown length, rounded down to whole sample frames of
// at most 64 KiB.
constexpr std::uint32_t SOX_WAV_LENGTH = 0x7FFFF000;
constexpr std::uint32_t SOX_AIFF_LENGTH = 0x7F000008;
constexpr std::uint32_t MAX_FRAME_BYTES = 0x10000;

bool is_tag_chunk(std::string_view id, Endian endian) {
  if (id == "ID3 " || id == "id3 ") return true;
  if (endian == Endian::Little) return id == "LIST";
  return id == "COMT" || aiff_text_key_for_chunk(id).has_value();
}

// A tag chunk that holds a list of items, each whole or not by itself.
bool is_item_list_chunk(std::string_view id, Endian endian) {
  return id == (endian == Endian::Little ? "LIST" : "COMT");
}

// An audio chunk size a program left unset, for a chunk whose data would run
// past the end of the stream.
bool is_unset_audio_size(std::uint64_t size, Endian endian) {
  const std::uint64_t sox = endian == Endian::Little ? SOX_WAV_LENGTH : SOX_AIFF_LENGTH;
  return size == UNSET_SIZE || (size <= sox && sox - size < MAX_FRAME_BYTES);
}

// One walk of the chunks: to the container's declared end, or with
// `to_stream_end` to the stream's end whatever the container size says.
struct ChunkWalk {
  RiffLayout layout;
  bool has_format = false;
  // The walk met the declared end (or a fragment reaching over it) before
  // the stream's end, so whatever stands behind is outside the container.
  bool stopped_at_size = false;
  // ... right after an empty audio chunk: the bytes behind may be its audio.
  bool audio_at_size = false;
};

Result<ChunkWalk> walk_extent(ChunkWindow& window, std::uint64_t start, Endian endian,
                              std::uint64_t length, bool to_stream_end) {
  ChunkWalk walk;
  RiffLayout& out = walk.layout;
  out.little_endian = endian == Endian::Little;
  out.start = start;
  out.length = length;
  if (length < start || length - start < FORM_HEADER) return platform::fail(MSG_FILL_BUFFER);
  KESU_ASSIGN_OR_RETURN(const ByteSpan form, window.bytes_at(start, FORM_HEADER));
  out.form_size = size_at(form.data() + 4, endian);
  out.form_size_unset = out.form_size == 0 || out.form_size == UNSET_SIZE;
  out.chunks_past_size = to_stream_end;
  const std::uint64_t declared_end =
      out.form_size_unset || to_stream_end ? length : start + CHUNK_HEADER + out.form_size;
  out.end = std::min(declared_end, length);
  const std::string_view audio_id = endian == Endian::Little ? "data" : "SSND";
  const std::string_view format_id = endian == Endian::Little ? "fmt " : "COMM";
  bool& has_format = walk.has_format;
  // An audio chunk of size 0 with bytes after it: empty when a chunk follows,
  // else a pipe's and running to the end.
  std::optional<RiffChunk> empty_audio;
  std::string other_id;
  std::uint64_t at = start + FORM_HEADER;
  for (std::size_t n = 0; at < out.end; ++n) {
    if (out.end - at < CHUNK_HEADER) {
      // A stream that ends inside a header while the container claims more
      // was cut short; inside a container the stream holds, the bytes are a
      // stray fragment.
      out.cut_short = !empty_audio && declared_end > length;
      walk.stopped_at_size = !empty_audio && declared_end < length;
      break;
    }
    if (n == MAX_RIFF_CHUNKS)
      return platform::fail(endian == Endian::Little ? MSG_WAV_CHUNK_COUNT : MSG_AIFF_CHUNK_COUNT);
    KESU_ASSIGN_OR_RETURN(const ByteSpan header, window.bytes_at(at, CHUNK_HEADER));
    if (!is_riff_chunk_id(header.data())) {
      out.ends_early = !empty_audio;
      break;
    }
    const std::string_view id = platform::as_text(header.first(4));
    const std::uint64_t size = size_at(header.data() + 4, endian);
    const auto chunk = [&] { return RiffChunk{std::string(id), at, size, {}}; };
    const std::uint64_t data_at = at + CHUNK_HEADER;
    const bool past_end = size > length - std::min(length, data_at);
    // A tag chunk with the first bytes of its data, as far as the stream holds them.
    const auto keep_tag_chunk = [&]() -> Result<void> {
      const std::size_t head = static_cast<std::size_t>(
          std::min<std::uint64_t>({tags::ID3_HEADER_BYTES, size, length - data_at}));
      RiffChunk kept = chunk();
      KESU_ASSIGN_OR_RETURN(const ByteSpan bytes, window.bytes_at(data_at, head));
      kept.head.assign(bytes.begin(), bytes.end());
      out.tag_chunks.push_back(std::move(kept));
      return {};
    };
    if (id == audio_id && (size == UNSET_SIZE || (past_end && is_unset_audio_size(size, endian)))) {
      out.open_audio = chunk();
      out.walk_end = out.end;
      return walk;
    }
    if (past_end) {
      out.cut_short = !empty_audio;
      // The items of a list the stream cuts are read as far as they are whole.
      if (out.cut_short && is_item_list_chunk(id, endian)) KESU_RETURN_IF_ERROR(keep_tag_chunk());
      break;
    }
    if (id == format_id) has_format = true;
    empty_audio.reset();
    if (id == audio_id && size == 0 && length - data_at >= 1) empty_audio = chunk();
    // A run of one id costs one key lookup.
    if (id != other_id && is_tag_chunk(id, endian)) {
      KESU_RETURN_IF_ERROR(keep_tag_chunk());
    } else {
      other_id = id;
    }
    at = data_at + size + (size & 1);
  }
  if (empty_audio && at < out.end) {
    out.open_audio = std::move(empty_audio);
    out.walk_end = out.end;
    return walk;
  }
  if (at >= out.end && declared_end < length) {
    walk.stopped_at_size = true;
    walk.audio_at_size = empty_audio.has_value();
  }
  out.walk_end = at;
  return walk;
}

// Whether a chunk stands at `at`: a header with a chunk id and its data
// inside the stream, or a tag chunk's header (its items may be read as far
// as the stream holds them). Bytes of another kind (an ID3v1 trailer, zero
// padding) are no chunk.
Result<bool> chunk_stands_at(ChunkWindow& window, std::uint64_t at, Endian endian,
                             std::uint64_t length) {
  if (at > length || length - at < CHUNK_HEADER) return false;
  KESU_ASSIGN_OR_RETURN(const ByteSpan header, window.bytes_at(at, CHUNK_HEADER));
  if (!is_riff_chunk_id(header.data())) return false;
  return size_at(header.data() + 4, endian) <= length - at - CHUNK_HEADER ||
         is_tag_chunk(platform::as_text(header.first(4)), endian);
}

Result<RiffLayout> walk_chunks(ChunkWindow& window, std::uint64_t start, Endian endian,
                               std::uint64_t length) {
  KESU_ASSIGN_OR_RETURN(ChunkWalk walk, walk_extent(window, start, endian, length, false));
  // A chunk behind the container size is the container's, as other readers
  // take it: a size too small for the format chunk, or a tagger that
  // appended a chunk and left the size; so are the bytes behind an empty
  // audio chunk that ends the size. The chunks are read to the stream's
  // end, as for an unset size.
  if (walk.stopped_at_size) {
    bool past = walk.audio_at_size;
    if (!past) {
      KESU_ASSIGN_OR_RETURN(past, chunk_stands_at(window, walk.layout.walk_end, endian, length));
    }
    if (past) {
      KESU_ASSIGN_OR_RETURN(walk, walk_extent(window, start, endian, length, true));
    }
  }
  // Without a whole format chunk the stream is no audio file to tag, as
  // other readers refuse it too: cut inside its header, the file is cut.
  if (!walk.has_format) return platform::fail(MSG_FILL_BUFFER);
  return std::move(walk.layout);
}

Result<std::vector<GenericTag>> read_chunks(SeekableReader& reader, const ProbedFile& probed,
                                            Endian endian, std::string* read_only) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, reader.length());
  ChunkWindow window(reader, length);
  KESU_ASSIGN_OR_RETURN(const RiffLayout layout, walk_chunks(window, probed.start, endian, length));
  if (read_only != nullptr) *read_only = riff_read_only_reason(layout);
  std::vector<GenericTag> tags;
  std::optional<std::size_t> aiff_text;
  PictureBudget budget;
  for (const RiffChunk& chunk : layout.tag_chunks) {
    const std::string& id = chunk.id;
    const std::uint64_t data_at = chunk.data_offset();
    // Only a list of items may be cut (the walk's last chunk): its whole items count.
    const std::uint64_t held = std::min(chunk.size, length - data_at);
    if (id == "ID3 " || id == "id3 ") {
      KESU_ASSIGN_OR_RETURN(Bytes data, window.block_at(data_at, chunk.size, MAX_ID3_CHUNK_BYTES));
      KESU_ASSIGN_OR_RETURN(GenericTag tag, read_id3v2_generic_tag(data, budget));
      tags.push_back(std::move(tag));
    } else if (id == "LIST") {
      if (chunk.head.size() >= 4 && is_id(chunk.head.data(), "INFO")) {
        KESU_ASSIGN_OR_RETURN(Bytes data, window.block_at(data_at, held));
        KESU_ASSIGN_OR_RETURN(GenericTag tag, riff_info_tag(data));
        if (held == chunk.size || !tag.items.empty()) tags.push_back(std::move(tag));
      }
    } else if (id == "COMT") {
      KESU_ASSIGN_OR_RETURN(Bytes data, window.block_at(data_at, held));
      GenericTag comments;
      add_aiff_comments(comments, data);
      if (held == chunk.size || !comments.items.empty()) {
        GenericTag& text = aiff_text_tag(tags, aiff_text);
        for (GenericItem& item : comments.items) text.items.push_back(std::move(item));
      }
    } else if (const std::optional<GenericItemKey> key = aiff_text_key_for_chunk(id)) {
      KESU_ASSIGN_OR_RETURN(Bytes data, window.block_at(data_at, chunk.size));
      aiff_text_tag(tags, aiff_text).items.push_back(text_item(key, id, chunk_text(data)));
    }
  }
  return tags;
}

}  // namespace

std::string chunks_past_size_warning(const RiffLayout& layout) {
  return std::string(MSG_CHUNKS_PAST_SIZE_BEGIN) + (layout.little_endian ? "RIFF" : "FORM") +
         " size of " + std::to_string(layout.form_size) + MSG_CHUNKS_PAST_SIZE_END;
}

std::string riff_read_only_reason(const RiffLayout& layout) {
  if (layout.chunks_past_size) return chunks_past_size_warning(layout);
  if (layout.cut_short) return MSG_CHUNK_PAST_END;
  if (layout.open_audio && !layout.little_endian) return MSG_AIFF_SIZES_UNSET;
  return {};
}

Result<RiffLayout> walk_riff_chunks(SeekableReader& reader, std::uint64_t start, FileType type,
                                    std::uint64_t length) {
  ChunkWindow window(reader, length);
  return walk_chunks(window, start, type == FileType::Wav ? Endian::Little : Endian::Big, length);
}

Result<std::vector<GenericTag>> read_wav_tags(SeekableReader& reader, const ProbedFile& probed,
                                              std::string* read_only) {
  return read_chunks(reader, probed, Endian::Little, read_only);
}

Result<std::vector<GenericTag>> read_aiff_tags(SeekableReader& reader, const ProbedFile& probed,
                                               std::string* read_only) {
  return read_chunks(reader, probed, Endian::Big, read_only);
}

}  // namespace kesu::media
