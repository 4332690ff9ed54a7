// Chapter repair: the way out when a tag's chapter set is not writable
// (protected records, a broken TOC graph, duplicate IDs). Chosen records are
// removed and, on request, every old TOC is replaced by a generated table of
// contents over the remaining chapters in start-time order. It destroys data,
// so it runs only as the second step of a reviewed exchange: the caller shows
// the target of compute_chapter_repair, then sends the request
// ("__chapterRepair") together with the approved target records
// ("__chapters"); apply_chapter_repair recomputes the target from the tag and
// applies it only when both still match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "tags/chapter_edits.hpp"
#include "tags/id3v2.hpp"
#include "json.hpp"
#include "result.hpp"

namespace kesu::tags {

// Removals one repair may name, inclusive.
inline constexpr std::size_t MAX_REPAIR_REMOVALS = 512;
// The largest sourceIndex an inspected record may carry.
inline constexpr std::uint64_t MAX_REPAIR_SOURCE_INDEX = 65535;
// Generated TOC IDs are this prefix and a decimal counter.
inline constexpr std::string_view CONTENTS_ID_PREFIX = "tonequarry-contents-";

// The repaired set, keys in this order: records (the retained records, then
// the generated TOCs), removed (per removed record in inspected order:
// sourceIndex, record, cause), rebuildContents.
using ChapterRepairTarget = platform::Json;

// Applies the reviewed repair `repair` (the value of "__chapterRepair": exactly
// source, remove, rebuildContents and reviewed true) to `tag` when `source`
// still equals the inspected records and the recomputed target records equal
// `approved` (the value of "__chapters"). Drops every removed record's frame
// and writes the generated TOCs; retained frames stay byte for byte.
// Messages, in the order checked: "Chapter repair must be an object", "Chapter
// repair requires source/remove/rebuildContents and explicit reviewed
// approval", "Chapter repair source is incomplete or changed; review again",
// "Rebuild choice must be boolean", those of compute_chapter_repair, "Chapter
// repair differs from the approved complete target", those of
// build_chapter_frame.
Result<ChapterRewrite> apply_chapter_repair(const platform::Json& repair, const Id3Tag& tag,
                                            const platform::Json& approved);

// The target of removing `remove` (a JSON array of sourceIndex values; pass
// null for a missing member) from the inspected `records` and, when `rebuild`
// holds, replacing every TOC by generated ones: chapters sorted stably by
// start time, runs of 255 under sub-TOCs when there are more than 255, one
// top-level TOC last. Pure, so a preview equals what the apply step
// recomputes. Messages, in the order checked: "Repair requires all chapter
// records within the 512-record limit", "Invalid inspected chapter ordinal",
// "Invalid inspected repair source", "Repair removals must be an array of at
// most 512 source ordinals", "Repair removals must be source ordinals",
// "Unknown or repeated repair removal ordinal", "Remove or resolve protected
// chapter records before rebuilding contents", "Chapter elementId must be a
// string", the check_chapter_id messages, "Choose which duplicate chapter ID to
// retain before rebuilding contents", "Chapter startTime must be a uint32",
// "Chapter endTime must be a uint32", "Rebuilt contents would exceed the
// 512-record limit", those of validate_chapter_graph.
Result<ChapterRepairTarget> compute_chapter_repair(std::span<const platform::Json> records,
                                                   const platform::Json& remove, bool rebuild);

// The next generated ID: `counter` is raised by 1 before each candidate, and a
// candidate already in `used` is skipped; the ID returned is added to `used`.
std::string next_contents_id(std::uint64_t& counter, std::set<std::string>& used);

// A generated TOC record: kind "toc", elementId, title "Contents",
// titlePresent true, extraFrames "", topLevel, ordered true, children; no
// sourceIndex, so it is written as a new frame.
platform::Json build_contents_toc(std::string_view element_id, bool top_level,
                                  std::span<const std::string> children);

}  // namespace kesu::tags
