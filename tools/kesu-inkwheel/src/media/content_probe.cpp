#include "media/content_probe.hpp"

#include <array>
#include <cstring>

#include "media/package_input.hpp"

namespace kesu::media {

namespace {

using platform::Bytes;
using platform::ByteSpan;

constexpr std::size_t ID3_HEADER = 10;
constexpr std::uint8_t ID3_FOOTER_FLAG = 0x10;
// The longest magic test looks at 12 bytes (RIFF and FORM).
constexpr std::size_t MAGIC_BYTES = 12;
constexpr std::size_t OGG_PAGE_HEADER = 27;
constexpr std::size_t OGG_ID_BYTES = 8;
constexpr std::size_t FLAC_MAGIC = 4;
constexpr std::uint8_t FLAC_BLOCK_TYPE = 0x7F;
constexpr std::uint32_t FLAC_STREAMINFO_BYTES = 34;

constexpr std::array<std::array<std::uint16_t, 15>, 5> MPEG_BITRATES = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // v1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // v1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // v1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // v2 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // v2 layers II, III
}};
constexpr std::array<std::array<std::uint32_t, 3>, 3> MPEG_SAMPLE_RATES = {{
    {11025, 12000, 8000},   // 2.5
    {22050, 24000, 16000},  // 2
    {44100, 48000, 32000},  // 1
}};

bool has(ByteSpan b, std::size_t at, std::string_view magic) {
  return at + magic.size() <= b.size() &&
         std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

std::uint64_t id3v2_skip(const Bytes& head) {
  if (head.size() < ID3_HEADER || !has(head, 0, "ID3")) return 0;
  std::uint64_t size = 0;
  for (std::size_t i = 6; i < ID3_HEADER; ++i) size = (size << 7) | (head[i] & 0x7F);
  size += ID3_HEADER;
  if ((head[5] & ID3_FOOTER_FLAG) != 0) size += ID3_HEADER;
  return size;
}

// The size of a complete ID3v2 tag whose header begins `head`: a plain
// header (version 2 to 4, syncsafe size) whose last byte the stream holds.
// 0 otherwise.
Result<std::uint64_t> complete_tag_at(SeekableReader& reader, std::uint64_t at, ByteSpan head) {
  if (head.size() < ID3_HEADER || !has(head, 0, "ID3") || head[3] < 2 || head[3] > 4 ||
      head[4] == 0xFF)
    return 0;
  for (std::size_t i = 6; i < ID3_HEADER; ++i)
    if ((head[i] & 0x80) != 0) return 0;
  const std::uint64_t size = id3v2_skip(Bytes(head.begin(), head.begin() + ID3_HEADER));
  KESU_ASSIGN_OR_RETURN(std::uint64_t pos, reader.seek(SeekFrom::from_start(at + size - 1)));
  (void)pos;
  KESU_ASSIGN_OR_RETURN(Bytes last, read_up_to(reader, 1));
  return last.size() == 1 ? size : 0;
}

// The type an Ogg stream's first packet names, read from the page at `at`.
Result<std::optional<FileType>> ogg_type_at(SeekableReader& reader, std::uint64_t at) {
  KESU_ASSIGN_OR_RETURN(std::uint64_t pos, reader.seek(SeekFrom::from_start(at)));
  (void)pos;
  KESU_ASSIGN_OR_RETURN(Bytes header, read_up_to(reader, OGG_PAGE_HEADER));
  if (header.size() < OGG_PAGE_HEADER || header[4] != 0) return std::optional<FileType>();
  KESU_ASSIGN_OR_RETURN(Bytes segments, read_up_to(reader, header[26]));
  if (segments.size() < header[26]) return std::optional<FileType>();
  KESU_ASSIGN_OR_RETURN(Bytes id, read_up_to(reader, OGG_ID_BYTES));
  if (has(id, 0, "\x01vorbis")) return std::optional<FileType>(FileType::Vorbis);
  if (has(id, 0, "OpusHead")) return std::optional<FileType>(FileType::Opus);
  if (has(id, 0, "Speex   ")) return std::optional<FileType>(FileType::Speex);
  return std::optional<FileType>();
}

// The type a container's magic at the start of `b` names.
std::optional<FileType> magic_type(ByteSpan b) {
  if (has(b, 0, "fLaC")) return FileType::Flac;
  if (has(b, 0, "RIFF") && has(b, 8, "WAVE")) return FileType::Wav;
  if (has(b, 0, "FORM") && (has(b, 8, "AIFF") || has(b, 8, "AIFC"))) return FileType::Aiff;
  if (has(b, 0, "MAC ")) return FileType::Ape;
  if (has(b, 0, "MPCK") || has(b, 0, "MP+")) return FileType::Mpc;
  if (has(b, 0, "wvpk")) return FileType::WavPack;
  if (has(b, 4, "ftyp")) return FileType::Mp4;
  return std::nullopt;
}

// Whether `b`, which magic_type names nothing, begins with the signature of a
// chunked container this package does not read: big-endian or 64-bit WAV, a
// RIFF or FORM of another form (AVI, 8SVX, ...). Its sample bytes may hold what looks like MPEG
// frames, and a tag put in front of the signature would hide the container from its own readers.
bool foreign_container(ByteSpan b) {
  return has(b, 0, "RIFX") || has(b, 0, "RF64") || has(b, 0, "RIFF") || has(b, 0, "FORM");
}

// Whether the FLAC magic at the start of `b` is followed by the one
// 34-byte STREAMINFO block every FLAC stream begins with: without it the
// blocks behind are no FLAC metadata, only bytes to walk.
bool streaminfo_follows(ByteSpan b) {
  if (b.size() < FLAC_MAGIC + 4) return false;
  const std::uint8_t* header = b.data() + FLAC_MAGIC;
  return (header[0] & FLAC_BLOCK_TYPE) == 0 && read_u24_be(header + 1) == FLAC_STREAMINFO_BYTES;
}

// Whether a second frame of `size_of` follows the frame at `at` inside the
// stream: one frame header alone is no evidence of audio.
template <class SizeOf>
Result<bool> frame_follows(SeekableReader& reader, std::uint64_t at, std::uint32_t size,
                           std::size_t header_bytes, SizeOf size_of) {
  KESU_ASSIGN_OR_RETURN(std::uint64_t pos, reader.seek(SeekFrom::from_start(at + size)));
  (void)pos;
  KESU_ASSIGN_OR_RETURN(Bytes next, read_up_to(reader, header_bytes));
  return next.size() == header_bytes && size_of(next.data()) != 0;
}

}  // namespace

std::uint32_t mpeg_frame_size(const std::uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const unsigned version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const unsigned layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
  const unsigned bitrate_index = h[2] >> 4;
  const unsigned rate_index = (h[2] >> 2) & 3;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
    return 0;
  const bool v1 = version == 3;
  const unsigned table = v1 ? 3 - layer : (layer == 3 ? 3 : 4);
  const std::uint32_t bitrate = MPEG_BITRATES[table][bitrate_index] * 1000u;
  const std::uint32_t rate = MPEG_SAMPLE_RATES[version == 0 ? 0 : version - 1][rate_index];
  const std::uint32_t padding = (h[2] >> 1) & 1;
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;
  if (layer == 1 && !v1) return 72 * bitrate / rate + padding;
  return 144 * bitrate / rate + padding;
}

std::uint32_t adts_frame_size(const std::uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return 0;
  if (((h[2] >> 2) & 0xF) >= 13) return 0;
  const std::uint32_t size = ((h[3] & 3u) << 11) | (std::uint32_t{h[4]} << 3) | (h[5] >> 5);
  return size < 7 ? 0 : size;
}

Result<ProbedFile> probe_file_type(SeekableReader& reader, const PackageReadOptions& options) {
  KESU_RETURN_IF_ERROR(reader.rewind());
  KESU_ASSIGN_OR_RETURN(Bytes head, read_up_to(reader, ID3_HEADER));
  ProbedFile probed;
  probed.id3v2_size = id3v2_skip(head);
  KESU_ASSIGN_OR_RETURN(std::uint64_t pos, reader.seek(SeekFrom::from_start(probed.id3v2_size)));
  (void)pos;
  const std::size_t junk = static_cast<std::size_t>(options.max_junk_bytes);
  KESU_ASSIGN_OR_RETURN(Bytes window, read_up_to(reader, junk + MAGIC_BYTES));
  // A second tag right after the leading one is no junk: the search begins
  // behind it.
  std::uint64_t base = probed.id3v2_size;
  if (probed.id3v2_size > 0) {
    KESU_ASSIGN_OR_RETURN(probed.second_id3v2_size,
                          complete_tag_at(reader, probed.id3v2_size, window));
    if (probed.second_id3v2_size > 0) {
      base += probed.second_id3v2_size;
      KESU_ASSIGN_OR_RETURN(pos, reader.seek(SeekFrom::from_start(base)));
      KESU_ASSIGN_OR_RETURN(window, read_up_to(reader, junk + MAGIC_BYTES));
    }
  }
  // A container's magic counts where the file begins, or after the junk that
  // may follow a leading tag; a RIFF or FLAC header deep inside a file of
  // another format names nothing. Frames may follow junk in any file, but
  // each candidate needs a second frame behind it.
  for (std::size_t o = 0; o <= junk && o < window.size(); ++o) {
    const std::uint64_t at = base + o;
    probed.start = at;
    std::optional<FileType> type;
    if (o == 0 || probed.id3v2_size > 0) {
      type = magic_type(ByteSpan(window).subspan(o));
      if (type == FileType::Flac && !streaminfo_follows(ByteSpan(window).subspan(o)))
        return platform::fail(MSG_UNRECOGNISED_FILE_TYPE);
      if (!type && foreign_container(ByteSpan(window).subspan(o)))
        return platform::fail(MSG_UNRECOGNISED_FILE_TYPE);
      if (!type && has(window, o, "OggS")) {
        // Ogg FLAC, Theora and the like are not ours.
        KESU_ASSIGN_OR_RETURN(type, ogg_type_at(reader, at));
        if (!type) return platform::fail(MSG_UNRECOGNISED_FILE_TYPE);
      }
    }
    if (!type && window.size() - o >= 7 && adts_frame_size(window.data() + o) != 0) {
      KESU_ASSIGN_OR_RETURN(
          bool follows,
          frame_follows(reader, at, adts_frame_size(window.data() + o), 7, adts_frame_size));
      if (follows) type = FileType::Aac;
    } else if (!type && window.size() - o >= 4 && mpeg_frame_size(window.data() + o) != 0) {
      KESU_ASSIGN_OR_RETURN(
          bool follows,
          frame_follows(reader, at, mpeg_frame_size(window.data() + o), 4, mpeg_frame_size));
      if (follows) type = FileType::Mpeg;
    }
    if (type) {
      probed.type = *type;
      return probed;
    }
  }
  return platform::fail(MSG_UNRECOGNISED_FILE_TYPE);
}

}  // namespace kesu::media
