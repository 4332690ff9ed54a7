// kesu-indexer: builds and searches the song index of karaoke media folders.
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "console.hpp"
#include "large_pages.hpp"

int main(int argc, char** argv) {
  // Before anything is opened, so no file takes the place of a closed stream.
  if (!kesu::platform::open_standard_streams()) return 1;
  kesu::platform::reserve_heap_in_huge_pages();
  return kesu::index::run_indexer(kesu::platform::program_arguments(argc, argv));
}
