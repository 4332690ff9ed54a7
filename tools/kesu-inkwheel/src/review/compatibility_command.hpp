// The `compatibility` command of kesu-inkwheel once its arguments are counted
// and the file's leading tag is parsed: evaluate the plan and choose the exit
// code. The converted tag bytes are dropped; the file is only ever read.
#pragma once

#include <cstdint>

#include "id3v2.hpp"
#include "json.hpp"
#include "result.hpp"
#include "review/conversion_types.hpp"

namespace kesu::review {

// The plan file's bound, and the messages for a larger plan and for a decoded
// plan that is not an object.
inline constexpr std::uint64_t MAX_COMPATIBILITY_PLAN_BYTES = 32 * 1024 * 1024;
inline constexpr char COMPATIBILITY_PLAN_TOO_LARGE[] = "Compatibility plan exceeds 32 MiB";
inline constexpr char COMPATIBILITY_PLAN_NOT_OBJECT[] = "Plan must be a JSON object";

// The report of apply_compatibility_plan for `tag` (as parse_id3v2_tag gave
// it) and the decoded `plan`. Messages: "Plan must be a JSON object" when
// `plan` is not an object, and those of apply_compatibility_plan.
Result<platform::Json> run_compatibility_command(const tags::Id3Tag& tag,
                                                 const platform::Json& plan);

// The exit code of a printed report: 0 when its "ready" member is the boolean
// true, else 2 (a missing member counts as not ready).
int compatibility_exit_code(const platform::Json& report);

}  // namespace kesu::review
