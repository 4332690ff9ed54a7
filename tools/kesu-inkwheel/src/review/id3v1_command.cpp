#include "review/id3v1_command.hpp"

#include "review/id3v1_plan.hpp"
#include "tags/ape_footer.hpp"

namespace kesu::review {

Result<Bytes> read_id3v1_tail(const platform::ReadOnlyFile& file) {
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus status, file.status());
  const std::uint64_t offset = status.size > ID3V1_BYTES ? status.size - ID3V1_BYTES : 0;
  KESU_ASSIGN_OR_RETURN(Bytes tail, file.read_up_to(offset, ID3V1_BYTES));
  // The end of an APEv2 tag is no trailer, though its "APETAGEX" may put a
  // "TAG" at length - 128.
  if (tags::ends_in_ape_footer(tail, status.size)) tail.clear();
  return tail;
}

Result<Json> run_id3v1_command(ByteSpan tail, const Json* plan) {
  if (plan == nullptr) return review_id3v1_tail(tail);
  if (!plan->is_object()) return platform::fail(ID3V1_PLAN_NOT_OBJECT);
  KESU_ASSIGN_OR_RETURN(Id3v1PlanResult result, apply_id3v1_plan(tail, plan->as_object()));
  return std::move(result.report);
}

}  // namespace kesu::review
