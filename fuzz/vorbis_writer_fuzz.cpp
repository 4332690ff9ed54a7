// Random comment lists written into small valid FLAC and Ogg (Vorbis, Opus,
// Speex) files in memory, through a host that may read and write in short
// pieces. Every write of a valid file succeeds; our reader then reads the
// list back exactly, the audio (FLAC frames, Ogg audio pages with their
// granule positions) is unchanged, every page is numbered in order with a
// valid CRC, and writing the same list again writes nothing.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "caller_stream_harness.hpp"
#include "fuzz_tags.hpp"
#include "media/ogg_reader.hpp"
#include "media/vorbis_comment_writer.hpp"
#include "media/vorbis_comments.hpp"
#include "media_package_builders.hpp"

using namespace kesu::media;
using namespace kesu::media::testing;
using kesu::fuzz::require;

namespace {

// Draws values from the input, zeros once it is used up.
class Draw {
 public:
  Draw(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : (byte() | (std::size_t{byte()} << 8)) % n;
  }
  std::string text(std::size_t length, char low, char high) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
      out.push_back(static_cast<char>(low + byte() % (high - low + 1)));
    return out;
  }
  Bytes bytes(std::size_t length) {
    Bytes out(length);
    for (auto& b : out) b = byte();
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

VorbisCommentList random_list(Draw& d, bool large) {
  VorbisCommentList list;
  list.has_comment_block = d.byte() % 8 != 0;
  list.vendor = d.text(d.below(20), ' ', '~');
  const std::size_t comments = d.below(8);
  for (std::size_t i = 0; i < comments; ++i) {
    // Values long enough to take several Ogg pages now and then.
    const std::size_t length = large && d.byte() % 4 == 0 ? 60000 + d.below(80000) : d.below(40);
    list.comments.push_back({d.text(1 + d.below(8), 'A', 'Z'), d.text(length, ' ', '~')});
  }
  const std::size_t pictures = d.below(4);
  for (std::size_t i = 0; i < pictures; ++i) {
    VorbisPicture p;
    p.picture.type = static_cast<std::uint8_t>(d.below(21));
    static const char* const MIMES[] = {"image/png", "image/jpeg", ""};
    p.picture.mime = MIMES[d.below(3)];
    p.picture.mime_kind = picture_mime_kind(p.picture.mime);
    if (d.byte() % 2 != 0) p.picture.description = d.text(1 + d.below(10), ' ', '~');
    p.picture.data = std::make_shared<const Bytes>(d.bytes(d.below(large ? 3000 : 100)));
    p.info = {d.byte(), d.byte(), d.byte(), d.byte()};
    // As the package inserts them: one picture each of types 1 and 2.
    insert_vorbis_picture(list, std::move(p));
  }
  return list;
}

// ---- FLAC ----

Bytes random_flac(Draw& d, Bytes& audio) {
  std::vector<std::pair<std::uint8_t, Bytes>> blocks;
  const std::size_t count = d.below(6);
  // One comment block at most: a later one is kept unedited, so the list read
  // back would be that block's (its own tests cover it).
  bool has_comments = false;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t kind = d.below(5);
    if (kind == 3 && has_comments) kind = 2;
    switch (kind) {
      case 0:
        blocks.push_back({1, Bytes(d.below(300), 0)});
        break;
      case 1:
        blocks.push_back({3, d.bytes(18 * d.below(3))});
        break;
      case 2:
        blocks.push_back({2, d.bytes(4 + d.below(20))});
        break;
      case 3: {
        auto block = encode_vorbis_comment_block(random_list(d, false), false);
        require(block.ok());
        blocks.push_back({4, *block});
        has_comments = true;
        break;
      }
      default:
        blocks.push_back({6, flac_picture(d.below(21), "image/png", "", d.bytes(d.below(50)))});
    }
  }
  Bytes file = flac_file(blocks);
  audio = d.bytes(d.below(3000));
  file.insert(file.end(), audio.begin(), audio.end());
  return file;
}

// The bytes after the metadata blocks.
Bytes flac_audio(const Bytes& file) {
  std::size_t at = 4;
  for (bool last = false; !last;) {
    require(at + 4 <= file.size());
    last = (file[at] & 0x80) != 0;
    at += 4 + ((std::size_t{file[at + 1]} << 16) | (file[at + 2] << 8) | file[at + 3]);
  }
  require(at <= file.size());
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
}

// ---- Ogg ----

struct Page {
  std::uint64_t granule = 0;
  std::uint8_t flags = 0;
  Bytes payload;  // lacing and body
};

// Every page of the stream, each checked for its sequence number and CRC.
std::vector<Page> checked_pages(const Bytes& file) {
  std::vector<Page> out;
  std::size_t at = 0;
  while (at < file.size()) {
    require(file.size() - at >= 27 && std::memcmp(file.data() + at, "OggS", 4) == 0);
    std::size_t size = 27 + file[at + 26];
    require(file.size() - at >= size);
    for (std::size_t k = 0; k < file[at + 26]; ++k) size += file[at + 27 + k];
    require(file.size() - at >= size);
    Bytes page(file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + size));
    require(read_u32_le(page.data() + 18) == out.size());
    const std::uint32_t stored = read_u32_le(page.data() + 22);
    std::memset(page.data() + 22, 0, 4);
    require(ogg_crc(page) == stored);
    Page p;
    for (int i = 7; i >= 0; --i) p.granule = (p.granule << 8) | page[6 + i];
    p.flags = page[5];
    p.payload.assign(page.begin() + 26, page.end());
    out.push_back(std::move(p));
    at += size;
  }
  return out;
}

// The pages after the last header packet's page.
std::vector<Page> audio_pages(const Bytes& file, std::size_t headers) {
  std::vector<Page> pages = checked_pages(file);
  std::size_t packets = 0;
  std::size_t i = 0;
  while (i < pages.size() && packets < headers) {
    for (std::size_t k = 0; k < pages[i].payload[0]; ++k)
      if (pages[i].payload[1 + k] < 255) ++packets;
    ++i;
  }
  return std::vector<Page>(pages.begin() + static_cast<std::ptrdiff_t>(i), pages.end());
}

Bytes random_ogg(Draw& d, FileType type) {
  std::vector<Bytes> packets;
  Bytes id;
  if (type == FileType::Vorbis) put_text(id, std::string_view("\x01vorbis", 7));
  if (type == FileType::Opus) put_text(id, "OpusHead");
  if (type == FileType::Speex) put_text(id, "Speex   ");
  id.resize(type == FileType::Speex ? 80 : 30, 1);
  packets.push_back(id);
  auto block = encode_vorbis_comment_block(random_list(d, true), true);
  require(block.ok());
  Bytes comment;
  if (type == FileType::Vorbis) put_text(comment, std::string_view("\x03vorbis", 7));
  if (type == FileType::Opus) put_text(comment, "OpusTags");
  comment.insert(comment.end(), block->begin(), block->end());
  if (type == FileType::Vorbis) comment.push_back(1);
  if (type == FileType::Opus && d.byte() % 2 != 0) {
    // Padding, or binary data to keep when its first bit is set.
    const Bytes extra = d.bytes(1 + d.below(600));
    comment.insert(comment.end(), extra.begin(), extra.end());
  }
  packets.push_back(comment);
  if (type == FileType::Vorbis) {
    Bytes setup;
    put_text(setup, std::string_view("\x05vorbis", 7));
    const Bytes body = d.bytes(d.below(5000));
    setup.insert(setup.end(), body.begin(), body.end());
    packets.push_back(setup);
  }
  const std::size_t audio = d.below(12);
  for (std::size_t i = 0; i < audio; ++i) packets.push_back(d.bytes(d.below(900)));
  return ogg_stream(packets, ogg_crc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Draw d(data, size);
  static const FileType TYPES[] = {FileType::Flac, FileType::Vorbis, FileType::Opus,
                                   FileType::Speex};
  const FileType type = TYPES[d.below(4)];
  const std::uint8_t host_style = d.byte();
  Bytes flac_frames;
  const Bytes file = type == FileType::Flac ? random_flac(d, flac_frames) : random_ogg(d, type);
  const VorbisCommentList list = random_list(d, type != FileType::Flac);

  MemoryStream host(file);
  if ((host_style & 1) != 0) host.set_read_chunk(1 + host_style % 13);
  if ((host_style & 2) != 0) host.set_write_chunk(1 + host_style % 7);
  host.set_recording(false);
  require(write_vorbis_comment_list(host.stream(), type, list).ok());
  const Bytes edited = host.bytes();

  MemoryStream reader(edited, false);
  auto back = read_vorbis_comments(reader.stream(), type);
  require(back.ok());
  require(same_comment_lists(*back, list));

  if (type == FileType::Flac) {
    require(flac_audio(edited) == flac_frames);
  } else {
    const std::size_t headers = type == FileType::Vorbis ? 3 : 2;
    const std::vector<Page> before = audio_pages(file, headers);
    const std::vector<Page> after = audio_pages(edited, headers);
    require(before.size() == after.size());
    for (std::size_t i = 0; i < before.size(); ++i)
      require(before[i].payload == after[i].payload && before[i].granule == after[i].granule &&
              before[i].flags == after[i].flags);
  }

  // The same list again changes nothing.
  MemoryStream again(edited);
  require(write_vorbis_comment_list(again.stream(), type, list).ok());
  require(again.count_of(CallerStreamOp::Write) == 0 && again.holds(edited));
  return 0;
}
