#include "media/vorbis_comment_writer.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "media/flac_reader.hpp"
#include "media/ogg_reader.hpp"
#include "media/package_input.hpp"
#include "media/package_options.hpp"
#include "media/padding_rule.hpp"
#include "media/staged_span.hpp"
#include "media/vorbis_comments.hpp"

namespace kesu::media {

namespace {

using platform::Bytes;
using platform::fail;

// ---- Shared ----

constexpr std::size_t ID3_HEADER = 10;
constexpr std::uint8_t ID3_FOOTER_FLAG = 0x10;
constexpr std::size_t MAGIC = 4;
constexpr std::uint64_t COMPARE_CHUNK = 64 * 1024;

bool starts_with(ByteSpan bytes, std::string_view magic) {
  return magic.empty() || (bytes.size() >= magic.size() &&
                           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0);
}

void store_u32_le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string_view codec_magic(FileType type) {
  if (type == FileType::Vorbis) return std::string_view("\x01vorbis", 7);
  if (type == FileType::Opus) return "OpusHead";
  return "Speex   ";
}

// Where the package's probe finds a stream of `type`: after a leading ID3v2
// tag and at most the junk limit further, the first "fLaC", or the first
// "OggS" page whose first packet names the codec. Every read lies within
// `length`, so a host that delivers less than asked fails the write.
Result<std::uint64_t> locate_stream(const CallerStream& s, std::uint64_t length, FileType type) {
  KESU_ASSIGN_OR_RETURN(Bytes head,
                        read_caller_stream_at(s, 0, std::min<std::uint64_t>(length, ID3_HEADER)));
  std::uint64_t skip = 0;
  if (head.size() == ID3_HEADER && starts_with(head, "ID3")) {
    for (std::size_t i = 6; i < ID3_HEADER; ++i) skip = (skip << 7) | (head[i] & 0x7F);
    skip += ID3_HEADER;
    if ((head[5] & ID3_FOOTER_FLAG) != 0) skip += ID3_HEADER;
  }
  if (skip >= length) return fail(MSG_VORBIS_STREAM_NOT_FOUND);
  const std::uint64_t junk = MEDIA_READ_OPTIONS.max_junk_bytes;
  KESU_ASSIGN_OR_RETURN(Bytes window,
                        read_caller_stream_at(s, skip, std::min(length - skip, junk + MAGIC)));
  const std::string_view magic = type == FileType::Flac ? "fLaC" : "OggS";
  for (std::size_t o = 0; o <= junk && o + MAGIC <= window.size(); ++o) {
    if (std::memcmp(window.data() + o, magic.data(), MAGIC) != 0) continue;
    const std::uint64_t at = skip + o;
    if (type == FileType::Flac) return at;
    constexpr std::size_t PAGE_HEADER = 27;
    if (length - at < PAGE_HEADER) continue;
    KESU_ASSIGN_OR_RETURN(Bytes page, read_caller_stream_at(s, at, PAGE_HEADER));
    const std::uint64_t id_at = at + PAGE_HEADER + page[26];
    const std::string_view id = codec_magic(type);
    if (page[4] != 0 || id_at > length || length - id_at < id.size()) continue;
    KESU_ASSIGN_OR_RETURN(Bytes first, read_caller_stream_at(s, id_at, id.size()));
    if (starts_with(first, id)) return at;
  }
  return fail(MSG_VORBIS_STREAM_NOT_FOUND);
}

// Puts `fresh` in place of the `old_length` bytes at `offset`. Only the bytes
// between the common prefix and the common suffix of old and new go through
// the staged span writer; when old and new are the same, nothing is written.
// `written` as for replace_staged_span.
Result<void> replace_changed(const CallerStream& s, std::uint64_t offset, std::uint64_t old_length,
                             ByteSpan fresh, bool* written = nullptr) {
  const std::uint64_t shorter = std::min<std::uint64_t>(old_length, fresh.size());
  std::uint64_t prefix = 0;
  while (prefix < shorter) {
    const std::uint64_t n = std::min(COMPARE_CHUNK, shorter - prefix);
    KESU_ASSIGN_OR_RETURN(Bytes old, read_caller_stream_at(s, offset + prefix, n));
    const auto same = static_cast<std::uint64_t>(
        std::mismatch(old.begin(), old.end(), fresh.begin() + static_cast<std::ptrdiff_t>(prefix))
            .first -
        old.begin());
    prefix += same;
    if (same < n) break;
  }
  if (prefix == old_length && prefix == fresh.size()) return {};
  std::uint64_t suffix = 0;
  while (suffix < shorter - prefix) {
    const std::uint64_t n = std::min(COMPARE_CHUNK, shorter - prefix - suffix);
    KESU_ASSIGN_OR_RETURN(Bytes old, read_caller_stream_at(s, offset + old_length - suffix - n, n));
    std::uint64_t same = 0;
    while (same < n && old[n - 1 - same] == fresh[fresh.size() - suffix - 1 - same]) ++same;
    suffix += same;
    if (same < n) break;
  }
  return replace_staged_span(s, offset + prefix, old_length - prefix - suffix,
                             fresh.subspan(prefix, fresh.size() - prefix - suffix), written);
}

// ---- FLAC ----

constexpr std::size_t BLOCK_HEADER = 4;
constexpr std::uint8_t LAST_BLOCK = 0x80;
constexpr std::uint8_t BLOCK_TYPE = 0x7F;
constexpr std::uint8_t STREAMINFO = 0;
constexpr std::uint8_t PADDING = 1;
constexpr std::uint8_t VORBIS_COMMENT = 4;
constexpr std::uint8_t PICTURE = 6;
constexpr std::uint32_t MAX_BLOCK_BODY = 0xFFFFFF;

struct FlacBlock {
  std::uint8_t type = 0;
  std::uint64_t offset = 0;  // of its header
  std::uint32_t length = 0;  // of its body
};

// The headers come through a page window: a run of tiny blocks costs a read
// a page, not a read a block.
Result<std::vector<FlacBlock>> walk_flac_blocks(const CallerStream& s, std::uint64_t length,
                                                std::uint64_t start) {
  std::vector<FlacBlock> blocks;
  CallerStreamReader reader(s);
  PageWindow window(reader);
  std::uint64_t at = start + MAGIC;
  for (bool last = false; !last;) {
    if (at > length || length - at < BLOCK_HEADER) return fail(MSG_TRUNCATED_FLAC_METADATA);
    KESU_ASSIGN_OR_RETURN(const ByteSpan header, window.at(at, BLOCK_HEADER));
    // The host delivered less than its length promised.
    if (header.size() < BLOCK_HEADER) return fail(MSG_FILL_BUFFER);
    const FlacBlock block{static_cast<std::uint8_t>(header[0] & BLOCK_TYPE), at,
                          read_u24_be(header.data() + 1)};
    last = (header[0] & LAST_BLOCK) != 0;
    at += BLOCK_HEADER + block.length;
    if (at > length) return fail(MSG_TRUNCATED_FLAC_METADATA);
    if (blocks.size() == MAX_FLAC_BLOCKS) return fail(MSG_FLAC_TOO_MANY_BLOCKS);
    blocks.push_back(block);
  }
  if (blocks.front().type != STREAMINFO) return fail(MSG_FLAC_STREAMINFO_FIRST);
  return blocks;
}

// The metadata blocks after "fLaC" at `start`. The first comment block and
// the picture blocks are the list's (a second comment block, which FLAC does
// not allow, is nobody's to drop); every PADDING block is merged into one at
// the end; every other block keeps its bytes and its order. Only the blocks
// from the first comment, picture or padding block on are rewritten, in the
// space they take when the new ones fit (the rest becomes padding), else
// with the audio moved.
Result<void> write_flac(const CallerStream& s, std::uint64_t length, std::uint64_t start,
                        const VorbisCommentList& list) {
  KESU_ASSIGN_OR_RETURN(std::vector<FlacBlock> blocks, walk_flac_blocks(s, length, start));
  const std::size_t n = blocks.size();
  const std::uint64_t audio = blocks.back().offset + BLOCK_HEADER + blocks.back().length;
  std::optional<std::size_t> comment_at;
  std::optional<std::size_t> picture_at;
  std::size_t first_ours = n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t type = blocks[i].type;
    if (type == VORBIS_COMMENT && !comment_at) comment_at = i;
    if (type == PICTURE && !picture_at) picture_at = i;
    if ((type == VORBIS_COMMENT || type == PICTURE || type == PADDING) && first_ours == n)
      first_ours = i;
  }
  // Without any of them the old last block loses its last-block flag.
  const std::size_t span_from = first_ours < n ? first_ours : n - 1;
  auto kept = [&](std::size_t i) {
    const std::uint8_t type = blocks[i].type;
    return type != PADDING && type != PICTURE && (type != VORBIS_COMMENT || i != comment_at);
  };
  std::uint64_t kept_bytes = 0;
  for (std::size_t i = span_from; i < n; ++i)
    if (kept(i)) kept_bytes += BLOCK_HEADER + blocks[i].length;
  if (kept_bytes > MAX_STAGED_SPAN_BYTES) return fail(MSG_STAGING_BOUNDS);

  const bool write_comment =
      list.has_comment_block || !list.comments.empty() || !list.vendor.empty();
  Bytes comment;
  if (write_comment) {
    KESU_ASSIGN_OR_RETURN(comment, encode_vorbis_comment_block(list, false));
    if (comment.size() > MAX_BLOCK_BODY) return fail(MSG_FLAC_BLOCK_TOO_LARGE);
  }
  std::vector<Bytes> pictures;
  pictures.reserve(list.pictures.size());
  for (const VorbisPicture& picture : list.pictures) {
    KESU_ASSIGN_OR_RETURN(Bytes body, encode_flac_picture(picture));
    if (body.size() > MAX_BLOCK_BODY) return fail(MSG_FLAC_BLOCK_TOO_LARGE);
    pictures.push_back(std::move(body));
  }

  Bytes fresh;
  std::size_t last_header = 0;
  auto emit = [&](std::uint8_t type, ByteSpan body) {
    last_header = fresh.size();
    fresh.push_back(type);
    append_u24_be(fresh, static_cast<std::uint32_t>(body.size()));
    fresh.insert(fresh.end(), body.begin(), body.end());
  };
  bool comment_done = !write_comment;
  bool pictures_done = false;
  auto emit_pictures = [&] {
    if (pictures_done) return;
    for (const Bytes& body : pictures) emit(PICTURE, body);
    pictures_done = true;
  };
  // Pictures without an old place follow the comment block.
  auto emit_comment = [&] {
    if (!comment_done) emit(VORBIS_COMMENT, comment);
    comment_done = true;
    if (!picture_at) emit_pictures();
  };
  for (std::size_t i = span_from; i < n; ++i) {
    const FlacBlock& b = blocks[i];
    if (i == first_ours && !comment_at) emit_comment();
    if (comment_at && i == *comment_at) {
      emit_comment();
    } else if (b.type == PICTURE) {
      emit_pictures();
    } else if (kept(i)) {
      KESU_ASSIGN_OR_RETURN(Bytes body,
                            read_caller_stream_at(s, b.offset + BLOCK_HEADER, b.length));
      emit(b.type, body);
    }
  }
  emit_comment();
  emit_pictures();

  const std::uint64_t old_span = audio - blocks[span_from].offset;
  const std::uint64_t content = fresh.size();
  const std::uint64_t audio_bytes = length - audio;
  if (content != old_span) {
    const bool fits = content + BLOCK_HEADER <= old_span &&
                      old_span - content - BLOCK_HEADER <= MAX_BLOCK_BODY &&
                      keeps_padding(old_span - content - BLOCK_HEADER, audio_bytes);
    // New room never pushes the span past what the staged writer takes.
    const std::uint64_t room = content + BLOCK_HEADER <= MAX_STAGED_SPAN_BYTES
                                   ? MAX_STAGED_SPAN_BYTES - content - BLOCK_HEADER
                                   : 0;
    const std::uint64_t padding =
        fits ? old_span - content - BLOCK_HEADER
             : std::min({fresh_padding(audio_bytes), room, std::uint64_t{MAX_BLOCK_BODY}});
    if (fits || content + BLOCK_HEADER <= MAX_STAGED_SPAN_BYTES)
      emit(PADDING, Bytes(static_cast<std::size_t>(padding), 0));
  }
  fresh[last_header] |= LAST_BLOCK;
  return replace_changed(s, blocks[span_from].offset, old_span, fresh);
}

// ---- Ogg ----

constexpr std::size_t PAGE_HEADER = 27;
constexpr std::size_t SEQUENCE_OFFSET = 18;
constexpr std::size_t CRC_OFFSET = 22;
constexpr std::uint8_t CONTINUED = 0x01;
constexpr std::uint8_t END_OF_STREAM = 0x04;
constexpr std::size_t MAX_LACES = 255;
constexpr std::uint64_t NO_GRANULE = ~std::uint64_t{0};
constexpr std::uint64_t RENUMBER_CHUNK = 1024 * 1024;
// Two header packets of 16 MiB take about 520 full pages; this bounds the
// pages kept, also pages without lacing values.
constexpr std::size_t MAX_HEADER_PAGES = 4096;

std::uint64_t read_u64_le(const std::uint8_t* p) {
  return std::uint64_t{read_u32_le(p)} | (std::uint64_t{read_u32_le(p + 4)} << 32);
}

struct OggPage {
  std::uint64_t offset = 0;
  Bytes bytes;  // the whole page

  std::uint8_t flags() const { return bytes[5]; }
  std::uint64_t granule() const { return read_u64_le(bytes.data() + 6); }
  std::uint32_t serial() const { return read_u32_le(bytes.data() + 14); }
  std::uint32_t sequence() const { return read_u32_le(bytes.data() + SEQUENCE_OFFSET); }
  ByteSpan lacing() const { return ByteSpan(bytes).subspan(PAGE_HEADER, bytes[26]); }
  std::size_t body_offset() const { return PAGE_HEADER + bytes[26]; }
};

std::uint32_t page_crc(Bytes page) {
  std::memset(page.data() + CRC_OFFSET, 0, 4);
  return ogg_crc(page);
}

// The page at `at`, its CRC checked.
Result<OggPage> read_ogg_page(const CallerStream& s, std::uint64_t length, std::uint64_t at) {
  if (at > length || length - at < PAGE_HEADER) return fail(MSG_OGG_NO_COMMENTS);
  OggPage page{at, {}};
  KESU_ASSIGN_OR_RETURN(page.bytes, read_caller_stream_at(s, at, PAGE_HEADER));
  if (!starts_with(page.bytes, "OggS")) return fail(MSG_OGG_CAPTURE);
  if (page.bytes[4] != 0) return fail(MSG_OGG_VERSION);
  const std::size_t segments = page.bytes[26];
  if (length - at - PAGE_HEADER < segments) return fail(MSG_OGG_NO_COMMENTS);
  page.bytes.resize(PAGE_HEADER + segments);
  KESU_RETURN_IF_ERROR(
      read_exact_caller_stream(s, std::span(page.bytes).subspan(PAGE_HEADER, segments)));
  std::uint64_t body = 0;
  for (std::uint8_t lace : page.lacing()) body += lace;
  if (length - at - PAGE_HEADER - segments < body) return fail(MSG_OGG_NO_COMMENTS);
  page.bytes.resize(PAGE_HEADER + segments + body);
  KESU_RETURN_IF_ERROR(
      read_exact_caller_stream(s, std::span(page.bytes).subspan(PAGE_HEADER + segments)));
  if (page_crc(page.bytes) != read_u32_le(page.bytes.data() + CRC_OFFSET)) return fail(MSG_OGG_CRC);
  return page;
}

// The pages of the first logical stream from the one the comment packet
// begins on to the one the last header packet ends on (Vorbis: the setup
// packet; Opus, Speex: the comment packet), and the header packets from the
// comment packet on. The comment packet must begin a page and the last
// header packet end one, with no page of another stream between.
struct OggHeaders {
  std::vector<OggPage> pages;
  std::vector<Bytes> packets;
  std::uint64_t end = 0;
};

Result<OggHeaders> read_ogg_headers(const CallerStream& s, std::uint64_t length,
                                    std::uint64_t start, FileType type) {
  const std::size_t last_packet = type == FileType::Vorbis ? 2 : 1;
  OggHeaders out;
  out.packets.resize(last_packet);
  std::optional<std::uint32_t> serial;
  std::uint32_t next_sequence = 0;
  std::size_t packet = 0;
  std::uint64_t at = start;
  for (;;) {
    KESU_ASSIGN_OR_RETURN(OggPage page, read_ogg_page(s, length, at));
    at += page.bytes.size();
    if (!serial) serial = page.serial();
    if (page.serial() != *serial) {
      if (!out.pages.empty()) return fail(MSG_OGG_HEADER_LAYOUT);
      continue;
    }
    if (page.sequence() != next_sequence) return fail(MSG_OGG_SEQUENCE);
    ++next_sequence;
    const ByteSpan lacing = page.lacing();
    std::size_t offset = page.body_offset();
    bool taken = false;
    for (std::size_t i = 0; i < lacing.size(); ++i) {
      const std::uint8_t lace = lacing[i];
      if (packet >= 1) {
        if (!taken) {
          if (out.pages.empty() && (i != 0 || (page.flags() & CONTINUED) != 0))
            return fail(MSG_OGG_HEADER_LAYOUT);
          if (out.pages.size() == MAX_HEADER_PAGES) return fail(MSG_METADATA_TOO_LARGE);
          out.pages.push_back(page);
          taken = true;
        }
        Bytes& data = out.packets[packet - 1];
        if (data.size() + lace > MAX_METADATA_BYTES) return fail(MSG_METADATA_TOO_LARGE);
        data.insert(data.end(), page.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    page.bytes.begin() + static_cast<std::ptrdiff_t>(offset + lace));
      }
      offset += lace;
      if (lace < 255 && ++packet > last_packet) {
        if (i + 1 != lacing.size()) return fail(MSG_OGG_HEADER_LAYOUT);
        out.end = at;
        return out;
      }
    }
    // A page without lacing values inside the headers goes with them.
    if (!taken && !out.pages.empty()) {
      if (out.pages.size() == MAX_HEADER_PAGES) return fail(MSG_METADATA_TOO_LARGE);
      out.pages.push_back(page);
    }
  }
}

// The new comment packet of `type` in place of `old`, before `data_after`
// bytes. Vorbis (after the framing bit) and Opus (after the comments) get
// padding by the padding rule, counting the old packet's whole length as
// room; Opus keeps binary data after the comments (its first bit set)
// instead; Speex gets none.
Result<Bytes> comment_packet(FileType type, const VorbisCommentList& list, ByteSpan old,
                             std::uint64_t data_after) {
  KESU_ASSIGN_OR_RETURN(Bytes block, encode_vorbis_comment_block(list, true));
  const std::string_view prefix = type == FileType::Vorbis ? std::string_view("\x03vorbis", 7)
                                  : type == FileType::Opus ? std::string_view("OpusTags")
                                                           : std::string_view();
  if (!starts_with(old, prefix)) return fail(MSG_OGG_COMMENT_HEADER);
  Bytes packet(prefix.begin(), prefix.end());
  packet.insert(packet.end(), block.begin(), block.end());
  if (type == FileType::Vorbis) packet.push_back(1);  // framing bit
  if (type == FileType::Speex) return packet;
  if (type == FileType::Opus) {
    const ByteSpan old_block = old.subspan(prefix.size());
    const std::optional<std::size_t> used = vorbis_comment_block_size(old_block);
    if (!used) return fail(MSG_OGG_COMMENT_HEADER);
    const ByteSpan rest = old_block.subspan(*used);
    if (!rest.empty() && (rest[0] & 1) != 0) {
      packet.insert(packet.end(), rest.begin(), rest.end());
      return packet;
    }
  }
  const bool fits =
      packet.size() <= old.size() && keeps_padding(old.size() - packet.size(), data_after);
  packet.resize(fits ? old.size() : packet.size() + fresh_padding(data_after), 0);
  return packet;
}

// Pages holding `packets` in order, 255 lacing values to a page. Pages on
// which a packet ends carry `granule`, the others none; the last one is the
// end of the stream when `end_of_stream`.
Bytes paginate(const std::vector<ByteSpan>& packets, std::uint32_t serial, std::uint32_t sequence,
               std::uint64_t granule, bool end_of_stream, std::size_t& page_count) {
  Bytes laces;
  std::vector<bool> ends;
  Bytes data;
  for (ByteSpan packet : packets) {
    for (std::size_t left = packet.size();; left -= 255) {
      laces.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(left, 255)));
      ends.push_back(left < 255);
      if (left < 255) break;
    }
    data.insert(data.end(), packet.begin(), packet.end());
  }
  Bytes out;
  page_count = 0;
  std::size_t body_at = 0;
  for (std::size_t i = 0; i < laces.size(); i += MAX_LACES, ++page_count) {
    const std::size_t count = std::min(MAX_LACES, laces.size() - i);
    const bool last = i + count == laces.size();
    const bool any_end = std::find(ends.begin() + static_cast<std::ptrdiff_t>(i),
                                   ends.begin() + static_cast<std::ptrdiff_t>(i + count),
                                   true) != ends.begin() + static_cast<std::ptrdiff_t>(i + count);
    Bytes page = {'O', 'g', 'g', 'S', 0};
    page.push_back(static_cast<std::uint8_t>((i > 0 && !ends[i - 1] ? CONTINUED : 0) |
                                             (last && end_of_stream ? END_OF_STREAM : 0)));
    const std::uint64_t g = any_end ? granule : NO_GRANULE;
    append_u32_le(page, static_cast<std::uint32_t>(g));
    append_u32_le(page, static_cast<std::uint32_t>(g >> 32));
    append_u32_le(page, serial);
    append_u32_le(page, sequence + static_cast<std::uint32_t>(page_count));
    append_u32_le(page, 0);
    page.push_back(static_cast<std::uint8_t>(count));
    std::size_t body = 0;
    for (std::size_t k = i; k < i + count; ++k) {
      page.push_back(laces[k]);
      body += laces[k];
    }
    page.insert(page.end(), data.begin() + static_cast<std::ptrdiff_t>(body_at),
                data.begin() + static_cast<std::ptrdiff_t>(body_at + body));
    body_at += body;
    store_u32_le(page.data() + CRC_OFFSET, ogg_crc(page));
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// Adds `delta` to the sequence number of every page of `serial` from `at` to
// its end of stream, mending each CRC by the change alone (so a page that did
// not match its CRC before still does not). Bytes that are no complete page
// end the walk and stay as they are. Each chunk goes back through the staged
// span writer. It follows new header pages, so every failure ends with
// MSG_STREAM_DAMAGED_SUFFIX but one after the last page's number was taken.
Result<void> renumber_pages(const CallerStream& s, std::uint64_t at, std::uint32_t serial,
                            std::uint32_t delta) {
  const Result<std::uint64_t> length_read = caller_stream_length(s);
  if (!length_read.ok()) return fail_as_damaged(fail(length_read.error()));
  const std::uint64_t length = *length_read;
  for (bool ended = false; !ended && at < length;) {
    Result<Bytes> read = read_caller_stream_at(s, at, std::min(RENUMBER_CHUNK, length - at));
    if (!read.ok()) return fail_as_damaged(fail(read.error()));
    Bytes chunk = std::move(*read);
    std::size_t pos = 0;
    std::size_t first_changed = chunk.size();
    std::size_t changed_end = 0;
    while (!ended && chunk.size() - pos >= PAGE_HEADER) {
      std::uint8_t* page = chunk.data() + pos;
      if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) {
        ended = true;
        break;
      }
      const std::size_t segments = page[26];
      if (chunk.size() - pos - PAGE_HEADER < segments) break;
      std::size_t size = PAGE_HEADER + segments;
      for (std::size_t k = 0; k < segments; ++k) size += page[PAGE_HEADER + k];
      if (chunk.size() - pos < size) break;
      if (read_u32_le(page + 14) == serial) {
        const std::uint32_t old_sequence = read_u32_le(page + SEQUENCE_OFFSET);
        const std::uint32_t change = old_sequence ^ (old_sequence + delta);
        Bytes diff;
        append_u32_le(diff, change);
        const std::uint32_t crc =
            read_u32_le(page + CRC_OFFSET) ^ ogg_crc_zero_extend(ogg_crc(diff), size - CRC_OFFSET);
        store_u32_le(page + SEQUENCE_OFFSET, old_sequence + delta);
        store_u32_le(page + CRC_OFFSET, crc);
        first_changed = std::min(first_changed, pos + SEQUENCE_OFFSET);
        changed_end = pos + CRC_OFFSET + 4;
        if ((page[5] & END_OF_STREAM) != 0) ended = true;
      }
      pos += size;
    }
    // A page cut off by the end of the stream stays as it is.
    if (pos == 0) ended = true;
    if (first_changed < changed_end) {
      bool written = false;
      Result<void> put = replace_staged_span(
          s, at + first_changed, changed_end - first_changed,
          std::span<const std::uint8_t>(chunk).subspan(first_changed, changed_end - first_changed),
          &written);
      const bool last = ended || at + pos >= length;
      if (!put.ok()) return written && last ? put : fail_as_damaged(std::move(put));
    }
    at += pos;
  }
  return {};
}

// Re-paginates the header packets from the comment packet on with the new
// comment packet (the Vorbis setup packet kept byte for byte), then, when the
// number of header pages changed, renumbers the pages that follow.
Result<void> write_ogg(const CallerStream& s, std::uint64_t length, std::uint64_t start,
                       FileType type, const VorbisCommentList& list) {
  KESU_ASSIGN_OR_RETURN(OggHeaders headers, read_ogg_headers(s, length, start, type));
  KESU_ASSIGN_OR_RETURN(Bytes packet,
                        comment_packet(type, list, headers.packets[0], length - headers.end));
  // The same packet needs no new pages, however the old ones were cut.
  if (packet == headers.packets[0]) return {};
  std::vector<ByteSpan> packets = {packet};
  for (std::size_t i = 1; i < headers.packets.size(); ++i) packets.push_back(headers.packets[i]);
  const OggPage& first = headers.pages.front();
  const OggPage& last = headers.pages.back();
  std::size_t page_count = 0;
  const Bytes fresh = paginate(packets, first.serial(), first.sequence(), last.granule(),
                               (last.flags() & END_OF_STREAM) != 0, page_count);
  const std::uint64_t old_size = headers.end - first.offset;
  // Once the new header pages are in, until every later page carries its new
  // number, the stream is neither the old nor the new one.
  const bool renumbers = page_count != headers.pages.size();
  bool written = false;
  if (Result<void> put = replace_changed(s, first.offset, old_size, fresh, &written); !put.ok())
    return written && renumbers ? fail_as_damaged(std::move(put)) : put;
  if (!renumbers) return {};
  const auto delta = static_cast<std::uint32_t>(page_count - headers.pages.size());
  return renumber_pages(s, first.offset + fresh.size(), first.serial(), delta);
}

}  // namespace

Result<void> write_vorbis_comment_list(const CallerStream& stream, FileType type,
                                       const VorbisCommentList& list) {
  if (type != FileType::Flac && type != FileType::Vorbis && type != FileType::Opus &&
      type != FileType::Speex)
    return fail(MSG_NOT_VORBIS_CONTAINER);
  KESU_ASSIGN_OR_RETURN(std::uint64_t length, caller_stream_length(stream));
  KESU_ASSIGN_OR_RETURN(std::uint64_t start, locate_stream(stream, length, type));
  if (type == FileType::Flac) return write_flac(stream, length, start, list);
  return write_ogg(stream, length, start, type, list);
}

}  // namespace kesu::media
