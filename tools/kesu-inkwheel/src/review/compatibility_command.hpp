// The `compatibility` command of kesu-inkwheel once its arguments are counted,
// the file's leading tag is parsed and the plan is decoded: evaluate the plan.
// The converted tag bytes are dropped; the file is only ever read. The program
// exits 0 when the printed report's "ready" is the boolean true, else 2.
#pragma once

#include "tags/id3v2.hpp"
#include "json.hpp"
#include "result.hpp"
#include "review/conversion_types.hpp"

namespace kesu::review {

// The message for a decoded plan that is not an object.
inline constexpr char COMPATIBILITY_PLAN_NOT_OBJECT[] = "Plan must be a JSON object";

// The report of apply_compatibility_plan for `tag` (as parse_id3v2_tag gave
// it) and the decoded `plan`. Messages: "Plan must be a JSON object" when
// `plan` is not an object, and those of apply_compatibility_plan.
Result<platform::Json> run_compatibility_command(const tags::Id3Tag& tag,
                                                 const platform::Json& plan);

}  // namespace kesu::review
