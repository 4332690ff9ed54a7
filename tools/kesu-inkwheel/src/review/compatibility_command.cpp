/*
 * Refuses a plan that is not an object, then runs apply_compatibility_plan and moves out the
 * report, letting the rest of the result go.
 */
#include "review/compatibility_command.hpp"

#include "review/compatibility_plan.hpp"

namespace kesu::review {

Result<platform::Json> run_compatibility_command(const tags::Id3Tag& tag,
                                                 const platform::Json& plan) {
  if (!plan.is_object()) return platform::fail(COMPATIBILITY_PLAN_NOT_OBJECT);
  KESU_ASSIGN_OR_RETURN(CompatibilityResult result,
                        apply_compatibility_plan(tag, plan.as_object()));
  return std::move(result.report);
}

}  // namespace kesu::review
