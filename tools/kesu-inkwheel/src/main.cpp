#include <string>
#include <vector>

#include "console.hpp"
#include "large_pages.hpp"
#include "review/entry.hpp"

int main(int argc, char** argv) {
  // Before anything is opened, so no file takes the place of a closed stream.
  if (!kesu::platform::open_standard_streams()) return 1;
  kesu::platform::reserve_heap_in_huge_pages();
  kesu::platform::ignore_broken_pipes();
  std::vector<std::string> arguments = kesu::platform::program_arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return kesu::review::dispatch_review_command(arguments);
}
