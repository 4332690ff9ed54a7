// The APEv2 editor: reads the tag of an APE, Musepack, WavPack or TAK stream,
// applies a plan's field, value-list, custom and artwork edits to a working
// copy, writes the whole tag back once when something changed, and reports
// the working copy.
#pragma once

#include "containers/ape/ape_report.hpp"
#include "json.hpp"
#include "media/caller_stream.hpp"
#include "result.hpp"

namespace kesu::containers {

// Largest sum of (value + key + 9) bytes over the items of a written tag.
inline constexpr std::uint64_t MAX_APE_WRITTEN_ITEM_BYTES = 16'777'152;
// Largest field text of a single edit, in bytes.
inline constexpr std::size_t MAX_APE_FIELD_BYTES = 65536;
// Most members of "__custom".
inline constexpr std::size_t MAX_APE_CUSTOM_EDITS = 128;

// Inspects (`plan` null) or edits the APEv2 tag of `stream`, a file of
// `kind`, and returns the report of the state after the edit. Every plan
// member is checked before anything is written; an edit that changes nothing
// writes nothing. TAK streams are read with locate_tak_ape_tag and written
// with write_ape_tag_staged; the others with read_ape_family_file and
// save_ape_tag. A file whose tag the readers give a read-only reason (a
// Lyrics3 block at the end of the tags that does not check out) reports
// it as a warning and refuses any plan with it before anything is written.
// Messages: the editor's own, and those of the readers,
// writers, value and name checks, item rules and the artwork edit.
Result<ApeReport> edit_ape(const media::CallerStream& stream, ApeFileType kind,
                           const platform::Json* plan);

}  // namespace kesu::containers
