#include "review/id3v1_command.hpp"

#include "files.hpp"
#include "review/id3v1_plan.hpp"

namespace kesu::review {

namespace {

constexpr int EXIT_UNRESOLVED = 2;

}  // namespace

Result<Bytes> read_id3v1_tail(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file, platform::ReadOnlyFile::open(path));
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus status, file.status());
  const std::uint64_t offset = status.size > ID3V1_BYTES ? status.size - ID3V1_BYTES : 0;
  return file.read_up_to(offset, ID3V1_BYTES);
}

Result<Json> run_id3v1_command(ByteSpan tail, const Json* plan) {
  if (plan == nullptr) return review_id3v1_tail(tail);
  if (!plan->is_object()) return platform::fail(ID3V1_PLAN_NOT_OBJECT);
  KESU_ASSIGN_OR_RETURN(Id3v1PlanResult result, apply_id3v1_plan(tail, plan->as_object()));
  return std::move(result.report);
}

int id3v1_exit_code(const Json& report) {
  const Json* ready = report.get("ready");
  if (ready == nullptr || (ready->is_bool() && ready->as_bool())) return 0;
  return EXIT_UNRESOLVED;
}

}  // namespace kesu::review
