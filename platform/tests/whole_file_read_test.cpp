// What a whole-file read costs in memory: the heap bytes it asks for, counted
// by a replacement of the global allocation functions that only counts while
// a test on its own thread asks it to.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "files.hpp"
#include "scratch_folder.hpp"

namespace {

thread_local bool counting = false;
thread_local std::uint64_t counted_bytes = 0;

void* allocate(std::size_t size) {
  if (counting) counted_bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kesu::platform {
namespace {

namespace fs = std::filesystem;

// The heap bytes `read` asks for.
template <class Read>
std::uint64_t heap_bytes_of(Read read) {
  counted_bytes = 0;
  counting = true;
  read();
  counting = false;
  return counted_bytes;
}

// A small file is read into one buffer of its size and one byte more (which
// shows the end), however large the bound: the bytes asked for are what the
// buffer zero-fills too.
TEST(WholeFileRead, ASmallFileTakesABufferOfItsSize) {
  const fs::path dir = kesu::testing::fresh_test_folder("kesu_whole_read");
  struct Case {
    std::size_t size;
    std::uint64_t max_bytes;
    std::size_t read;
  };
  const Case cases[] = {
      {15, 64 * 1024 * 1024, 15},
      {0, 64 * 1024 * 1024, 0},
      {3 << 20, 64 * 1024 * 1024, 3 << 20},
      {15, 10, 10},
      {15, 15, 15},
      {15, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, bound " + std::to_string(c.max_bytes));
    const std::string path = (dir / "file.bin").string();
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    Result<Bytes> bytes = fail(std::string("not read"));
    const std::uint64_t heap = heap_bytes_of([&] { bytes = read_file_prefix(path, c.max_bytes); });
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content.substr(0, c.read));
    EXPECT_LE(heap, std::min<std::uint64_t>(c.size + 1, c.max_bytes) + 256);
  }
  fs::remove_all(dir);
}

#ifndef _WIN32
// A pipe says nothing of its length: the buffer grows with what comes, in
// doubling steps, and what it holds is all that was written.
TEST(WholeFileRead, APipeGrowsItsBufferWithWhatComes) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string content = "a small plan\n";
  ASSERT_EQ(::write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(ends[1]);
  const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  Result<Bytes> bytes = fail(std::string("not read"));
  const std::uint64_t heap = heap_bytes_of([&] { bytes = read_file_prefix(path, 1 << 26); });
  ::close(ends[0]);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
  EXPECT_LE(heap, 4096u + 256u);
}
#endif

}  // namespace
}  // namespace kesu::platform
