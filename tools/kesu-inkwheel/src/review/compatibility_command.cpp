#include "review/compatibility_command.hpp"

#include "review/compatibility_plan.hpp"

namespace kesu::review {

namespace {

constexpr int EXIT_UNRESOLVED = 2;

}  // namespace

Result<platform::Json> run_compatibility_command(const tags::Id3Tag& tag,
                                                 const platform::Json& plan) {
  if (!plan.is_object()) return platform::fail(COMPATIBILITY_PLAN_NOT_OBJECT);
  KESU_ASSIGN_OR_RETURN(CompatibilityResult result,
                        apply_compatibility_plan(tag, plan.as_object()));
  return std::move(result.report);
}

int compatibility_exit_code(const platform::Json& report) {
  const platform::Json* ready = report.get("ready");
  return ready != nullptr && ready->is_bool() && ready->as_bool() ? 0 : EXIT_UNRESOLVED;
}

}  // namespace kesu::review
