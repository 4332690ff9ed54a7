// kesu-indexer: builds and searches the song index of karaoke media folders.
#include <string>
#include <vector>

#include "command_line.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  return kesu::index::run_indexer(arguments);
}
