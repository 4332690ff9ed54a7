/*
 * Checks byte admission, index field limits and path resolution. In the admission tests each
 * successful call adds to the handle's own count and to one process-wide total, and destroying a
 * handle gives its bytes back. Because that total is shared, the tests put handles in inner scopes
 * and expect the total to be back at zero afterwards. The field and path tests hold no state: they
 * feed in strings and compare either the result or the exact error text, with the path rules
 * spelled out as tables of root, path and result.
 */
#include "common/resource_limits.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace kesu::index {
namespace {

// Kept 64 bits wide so that 2 * GIB, which is 2^31, does not overflow a signed 32-bit int.
constexpr std::uint64_t GIB = std::uint64_t{1} << 30;

// One handle may hold exactly 1 GiB. The inner block ends the handle's life before the process
// total is read again, so the zero below proves that destruction returns the bytes.
TEST(ResourceAdmission, HandleLimit) {
  {
    ResourceAdmission a;
    ASSERT_TRUE(admit_resources(a, GIB - 10).ok());
    ASSERT_TRUE(admit_resources(a, 10).ok());
    EXPECT_EQ(a.held(), GIB);
    EXPECT_EQ(admitted_bytes(), GIB);
    // One byte past the full handle. A refusal must change neither the handle's count nor the
    // process total, otherwise bytes would be counted that nobody holds.
    const auto refused = admit_resources(a, 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "index resource admission exceeded");
    EXPECT_EQ(a.held(), GIB);
    EXPECT_EQ(admitted_bytes(), GIB);
    EXPECT_TRUE(admit_resources(a, 0).ok());
  }
  EXPECT_EQ(admitted_bytes(), 0u);

  ResourceAdmission b;
  ASSERT_TRUE(admit_resources(b, 5).ok());
  // Requests near 2^64 must not slip through by wrapping: 5 + (2^64 - 1) wraps to 4 and 5 + (2^64
  // - 3) wraps to 2, both of which would look far below the limit if the sum were compared.
  EXPECT_FALSE(admit_resources(b, std::numeric_limits<std::uint64_t>::max()).ok());
  EXPECT_FALSE(admit_resources(b, std::numeric_limits<std::uint64_t>::max() - 2).ok());
  EXPECT_EQ(b.held(), 5u);
  EXPECT_EQ(admitted_bytes(), 5u);
}

TEST(ResourceAdmission, ProcessLimitAcrossHandles) {
  // An optional lets the test destroy this handle midway with reset(), while the other two stay
  // alive.
  std::optional<ResourceAdmission> first(std::in_place);
  ResourceAdmission second;
  ResourceAdmission third;
  ASSERT_TRUE(admit_resources(*first, GIB).ok());
  ASSERT_TRUE(admit_resources(second, GIB).ok());
  EXPECT_EQ(admitted_bytes(), 2 * GIB);
  // The third handle is empty, so its own limit cannot be the reason for this refusal; the two
  // full handles have used up the process total.
  EXPECT_FALSE(admit_resources(third, 1).ok());
  EXPECT_EQ(third.held(), 0u);
  EXPECT_EQ(admitted_bytes(), 2 * GIB);

  first.reset();
  EXPECT_EQ(admitted_bytes(), GIB);
  EXPECT_TRUE(admit_resources(third, 1).ok());
  EXPECT_EQ(admitted_bytes(), GIB + 1);
}

TEST(ResourceAdmission, MovesCarryTheHeldBytes) {
  {
    ResourceAdmission a;
    ASSERT_TRUE(admit_resources(a, 100).ok());
    ResourceAdmission b(std::move(a));
    // The moved-from handle must report zero. If it kept its 100 bytes, both destructors would
    // give them back and the total would be wrong.
    EXPECT_EQ(a.held(), 0u);
    EXPECT_EQ(b.held(), 100u);
    ResourceAdmission c;
    ASSERT_TRUE(admit_resources(c, 7).ok());
    // Assigning over a handle that holds bytes releases those first: the total goes from 107 to
    // 100 as the 7 bytes of c are dropped and the 100 of b move in.
    c = std::move(b);
    EXPECT_EQ(c.held(), 100u);
    EXPECT_EQ(admitted_bytes(), 100u);
  }
  EXPECT_EQ(admitted_bytes(), 0u);
}

TEST(ResourceAdmission, ConcurrentHandlesNeverPassTheProcessLimit) {
  // Three chunks make 900 MiB, which fits one handle, so a refusal here comes from the process
  // limit. Eight threads together ask for up to 7200 MiB.
  constexpr std::uint64_t CHUNK = 300u << 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int round = 0; round < 200; ++round) {
        // A fresh handle per round returns its bytes when the round ends, also after the early
        // break.
        ResourceAdmission a;
        for (int i = 0; i < 3; ++i) {
          if (!admit_resources(a, CHUNK).ok()) break;
          // Reads the shared total while other threads are admitting, so even a brief overshoot
          // can be caught. Aborting ends the whole test program at once from a worker thread.
          if (admitted_bytes() > PROCESS_ADMISSION_LIMIT) std::abort();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted_bytes(), 0u);
}

TEST(IndexFields, Limits) {
  EXPECT_TRUE(check_index_field(std::string(32768, 'a')).ok());
  EXPECT_TRUE(check_index_field("").ok());
  EXPECT_EQ(check_index_field(std::string(32769, 'a')).error(),
            "index resource admission exceeded");
  // The length is passed explicitly because building a string from the literal alone would stop at
  // the NUL and test just "a".
  EXPECT_EQ(check_index_field(std::string("a\0b", 3)).error(), "index field contains NUL");
  // The length is tested first.
  EXPECT_EQ(check_index_field(std::string(32769, '\0')).error(),
            "index resource admission exceeded");

  // A tab takes two bytes once escaped, so 16384 tabs reach 32768 exactly and one more tab goes
  // over. The limit applies to the escaped length, not to the input length.
  EXPECT_EQ(*escaped_field_length(std::string(16384, '\t')), 32768u);
  EXPECT_EQ(escaped_field_length(std::string(16385, '\t')).error(),
            "index resource admission exceeded");
  // Nine bytes, of which the backslash, newline, carriage return and tab double: 5 + 4 * 2 = 13.
  EXPECT_EQ(*escaped_field_length("a\\b\nc\rd\te"), 13u);
  EXPECT_EQ(*escaped_field_length("caf\xC3\xA9"), 5u);
  EXPECT_EQ(escaped_field_length(std::string("\0", 1)).error(), "index field contains NUL");
}

struct PathCase {
  const char* root;
  std::string path;
  const char* resolved;
};

TEST(ResolveIndexPath, WindowsStyle) {
  // An empty path stays empty instead of becoming the root. A rooted path without a drive takes
  // the drive of the root, while a path with its own drive replaces the root. Surplus ".." stops
  // at a drive or share root, and "C:" joined with "x" gets no separator, since "C:\x" would be a
  // different, absolute path.
  const PathCase cases[] = {
      {"", "C:/Music/./Pop/../a.mp3", "C:\\Music\\a.mp3"},
      {"D:\\Lib", "Pop/a.mp3", "D:\\Lib\\Pop\\a.mp3"},
      {"D:\\Lib", "", ""},
      {"D:\\Lib", "Pop/", "D:\\Lib\\Pop\\"},
      {"D:\\Lib", "Pop\\.", "D:\\Lib\\Pop\\"},
      {"D:\\Lib\\", "a.mp3", "D:\\Lib\\a.mp3"},
      {"C:\\Music", "Pop\\..", "C:\\Music\\"},
      {"D:\\Lib", "..\\..\\x", "D:\\x"},
      {"D:\\Lib", "C:\\a\\\\b//c", "C:\\a\\b\\c"},
      {"D:\\Lib", "\\Other\\a", "D:\\Other\\a"},
      {"D:\\Lib", "E:rel", "E:rel"},
      {"C:", "x", "C:x"},
      {"C:", "..\\x", "C:..\\x"},
      {"", "a/../..", ".."},
      {"", "./", "."},
      {"", ".", "."},
      {"rel", "a", "rel\\a"},
      {"\\\\server\\share\\dir", "a.mp3", "\\\\server\\share\\dir\\a.mp3"},
      {"D:\\Lib", "\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
      {"D:\\Lib", "\\\\server\\share", "\\\\server\\share\\"},
      {"D:\\Lib", "\\\\server\\share\\..", "\\\\server\\share\\"},
      {"", "\\\\.\\COM1\\x", "\\\\.\\COM1\\x"},
      // Verbatim paths split at backslashes only.
      {"", "\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b"},
      {"", "\\\\?\\C:\\a/b", "\\\\?\\C:\\a/b"},
      {"\\\\?\\C:\\lib", "x/y", "\\\\?\\C:\\lib\\x\\y"},
      {"\\\\?\\UNC\\srv\\sh", "x", "\\\\?\\UNC\\srv\\sh\\x"},
  };
  for (const auto& c : cases) {
    const auto r = resolve_index_path(c.root, c.path, PathStyle::kWindows);
    // Must come before the dereference below, as a failed result has no path to compare.
    ASSERT_TRUE(r.ok()) << c.root << " + " << c.path << ": " << r.error();
    EXPECT_EQ(*r, c.resolved) << c.root << " + " << c.path;
#ifdef _WIN32
    // The Windows build resolves this way by default.
    const auto native = resolve_index_path(c.root, c.path);
    ASSERT_TRUE(native.ok()) << c.path;
    EXPECT_EQ(*native, c.resolved) << c.path;
#endif
  }
}

TEST(ResolveIndexPath, PosixStyle) {
  // Here a backslash and "C:" are ordinary name characters, and only a leading slash makes a path
  // replace the root. A final "." or ".." leaves a trailing slash when the result is below a root,
  // but "a/.." without a root becomes ".".
  const PathCase cases[] = {
      {"/music", "Pop/a.mp3", "/music/Pop/a.mp3"},
      {"", "/music/./Pop/../a.mp3", "/music/a.mp3"},
      {"/music", "/other//x/", "/other/x/"},
      {"/music/", "a.mp3", "/music/a.mp3"},
      {"/music", "a\\b.mp3", "/music/a\\b.mp3"},
      {"/music", "C:/x", "/music/C:/x"},
      {"/music", ".", "/music/"},
      {"/music", "Pop/..", "/music/"},
      {"/", "..", "/"},
      {"/music", "../../../x", "/x"},
      {"", "a/..", "."},
      {"", "../x", "../x"},
      {"rel", "a", "rel/a"},
      {"/music", "", ""},
      // Plain pieces on both sides, and near misses that need the full rules.
      {"/", "a/b", "/a/b"},
      {"/music", "...", "/music/..."},
      {"/music", ".hidden/a", "/music/.hidden/a"},
      {"/music", "Pop/./a.mp3", "/music/Pop/a.mp3"},
      {"/music", "Pop//a.mp3", "/music/Pop/a.mp3"},
      {"/music", "Pop/a/", "/music/Pop/a/"},
      {"/music", "a/.", "/music/a/"},
      {"/music/./x", "a", "/music/x/a"},
      {"/music/../x", "a", "/x/a"},
      {"//music", "a", "/music/a"},
  };
  for (const auto& c : cases) {
    const auto r = resolve_index_path(c.root, c.path, PathStyle::kPosix);
    ASSERT_TRUE(r.ok()) << c.root << " + " << c.path << ": " << r.error();
    EXPECT_EQ(*r, c.resolved) << c.root << " + " << c.path;
  }
#ifdef _WIN32
  EXPECT_EQ(NATIVE_PATH_STYLE, PathStyle::kWindows);
#else
  EXPECT_EQ(NATIVE_PATH_STYLE, PathStyle::kPosix);
#endif
}

TEST(ResolveIndexPath, Errors) {
  for (PathStyle style : {PathStyle::kWindows, PathStyle::kPosix}) {
    EXPECT_EQ(resolve_index_path("/lib", "a\xFF.mp3", style).error(), "index path is not UTF-8");
    EXPECT_EQ(resolve_index_path("/l\xC3", "a.mp3", style).error(), "index path is not UTF-8");
    EXPECT_EQ(resolve_index_path("/lib", std::string("a\0b", 3), style).error(),
              "index field contains NUL");
    // The path alone is just within the 32768-byte field limit; joined to "/lib" with a separator
    // it would be 32773 bytes.
    EXPECT_EQ(resolve_index_path("/lib", std::string(32768, 'a'), style).error(),
              "index resource admission exceeded");
    // An invalid root does not matter when the path replaces it.
    EXPECT_TRUE(resolve_index_path("\xFF", "/x", PathStyle::kPosix).ok());
  }
}

}  // namespace
}  // namespace kesu::index
