// The DSDIFF report and editor entry: the inspection of the embedded ID3v2
// chunk (or of an empty tag carrying the native DIIN title and artist) with
// the container's facts, warnings, chunk records and read-only state.
#pragma once

#include <cstddef>
#include <optional>

#include "containers/dff/dff_layout.hpp"
#include "media/caller_stream.hpp"
#include "media/media_report.hpp"

namespace kesu::containers {

// Bound on "raw": the inspection's frame records and the container's records.
inline constexpr std::size_t MAX_DFF_RAW_RECORDS = 512;

inline constexpr char WARN_DFF_OLDER_ID3[] =
    "Older/special DFF ID3 retained read only; container conversion review remains pending";
inline constexpr char WARN_DFF_COMMENTS[] =
    "Native dated/scoped DFF comments remain preserved; comment editing targets ID3";

// The report of `layout`: "format" "Dff", "tagType" "Id3v2" or "DffNative",
// "requiresConversion" false, "sourceReadOnly", "nativeDff" in the place of
// the inspection's "audioOffset", the layout's and the container's warnings,
// raw records of the native texts and top-level chunks (at most 512 in all)
// and "artworkWritable". A read-only report has empty writable lists and
// read-only pictures; its custom records keep their own marks. Message: that
// of review_legacy_id3_tag when neither tag parser accepts the ID3 bytes.
platform::Result<media::MediaReport> build_dff_report(const DffLayout& layout);

// The DSDIFF entry: without a plan, the report of parse_dff. With a plan, the
// plan is checked, the changed chunks are planned, written and read back
// (dff_edit.hpp); the result is the report after the edit. Nothing is written
// when nothing changes or a check fails.
platform::Result<media::MediaReport> edit_dff(const media::CallerStream& stream,
                                              const std::optional<media::EditPlan>& plan);

}  // namespace kesu::containers
