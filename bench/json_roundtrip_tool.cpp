// Reads a JSON file, writes it back as compact JSON, and reports the times
// and the peak memory of the process as one JSON line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "json_reader.hpp"
#include "json_writer.hpp"

using namespace kesu::platform;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: json_roundtrip_tool FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto value = parse_json(text);
  const auto t1 = Clock::now();
  if (!value.ok()) {
    std::cerr << value.error() << "\n";
    return 1;
  }
  const std::string out = to_compact_json(*value);
  const auto t2 = Clock::now();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double read_s = std::chrono::duration<double>(t1 - t0).count();
  const double write_s = std::chrono::duration<double>(t2 - t1).count();
  std::printf("{\"bytes\":%zu,\"readS\":%.3f,\"writeS\":%.3f,\"outBytes\":%zu,\"peakRssMiB\":%.1f}\n",
              text.size(), read_s, write_s, out.size(), usage.ru_maxrss / 1024.0);
  return 0;
}
