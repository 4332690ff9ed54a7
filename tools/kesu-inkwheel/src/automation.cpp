#include "automation.hpp"

namespace kesu::tags {

// The commands arrive with the structured-text codec; until then no line is handled.
std::optional<int> run_automation_command(const std::vector<std::string>&, std::string_view,
                                          std::string_view) {
  return std::nullopt;
}

}  // namespace kesu::tags
