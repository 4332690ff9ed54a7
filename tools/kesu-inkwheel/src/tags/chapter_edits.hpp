// The "__chapters" member of an edit plan turned into the chapter frames a
// rewrite drops and writes. The member is the complete chapter and TOC set the
// tag should hold, in the record shapes of the chapter inspection. The whole
// set is judged as a graph first; a record sent back unchanged keeps its frame
// byte for byte; protected records cannot change, opaque subframes can be
// neither invented nor altered, and a stored byte offset can only be carried
// over unchanged or cleared.
#pragma once

#include <cstdint>
#include <string_view>

#include "tags/frame_rewrite.hpp"
#include "tags/id3v2.hpp"
#include "json.hpp"
#include "result.hpp"

namespace kesu::tags {

// One CHAP or CTOC frame to write.
using ChapterFrame = RewriteFrame;
// Frames to drop and new CHAP/CTOC frames in the order of their records.
using ChapterRewrite = FrameRewrite;

// Judges `chapters` (the value of "__chapters") against inspect_chapters(tag).
// The unchanged inspection list gives an empty rewrite, even when the chapters
// are protected or limited. Messages, in the order checked: "__chapters must
// be an array", "Chapter graph is protected or exceeds 512 records", those of
// validate_chapter_graph, "Invalid chapter source index", "Repeated chapter
// source index", "Unknown chapter source index", "Protected chapter cannot be
// edited", those of build_chapter_frame, "Protected chapter cannot be
// removed".
Result<ChapterRewrite> apply_chapter_edits(const Id3Tag& tag, const platform::Json& chapters);

// The frame of one new (`old` null) or changed record, `old` being the current
// record of the same sourceIndex, for a tag of major version `version`. The
// body is the element ID, the times and offsets (CHAP) or flags and children
// (CTOC), a TIT2 subframe when `titlePresent` holds, always ahead of the
// opaque subframes, then the opaque bytes of `extraFrames` unchanged.
// Messages, in the order checked: "Chapter records must be objects", "Unknown
// chapter kind", "Unknown/protected chapter properties", the messages of
// check_chapter_id, "Original chapter kind and opaque subframes must be
// retained", "Chapter end precedes its start", "Keep chapter byte offsets or
// explicitly clear them to use timestamps", "Changing an indexed chapter time
// requires explicitly clearing its byte offset", "TOC children must be an
// array", "Each TOC needs 1–255 children", "TOC child must be an ID", "Invalid
// opaque chapter subframe encoding", "New chapters cannot inject opaque
// subframes", "Chapter title exceeds text bounds", "A named chapter needs
// titlePresent", and "Chapter " + key + " must be a uint32" / " must be
// boolean" / " must be a string" for a member of the wrong type.
Result<ChapterFrame> build_chapter_frame(const platform::Json& record, const platform::Json* old,
                                         std::uint8_t version);

// The member `key` of a chapter record as an unsigned integer below 2^32, or
// the message "Chapter " + key + " must be a uint32".
Result<std::uint32_t> require_chapter_u32(const platform::Json& record, std::string_view key);

// The text of member `key` of a chapter record (borrowed from it), or the
// message "Chapter " + key + " must be a string".
Result<std::string_view> require_chapter_string(const platform::Json& record, std::string_view key);

}  // namespace kesu::tags
