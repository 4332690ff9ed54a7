// Builds an index as `kesu-indexer build` does while a thread samples the
// process's admitted bytes every millisecond; prints one JSON line with the
// build's counts or its error and the most bytes seen admitted, so that a
// failed build tells whether the 1 GiB build admission was what ran out.
//
// usage: index_capacity_tool OUT ROOT...
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tables/index_build.hpp"
#include "common/ordered_work.hpp"
#include "common/resource_limits.hpp"
#include "json_writer.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: index_capacity_tool OUT ROOT...\n", stderr);
    return 2;
  }
  const std::vector<std::string> roots(argv + 2, argv + argc);
  std::atomic<bool> done{false};
  std::uint64_t peak = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      const std::uint64_t now = kesu::index::admitted_bytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto built =
      kesu::index::build_index_dir(roots, argv[1], kesu::index::indexer_worker_threads());
  done.store(true);
  sampler.join();
  std::string line;
  if (built) {
    line = "{\"ok\":true,\"tracks\":" + std::to_string(built->tracks) +
           ",\"keys\":" + std::to_string(built->keys) +
           ",\"indexBytes\":" + std::to_string(built->index_bytes);
  } else {
    line = "{\"ok\":false,\"error\":";
    kesu::platform::append_json_string(built.error(), line);
  }
  line += ",\"admittedPeak\":" + std::to_string(peak) + "}\n";
  std::fputs(line.c_str(), stdout);
  return built ? 0 : 1;
}
