#include "media/riff_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media/id3v2_generic.hpp"
#include "media/key_maps.hpp"
#include "media/package_input.hpp"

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

Result<std::vector<GenericTag>> read_chunks(SeekableReader& reader, const ProbedFile& probed,
                                            Endian endian, bool* cut_short) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, reader.length());
  KESU_ASSIGN_OR_RETURN(Bytes form, read_block_at(reader, probed.start, FORM_HEADER));
  const std::uint64_t end = probed.start + CHUNK_HEADER + size_at(form.data() + 4, endian);
  std::vector<GenericTag> tags;
  std::optional<std::size_t> aiff_text;
  PictureBudget budget;
  std::uint64_t at = probed.start + FORM_HEADER;
  for (std::size_t n = 0; at + CHUNK_HEADER <= end; ++n) {
    if (n == MAX_RIFF_CHUNKS)
      return platform::fail(endian == Endian::Little ? MSG_WAV_CHUNK_COUNT : MSG_AIFF_CHUNK_COUNT);
    KESU_ASSIGN_OR_RETURN(std::uint64_t pos, reader.seek(SeekFrom::from_start(at)));
    (void)pos;
    KESU_ASSIGN_OR_RETURN(Bytes header, read_up_to(reader, CHUNK_HEADER));
    if (header.size() < CHUNK_HEADER || !is_riff_chunk_id(header.data())) break;
    const std::uint64_t size = size_at(header.data() + 4, endian);
    const std::uint64_t data_at = at + CHUNK_HEADER;
    if (size > length - std::min(length, data_at)) {
      if (cut_short != nullptr) *cut_short = true;
      break;
    }
    const std::string id(platform::as_text(ByteSpan(header).first(4)));
    if (id == "ID3 " || id == "id3 ") {
      KESU_ASSIGN_OR_RETURN(Bytes data, read_block_at(reader, data_at, size, MAX_ID3_CHUNK_BYTES));
      KESU_ASSIGN_OR_RETURN(GenericTag tag, read_id3v2_generic_tag(data, budget));
      tags.push_back(std::move(tag));
    } else if (endian == Endian::Little && id == "LIST" && size >= 4) {
      KESU_ASSIGN_OR_RETURN(Bytes type, read_up_to(reader, 4));
      if (type.size() == 4 && is_id(type.data(), "INFO")) {
        KESU_ASSIGN_OR_RETURN(Bytes data, read_block_at(reader, data_at, size));
        KESU_ASSIGN_OR_RETURN(GenericTag tag, riff_info_tag(data));
        tags.push_back(std::move(tag));
      }
    } else if (endian == Endian::Big && id == "COMT") {
      KESU_ASSIGN_OR_RETURN(Bytes data, read_block_at(reader, data_at, size));
      add_aiff_comments(aiff_text_tag(tags, aiff_text), data);
    } else if (endian == Endian::Big) {
      if (const std::optional<GenericItemKey> key = aiff_text_key_for_chunk(id)) {
        KESU_ASSIGN_OR_RETURN(Bytes data, read_block_at(reader, data_at, size));
        aiff_text_tag(tags, aiff_text).items.push_back(text_item(key, id, chunk_text(data)));
      }
    }
    at = data_at + size + (size & 1);
  }
  return tags;
}

}  // namespace

Result<std::vector<GenericTag>> read_wav_tags(SeekableReader& reader, const ProbedFile& probed,
                                              bool* cut_short) {
  return read_chunks(reader, probed, Endian::Little, cut_short);
}

Result<std::vector<GenericTag>> read_aiff_tags(SeekableReader& reader, const ProbedFile& probed,
                                               bool* cut_short) {
  return read_chunks(reader, probed, Endian::Big, cut_short);
}

}  // namespace kesu::media
