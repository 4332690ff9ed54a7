// The kesu-inkwheel program's entry: the automation commands first, then the
// review commands on one audio file, which is only ever read.
#pragma once

#include <string>
#include <vector>

#include "json.hpp"
#include "result.hpp"
#include "structured_io.hpp"

namespace kesu::inkwheel {

// The usage text (323 bytes, no final line feed), printed as an error message.
extern const char USAGE_TEXT[];

// Runs the program on its arguments (without the program path, as the system
// gave them) and returns the exit code: 0 done, 1 after "Kesu Inkwheel: " and
// the message on standard error, 2 when a printed report has unresolved
// choices, or the automation command's code.
int dispatch_review_command(const std::vector<std::string>& arguments);

// Writes `report` in `format` and one line feed to standard output. Failure:
// write_structured_output's message or the system's error text.
platform::Result<void> print_structured_report(const platform::Json& report,
                                               tags::StructuredFormat format);

}  // namespace kesu::inkwheel
