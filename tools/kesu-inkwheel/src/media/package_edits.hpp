// The edit step of the package path: applies an edit plan to the primary tag
// of a file the package read, saves it through the caller's stream, and
// leaves `read` holding the file (and native comment list) the report must be
// built from.
#pragma once

#include "media/caller_stream.hpp"
#include "media/media_report.hpp"
#include "media/package_reader.hpp"

namespace kesu::media {

inline constexpr char MSG_PACKAGE_EDITS_NOT_BUILT[] = "Generic tag editing is not built yet";

// Applies `plan` to `read` and writes the result into `stream` (writable).
// Every check of the plan runs before the first write.
Result<void> apply_package_edits(PackageRead& read, const CallerStream& stream,
                                 const EditPlan& plan);

}  // namespace kesu::media
