/*
 * Tests the karaoke ZIP check with archives built record by record: packages that must pass, and
 * broken ones that must be refused with an exact message. Most cases are recipes: a function makes
 * a ZipWriter, one edit may run before the layout and another after it, and the bytes go to a
 * scratch file for scan_karaoke_zip. The moment of an edit matters, since the layout sets offsets
 * and directory sizes, and a later edit makes records contradict each other. Further tests pin the
 * order of the checks, call the steps one by one and scan archives made by the zip tool.
 */
#include "zip_metadata.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "scratch_folder.hpp"
#include "zip_writer.hpp"

namespace kesu::core {
namespace {

namespace fs = std::filesystem;
using testing::Descriptor;
using testing::MemberOptions;
using testing::ZipWriter;

constexpr std::uint32_t MiB = 1024 * 1024;

// The lengths 300 and 240 return as plain numbers in later tests, as descriptor sizes, member
// limits and offsets, so a change here has to be carried through there.
const std::string MP3_DATA(300, 'a');
const std::string CDG_DATA(240, 'c');

// The smallest package: one MP3 and one CD+G member, stored.
ZipWriter karaoke() {
  ZipWriter z;
  z.add("song.mp3", MP3_DATA);
  z.add("song.cdg", CDG_DATA);
  return z;
}

// Members with the given names, each holding a few bytes (none for folders).
ZipWriter with_members(const std::vector<std::string>& names) {
  ZipWriter z;
  for (const auto& name : names) {
    // Folders must be empty and the MP3 and CDG must not be, or the check refuses them for that
    // alone. The empty name is tested first because back() on an empty string is undefined.
    z.add(name, !name.empty() && name.back() == '/' ? "" : "data of " + name);
  }
  return z;
}

using Edit = std::function<void(ZipWriter&)>;

// The archive of `base` with `before` applied ahead of the layout and `after`
// to the laid-out records.
std::function<std::string()> archive(std::function<ZipWriter()> base, Edit before = {},
                                     Edit after = {}) {
  // The parts are captured by value because the recipe runs long after this call has returned.
  // Each run builds a new writer, so the edits of one case cannot leak into another.
  return [=] {
    ZipWriter z = base();
    if (before) before(z);
    z.layout();
    if (after) after(z);
    return z.serialize();
  };
}

// With one argument the edit runs before the layout; package({}, edit) runs it afterwards.
std::function<std::string()> package(Edit before = {}, Edit after = {}) {
  return archive(karaoke, std::move(before), std::move(after));
}

std::string le32_text(std::uint32_t v) {
  std::string out;
  ZipWriter::put32(out, v);
  return out;
}

class ZipMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = kesu::testing::fresh_test_folder("kesu_zip"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `bytes` at `offset` of a new file (a hole before them).
  fs::path write(const std::string& bytes, std::uint64_t offset = 0,
                 const char* name = "package.zip") {
    const fs::path path = dir_ / name;
    // The verdict helper writes to the same name each time, so the previous archive has to be
    // emptied before the new bytes go in.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // Grows the empty file to the offset without writing data, so a package at the far end of 512
    // MiB needs little disk space where the file system supports holes.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(offset)), 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return path;
  }

  // "" for an accepted package, else the message.
  std::string verdict(const std::string& bytes, std::uint64_t offset = 0) {
    const auto result = scan_karaoke_zip(write(bytes, offset));
    return result.ok() ? "" : result.error();
  }

  struct Case {
    const char* what;
    // A function and not a string, so an archive is built only when its turn comes and the table
    // need not hold them all in memory.
    std::function<std::string()> archive;
    const char* message;  // "" when the package is accepted
  };

  void expect_verdicts(const std::vector<Case>& cases) {
    // A failed row does not stop the rest, and since many rows expect the same message, only the
    // label tells which one it was.
    for (const auto& c : cases) EXPECT_EQ(verdict(c.archive()), c.message) << c.what;
  }

  fs::path dir_;
};

TEST_F(ZipMetadataTest, SoundPackagesPass) {
  const std::vector<Case> cases = {
      {"stored pair", package(), ""},
      {"names that fold alike", archive([] {
         return with_members({"song.mp3", "SONG.CDG"});
       }),
       ""},
      {"precomposed and decomposed accents",
       archive(
           [] {
             return with_members({"caf\u00e9.mp3", "cafe\u0301.cdg"});
           },
           [](ZipWriter& z) {
             // Names outside ASCII are refused unless flag bit 11 (0x0800) declares UTF-8. The
             // local headers need it too, because their flags have to match the directory.
             for (auto& c : z.centrals) c.flags = 0x0800;
             for (auto& l : z.locals) l.flags = 0x0800;
           }),
       ""},
      {"UTF-8 names with flag 11", archive([] {
         ZipWriter z;
         // The folder names differ in case as well, so pairing has to fold the folder and not just
         // the file name.
         z.add("\u00c4rzte/Lied.mp3", MP3_DATA, {.flags = 0x0800});
         z.add("\u00e4rzte/LIED.cdg", CDG_DATA, {.flags = 0x0800});
         return z;
       }),
       ""},
      {"in a folder, with folder members", archive([] {
         return with_members({"Artist/", "Artist/Song.mp3", "Artist/song.cdg"});
       }),
       ""},
      {"with a cover and a text", archive([] {
         return with_members({"cover.jpg", "song.mp3", "readme.txt", "song.cdg"});
       }),
       ""},
      {"deflated, level bits set", archive([] {
         ZipWriter z;
         // Flag values 2 and 4 are the deflate level bits, allowed with method 8 and refused for
         // stored members. The data is plain text and no deflate stream, which passes because the
         // scan does not expand members.
         z.add("song.mp3", "deflated bytes", {.method = 8, .flags = 2, .uncompressed_size = 900});
         z.add("song.cdg", "more of them", {.method = 8, .flags = 4, .uncompressed_size = 4800});
         return z;
       }),
       ""},
      {"12-byte descriptors, local values 0", archive([] {
         ZipWriter z;
         // Without a signature the descriptor is three 4-byte fields: CRC, compressed size and
         // uncompressed size.
         z.add("song.mp3", MP3_DATA, {.descriptor = Descriptor::kUnsigned});
         z.add("song.cdg", CDG_DATA, {.descriptor = Descriptor::kUnsigned});
         return z;
       }),
       ""},
      {"16-byte descriptors with signature", archive([] {
         ZipWriter z;
         z.add("song.mp3", MP3_DATA, {.method = 8, .descriptor = Descriptor::kSigned});
         z.add("song.cdg", CDG_DATA, {.method = 8, .descriptor = Descriptor::kSigned});
         return z;
       }),
       ""},
      {"descriptor with the local values filled in",
       archive(
           [] {
             ZipWriter z;
             z.add("song.mp3", MP3_DATA, {.descriptor = Descriptor::kSigned});
             z.add("song.cdg", CDG_DATA);
             return z;
           },
           [](ZipWriter& z) {
             // When a descriptor follows, these local fields may be 0 or repeat the directory's
             // values. A third value is refused, as EveryRefusal shows with a CRC of 7.
             z.locals[0].crc32 = z.centrals[0].crc32;
             z.locals[0].uncompressed_size = z.centrals[0].uncompressed_size;
           }),
       ""},
      {// 16 bytes are read, but a CRC equal to the signature is no signature: the
       // descriptor is the 12-byte form. Taken as 16 bytes, it would reach into
       // the next member and overlap it.
       "12-byte descriptor whose CRC looks like a signature", archive([] {
         ZipWriter z;
         z.add("song.mp3", MP3_DATA, {.descriptor = Descriptor::kUnsigned});
         z.add("song.cdg", CDG_DATA);
         // The directory gets the same CRC as the descriptor because the two are compared. Both
         // sizes are 300, the length of MP3_DATA, as the member is stored.
         z.centrals[0].crc32 = 0x08074b50;
         z.locals[0].descriptor = le32_text(0x08074b50) + le32_text(300) + le32_text(300);
         return z;
       }),
       ""},
      {"no Unix modes (mode 0)", package([](ZipWriter& z) {
         // The Unix mode sits in the upper 16 bits, which 0x20 leaves at zero. Such a member has
         // no file type to judge and is accepted.
         for (auto& c : z.centrals) c.external_attributes = 0x20;
       }),
       ""},
      {"comment", package([](ZipWriter& z) { z.end.comment = "Karaoke package"; }), ""},
      {"stray end signature in the comment",
       package([](ZipWriter& z) { z.end.comment = "PK\x05\x06 not a record"; }), ""},
      {"longest comment", package([](ZipWriter& z) { z.end.comment = std::string(65535, 'x'); }),
       ""},
      {"different central and local extra fields", package([](ZipWriter& z) {
         // The directory and the local header may carry different extra fields, here one field
         // against two. They are not compared; each list only has to be well formed.
         z.centrals[0].extra = ZipWriter::extra_field(0x5455, "\x03\x01\x02\x03\x04");
         z.locals[0].extra = ZipWriter::extra_field(0x5455, std::string(9, '\x01')) +
                             ZipWriter::extra_field(0x7875, std::string(11, '\x02'));
       }),
       ""},
      {"bytes before the first member",
       package([](ZipWriter& z) { z.stub = std::string(64, 'x'); }), ""},
      {"1,024-byte member name", archive([] {
         // 1,020 letters and the 4 bytes of ".txt" reach the limit exactly; EveryRefusal adds one
         // more.
         return with_members({"song.mp3", "song.cdg", std::string(1020, 'n') + ".txt"});
       }),
       ""},
      {"MP3 at the audio limit, CDG at the graphics limit", archive([] {
         ZipWriter z;
         // A deflated member may state any expanded size, so a single data byte can stand for 256
         // MiB and the limits are reached with a tiny file.
         z.add("song.mp3", "x", {.method = 8, .uncompressed_size = 256 * MiB});
         z.add("song.cdg", "y", {.method = 8, .uncompressed_size = 64 * MiB});
         return z;
       }),
       ""},
      {"expanded sum exactly 512 MiB", archive([] {
         ZipWriter z;
         z.add("song.mp3", "x", {.method = 8, .uncompressed_size = 256 * MiB});
         z.add("song.cdg", "y", {.method = 8, .uncompressed_size = 64 * MiB});
         // The third member is no part of the pair but still counts: 256 + 64 + 192 = 512.
         z.add("video.mp4", "z", {.method = 8, .uncompressed_size = 192 * MiB});
         return z;
       }),
       ""},
      {"4,096 entries", archive([] {
         ZipWriter z = karaoke();
         // Counting starts at 2 because the pair is already in: 4,094 text members make 4,096 in
         // all. They have no data, which is allowed for members outside the pair.
         for (int i = 2; i < 4096; ++i) z.add("extra/" + std::to_string(i) + ".txt");
         return z;
       }),
       ""},
  };
  expect_verdicts(cases);
}

TEST_F(ZipMetadataTest, EveryRefusal) {
  const auto only = [](std::vector<std::string> names) {
    // The names are copied into the recipe, since it runs later, when the argument of `only` no
    // longer exists.
    return [names] { return with_members(names); };
  };
  // The rows follow the order of the scan. An archive must be sound in whatever is checked before
  // its own fault, or an earlier message would be reported instead.
  const std::vector<Case> cases = {
      // End record.
      {"21 bytes", [] { return std::string(21, '\0'); }, "ZIP size exceeds bounds"},
      {"22 zero bytes", [] { return std::string(22, '\0'); },
       "ZIP end record is missing or truncated"},
      {"a byte after the record", package({}, [](ZipWriter& z) { z.trailing = "x"; }),
       "ZIP end record is missing or truncated"},
      {"comment cut short", package({}, [](ZipWriter& z) { z.end.comment_length = 10; }),
       "ZIP end record is missing or truncated"},
      {"second disk", package({}, [](ZipWriter& z) { z.end.this_disk = 1; }),
       "Split/ZIP64 archive is unsupported"},
      {"directory on another disk", package({}, [](ZipWriter& z) { z.end.directory_disk = 1; }),
       "Split/ZIP64 archive is unsupported"},
      {"disk and total counts differ", package({}, [](ZipWriter& z) { z.end.disk_entries = 3; }),
       "Split/ZIP64 archive is unsupported"},
      {"ZIP64 entry count",
       package({}, [](ZipWriter& z) { z.end.disk_entries = z.end.total_entries = 0xFFFF; }),
       "Split/ZIP64 archive is unsupported"},
      {"ZIP64 directory offset",
       package({}, [](ZipWriter& z) { z.end.directory_offset = 0xFFFFFFFF; }),
       "Split/ZIP64 archive is unsupported"},
      {"ZIP64 directory size", package({}, [](ZipWriter& z) { z.end.directory_size = 0xFFFFFFFF; }),
       "Split/ZIP64 archive is unsupported"},
      {"one member", archive(only({"song.mp3"})), "Invalid ZIP end-record directory geometry"},
      {"4,097 entries", archive([] {
         ZipWriter z = karaoke();
         // The same loop as in the accepted case with one more turn: 2 + 4,095 = 4,097.
         for (int i = 2; i < 4097; ++i) z.add(std::to_string(i) + ".txt");
         return z;
       }),
       "Invalid ZIP end-record directory geometry"},
      {"bytes between directory and end record",
       package([](ZipWriter& z) { z.before_end = "gap"; }),
       "Invalid ZIP end-record directory geometry"},
      {"directory size 0",
       package({},
               [](ZipWriter& z) {
                 // The start moves up by the size that is taken away, so start plus size still
                 // meets the end record and the zero size is the only thing wrong.
                 z.end.directory_offset += z.end.directory_size;
                 z.end.directory_size = 0;
               }),
       "Invalid ZIP end-record directory geometry"},
      {"directory over 8 MiB",
       package({}, [](ZipWriter& z) { z.end.directory_size = 8 * MiB + 1; }),
       "Invalid ZIP end-record directory geometry"},
      {// The search runs from the end, so a whole record at the end of the
       // comment is found before the real one.
       "comment ending in a record of its own",
       package([](ZipWriter& z) { z.end.comment = "PK\x05\x06" + std::string(18, '\0'); }),
       "Invalid ZIP end-record directory geometry"},

      // Directory entries.
      {"entry without its signature",
       package({}, [](ZipWriter& z) { z.centrals[1].signature = 0x02014b51; }),
       "Invalid ZIP directory signature/count"},
      {"more entries counted than present",
       archive(only({"song.mp3", "song.cdg", "a.txt"}), {},
               [](ZipWriter& z) {
                 z.centrals.pop_back();
                 // 46 bytes of fixed entry and 5 for "a.txt". The directory again ends where the
                 // end record begins, so the count of 3 is what fails, and not the geometry.
                 z.end.directory_size -= 46 + 5;
               }),
       "Invalid ZIP directory signature/count"},
      {"comment beyond the directory",
       package([](ZipWriter& z) { z.centrals[1].stated_comment_length = 1; }),
       "Truncated ZIP directory entry"},
      {"extra field header cut short", package([](ZipWriter& z) { z.centrals[0].extra = "abc"; }),
       "Truncated ZIP extra field"},
      {"ZIP64 extra field", package([](ZipWriter& z) {
         // The field is complete, with a header and all 16 bytes, so it is the ZIP64 tag 0x0001
         // itself that is refused.
         z.centrals[0].extra = ZipWriter::extra_field(0x0001, std::string(16, '\0'));
       }),
       "ZIP64 extra field is unsupported"},
      {"extra field data cut short", package([](ZipWriter& z) {
         // The whole field has a 4-byte header and 5 data bytes; after the cut the header still
         // states 5 but only 3 follow.
         z.centrals[0].extra = ZipWriter::extra_field(0x5455, "12345").substr(0, 7);
       }),
       "Truncated ZIP extra field payload"},
      {"version needed 4.5", package([](ZipWriter& z) { z.centrals[0].version_needed = 45; }),
       "Unsupported ZIP method/flags/disk/ZIP64"},
      {"bzip2", package([](ZipWriter& z) { z.centrals[0].method = 12; }),
       "Unsupported ZIP method/flags/disk/ZIP64"},
      {"encrypted", package([](ZipWriter& z) { z.centrals[1].flags |= 1; }),
       "Unsupported ZIP method/flags/disk/ZIP64"},
      {"stored with a deflate level bit", package([](ZipWriter& z) { z.centrals[0].flags = 2; }),
       "Unsupported ZIP method/flags/disk/ZIP64"},
      {"deflate with strong encryption bit", package([](ZipWriter& z) {
         // Method 8 lets the level bits through, so this shows that the other bits are still
         // refused with it.
         z.centrals[0].method = 8;
         z.centrals[0].flags = 1u << 6;
       }),
       "Unsupported ZIP method/flags/disk/ZIP64"},
      {"disk start 1", package([](ZipWriter& z) { z.centrals[0].disk_start = 1; }),
       "Unsupported ZIP method/flags/disk/ZIP64"},
      {"compressed size marker",
       package([](ZipWriter& z) { z.centrals[0].compressed_size = 0xFFFFFFFF; }),
       "Unsupported ZIP method/flags/disk/ZIP64"},
      {"uncompressed size marker",
       package([](ZipWriter& z) { z.centrals[0].uncompressed_size = 0xFFFFFFFF; }),
       "Unsupported ZIP method/flags/disk/ZIP64"},
      {"local offset marker",
       package({}, [](ZipWriter& z) { z.centrals[0].local_header_offset = 0xFFFFFFFF; }),
       "Unsupported ZIP method/flags/disk/ZIP64"},
      {"empty name", archive(only({"song.mp3", "song.cdg", ""})), "Unsafe ZIP member name"},
      {"1,025-byte name", archive(only({"song.mp3", "song.cdg", std::string(1021, 'n') + ".txt"})),
       "Unsafe ZIP member name"},
      {"absolute name", archive(only({"/song.mp3", "song.cdg"})), "Unsafe ZIP member name"},
      {"drive letter", archive(only({"C:/song.mp3", "song.cdg"})), "Unsafe ZIP member name"},
      {"backslash", archive(only({"x\\song.mp3", "song.cdg"})), "Unsafe ZIP member name"},
      {"NUL", archive(only({"song.mp3", "song.cdg", std::string("a\0b.txt", 7)})),
       "Unsafe ZIP member name"},
      {"not UTF-8", archive(only({"song.mp3", "song.cdg", "\xff.txt"})),
       "Invalid ZIP filename encoding"},
      {"not UTF-8, flag 11 set", package([](ZipWriter& z) {
         // 0xC3 opens a two-byte sequence, and "(" cannot continue it. Flag 11 claims UTF-8 but
         // does not spare the name the test.
         z.centrals[1].name = "\xc3(.cdg";
         z.centrals[1].flags = z.locals[1].flags = 0x0800;
       }),
       "Invalid ZIP filename encoding"},
      {"UTF-8 without flag 11", archive(only({"song.mp3", "song.cdg", "\u00c4rzte.txt"})),
       "Legacy ZIP filenames require explicit decoding"},
      {"parent component", archive(only({"../song.mp3", "song.cdg"})), "Unsafe ZIP path component"},
      {"current-folder component", archive(only({"x/./song.mp3", "x/song.cdg"})),
       "Unsafe ZIP path component"},
      {"leading current folder", archive(only({"./song.mp3", "song.cdg"})),
       "Unsafe ZIP path component"},
      {"empty component", archive(only({"x//song.mp3", "x/song.cdg"})),
       "Unsafe ZIP path component"},
      {"empty component of a folder", archive(only({"song.mp3", "song.cdg", "x//"})),
       "Unsafe ZIP path component"},
      {"component ending in a dot", archive(only({"dots./song.mp3", "dots./song.cdg"})),
       "Unsafe ZIP path component"},
      {"name ending in a space", archive(only({"song.mp3", "song.cdg", "notes.txt "})),
       "Unsafe ZIP path component"},
      {"control byte", archive(only({"song.mp3", "song.cdg", "a\x01.txt"})),
       "Unsafe ZIP path component"},
      {"DEL byte", archive(only({"song.mp3", "song.cdg", "a\x7f.txt"})),
       "Unsafe ZIP path component"},
      {"same name but for case", archive(only({"song.mp3", "Song.MP3", "song.cdg"})),
       "Duplicate ZIP member identity"},
      {"same name but for accent encoding", package([](ZipWriter& z) {
         // The first name decomposes into the second, so identity is judged on the folded name and
         // not on bytes. Both need flag 11, or the encoding would be refused first.
         z.add("caf\u00e9.txt", "a", {.flags = 0x0800});
         z.add("cafe\u0301.txt", "b", {.flags = 0x0800});
       }),
       "Duplicate ZIP member identity"},
      {"same local header",
       package({},
               [](ZipWriter& z) {
                 // The names differ here, so two entries may not share a local header offset
                 // either.
                 z.centrals[1].local_header_offset = z.centrals[0].local_header_offset;
               }),
       "Duplicate ZIP member identity"},
      {"symbolic link member",
       package([](ZipWriter& z) { z.centrals[0].external_attributes = 0xA1FFu << 16; }),
       "ZIP symlink or special member is unsupported"},
      {"FIFO member",
       package([](ZipWriter& z) { z.centrals[1].external_attributes = 0x11A4u << 16; }),
       "ZIP symlink or special member is unsupported"},
      {"file with a folder mode",
       package([](ZipWriter& z) { z.centrals[0].external_attributes = 0x41EDu << 16; }),
       "ZIP symlink or special member is unsupported"},
      {"folder with a file mode",
       archive(only({"x/", "x/song.mp3", "x/song.cdg"}),
               [](ZipWriter& z) { z.centrals[0].external_attributes = 0x81A4u << 16; }),
       "ZIP symlink or special member is unsupported"},
      {"folder that is a link",
       archive(only({"x/", "x/song.mp3", "x/song.cdg"}),
               [](ZipWriter& z) { z.centrals[0].external_attributes = 0xA1FFu << 16; }),
       "ZIP symlink or special member is unsupported"},
      {"local header inside the directory",
       package({},
               [](ZipWriter& z) { z.centrals[1].local_header_offset = z.end.directory_offset; }),
       "ZIP member extent overlaps directory"},
      {"data reaching into the directory", package([](ZipWriter& z) {
         // The member is the last before the directory and holds 240 bytes, so 300 reaches 60
         // bytes too far. Both sizes change together because a stored member with unequal sizes
         // has a message of its own.
         z.centrals[1].compressed_size = z.centrals[1].uncompressed_size = 300;
       }),
       "ZIP member extent overlaps directory"},
      {"stored sizes differ", package([](ZipWriter& z) { z.centrals[0].uncompressed_size = 301; }),
       "Stored ZIP size mismatch"},
      {"expanded sum over 512 MiB", archive([] {
         ZipWriter z;
         z.add("song.mp3", "x", {.method = 8, .uncompressed_size = 256 * MiB});
         z.add("song.cdg", "y", {.method = 8, .uncompressed_size = 64 * MiB});
         // One byte more than the accepted sum, while the audio and the graphics each stay exactly
         // at their own limit.
         z.add("video.mp4", "z", {.method = 8, .uncompressed_size = 192 * MiB + 1});
         return z;
       }),
       "ZIP expanded size exceeds limit"},
      {"folder with data",
       archive(only({"x/", "song.mp3", "song.cdg"}),
               [](ZipWriter& z) {
                 // Added before the layout, so that the records after it can allow for the extra
                 // byte. The directory then states a size of 1 for a name that ends in a slash.
                 z.locals[0].data = "d";
                 z.centrals[0].compressed_size = 1;
                 z.centrals[0].uncompressed_size = 1;
               }),
       "Nonempty ZIP directory member"},
      {"empty MP3", archive([] {
         ZipWriter z;
         z.add("song.mp3");
         z.add("song.cdg", CDG_DATA);
         return z;
       }),
       "Empty karaoke ZIP member"},
      {"empty CDG, compressed bytes present", archive([] {
         ZipWriter z;
         z.add("song.mp3", MP3_DATA);
         // 03 00 is a complete deflate stream that expands to nothing. The member has compressed
         // bytes, but its uncompressed size of 0 is what makes it count as empty.
         z.add("SONG.CDG", "\x03\x00", {.method = 8});
         z.centrals[1].uncompressed_size = 0;
         return z;
       }),
       "Empty karaoke ZIP member"},
      {"fewer entries counted than present",
       archive(only({"song.mp3", "song.cdg", "a.txt"}), {},
               [](ZipWriter& z) {
                 // Both counts go down together, because unequal ones are refused earlier as a
                 // split archive. Two entries are then read and the bytes of the third are left
                 // over.
                 z.end.disk_entries = 2;
                 z.end.total_entries = 2;
               }),
       "ZIP directory count/size mismatch"},

      // Pairing and member limits.
      {"two pairs", archive(only({"a.mp3", "a.cdg", "b.mp3", "b.cdg"})),
       "Ambiguous MP3+G ZIP pairs"},
      {"pair split over folders", archive(only({"a/song.mp3", "b/song.cdg"})),
       "ZIP has no matched MP3/CDG pair"},
      {"different stems", archive(only({"song.mp3", "song2.cdg"})),
       "ZIP has no matched MP3/CDG pair"},
      {"CD+G only as a folder name", archive(only({"song.mp3", "song.cdg/", "song.cdg/x.txt"})),
       "ZIP has no matched MP3/CDG pair"},
      {"MP3 one byte over the audio limit", archive([] {
         ZipWriter z;
         z.add("song.mp3", "x", {.method = 8, .uncompressed_size = 256 * MiB + 1});
         z.add("song.cdg", CDG_DATA);
         return z;
       }),
       "ZIP audio exceeds the 256 MiB playback input limit"},
      {"CDG one byte over the graphics limit", archive([] {
         ZipWriter z;
         z.add("song.mp3", MP3_DATA);
         z.add("song.cdg", "y", {.method = 8, .uncompressed_size = 64 * MiB + 1});
         return z;
       }),
       "ZIP graphics exceeds the 64 MiB CDG input limit"},

      // Local headers.
      {"local signature", package({}, [](ZipWriter& z) { z.locals[1].signature = 0x04034b51; }),
       "ZIP local header disagrees with directory"},
      {"local version", package({}, [](ZipWriter& z) { z.locals[0].version_needed = 45; }),
       "ZIP local header disagrees with directory"},
      {"local flags", package({}, [](ZipWriter& z) { z.locals[0].flags = 0x0800; }),
       "ZIP local header disagrees with directory"},
      {"local method", package({}, [](ZipWriter& z) { z.locals[1].method = 8; }),
       "ZIP local header disagrees with directory"},
      {"local name length", package({}, [](ZipWriter& z) { z.locals[0].stated_name_length = 9; }),
       "ZIP local member geometry exceeds data region"},
      {"local extra pushing the data into the directory",
       package({}, [](ZipWriter& z) { z.locals[1].stated_extra_length = 500; }),
       "ZIP local member geometry exceeds data region"},
      {"local name", package({}, [](ZipWriter& z) { z.locals[0].name = "SONG.mp3"; }),
       "ZIP local filename disagrees with directory"},
      {"local extra field cut short", package([](ZipWriter& z) {
         // One good field, then 2 bytes where the next field would need a 4-byte header.
         z.locals[0].extra = ZipWriter::extra_field(0x5455, "x") + "ab";
       }),
       "Truncated ZIP extra field"},
      {"local ZIP64 extra field", package([](ZipWriter& z) {
         z.locals[1].extra = ZipWriter::extra_field(0x0001, std::string(16, '\0'));
       }),
       "ZIP64 extra field is unsupported"},
      {"local CRC", package({}, [](ZipWriter& z) { z.locals[1].crc32 ^= 1; }),
       "ZIP local sizes/CRC disagree with directory"},
      {"local size 0 without descriptor",
       package({}, [](ZipWriter& z) { z.locals[0].uncompressed_size = 0; }),
       "ZIP local sizes/CRC disagree with directory"},
      {"local CRC neither 0 nor the directory's", archive([] {
         ZipWriter z;
         z.add("song.mp3", MP3_DATA, {.descriptor = Descriptor::kSigned});
         z.add("song.cdg", CDG_DATA);
         z.locals[0].crc32 = 7;
         return z;
       }),
       "ZIP descriptor local fields disagree with directory"},
      {"descriptor of 8 bytes before the directory", archive([] {
         ZipWriter z;
         z.add("song.mp3", MP3_DATA);
         z.add("song.cdg", CDG_DATA, {.descriptor = Descriptor::kUnsigned});
         // Keeps 8 of the 12 bytes. The directory follows at once, and its bytes must not be taken
         // for the rest of the descriptor.
         z.locals[1].descriptor.resize(8);
         return z;
       }),
       "Truncated ZIP data descriptor"},
      {"descriptor CRC", archive([] {
         ZipWriter z;
         z.add("song.mp3", MP3_DATA, {.descriptor = Descriptor::kUnsigned});
         z.add("song.cdg", CDG_DATA);
         // The form without signature starts with the CRC, so byte 0 belongs to it.
         z.locals[0].descriptor[0] ^= 1;
         return z;
       }),
       "ZIP data descriptor disagrees with directory"},
      {"signed descriptor with a wrong size", archive([] {
         ZipWriter z;
         z.add("song.mp3", MP3_DATA);
         z.add("song.cdg", CDG_DATA, {.descriptor = Descriptor::kSigned});
         // With the signature in bytes 0 to 3 and the CRC in 4 to 7, byte 8 is the lowest byte of
         // the compressed size.
         z.locals[1].descriptor[8] ^= 1;
         return z;
       }),
       "ZIP data descriptor disagrees with directory"},
      {"members sharing bytes",
       archive(
           [] {
             ZipWriter z = karaoke();
             // The text's data holds a copy of the
             // CD+G member's local record.
             const std::string copy = ZipWriter::local_bytes(z.locals[1]);
             // After the layout, directory entry 1 is pointed at this copy: 30 bytes of local
             // header and the 10 of "readme.txt" lead to the first data byte. The copy agrees with
             // its entry, so the header checks pass and only the overlap with the text member is
             // left to find.
             z.add("readme.txt", copy);
             return z;
           },
           {},
           [](ZipWriter& z) { z.centrals[1].local_header_offset = z.locals[2].offset + 30 + 10; }),
       "Overlapping ZIP members"},
  };
  expect_verdicts(cases);
}

TEST_F(ZipMetadataTest, FirstFailureWins) {
  // Each archive has at least two faults and expects the message of the one that is checked first.
  // Reordering the checks changes what users are told and fails here.
  const std::vector<Case> cases = {
      {"end record before the directory",
       package([](ZipWriter& z) { z.centrals[0].name = "../song.mp3"; },
               [](ZipWriter& z) { z.end.this_disk = 1; }),
       "Split/ZIP64 archive is unsupported"},
      {"method before name in one entry", package([](ZipWriter& z) {
         z.centrals[0].method = 12;
         z.centrals[0].name = "/song.mp3";
       }),
       "Unsupported ZIP method/flags/disk/ZIP64"},
      {"name before mode in one entry", package([](ZipWriter& z) {
         z.centrals[0].name = "a//song.mp3";
         z.centrals[0].external_attributes = 0xA1FFu << 16;
       }),
       "Unsafe ZIP path component"},
      {"earlier entry first", archive([] {
         return with_members({"song.mp3", "song.cdg", "a\x01.txt", "\xff.txt"});
       }),
       "Unsafe ZIP path component"},
      {"every entry before the pairing", archive([] {
         // a.mp3 and b.cdg do not pair, but that is decided after the last entry has been read, so
         // the drive-letter name in third place is reported.
         return with_members({"a.mp3", "b.cdg", "c:.txt"});
       }),
       "Unsafe ZIP member name"},
      {"audio limit before graphics limit", archive([] {
         ZipWriter z;
         z.add("song.mp3", "x", {.method = 8, .uncompressed_size = 256 * MiB + 1});
         z.add("song.cdg", "y", {.method = 8, .uncompressed_size = 64 * MiB + 1});
         return z;
       }),
       "ZIP audio exceeds the 256 MiB playback input limit"},
      {"whole directory before any local header", package([](ZipWriter& z) {
         // The local fault is in the first member and the directory fault in the second entry, yet
         // the directory wins because it is read to its end first.
         z.locals[0].name = "SONG.mp3";
         z.centrals[1].name = "song.cdg ";
       }),
       "Unsafe ZIP path component"},
      {"members in directory order", archive([] {
         ZipWriter z;
         z.add("song.mp3", MP3_DATA, {.descriptor = Descriptor::kUnsigned});
         z.add("song.cdg", CDG_DATA);
         // A member is finished, descriptor included, before the next local header is looked at,
         // so this fault hides the wrong name in the second member.
         z.locals[0].descriptor[0] ^= 1;
         z.locals[1].name = "SONG.cdg";
         return z;
       }),
       "ZIP data descriptor disagrees with directory"},
      {"local checks before the overlap check",
       archive(
           [] {
             ZipWriter z = karaoke();
             z.add("readme.txt", ZipWriter::local_bytes(z.locals[1]));
             z.add("z.txt", "z");
             return z;
           },
           {},
           [](ZipWriter& z) {
             // Entries 1 and 2 overlap, but the CRC fault sits in the member after them. It is
             // reported because overlaps are judged only when the local records have been checked.
             z.centrals[1].local_header_offset = z.locals[2].offset + 30 + 10;
             z.locals[3].crc32 ^= 1;
           }),
       "ZIP local sizes/CRC disagree with directory"},
  };
  expect_verdicts(cases);
}

TEST_F(ZipMetadataTest, LocalExtraFieldsAddUpToTheirLimit) {
  // Each local extra field is at most 65,535 bytes; 129 of them pass 8 MiB.
  const auto build = [](int members) {
    ZipWriter z = karaoke();
    for (int i = 2; i < members; ++i) z.add(std::to_string(i) + ".txt");
    // A 4-byte header and 65,531 data bytes fill the 16-bit length. 128 of them make 8,388,480
    // bytes, 128 short of 8 MiB. Only the local headers get the field, so the directory stays far
    // below its own limit.
    for (auto& l : z.locals) l.extra = ZipWriter::extra_field(0xCAFE, std::string(65531, '\0'));
    return z.build();
  };
  EXPECT_EQ(verdict(build(128)), "");
  EXPECT_EQ(verdict(build(129)), "ZIP local extra fields exceed metadata limit");
}

TEST_F(ZipMetadataTest, PackageSizeBounds) {
  // Sparse files: a sound package at the end of 512 MiB passes, one byte
  // more does not.
  ZipWriter z = karaoke();
  // The prefix shifts the recorded offsets but adds no bytes to the result. The first build
  // therefore gives the final length, and the hole plus the archive come to exactly the limit.
  z.prefix = ZIP_MAX_PACKAGE_BYTES - z.build().size();
  const std::string bytes = z.build();
  EXPECT_EQ(verdict(bytes, z.prefix), "");
  z.prefix += 1;
  // Built again because the offsets depend on the prefix; the earlier bytes would be wrong at this
  // place and could fail for another reason.
  EXPECT_EQ(verdict(z.build(), z.prefix), "ZIP size exceeds bounds");
  EXPECT_EQ(verdict(""), "ZIP size exceeds bounds");
}

TEST_F(ZipMetadataTest, PathsThatAreNoRegularFile) {
  const fs::path real = write(karaoke().build(), 0, "real.zip");
  // Proves that the target itself passes, so the refusal of the link below is due to its being a
  // link.
  ASSERT_TRUE(scan_karaoke_zip(real).ok());
  fs::create_symlink(real, dir_ / "link.zip");
  fs::create_directory(dir_ / "folder.zip");
  // A plain open for reading waits until a FIFO gets a writer, and here none comes. If the type
  // were no longer found out in time, this test could hang and not just fail.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.zip").c_str(), 0644), 0);
  for (const char* name : {"link.zip", "folder.zip", "fifo.zip"}) {
    const auto result = scan_karaoke_zip(dir_ / name);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "ZIP must be a regular non-symlink file") << name;
  }
  const auto missing = scan_karaoke_zip(dir_ / "missing.zip");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(ZipMetadataTest, GuardsOfTheSteps) {
  // The same bytes are kept in memory and on disk: read_zip_range needs the open file, while the
  // other steps take views of the string, which has to outlive them.
  const std::string bytes = karaoke().build();
  const fs::path path = write(bytes);
  auto file = platform::ReadOnlyFile::open(path.string());
  ASSERT_TRUE(file.ok());
  const std::uint64_t size = bytes.size();

  // read_zip_range.
  EXPECT_EQ(read_zip_range(*file, size - 4, 4, size)->size(), 4u);
  // No bytes at the very end are within bounds; one position further is refused even for a length
  // of 0.
  EXPECT_EQ(read_zip_range(*file, size, 0, size)->size(), 0u);
  EXPECT_EQ(read_zip_range(*file, size + 1, 0, size).error(), "ZIP read exceeds bounds");
  EXPECT_EQ(read_zip_range(*file, size - 4, 5, size).error(), "ZIP read exceeds bounds");
  // The largest 64-bit length has to fail the bounds test before a buffer of that size is asked
  // for.
  EXPECT_EQ(read_zip_range(*file, 0, ~std::uint64_t{0}, size).error(), "ZIP read exceeds bounds");
  // A file shorter than the size the caller was told.
  EXPECT_EQ(read_zip_range(*file, size - 4, 8, size + 4).error(), "failed to fill whole buffer");

  // parse_zip_end_record.
  const platform::ByteSpan all = platform::as_bytes(bytes);
  EXPECT_TRUE(parse_zip_end_record(all, size).ok());
  // For a file this small the buffer has to cover all of it. One byte fewer is refused, although
  // the end record is still whole.
  EXPECT_EQ(parse_zip_end_record(all.subspan(1), size).error(),
            "Invalid ZIP end-record buffer/size");
  // An end record takes 22 bytes without a comment, so 21 cannot hold one even when buffer and
  // file size agree.
  EXPECT_EQ(parse_zip_end_record(all.first(21), 21).error(), "Invalid ZIP end-record buffer/size");
  EXPECT_EQ(parse_zip_end_record(all, ZIP_MAX_PACKAGE_BYTES + 1).error(),
            "Invalid ZIP end-record buffer/size");

  // scan_zip_directory.
  const ZipEndRecord end = *parse_zip_end_record(all, size);
  const auto directory = all.subspan(end.directory_offset, end.directory_size);
  const auto scan = [&](platform::ByteSpan d, std::uint64_t offset, std::uint64_t file_size,
                        std::uint16_t count) {
    return scan_zip_directory(d, offset, file_size, count, ZIP_AUDIO_MEMBER_LIMIT,
                              ZIP_GRAPHICS_MEMBER_LIMIT);
  };
  const auto good = scan(directory, end.directory_offset, size, 2);
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good->members.size(), 2u);
  EXPECT_EQ(good->members[good->mp3_index].name, "song.mp3");
  EXPECT_EQ(good->members[good->cdg_index].name, "song.cdg");
  // The second member starts right behind the first: 30 bytes of local header, 8 of name and 300
  // of data, with no extra field or descriptor.
  EXPECT_EQ(good->members[1].local_header_offset, 30 + 8 + 300u);
  // In turn: a directory that starts at the end of the file, an empty one, a count too small for a
  // pair, a count over 4,096 and a package over 512 MiB.
  for (const auto& bad : {scan(directory, size, size, 2), scan({}, end.directory_offset, size, 2),
                          scan(directory, end.directory_offset, size, 1),
                          scan(directory, end.directory_offset, size, 4097),
                          scan(directory, end.directory_offset, ZIP_MAX_PACKAGE_BYTES + 1, 2)}) {
    EXPECT_EQ(bad.error(), "ZIP directory exceeds package bounds");
  }
  // The member limits are arguments.
  EXPECT_EQ(scan_zip_directory(directory, end.directory_offset, size, 2, 299, 240).error(),
            "ZIP audio exceeds the 256 MiB playback input limit");
  // An audio limit of 300 equals the member's size and passes, so the graphics limit is what
  // fails. The text says 64 MiB whatever limit is passed in.
  EXPECT_EQ(scan_zip_directory(directory, end.directory_offset, size, 2, 300, 239).error(),
            "ZIP graphics exceeds the 64 MiB CDG input limit");

  // check_local_header and check_data_descriptor with too few bytes.
  const ZipMember& mp3 = good->members[0];
  EXPECT_EQ(check_local_header(mp3, all.first(29), end.directory_offset).error(),
            "Truncated ZIP directory");
  // The 30 fixed bytes are enough for this step, as it does not compare the name. The data starts
  // at 30 + 8 = 38.
  const auto local = check_local_header(mp3, all.first(30), end.directory_offset);
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->data_start, 38u);
  // Without flag bit 3 no descriptor is expected, so an empty buffer will do, and the member ends
  // at 38 + 300 = 338.
  EXPECT_EQ(*check_data_descriptor(mp3, *local, end.directory_offset, {}), 338u);
  // A copy, so that the flag can be set without touching the scanned member that the earlier
  // results refer to.
  ZipMember streamed = mp3;
  streamed.flags = 1u << 3;
  // The shorter descriptor form takes 12 bytes, and the buffer has 11.
  EXPECT_EQ(check_data_descriptor(streamed, *local, end.directory_offset, all.first(11)).error(),
            "Truncated ZIP directory");
  // The buffer is long enough this time, but the directory starts 11 bytes after the data. The
  // room in the file is a limit of its own, with its own message.
  EXPECT_EQ(check_data_descriptor(streamed, *local, 338 + 11, all.first(16)).error(),
            "Truncated ZIP data descriptor");
}

TEST(ZipMemberOverlap, Extents) {
  struct OverlapCase {
    std::vector<ZipMemberExtent> extents;
    bool ok;
  };
  // The end of an extent is exclusive, so {0, 10} and {10, 20} only touch. The order of the input
  // does not matter. An empty extent covers nothing, and {5, 5} goes with {5, 9} whichever comes
  // first, so equal starts must not count as an overlap by themselves.
  const OverlapCase cases[] = {
      {{}, true},
      {{{0, 10}, {10, 20}}, true},
      {{{10, 20}, {0, 10}}, true},
      {{{0, 10}, {9, 20}}, false},
      {{{0, 30}, {10, 20}}, false},
      {{{5, 5}, {5, 9}}, true},
      {{{5, 9}, {5, 5}}, true},
      {{{5, 9}, {5, 12}}, false},
  };
  for (const auto& c : cases) {
    const auto result = check_member_overlap(c.extents);
    EXPECT_EQ(result.ok(), c.ok) << c.extents.size();
    if (!result.ok()) {
      EXPECT_EQ(result.error(), "Overlapping ZIP members");
    }
  }
}

// Packages written by Info-ZIP, made here from a temporary folder.
TEST_F(ZipMetadataTest, PackagesMadeByInfoZip) {
  // A nonzero status means that the tool is absent or does not run. The test is then skipped, so
  // the suite still passes on machines without it.
  if (std::system("zip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
  const fs::path src = dir_ / "src";
  fs::create_directories(src / "Songs");
  // Repeats the line until there is enough text and then cuts it to the exact size: "cdg packet "
  // has 11 bytes, so 437 copies make 4,807, cut to 4,800. Such repetitive text deflates well, so
  // compressed and uncompressed sizes really differ.
  const auto put = [&](const fs::path& path, const std::string& line, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += line;
    std::ofstream(path, std::ios::binary) << text.substr(0, bytes);
  };
  put(src / "Songs" / "Artist - Title.mp3", "mp3 frame data ", 6000);
  put(src / "Songs" / "ARTIST - TITLE.CDG", "cdg packet ", 4800);
  put(src / "Top.mp3", "audio ", 5000);
  put(src / "top.cdg", "graphics ", 2400);
  put(src / "cover.jpg", "jpeg ", 700);
  // The target is relative to the link's own folder. zip follows links unless -y is given, so only
  // the case with that option stores it as a link.
  fs::create_symlink("cover.jpg", src / "lyrics.txt");

  struct ZipCase {
    const char* command;  // run in src; writes ../out.zip
    const char* message;
  };
  // -0 stores and -9 compresses, -D leaves out the folder entries, -e encrypts and -Z picks the
  // method. Accepted and refused forms from the tables above are met again here as a common tool
  // writes them.
  const ZipCase cases[] = {
      {"zip -q -r -0 ../out.zip Songs", ""},
      {"zip -q -r -9 ../out.zip Songs", ""},
      {"zip -q -r -D ../out.zip Songs", ""},
      {"zip -q -0 ../out.zip Top.mp3 top.cdg", ""},
      {"zip -q -9 ../out.zip Top.mp3 cover.jpg top.cdg", ""},
      // Written to a pipe: data descriptors with signature, local values 0.
      {"zip -q -r - Songs | cat > ../out.zip", ""},
      {"zip -q - Top.mp3 top.cdg | cat > ../out.zip", ""},
      {"echo 'Karaoke package' | zip -q -z ../out.zip Top.mp3 top.cdg", ""},
      {"zip -q -r ../out.zip Songs Top.mp3 top.cdg", "Ambiguous MP3+G ZIP pairs"},
      {"zip -q ../out.zip Top.mp3", "Invalid ZIP end-record directory geometry"},
      {"zip -q -y ../out.zip Top.mp3 top.cdg lyrics.txt",
       "ZIP symlink or special member is unsupported"},
      {"zip -q -e -P secret ../out.zip Top.mp3 top.cdg", "Unsupported ZIP method/flags/disk/ZIP64"},
      {"zip -q -Z bzip2 ../out.zip Top.mp3 top.cdg", "Unsupported ZIP method/flags/disk/ZIP64"},
  };
  for (const auto& c : cases) {
    // zip adds to an archive that already exists, so without this the members of the previous case
    // would still be in the next one.
    fs::remove(dir_ / "out.zip");
    const std::string command = "cd '" + src.string() + "' && " + c.command;
    // A failed command ends the test here; otherwise the scan would only report a missing file and
    // hide the cause.
    ASSERT_EQ(std::system(command.c_str()), 0) << c.command;
    const auto result = scan_karaoke_zip(dir_ / "out.zip");
    EXPECT_EQ(result.ok() ? "" : result.error(), c.message) << c.command;
  }
}

}  // namespace
}  // namespace kesu::core
