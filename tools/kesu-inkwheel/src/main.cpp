#include <string>
#include <vector>

#include "console.hpp"
#include "review_entry.hpp"

int main(int argc, char** argv) {
  kesu::platform::ignore_broken_pipes();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return kesu::inkwheel::dispatch_review_command(arguments);
}
