// Reads media files through the host entry over a host that serves the open
// file with pread and counts its calls; prints one JSON line per file with
// the calls, the wall time and the start of the result text. A host call
// after SECONDS is refused, so that a walk without a limit still ends.
//
// usage: sparse_walk_tool SECONDS FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapter/media_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Host {
  int fd = -1;
  std::int64_t position = 0;
  std::uint64_t calls = 0;
  Clock::time_point deadline;
  bool stopped = false;
};

std::int64_t serve(void* context, std::int32_t op, std::int64_t offset, std::uint8_t* buffer,
                   std::uint64_t length) {
  auto& host = *static_cast<Host*>(context);
  ++host.calls;
  // The clock is asked every 4,096 calls only: it costs more than a call.
  if ((host.calls & 4095) == 0 && Clock::now() > host.deadline) host.stopped = true;
  if (host.stopped) return -1;
  switch (op) {
    case 0: {
      const ssize_t n = ::pread(host.fd, buffer, length, host.position);
      if (n < 0) return -1;
      host.position += n;
      return n;
    }
    case 2: {
      std::int64_t base = 0;
      if (length == 1) {
        struct stat st {};
        if (::fstat(host.fd, &st) != 0) return -1;
        base = st.st_size;
      } else if (length == 2) {
        base = host.position;
      } else if (length != 0) {
        return -1;
      }
      if (base + offset < 0) return -1;
      host.position = base + offset;
      return host.position;
    }
    case 3: {
      struct stat st {};
      return ::fstat(host.fd, &st) == 0 ? st.st_size : -1;
    }
    default:
      return -1;
  }
}

void keep_result(const std::uint8_t* text, std::size_t length, std::uintptr_t, std::uintptr_t,
                 void* context) {
  static_cast<std::string*>(context)->assign(reinterpret_cast<const char*>(text), length);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sparse_walk_tool SECONDS FILE...\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  for (int i = 2; i < argc; ++i) {
    Host host;
    host.fd = ::open(argv[i], O_RDONLY);
    if (host.fd < 0) {
      std::fprintf(stderr, "cannot open %s\n", argv[i]);
      return 1;
    }
    const auto start = Clock::now();
    host.deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string result;
    run_media_adapter(&serve, &host, nullptr, 0, &keep_result, &result);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(host.fd);
    std::string shown;
    for (char c : result.substr(0, 100))
      if (c != '"' && c != '\\') shown += c;
    std::printf(
        "{\"file\": \"%s\", \"calls\": %llu, \"seconds\": %.6f, \"stopped\": %s, "
        "\"result\": \"%s\"}\n",
        argv[i], static_cast<unsigned long long>(host.calls), wall, host.stopped ? "true" : "false",
        shown.c_str());
  }
  return 0;
}
