// kesu-indexer: builds and searches the song index of karaoke media folders.
#include <string>
#include <vector>

#include "command_line.hpp"
#include "large_pages.hpp"

int main(int argc, char** argv) {
  kesu::platform::reserve_heap_in_huge_pages();
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  return kesu::index::run_indexer(arguments);
}
