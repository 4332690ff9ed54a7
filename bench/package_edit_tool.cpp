// One package edit as a whole process: `package_edit_tool FILE PLAN` reads
// FILE through a caller stream over the open file, applies the JSON plan and
// writes it back in place. Prints "ok" or the message (exit code 1).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "json_reader.hpp"
#include "media/package_edits.hpp"
#include "media/package_reader.hpp"
#include "media/stream_reader.hpp"

using namespace kesu::media;

namespace {

// Gives the package reader and editor a seekable stream over one open descriptor, with the cursor
// kept in FileHost rather than in the kernel. main puts the callback and a pointer to the host in
// a CallerStream, reads the package through it, parses the plan and, only when both succeed,
// applies the edits through the same stream. Reads, writes and seeks share that one cursor, so
// each transfer starts where the previous operation left it.
struct FileHost {
  int fd = -1;
  std::int64_t position = 0;
};

extern "C" std::int64_t file_stream(void* context, std::int32_t op, std::int64_t offset,
                                    std::uint8_t* buffer, std::uint64_t length_or_whence) {
  FileHost& host = *static_cast<FileHost*>(context);
  struct stat info {};
  switch (static_cast<CallerStreamOp>(op)) {
    case CallerStreamOp::Read: {
      const ssize_t n = pread(host.fd, buffer, length_or_whence, host.position);
      // Only a positive count moves the cursor, so end of file (0) and an error (-1) leave it in
      // place.
      if (n > 0) host.position += n;
      return n;
    }
    case CallerStreamOp::Write: {
      const ssize_t n = pwrite(host.fd, buffer, length_or_whence, host.position);
      if (n > 0) host.position += n;
      return n;
    }
    case CallerStreamOp::Seek: {
      if (fstat(host.fd, &info) != 0) return -1;
      // Whence 0 counts from the start, 1 from the end and any other value from the cursor: in a
      // 1,000-byte file, whence 1 with offset -8 gives 992.
      const std::int64_t base = length_or_whence == 0   ? 0
                                : length_or_whence == 1 ? info.st_size
                                                        : host.position;
      if (base + offset < 0) return -1;
      host.position = base + offset;
      return host.position;
    }
    case CallerStreamOp::Length:
      return fstat(host.fd, &info) == 0 ? info.st_size : -1;
    case CallerStreamOp::SetLength:
      return ftruncate(host.fd, offset) == 0 ? 0 : -1;
    case CallerStreamOp::Flush:
      return 0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: package_edit_tool FILE PLAN\n");
    return 2;
  }
  FileHost host;
  host.fd = open(argv[1], O_RDWR);
  if (host.fd < 0) return 2;
  const CallerStream stream{file_stream, &host, true};
  CallerStreamReader reader(stream);
  auto read = probe_and_read_package_file(reader);
  auto plan = kesu::platform::parse_json(argv[2]);
  if (!read.ok() || !plan.ok()) {
    std::printf("%s\n", read.ok() ? plan.error().c_str() : read.error().c_str());
    return 1;
  }
  const auto done = apply_package_edits(*read, stream, *plan);
  std::printf("%s\n", done.ok() ? "ok" : done.error().c_str());
  close(host.fd);
  return done.ok() ? 0 : 1;
}
