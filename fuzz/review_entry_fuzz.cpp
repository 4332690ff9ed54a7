// Any argument list (the input split at zero bytes) is matched against the
// review tool's command table or refused with one of its three messages; a
// match keeps the paths byte for byte and has the row's argument count.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "review/entry.hpp"
#include "front_end/structured_io.hpp"

using namespace kesu::review;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> split_at_zero(std::string_view input) {
  std::vector<std::string> out;
  if (input.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\0', start);
    out.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments =
      split_at_zero(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto parsed = parse_review_command(arguments);
  if (!parsed.ok()) {
    check(parsed.error() == USAGE_TEXT || parsed.error() == kesu::tags::FORMAT_OPTION_REQUIRED ||
          parsed.error() == COMMAND_WORD_NOT_UTF8);
    return 0;
  }
  const ReviewCommand& command = *parsed;
  check(command.row != nullptr);
  std::size_t removed = 0;
  for (const auto& a : arguments) removed += a == "--format" ? 1 : 0;
  removed = removed > 0 ? 2 : 0;
  check(arguments.size() - removed == 2 + (command.plan ? 1 : 0));
  check(command.row->plan != PlanArgument::kNone || !command.plan);
  check(command.row->plan != PlanArgument::kRequired || command.plan);
  // The word, file and plan are the remaining arguments in their order.
  std::vector<std::string> rest;
  bool skipped = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!skipped && arguments[i] == "--format") {
      skipped = true;
      ++i;
      continue;
    }
    rest.push_back(arguments[i]);
  }
  check(rest[0] == command.row->word && rest[1] == command.file);
  check(!command.plan || rest[2] == *command.plan);
  return 0;
}
