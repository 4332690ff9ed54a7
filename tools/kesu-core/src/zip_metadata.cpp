/*
 * Checks a karaoke ZIP package from its end inwards, each step relying on bounds the step before
 * has proved. scan_karaoke_zip opens the file, reads its tail and gets the directory's place from
 * parse_zip_end_record, then passes the directory bytes to scan_zip_directory, which yields the
 * member list. Each member's local header, name, extra fields and descriptor are then compared
 * with its directory entry, and the byte ranges gathered on the way go to check_member_overlap
 * last. The little-endian readers do no bounds checks, so a length test has to come before them.
 * The first failed check ends the scan with its fixed message.
 */
#include "zip_metadata.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "filesystem_path.hpp"
#include "unicode_fold.hpp"

namespace kesu::core {

namespace {

using platform::Bytes;
using platform::ByteSpan;
using platform::Error;
using platform::fail;
using platform::Result;

// The fixed failure texts. The comments in zip_metadata.hpp quote many of them word for word, so a
// change of wording here has to be made there too.
constexpr std::string_view NOT_REGULAR_FILE = "ZIP must be a regular non-symlink file";
constexpr std::string_view SIZE_OUT_OF_BOUNDS = "ZIP size exceeds bounds";
constexpr std::string_view READ_OUT_OF_BOUNDS = "ZIP read exceeds bounds";
constexpr std::string_view BAD_TAIL_ARGUMENTS = "Invalid ZIP end-record buffer/size";
constexpr std::string_view END_RECORD_MISSING = "ZIP end record is missing or truncated";
constexpr std::string_view SPLIT_OR_ZIP64 = "Split/ZIP64 archive is unsupported";
constexpr std::string_view BAD_END_GEOMETRY = "Invalid ZIP end-record directory geometry";
constexpr std::string_view DIRECTORY_OUT_OF_BOUNDS = "ZIP directory exceeds package bounds";
constexpr std::string_view BAD_DIRECTORY_SIGNATURE = "Invalid ZIP directory signature/count";
constexpr std::string_view TRUNCATED_DIRECTORY_ENTRY = "Truncated ZIP directory entry";
constexpr std::string_view TRUNCATED_EXTRA = "Truncated ZIP extra field";
constexpr std::string_view ZIP64_EXTRA = "ZIP64 extra field is unsupported";
constexpr std::string_view TRUNCATED_EXTRA_PAYLOAD = "Truncated ZIP extra field payload";
constexpr std::string_view UNSUPPORTED_ENTRY = "Unsupported ZIP method/flags/disk/ZIP64";
constexpr std::string_view UNSAFE_NAME = "Unsafe ZIP member name";
constexpr std::string_view BAD_NAME_ENCODING = "Invalid ZIP filename encoding";
constexpr std::string_view LEGACY_NAME = "Legacy ZIP filenames require explicit decoding";
constexpr std::string_view UNSAFE_COMPONENT = "Unsafe ZIP path component";
constexpr std::string_view DUPLICATE_MEMBER = "Duplicate ZIP member identity";
constexpr std::string_view SPECIAL_MEMBER = "ZIP symlink or special member is unsupported";
constexpr std::string_view EXTENT_INTO_DIRECTORY = "ZIP member extent overlaps directory";
constexpr std::string_view STORED_SIZE_MISMATCH = "Stored ZIP size mismatch";
constexpr std::string_view EXPANDED_TOO_LARGE = "ZIP expanded size exceeds limit";
constexpr std::string_view NONEMPTY_DIRECTORY_MEMBER = "Nonempty ZIP directory member";
constexpr std::string_view EMPTY_KARAOKE_MEMBER = "Empty karaoke ZIP member";
constexpr std::string_view DIRECTORY_SIZE_MISMATCH = "ZIP directory count/size mismatch";
constexpr std::string_view AMBIGUOUS_PAIRS = "Ambiguous MP3+G ZIP pairs";
constexpr std::string_view NO_PAIR = "ZIP has no matched MP3/CDG pair";
constexpr std::string_view AUDIO_TOO_LARGE = "ZIP audio exceeds the 256 MiB playback input limit";
constexpr std::string_view GRAPHICS_TOO_LARGE = "ZIP graphics exceeds the 64 MiB CDG input limit";
constexpr std::string_view LOCAL_HEADER_MISMATCH = "ZIP local header disagrees with directory";
constexpr std::string_view LOCAL_GEOMETRY = "ZIP local member geometry exceeds data region";
constexpr std::string_view LOCAL_EXTRA_TOO_LARGE = "ZIP local extra fields exceed metadata limit";
constexpr std::string_view LOCAL_NAME_MISMATCH = "ZIP local filename disagrees with directory";
constexpr std::string_view LOCAL_VALUES_MISMATCH = "ZIP local sizes/CRC disagree with directory";
constexpr std::string_view DESCRIPTOR_LOCAL_MISMATCH =
    "ZIP descriptor local fields disagree with directory";
constexpr std::string_view TRUNCATED_DESCRIPTOR = "Truncated ZIP data descriptor";
constexpr std::string_view DESCRIPTOR_MISMATCH = "ZIP data descriptor disagrees with directory";
constexpr std::string_view TRUNCATED_DIRECTORY = "Truncated ZIP directory";
constexpr std::string_view OVERLAPPING_MEMBERS = "Overlapping ZIP members";

// Record signatures as le32 reads them: the bytes 50 4B 05 06 ("PK" then 5, 6) in the file give
// 0x06054b50.
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;

// Sizes of the fixed parts only. Names, extra fields and comments follow the headers and are added
// from the lengths the headers state.
constexpr std::size_t END_RECORD_BYTES = 22;
constexpr std::size_t CENTRAL_HEADER_BYTES = 46;
constexpr std::size_t LOCAL_HEADER_BYTES = 30;
constexpr std::size_t DESCRIPTOR_BYTES = 12;
constexpr std::size_t SIGNED_DESCRIPTOR_BYTES = 16;

constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr std::uint16_t METHOD_STORED = 0;
constexpr std::uint16_t METHOD_DEFLATE = 8;
constexpr std::uint16_t FLAG_DESCRIPTOR = 1u << 3;
constexpr std::uint16_t FLAG_UTF8 = 1u << 11;
// The flag bits a stored member may carry. Any bit outside the mask refuses the entry, and that
// includes bit 0, which marks encryption.
constexpr std::uint16_t STORED_FLAGS = FLAG_DESCRIPTOR | FLAG_UTF8;
// Bits 1 and 2 tell the deflate level.
constexpr std::uint16_t DEFLATE_FLAGS = STORED_FLAGS | (1u << 1) | (1u << 2);
// ZIP64 puts all ones in a field whose real value is kept in a ZIP64 record, so a field with this
// value can't be used as a size or an offset.
constexpr std::uint32_t SIZE_MARKER = 0xFFFFFFFF;
constexpr std::uint16_t COUNT_MARKER = 0xFFFF;

// Unix file type bits in the high half of the external attributes: a file
// may carry none but S_IFREG (0x8000), a folder none but S_IFDIR (0x4000).
constexpr std::uint32_t FILE_MODE_FORBIDDEN = 0x7000;
// The masks hold the type bits that must be clear. A regular file 0x81A4 & 0x7000 is 0 and passes,
// while a symlink 0xA1FF & 0x7000 is 0x2000 and is refused. A mode of 0, from writers that store
// no Unix mode, passes both masks.
constexpr std::uint32_t FOLDER_MODE_FORBIDDEN = 0xB000;

Error make_error(std::string_view message) { return fail(std::string(message)); }

// Reads b[at] and b[at + 1] without a bounds check; the caller must have shown that at + 2 <=
// b.size().
std::uint16_t le16(ByteSpan b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(ByteSpan b, std::size_t at) {
  // Each byte is widened to 32 unsigned bits before its shift, because a top byte of 0x80 or more
  // shifted by 24 would not fit a signed int.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The same extra field walk serves directory and local headers.
Result<void> walk_extra_fields(ByteSpan extra) {
  // `at` stays on a field boundary. With 9 bytes holding an id, size 5 and 5 payload bytes, it
  // goes 0, 4, 9 and the walk ends. An empty area passes, and 1 to 3 leftover bytes fail as a
  // truncated field.
  std::size_t at = 0;
  while (at < extra.size()) {
    if (extra.size() - at < 4) return make_error(TRUNCATED_EXTRA);
    const std::uint16_t id = le16(extra, at);
    const std::uint16_t size = le16(extra, at + 2);
    if (id == ZIP64_EXTRA_ID) return make_error(ZIP64_EXTRA);
    at += 4;
    // Compared with what is left, not as at + size, so `at` can't pass the end and the subtraction
    // in the loop can't wrap.
    if (size > extra.size() - at) return make_error(TRUNCATED_EXTRA_PAYLOAD);
    at += size;
  }
  return platform::ok_result();
}

bool is_unsafe_name(std::string_view name) {
  if (name.empty() || name.size() > ZIP_MAX_NAME_BYTES || name.front() == '/') return true;
  // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the view
  // would stop before it and look for ":" and "\" only.
  return name.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos;
}

bool is_safe_component(std::string_view part) {
  // An empty part comes from a doubled slash: "a//b" splits into "a", "" and "b" and is refused.
  // The test also has to come first because back() needs at least one character.
  if (part.empty() || part.back() == ' ' || part.back() == '.')
    return false;  // covers "." and ".."
  return std::none_of(part.begin(), part.end(), [](char c) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would count
    // as below 0x20, so the cast is what lets accented names through.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The components of `name` before a final "/", which marks a folder member.
bool has_safe_components(std::string_view name, bool is_folder) {
  // Needs a name that is not empty, which is_unsafe_name has ensured by this point. "a/b/" becomes
  // "a/b" and is checked as "a" and "b"; with the last slash kept, the loop would find an empty
  // final part and refuse every folder.
  if (is_folder) name.remove_suffix(1);
  while (true) {
    const std::size_t slash = name.find('/');
    if (!is_safe_component(name.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

using StemMap = std::map<std::string, std::vector<std::size_t>, std::less<>>;

}  // namespace

Result<Bytes> read_zip_range(const platform::ReadOnlyFile& file, std::uint64_t offset,
                             std::uint64_t length, std::uint64_t file_size) {
  // The offset is tested first so that file_size - offset can't wrap, and the sum offset + length,
  // which could overflow, is never formed. A zero-length range at the very end passes.
  if (offset > file_size || length > file_size - offset) return make_error(READ_OUT_OF_BOUNDS);
  // Allocated only after the bounds test, so a length taken from the package can't ask for more
  // memory than the file has bytes.
  Bytes bytes(static_cast<std::size_t>(length));
  KESU_RETURN_IF_ERROR(file.read_exact_at(offset, bytes));
  return bytes;
}

Result<ZipEndRecord> parse_zip_end_record(ByteSpan tail, std::uint64_t file_size) {
  // The lower limit of 22 bytes also guarantees that the tail can hold an end record, which keeps
  // the subtraction for `last` below from wrapping.
  if (file_size < ZIP_MIN_PACKAGE_BYTES || file_size > ZIP_MAX_PACKAGE_BYTES ||
      tail.size() != std::min(file_size, ZIP_END_SEARCH_BYTES)) {
    return make_error(BAD_TAIL_ARGUMENTS);
  }
  // Search backwards from the end: comment length n = 0, 1, 2, ... puts the
  // record n + 22 bytes before the end. The first record whose own comment
  // length is n wins, so the comment ends exactly at the end of the file; a
  // signature inside a comment whose length field does not fit is passed over.
  const std::size_t last = tail.size() - END_RECORD_BYTES;
  std::size_t at = 0;
  bool found = false;
  for (std::size_t n = 0; n <= last; ++n) {
    const std::size_t p = last - n;
    // Offset 20 of the record is its comment length. As p is at most last, the read ends inside
    // the tail, and as the tail is at most 65,557 bytes, n reaches at most 65,535, the largest
    // value the 16-bit field can hold.
    if (le32(tail, p) == END_SIGNATURE && le16(tail, p + 20) == n) {
      at = p;
      found = true;
      break;
    }
  }
  if (!found) return make_error(END_RECORD_MISSING);

  const std::uint16_t this_disk = le16(tail, at + 4);
  const std::uint16_t directory_disk = le16(tail, at + 6);
  const std::uint16_t disk_entries = le16(tail, at + 8);
  ZipEndRecord record;
  record.entry_count = le16(tail, at + 10);
  record.directory_size = le32(tail, at + 12);
  record.directory_offset = le32(tail, at + 16);
  // The markers are tested before the geometry, so a ZIP64 package is reported as unsupported and
  // not as one with a broken directory.
  if (record.directory_offset == SIZE_MARKER || record.directory_size == SIZE_MARKER ||
      record.entry_count == COUNT_MARKER || this_disk != 0 || directory_disk != 0 ||
      disk_entries != record.entry_count) {
    return make_error(SPLIT_OR_ZIP64);
  }
  // Turns the position in the tail into a file offset. For a 100,000-byte file without a comment
  // the tail starts at 34,443 and `at` is 65,535, so the record lies at 99,978, 22 bytes before
  // the end.
  const std::uint64_t record_position = file_size - tail.size() + at;
  // The directory has to end exactly where the record starts, so bytes between the two, or bytes
  // put in front of the archive without adjusting its offsets, fail here. The sum is taken in 64
  // bits because two 32-bit values could wrap round to a matching number.
  if (record.entry_count < ZIP_MIN_ENTRIES || record.entry_count > ZIP_MAX_ENTRIES ||
      record.directory_size < 1 || record.directory_size > ZIP_MAX_DIRECTORY_BYTES ||
      std::uint64_t{record.directory_offset} + record.directory_size != record_position) {
    return make_error(BAD_END_GEOMETRY);
  }
  return record;
}

// Works in two stages: one pass over the entries that checks each and sorts the MP3 and CD+G files
// by stem, then the pairing. An entry that fails stops the scan before any pair is looked for.
Result<ZipDirectoryScan> scan_zip_directory(ByteSpan directory, std::uint64_t directory_offset,
                                            std::uint64_t file_size, std::uint16_t entry_count,
                                            std::uint64_t audio_limit,
                                            std::uint64_t graphics_limit) {
  if (file_size > ZIP_MAX_PACKAGE_BYTES || directory.empty() ||
      directory.size() > ZIP_MAX_DIRECTORY_BYTES || directory_offset > file_size ||
      directory.size() > file_size - directory_offset || entry_count < ZIP_MIN_ENTRIES ||
      entry_count > ZIP_MAX_ENTRIES) {
    return make_error(DIRECTORY_OUT_OF_BOUNDS);
  }

  ZipDirectoryScan scan;
  scan.members.reserve(entry_count);
  std::set<std::string, std::less<>> folded_names;
  std::unordered_set<std::uint32_t> local_offsets;
  // Keys are folded names without the extension but with their folders, so "Disc/Song.MP3" and
  // "disc/song.cdg" share the key "disc/song", while files in different folders don't pair.
  StemMap mp3_stems;
  StemMap cdg_stems;
  std::uint64_t expanded = 0;

  std::size_t at = 0;
  for (std::uint32_t entry = 0; entry < entry_count; ++entry) {
    // Can't wrap, since each entry was shown to fit in the bytes left. If the stated count is
    // higher than the entries present, `left` reaches 0 and the signature test fails; if it is
    // lower, the size test after the loop does.
    const std::size_t left = directory.size() - at;
    if (left < CENTRAL_HEADER_BYTES || le32(directory, at) != CENTRAL_SIGNATURE) {
      return make_error(BAD_DIRECTORY_SIGNATURE);
    }
    const ByteSpan header = directory.subspan(at, CENTRAL_HEADER_BYTES);
    const std::uint16_t version_needed = le16(header, 6);
    const std::uint16_t flags = le16(header, 8);
    const std::uint16_t method = le16(header, 10);
    const std::uint32_t crc32 = le32(header, 16);
    const std::uint32_t compressed = le32(header, 20);
    const std::uint32_t uncompressed = le32(header, 24);
    const std::size_t name_length = le16(header, 28);
    const std::size_t extra_length = le16(header, 30);
    const std::size_t comment_length = le16(header, 32);
    const std::uint16_t disk_start = le16(header, 34);
    const std::uint32_t external = le32(header, 38);
    const std::uint32_t local_offset = le32(header, 42);
    const std::size_t entry_length =
        CENTRAL_HEADER_BYTES + name_length + extra_length + comment_length;
    // The three lengths come from the entry itself, so this has to hold before the name and extra
    // field are cut out of the directory.
    if (entry_length > left) return make_error(TRUNCATED_DIRECTORY_ENTRY);

    const std::string_view name =
        platform::as_text(directory.subspan(at + CENTRAL_HEADER_BYTES, name_length));
    KESU_RETURN_IF_ERROR(walk_extra_fields(
        directory.subspan(at + CENTRAL_HEADER_BYTES + name_length, extra_length)));

    // Other methods get the deflate mask too, but the method test in the same condition refuses
    // them.
    const std::uint16_t allowed_flags = method == METHOD_STORED ? STORED_FLAGS : DEFLATE_FLAGS;
    if (version_needed > ZIP_MAX_VERSION_NEEDED ||
        (method != METHOD_STORED && method != METHOD_DEFLATE) || (flags & ~allowed_flags) != 0 ||
        disk_start != 0 || compressed == SIZE_MARKER || uncompressed == SIZE_MARKER ||
        local_offset == SIZE_MARKER) {
      return make_error(UNSUPPORTED_ENTRY);
    }
    // Order matters: this refuses empty names, and both name.back() and has_safe_components below
    // need at least one character.
    if (is_unsafe_name(name)) return make_error(UNSAFE_NAME);
    if (!platform::is_valid_utf8(name)) return make_error(BAD_NAME_ENCODING);
    // Without the UTF-8 flag the encoding of bytes above 0x7F is undefined here, so such a name is
    // refused even if its bytes happen to form valid UTF-8.
    if ((flags & FLAG_UTF8) == 0 &&
        std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; })) {
      return make_error(LEGACY_NAME);
    }
    const bool is_folder = name.back() == '/';
    if (!has_safe_components(name, is_folder)) return make_error(UNSAFE_COMPONENT);

    // Names that differ only in case or in how an accent is encoded would
    // land on the same file when extracted.
    std::string folded = fold_unicode_text(name);
    // The offset test stops two entries from describing the same local header under different
    // names.
    if (folded_names.count(folded) != 0 || local_offsets.count(local_offset) != 0) {
      return make_error(DUPLICATE_MEMBER);
    }
    // Inserted as a copy, since `folded` is cut down to a stem and moved away further on.
    folded_names.insert(folded);
    local_offsets.insert(local_offset);

    const std::uint32_t mode = external >> 16;
    if ((mode & (is_folder ? FOLDER_MODE_FORBIDDEN : FILE_MODE_FORBIDDEN)) != 0) {
      return make_error(SPECIAL_MEMBER);
    }
    // A lower bound on the member's extent, as the length of the local extra field is not known
    // yet; check_local_header repeats the test with it. Adding in 64 bits keeps large 32-bit
    // fields from wrapping.
    if (local_offset >= directory_offset ||
        std::uint64_t{local_offset} + LOCAL_HEADER_BYTES + name_length + compressed >
            directory_offset) {
      return make_error(EXTENT_INTO_DIRECTORY);
    }
    if (method == METHOD_STORED && compressed != uncompressed) {
      return make_error(STORED_SIZE_MISMATCH);
    }
    // Checked after every addition, so the package is refused at the first member that takes the
    // total over the limit.
    expanded += uncompressed;
    if (expanded > ZIP_MAX_EXPANDED_BYTES) return make_error(EXPANDED_TOO_LARGE);
    if (is_folder && (compressed != 0 || uncompressed != 0)) {
      return make_error(NONEMPTY_DIRECTORY_MEMBER);
    }

    const std::size_t index = scan.members.size();
    scan.members.push_back(
        ZipMember{std::string(name), crc32, compressed, uncompressed, local_offset, method, flags});
    if (!is_folder) {
      // Looked up in the folded name, so ".MP3" matches as well. If the last dot belongs to a
      // folder, as in "a.mp3/readme", the extension becomes ".mp3/readme" and the file is in
      // neither map.
      const std::size_t dot = folded.rfind('.');
      if (dot != std::string::npos) {
        const std::string_view extension = std::string_view(folded).substr(dot);
        StemMap* stems = extension == ".mp3"   ? &mp3_stems
                         : extension == ".cdg" ? &cdg_stems
                                               : nullptr;
        if (stems != nullptr) {
          // Only the two karaoke types must have content; other files may be empty.
          if (uncompressed == 0) return make_error(EMPTY_KARAOKE_MEMBER);
          // `extension` points into `folded`, so it must not be used from here on.
          folded.resize(dot);
          (*stems)[std::move(folded)].push_back(index);
        }
      }
    }
    at += entry_length;
  }
  if (at != directory.size()) return make_error(DIRECTORY_SIZE_MISMATCH);

  bool paired = false;
  // A stem found on one side only is skipped. a.mp3, a.cdg and b.mp3 give one pair and pass; with
  // b.cdg added, the second match makes the package ambiguous.
  for (const auto& [stem, mp3_members] : mp3_stems) {
    const auto cdg = cdg_stems.find(stem);
    if (cdg == cdg_stems.end()) continue;
    if (paired || mp3_members.size() > 1 || cdg->second.size() > 1) {
      return make_error(AMBIGUOUS_PAIRS);
    }
    scan.mp3_index = mp3_members.front();
    scan.cdg_index = cdg->second.front();
    paired = true;
  }
  // Both indexes start at 0, which is a real member, so they mean nothing until a pair was found
  // and this test has to precede their use.
  if (!paired) return make_error(NO_PAIR);
  // A size equal to the limit passes.
  if (scan.members[scan.mp3_index].uncompressed_size > audio_limit) {
    return make_error(AUDIO_TOO_LARGE);
  }
  if (scan.members[scan.cdg_index].uncompressed_size > graphics_limit) {
    return make_error(GRAPHICS_TOO_LARGE);
  }
  return scan;
}

Result<ZipLocalHeader> check_local_header(const ZipMember& member, ByteSpan header,
                                          std::uint64_t directory_offset) {
  // le16 and le32 below read up to byte 29, so the length is settled first.
  if (header.size() < LOCAL_HEADER_BYTES) return make_error(TRUNCATED_DIRECTORY);
  if (le32(header, 0) != LOCAL_SIGNATURE || le16(header, 4) > ZIP_MAX_VERSION_NEEDED ||
      le16(header, 6) != member.flags || le16(header, 8) != member.method) {
    return make_error(LOCAL_HEADER_MISMATCH);
  }
  ZipLocalHeader local;
  local.crc32 = le32(header, 14);
  local.compressed_size = le32(header, 18);
  local.uncompressed_size = le32(header, 22);
  local.name_length = le16(header, 26);
  local.extra_length = le16(header, 28);
  // Uses the local extra length because it may differ from the one in the directory. A header at 0
  // with an 8-byte name and 28 extra bytes puts the data at 66.
  local.data_start = std::uint64_t{member.local_header_offset} + LOCAL_HEADER_BYTES +
                     local.name_length + local.extra_length;
  // The end of the data is worked out from the directory's compressed size, since the local one
  // may be 0 when a descriptor follows.
  if (local.name_length != member.name.size() ||
      local.data_start + member.compressed_size > directory_offset) {
    return make_error(LOCAL_GEOMETRY);
  }
  return local;
}

Result<void> check_local_name_and_extras(const ZipMember& member, const ZipLocalHeader& local,
                                         ByteSpan local_name, ByteSpan local_extra,
                                         std::uint64_t extra_total) {
  if (extra_total > ZIP_MAX_LOCAL_EXTRA_BYTES) return make_error(LOCAL_EXTRA_TOO_LARGE);
  KESU_RETURN_IF_ERROR(walk_extra_fields(local_extra));
  // Compared byte for byte without folding, so even a difference in case is refused.
  if (platform::as_text(local_name) != member.name) return make_error(LOCAL_NAME_MISMATCH);
  if ((member.flags & FLAG_DESCRIPTOR) == 0) {
    if (local.crc32 != member.crc32 || local.compressed_size != member.compressed_size ||
        local.uncompressed_size != member.uncompressed_size) {
      return make_error(LOCAL_VALUES_MISMATCH);
    }
  } else {
    // Streaming writers leave values they do not know yet at 0.
    const auto fits = [](std::uint32_t local_value, std::uint32_t directory_value) {
      return local_value == 0 || local_value == directory_value;
    };
    if (!fits(local.crc32, member.crc32) || !fits(local.compressed_size, member.compressed_size) ||
        !fits(local.uncompressed_size, member.uncompressed_size)) {
      return make_error(DESCRIPTOR_LOCAL_MISMATCH);
    }
  }
  return platform::ok_result();
}

Result<std::uint64_t> check_data_descriptor(const ZipMember& member, const ZipLocalHeader& local,
                                            std::uint64_t directory_offset, ByteSpan descriptor) {
  const std::uint64_t data_end = local.data_start + member.compressed_size;
  // Returns before `descriptor` is touched, so callers may pass an empty span for a member without
  // the flag.
  if ((member.flags & FLAG_DESCRIPTOR) == 0) return data_end;
  if (data_end > directory_offset || directory_offset - data_end < DESCRIPTOR_BYTES) {
    return make_error(TRUNCATED_DESCRIPTOR);
  }
  const auto matches_at = [&](std::size_t at) {
    return le32(descriptor, at) == member.crc32 &&
           le32(descriptor, at + 4) == member.compressed_size &&
           le32(descriptor, at + 8) == member.uncompressed_size;
  };
  // The signed form is tried first and needs all 16 bytes. With data ending at 500, a signed
  // descriptor gives 516 and an unsigned one 512. The signature alone doesn't decide: the three
  // values after it must match as well.
  if (descriptor.size() == SIGNED_DESCRIPTOR_BYTES && le32(descriptor, 0) == DESCRIPTOR_SIGNATURE &&
      matches_at(4)) {
    return data_end + SIGNED_DESCRIPTOR_BYTES;
  }
  // The unsigned form; a CRC-32 that happens to equal the signature lands
  // here too.
  if (descriptor.size() < DESCRIPTOR_BYTES) return make_error(TRUNCATED_DIRECTORY);
  if (!matches_at(0)) return make_error(DESCRIPTOR_MISMATCH);
  return data_end + DESCRIPTOR_BYTES;
}

Result<void> check_member_overlap(std::vector<ZipMemberExtent> extents) {
  // Sorted by start, neighbours are enough to compare: if an extent reaches into any later one, it
  // also reaches into the next, which starts no later.
  std::sort(extents.begin(), extents.end(), [](const ZipMemberExtent& a, const ZipMemberExtent& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  for (std::size_t i = 1; i < extents.size(); ++i) {
    // Ends are exclusive: 0 to 100 and 100 to 180 pass, while 0 to 100 and 99 to 180 fail. Gaps
    // between members are allowed.
    if (extents[i].start < extents[i - 1].end) return make_error(OVERLAPPING_MEMBERS);
  }
  return platform::ok_result();
}

Result<void> scan_karaoke_zip(const std::filesystem::path& path) {
  const std::string path_text = platform::from_filesystem_path(path);
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus status,
                        platform::read_file_status(path_text, /*follow_links=*/false));
  if (status.kind != platform::FileKind::kRegular) return make_error(NOT_REGULAR_FILE);

  // No link is followed at the open either, and the open file is checked
  // again, so a path swapped after the first look is still refused.
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file,
                        platform::ReadOnlyFile::open(path_text, /*follow_final_link=*/false));
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus opened, file.status());
  if (opened.kind != platform::FileKind::kRegular) return make_error(NOT_REGULAR_FILE);
  // Taken from the open file and not from the first look at the path, so all bounds below describe
  // the file that is really read.
  const std::uint64_t size = opened.size;
  if (size < ZIP_MIN_PACKAGE_BYTES || size > ZIP_MAX_PACKAGE_BYTES) {
    return make_error(SIZE_OUT_OF_BOUNDS);
  }

  const std::uint64_t tail_length = std::min(size, ZIP_END_SEARCH_BYTES);
  const std::uint64_t tail_start = size - tail_length;
  KESU_ASSIGN_OR_RETURN(const Bytes tail, read_zip_range(file, tail_start, tail_length, size));
  // A range that lies in the tail already read is taken from it: a small
  // package is then read once, and the directory never twice.
  const auto read_range = [&](std::uint64_t offset, std::uint64_t length) -> Result<Bytes> {
    // A range that starts before the tail is read from the file in full, even if its end lies in
    // the tail. One that runs past the file also falls through, and read_zip_range then reports
    // it.
    if (offset >= tail_start && offset <= size && length <= size - offset) {
      const auto from = tail.begin() + static_cast<std::ptrdiff_t>(offset - tail_start);
      return Bytes(from, from + static_cast<std::ptrdiff_t>(length));
    }
    return read_zip_range(file, offset, length, size);
  };
  KESU_ASSIGN_OR_RETURN(const ZipEndRecord end, parse_zip_end_record(tail, size));
  KESU_ASSIGN_OR_RETURN(const Bytes directory,
                        read_range(end.directory_offset, end.directory_size));
  KESU_ASSIGN_OR_RETURN(const ZipDirectoryScan scan,
                        scan_zip_directory(directory, end.directory_offset, size, end.entry_count,
                                           ZIP_AUDIO_MEMBER_LIMIT, ZIP_GRAPHICS_MEMBER_LIMIT));

  std::vector<ZipMemberExtent> extents;
  extents.reserve(scan.members.size());
  std::uint64_t extra_total = 0;
  for (const ZipMember& member : scan.members) {
    KESU_ASSIGN_OR_RETURN(const Bytes header,
                          read_range(member.local_header_offset, LOCAL_HEADER_BYTES));
    KESU_ASSIGN_OR_RETURN(const ZipLocalHeader local,
                          check_local_header(member, header, end.directory_offset));
    const std::uint64_t name_at = std::uint64_t{member.local_header_offset} + LOCAL_HEADER_BYTES;
    KESU_ASSIGN_OR_RETURN(const Bytes name, read_range(name_at, local.name_length));
    extra_total += local.extra_length;
    // Tested before the read as well as in check_local_name_and_extras, so the extra field that
    // breaks the limit is never loaded.
    if (extra_total > ZIP_MAX_LOCAL_EXTRA_BYTES) return make_error(LOCAL_EXTRA_TOO_LARGE);
    KESU_ASSIGN_OR_RETURN(const Bytes extra,
                          read_range(name_at + local.name_length, local.extra_length));
    KESU_RETURN_IF_ERROR(check_local_name_and_extras(member, local, name, extra, extra_total));

    // Stays empty for a member without the descriptor flag.
    Bytes descriptor;
    if ((member.flags & FLAG_DESCRIPTOR) != 0) {
      // check_local_header keeps the data inside the region before the
      // directory, so the subtraction cannot wrap.
      const std::uint64_t descriptor_at = local.data_start + member.compressed_size;
      // The last member may have only 12 to 15 bytes before the directory, hence the minimum
      // below. For an unsigned descriptor in mid-archive, the 4 bytes read beyond it may belong to
      // the next member.
      const std::uint64_t available = end.directory_offset - descriptor_at;
      if (available < DESCRIPTOR_BYTES) return make_error(TRUNCATED_DESCRIPTOR);
      KESU_ASSIGN_OR_RETURN(
          descriptor,
          read_range(descriptor_at, std::min<std::uint64_t>(available, SIGNED_DESCRIPTOR_BYTES)));
    }
    KESU_ASSIGN_OR_RETURN(const std::uint64_t data_end,
                          check_data_descriptor(member, local, end.directory_offset, descriptor));
    extents.push_back({member.local_header_offset, data_end});
  }
  // Has to wait until all members are read, because the local extra lengths and the form of each
  // descriptor decide where an extent ends.
  return check_member_overlap(std::move(extents));
}

}  // namespace kesu::core
