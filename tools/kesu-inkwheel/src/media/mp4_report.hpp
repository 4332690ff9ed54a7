// The report of an MP4 item list and the MP4 path's entry: inspection reports
// the item list (read-only when it holds data an edit would lose); a plan is
// applied by the MP4 editor.
#pragma once
#include <optional>
#include <vector>

#include "media/caller_stream.hpp"
#include "media/media_report.hpp"
#include "media/mp4_item_list.hpp"
#include "media/report_writer.hpp"

namespace kesu::media {

inline constexpr char MSG_MP4_ARTWORK_BOUNDS[] = "Embedded artwork exceeds 64 pictures";
inline constexpr char MP4_READ_ONLY_WARNING[] =
    "Localized/flagged or unmodeled MP4 child data is read only. Unchanged copies keep exact "
    "bytes; editing is unavailable until its preserving adapter exists.";
inline constexpr char REPORT_SOURCE_READ_ONLY[] = "sourceReadOnly";

// The 17-member report of `atoms`: fields, value lists, writable fields,
// custom records and raw records of the first 512 atoms, the first "covr"
// atom's pictures, warnings. Messages: MSG_MP4_METADATA_BUDGET,
// MSG_MP4_ARTWORK_BOUNDS (over 64 pictures).
Result<MediaReport> build_mp4_report(const std::vector<Mp4Atom>& atoms);

// Marks a report read-only: "sourceReadOnly" after "warnings", empty writable
// lists, custom and artwork not writable, and the read-only warning.
void apply_mp4_read_only_marks(MediaReport& report);

// The MP4 path: walks the boxes, reads the item list and, without a plan,
// returns its report (read-only marks when the walk found unmodeled data).
// With a plan: apply_mp4_plan (the stream must be writable). Messages: the
// caller stream's, the walk's, read_mp4_tag's, build_mp4_report's and
// apply_mp4_plan's.
Result<MediaReport> edit_mp4(const CallerStream& stream, const EditPlan* plan);

// The members of edit_mp4's report without a plan, into `out`.
Result<void> write_mp4_inspection(const CallerStream& stream, ReportWriter& out);

}  // namespace kesu::media
