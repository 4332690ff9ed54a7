// The automation commands both programs answer before their own:
// `capabilities` and `data encode|decode|stats FILE|-`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::tags {

// Offers the program's arguments (without the program path; raw bytes, not
// necessarily UTF-8) to the automation commands. Nothing when the line is not
// one of them (empty list, first argument not UTF-8 or neither "capabilities"
// nor "data"); otherwise the command runs, writes its output or its error
// record, and the process exit code (0 or 1) is returned.
std::optional<int> run_automation_command(const std::vector<std::string>& arguments,
                                          std::string_view tool_id, std::string_view version);

}  // namespace kesu::tags
