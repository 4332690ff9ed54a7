/*
 * Finds the comment packet of an Ogg stream and hands it to the Vorbis comment parser.
 * read_ogg_comments loads each page whole and checks its CRC before it uses serial, sequence
 * number or body. Lacing values of the first stream's pages then drive a packet counter, and only
 * the bytes of packet COMMENT_PACKET are kept, until its end lets comment_block cut the prefix.
 * ogg_crc_zero_extend stands apart from this walk: it works out by arithmetic what ogg_crc would
 * give after a run of zero bytes.
 */
#include "media/ogg_reader.hpp"

#include <array>
#include <cstring>

namespace kesu::media {

namespace {

using platform::Bytes;

constexpr std::size_t PAGE_HEADER = 27;
constexpr std::size_t CRC_OFFSET = 22;
constexpr std::size_t COMMENT_PACKET = 1;
// Pages read in search of the comment packet, of every stream together.
constexpr std::size_t MAX_OGG_PAGES = 65536;

// Table k gives the remainder of a byte followed by k zero bytes, so that
// eight bytes are folded in at once.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

const CrcTables& crc_tables() {
  static const CrcTables tables = [] {
    CrcTables out{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      out[0][i] = r;
    }
    // Table k - 1 must be complete before table k, which feeds one more zero byte through table 0.
    // For i = 1, out[0][1] is 0x04C11DB7, so out[1][1] is 0xC11DB700 ^ out[0][0x04].
    for (std::size_t k = 1; k < out.size(); ++k)
      for (std::uint32_t i = 0; i < 256; ++i)
        out[k][i] = (out[k - 1][i] << 8) ^ out[0][out[k - 1][i] >> 24];
    return out;
  }();
  return tables;
}

// The comment block inside the comment packet of `type`.
Result<ByteSpan> comment_block(FileType type, ByteSpan packet) {
  std::string_view prefix;
  if (type == FileType::Vorbis) prefix = std::string_view("\x03vorbis", 7);
  if (type == FileType::Opus) prefix = "OpusTags";
  // A type without a prefix gets the whole packet back. Its default string_view has a null data(),
  // which memcmp must not be given even for length 0.
  if (packet.size() < prefix.size() ||
      (!prefix.empty() && std::memcmp(packet.data(), prefix.data(), prefix.size()) != 0))
    return platform::fail(MSG_OGG_COMMENT_HEADER);
  return packet.subspan(prefix.size());
}

}  // namespace

std::uint32_t ogg_crc(ByteSpan bytes) {
  const CrcTables& t = crc_tables();
  std::uint32_t crc = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // The running CRC reaches only the first four bytes of a block; the last four are looked up as
  // they are. p[0] has seven bytes after it and takes t[7], p[7] has none and takes t[0].
  for (; n >= 8; p += 8, n -= 8) {
    crc ^= std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][crc & 0xFF] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; ++p, --n) crc = (crc << 8) ^ t[0][((crc >> 24) ^ *p) & 0xFF];
  return crc;
}

namespace {

constexpr std::uint32_t OGG_POLY = 0x04C11DB7u;

// a * b modulo the CRC polynomial, coefficients of x^31..x^0 from the top bit.
std::uint32_t multiply_mod_poly(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r = 0;
  // Horner's scheme from the top coefficient of b down: double r, reduce it, then add a.
  for (int bit = 31; bit >= 0; --bit) {
    r = (r & 0x80000000u) ? (r << 1) ^ OGG_POLY : r << 1;
    if (((b >> bit) & 1u) != 0) r ^= a;
  }
  return r;
}

}  // namespace

std::uint32_t ogg_crc_zero_extend(std::uint32_t crc, std::uint64_t zeros) {
  // Appending n zero bytes multiplies the remainder by x^(8n).
  std::uint32_t power = 0x100u;  // x^8
  std::uint32_t factor = 1u;     // x^0
  // Square and multiply: power runs through x^8, x^16, x^32. For zeros = 3 both low bits are set,
  // so factor becomes x^8, then x^24; for 0 it stays 1 and crc comes back unchanged.
  for (std::uint64_t n = zeros; n != 0; n >>= 1) {
    if ((n & 1u) != 0) factor = multiply_mod_poly(factor, power);
    power = multiply_mod_poly(power, power);
  }
  return multiply_mod_poly(crc, factor);
}

Result<VorbisCommentList> read_ogg_comments(SeekableReader& reader, const ProbedFile& probed) {
  KESU_ASSIGN_OR_RETURN(std::uint64_t pos, reader.seek(SeekFrom::from_start(probed.start)));
  (void)pos;
  std::optional<std::uint32_t> serial;
  std::uint32_t next_sequence = 0;
  std::size_t packet_index = 0;
  Bytes packet;
  for (std::size_t n = 0;; ++n) {
    if (n == MAX_OGG_PAGES) return platform::fail(MSG_OGG_PAGE_COUNT);
    KESU_ASSIGN_OR_RETURN(Bytes page, read_up_to(reader, PAGE_HEADER));
    if (page.empty()) return platform::fail(MSG_OGG_NO_COMMENTS);
    if (page.size() < PAGE_HEADER || std::memcmp(page.data(), "OggS", 4) != 0)
      return platform::fail(MSG_OGG_CAPTURE);
    if (page[4] != 0) return platform::fail(MSG_OGG_VERSION);
    const std::size_t segment_count = page[26];
    KESU_ASSIGN_OR_RETURN(Bytes segments, read_up_to(reader, segment_count));
    if (segments.size() < segment_count) return platform::fail(MSG_OGG_NO_COMMENTS);
    std::size_t body_size = 0;
    for (std::uint8_t lace : segments) body_size += lace;
    KESU_ASSIGN_OR_RETURN(Bytes body, read_up_to(reader, body_size));
    if (body.size() < body_size) return platform::fail(MSG_OGG_NO_COMMENTS);

    const std::uint32_t stored_crc = read_u32_le(page.data() + CRC_OFFSET);
    // The sum is taken with its own field zeroed, so the stored value is read out first. Header,
    // segments and body then form one buffer, as the CRC covers all three.
    std::memset(page.data() + CRC_OFFSET, 0, 4);
    page.insert(page.end(), segments.begin(), segments.end());
    page.insert(page.end(), body.begin(), body.end());
    if (ogg_crc(page) != stored_crc) return platform::fail(MSG_OGG_CRC);

    const std::uint32_t page_serial = read_u32_le(page.data() + 14);
    if (!serial) serial = page_serial;
    if (page_serial != *serial) continue;  // another logical stream
    if (read_u32_le(page.data() + 18) != next_sequence) return platform::fail(MSG_OGG_SEQUENCE);
    ++next_sequence;

    std::size_t offset = 0;
    for (std::uint8_t lace : segments) {
      if (packet_index == COMMENT_PACKET) {
        if (packet.size() + lace > MAX_METADATA_BYTES)
          return platform::fail(MSG_METADATA_TOO_LARGE);
        packet.insert(packet.end(), body.begin() + offset, body.begin() + offset + lace);
      }
      offset += lace;
      // A lacing value of 255 means the packet goes on, if need be into the next page, since
      // packet and packet_index outlive the page. A 300-byte packet has 255, 45; one of 510 bytes
      // has 255, 255, 0.
      if (lace < 255) {
        if (packet_index == COMMENT_PACKET) {
          VorbisCommentList list;
          PictureBudget budget;
          KESU_ASSIGN_OR_RETURN(ByteSpan block, comment_block(probed.type, packet));
          KESU_RETURN_IF_ERROR(parse_vorbis_comment_block(block, list, budget));
          return list;
        }
        ++packet_index;
      }
    }
  }
}

}  // namespace kesu::media
