// The two rules every chapter record set must meet before it is written: the
// element ID rule and the graph rules over chapters and tables of contents
// (TOCs). Only identity and structure members are looked at (`elementId`,
// `kind`, `topLevel`, `children`); times, titles and subframes are judged where
// frames are built.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "json.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::tags {

// Bounds of an element ID (bytes, each one Latin-1 character) and of a TOC's
// child list, inclusive.
inline constexpr std::size_t MAX_CHAPTER_ID_BYTES = 255;
inline constexpr std::size_t MAX_TOC_CHILDREN = 255;

// The bytes of an element ID, each character (U+0001-U+00FF) as one byte.
// Messages: "Chapter IDs must use Latin-1 bytes" (a character above U+00FF, or
// text that is not UTF-8), then "Chapter IDs need 1–255 non-NUL bytes" (empty,
// over 255 bytes, or holding U+0000).
platform::Result<platform::Bytes> check_chapter_id(std::string_view text);

// Accepts `records` (normally ChapterRecord objects; any other value has no
// members) when they form a graph that may be written; an empty list passes.
// Three passes, each over all records in order, the first broken rule giving
// its message:
//   identities: "Opaque chapter identities prevent graph editing" (no string
//     `elementId`, as in a protected record), the messages of check_chapter_id,
//     "Chapter and TOC IDs must be unique", "Only one top-level TOC is allowed";
//   references of every record whose `kind` is "toc": "TOC children must be an
//     array", "Each TOC needs 1–255 children", "TOC children must be IDs",
//     "Repeated child or top-level TOC used as a child", "TOC references a
//     missing chapter/TOC";
//   cycles: "TOC graph contains a cycle" (found with an explicit stack, so any
//     depth is safe).
// Linear in records plus children.
platform::Result<void> validate_chapter_graph(std::span<const platform::Json> records);

}  // namespace kesu::tags
