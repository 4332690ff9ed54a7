// The shape in which the lyrics edits, the chapter edits and the chapter
// repair hand their outcome to the tag rewrite (which existing frames to leave
// out and which new frames to write), and the rules of complete-list edits
// they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::tags {

// One frame to write: its 4-character identifier and its complete body (no
// frame header).
struct RewriteFrame {
  std::string id;
  platform::Bytes body;

  friend bool operator==(const RewriteFrame&, const RewriteFrame&) = default;
};

// Positions (sourceIndex values, counting every frame of the tag from 0) of
// frames the rewrite must not copy, and the new frames in the order they are
// to be written. Empty: every frame of the kind concerned stays as it is.
struct FrameRewrite {
  std::set<std::size_t> dropped;
  std::vector<RewriteFrame> frames;

  bool empty() const { return dropped.empty() && frames.empty(); }
};

// Messages of the sourceIndex checks of a complete-list edit.
struct SourceIndexMessages {
  std::string_view invalid;   // not an unsigned integer
  std::string_view repeated;  // named by an earlier record of the list
  std::string_view unknown;   // no inspected record has it
};

// The inspected record of `current` that edit record `record` names by its
// sourceIndex (added to `seen`), or nullptr when it has none (a new record).
// Messages: those of `messages`.
platform::Result<const platform::Json*> named_source_record(const platform::Json& record,
                                                            std::span<const platform::Json> current,
                                                            std::set<std::uint64_t>& seen,
                                                            const SourceIndexMessages& messages);

// The removal rule of complete-list edits: every inspected record of
// `current` whose sourceIndex is not in `listed` is added to `rewrite.dropped`.
// Message: `protected_message` when such a record is read-only.
platform::Result<void> drop_unlisted(std::span<const platform::Json> current,
                                     const std::set<std::uint64_t>& listed, FrameRewrite& rewrite,
                                     std::string_view protected_message);

// The encoding byte of text in a new frame of a tag of major version
// `version`: 3 (UTF-8) for version 4, 1 (UTF-16 with FF FE) otherwise.
inline std::uint8_t new_text_encoding(std::uint8_t version) { return version == 4 ? 3 : 1; }

// Appends `text` (valid UTF-8) as encode_id3_text writes it for `version`,
// without its encoding byte, then, when `terminated`, the terminator of that
// encoding: one zero byte for version 4, two otherwise.
void append_new_text(platform::Bytes& body, std::string_view text, std::uint8_t version,
                     bool terminated);

// Appends `v` as 4 big-endian bytes, as lyrics and chapter bodies store times
// and offsets.
inline void append_u32_be(platform::Bytes& body, std::uint32_t v) {
  body.insert(body.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                           std::uint8_t(v)});
}

}  // namespace kesu::tags
