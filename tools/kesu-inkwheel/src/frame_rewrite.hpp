// The shape in which the lyrics edits, the chapter edits and the chapter
// repair hand their outcome to the tag rewrite: which existing frames to leave
// out and which new frames to write.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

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

}  // namespace kesu::tags
