/*
 * Checks the helpers that shape what the indexer writes: progress lines, JSON escapes, media paths
 * relative to their root, a buffer with a fixed capacity, fixed decimals and UTF-8 repair. Most
 * cases are tables of input and exact expected text. The progress test also captures standard
 * output at descriptor level and switches a global flag, which it must leave off.
 */
#include "common/output_helpers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "whole_file.hpp"

namespace kesu::index {
namespace {

TEST(Progress, LineFormat) {
  EXPECT_EQ(progress_line(42, 3, 7, "scan"),
            "PROGRESS\t{\"percent\":42,\"processed\":3,\"total\":7,\"status\":\"scan\"}\n");
  // A percent of 150 is written as 99, and so is 100 below: the line does not report completion by
  // itself. Tab and quote are escaped, while the two bytes of the accented letter pass unchanged.
  EXPECT_EQ(progress_line(150, 0, 0, "tab\there \"q\" caf\xC3\xA9"),
            "PROGRESS\t{\"percent\":99,\"processed\":0,\"total\":0,"
            "\"status\":\"tab\\there \\\"q\\\" caf\xC3\xA9\"}\n");
  // The count is the largest unsigned 64-bit value, which must be printed whole and without a
  // sign.
  EXPECT_EQ(progress_line(100, 18446744073709551615u, 1, ""),
            "PROGRESS\t{\"percent\":99,\"processed\":18446744073709551615,\"total\":1,"
            "\"status\":\"\"}\n");
}

// Runs `write` with standard output sent to a temporary file and returns
// what it wrote.
template <class F>
std::string capture_stdout(F write) {
  // A writable array, since mkstemp replaces the X's in place; the result is the path read and
  // removed below.
  char name[] = "/tmp/kesu-progress-XXXXXX";
  const int file = mkstemp(name);
  EXPECT_GE(file, 0);
  // Keeps the real standard output open under another number, so that it can be put back after
  // `write`.
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  write();
  // `write` must have passed its bytes to the descriptor by now: anything still held in a buffer
  // would go to the restored output and be missing from the result.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(file);
  std::string out(platform::as_text(kesu::testing::read_whole_file(name)));
  std::remove(name);
  return out;
}

TEST(Progress, WritesOnlyWhileEnabled) {
  ASSERT_FALSE(PROGRESS_ENABLED.load());
  EXPECT_EQ(capture_stdout([] { print_progress(150, 1, 2, "off"); }), "");
  PROGRESS_ENABLED = true;
  EXPECT_EQ(capture_stdout([] {
              print_progress(150, 1, 2, "a");
              print_progress(5, 1, 2, "b");
            }),
            "PROGRESS\t{\"percent\":99,\"processed\":1,\"total\":2,\"status\":\"a\"}\n"
            "PROGRESS\t{\"percent\":5,\"processed\":1,\"total\":2,\"status\":\"b\"}\n");
  // The flag is shared by the whole process, and the assertion at the top of this test needs it
  // off when the test is repeated.
  PROGRESS_ENABLED = false;
}

TEST(JsonEscape, Table) {
  struct Case {
    // A std::string rather than a char pointer, because one case starts with a zero byte that
    // would end a C string.
    std::string text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\tb\"c\xC3\xA9", "a\\tb\\\"c\xC3\xA9"},
      {"\\ \b\f\n\r", "\\\\ \\b\\f\\n\\r"},
      {std::string("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f"},
      {"/ stays", "/ stays"},
      {"\xF0\x9F\x8E\xA4\xE2\x80\xA8", "\xF0\x9F\x8E\xA4\xE2\x80\xA8"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape_text(c.text), c.escaped);
}

// Either separator is accepted in the path and the result uses "/". A trailing separator on the
// root changes nothing, the root itself gives an empty text, and a byte that is not UTF-8 becomes
// U+FFFD.
TEST(RelativeMediaPath, WindowsStyle) {
  struct Case {
    const char* root;
    const char* path;
    const char* relative;
  };
  const Case cases[] = {
      {"C:\\Music", "C:\\Music\\Pop\\a.mp3", "Pop/a.mp3"},
      {"C:\\Music", "C:/Music/Pop/a.mp3", "Pop/a.mp3"},
      {"C:\\Music\\", "C:\\Music\\a.mp3", "a.mp3"},
      {"C:\\Music", "C:\\Music", ""},
      {"C:\\Music", "C:\\Music\\", ""},
      {"\\\\srv\\share", "\\\\srv\\share\\x\\y.cdg", "x/y.cdg"},
      {"C:\\Music", "C:\\Music\\bad\xFF\\x.mp3", "bad\xEF\xBF\xBD/x.mp3"},
  };
  for (const auto& c : cases) {
    const auto r = relative_media_path(c.root, c.path, PathStyle::kWindows);
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(*r, c.relative) << c.path;
#ifdef _WIN32
    // The Windows build relates paths this way by default.
    const auto native = relative_media_path(c.root, c.path);
    ASSERT_TRUE(native.ok()) << c.path;
    EXPECT_EQ(*native, c.relative) << c.path;
#endif
  }
  // The root must match by whole components and exact case: "C:\Musics" begins with the root's
  // letters but is another folder, and "c:" does not match "C:".
  for (const char* outside : {"C:\\Musics\\a.mp3", "D:\\Music\\a.mp3", "c:\\Music\\a.mp3",
                              "C:\\music\\a.mp3", "Music\\a.mp3"}) {
    EXPECT_EQ(relative_media_path("C:\\Music", outside, PathStyle::kWindows).error(),
              "media path is not under its root")
        << outside;
  }
}

// Repeated slashes and "." pieces drop out, but ".." is kept as written: "/music/Pop/../a.mp3"
// gives "Pop/../a.mp3". A backslash is an ordinary character here, and each bad byte of "\xFF\xFE"
// gets its own replacement.
TEST(RelativeMediaPath, PosixStyle) {
  struct Case {
    const char* root;
    const char* path;
    const char* relative;
  };
  const Case cases[] = {
      {"/music", "/music/Pop/a.mp3", "Pop/a.mp3"},
      {"/music/", "/music//Pop/a.mp3", "Pop/a.mp3"},
      {"/music", "/music", ""},
      {"/music", "/music/a\\b.mp3", "a\\b.mp3"},
      {"/music", "/music/\xFF\xFE.mp3", "\xEF\xBF\xBD\xEF\xBF\xBD.mp3"},
      {"music", "music/x", "x"},
      // Plain pieces below a plain root, and the shapes just outside them.
      {"/", "/Pop/a.mp3", "Pop/a.mp3"},
      {"/music/Pop", "/music/Pop/Rock/a.mp3", "Rock/a.mp3"},
      {"/music", "/music/Pop/", "Pop"},
      {"/music", "/music/./Pop/a.mp3", "Pop/a.mp3"},
      {"/music", "/music/Pop/../a.mp3", "Pop/../a.mp3"},
      {"/music/.", "/music/a.mp3", "a.mp3"},
      {"//music", "/music/a.mp3", "a.mp3"},
      {"/music", "//music/a.mp3", "a.mp3"},
  };
  for (const auto& c : cases) {
    const auto r = relative_media_path(c.root, c.path, PathStyle::kPosix);
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(*r, c.relative) << c.path;
  }
  for (const char* outside : {"/musics/a.mp3", "/other/a.mp3", "music/a.mp3", "/"})
    EXPECT_FALSE(relative_media_path("/music", outside, PathStyle::kPosix).ok()) << outside;
}

TEST(BoundedBuffer, CapacityIsExact) {
  BoundedBuffer buffer;
  EXPECT_EQ(*buffer.write({}), 0u);
  // Leaves room for exactly one byte, so the two-byte write below must be refused whole: the size
  // stays at CAPACITY - 1, with no first byte stored.
  const platform::Bytes chunk(BoundedBuffer::CAPACITY - 1, 0xAB);
  EXPECT_EQ(*buffer.write(chunk), chunk.size());
  const std::uint8_t two[] = {1, 2};
  const auto refused = buffer.write(two);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "index resource admission exceeded");
  EXPECT_EQ(buffer.size(), BoundedBuffer::CAPACITY - 1);
  EXPECT_TRUE(buffer.write_all(platform::ByteSpan(two, 1)).ok());
  // 64 MiB, 64 * 1024 * 1024, spelled out so that a change of CAPACITY fails here.
  EXPECT_EQ(buffer.size(), 67108864u);
  EXPECT_EQ(buffer.bytes().back(), 1);
  EXPECT_EQ(buffer.write_all(platform::ByteSpan(two, 1)).error(),
            "index resource admission exceeded");
  EXPECT_EQ(buffer.size(), 67108864u);
  // An empty write needs no room, so even a full buffer accepts it.
  EXPECT_TRUE(buffer.write({}).ok());
  EXPECT_EQ(buffer.take().size(), 67108864u);
  EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace
}  // namespace kesu::index

namespace kesu::index {
namespace {

// Values are rounded, not cut: at six digits 0.0000004 falls to zero, while 0.0000005000001 lies
// just over half a unit and rises to 0.000001. Large values are written in full, without an
// exponent.
TEST(FixedDecimal, DigitsAfterThePoint) {
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  const Case cases[] = {
      {1.5, 6, "1.500000"},
      {0.0, 6, "0.000000"},
      {1234.5678919, 3, "1234.568"},
      {0.0000004, 6, "0.000000"},
      {0.0000005000001, 6, "0.000001"},
      {1e20, 6, "100000000000000000000.000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_fixed(c.value, c.digits), c.text);
}

TEST(Utf8Lossy, IllFormedSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // The first two bytes of a three-byte sequence cut short give one replacement character, not one
  // for each byte.
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kesu::index
