// The `id3v1` command of kesu-inkwheel once its arguments are counted: read the
// file's tail, review it or evaluate a plan against it, and choose the exit
// code. The file is only ever read; a plan's trailer bytes are dropped.
#pragma once

#include <cstdint>
#include <string>

#include "files.hpp"
#include "review/id3v1_review.hpp"

namespace kesu::review {

// The message for a decoded plan that is not an object.
inline constexpr char ID3V1_PLAN_NOT_OBJECT[] = "Plan must be an object";

// The last 128 bytes of `file` (all of it when shorter), found by the file's
// length; none when they end in a valid APEv2 footer, as that tag's bytes
// are no trailer. Failure: the system's error text.
Result<Bytes> read_id3v1_tail(const platform::ReadOnlyFile& file);

// The report of the command: without `plan` the review of `tail`, with it the
// plan report of apply_id3v1_plan. Messages: "Plan must be an object" when
// `plan` is not an object, and those of review_id3v1_tail and
// apply_id3v1_plan.
Result<Json> run_id3v1_command(ByteSpan tail, const Json* plan);

}  // namespace kesu::review
