// One MP4 edit as a whole process: applies the plan given as the second
// argument to the m4a file named by the first, in place, through a caller
// stream over the file. Prints "ok" or the error and exits 0 or 1.
#include <cstdio>
#include <string>

#include "../tools/kesu-inkwheel/tests/file_caller_stream.hpp"
#include "json_reader.hpp"
#include "media/mp4_report.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mp4_edit_tool FILE PLAN_JSON\n");
    return 2;
  }
  kesu::media::testing::FileCallerStream host(argv[1], true);
  const auto plan = kesu::platform::parse_json(argv[2]);
  if (!host.is_open() || !plan.ok()) {
    std::fprintf(stderr, "cannot open the file or read the plan\n");
    return 1;
  }
  const auto report = kesu::media::edit_mp4(host.stream(), &*plan);
  if (!report.ok()) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    return 1;
  }
  std::puts("ok");
  return 0;
}
