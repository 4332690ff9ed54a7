// Helpers for the decoder tests: documents from lines, outcomes as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "decode.hpp"
#include "json_writer.hpp"

namespace kesu::gcf::testing {

// A generic-profile document: the header line, then `body` lines.
inline std::string gcf_doc(std::initializer_list<std::string_view> body) {
  std::string text = "GCF profile=generic\n";
  for (std::string_view line : body) {
    text += line;
    text += '\n';
  }
  return text;
}

// The compact JSON of the decoded value, or "error: " and the message.
inline std::string outcome(std::string_view text, std::uint64_t limit = NO_BYTE_LIMIT) {
  auto r = decode_gcf(text, limit);
  if (!r.ok()) return "error: " + r.error();
  return platform::to_compact_json(*r);
}

// A table row of the decoder tests: a document and what it decodes to.
struct DocCase {
  std::string text;
  std::string expected;  // compact JSON, or "error: " + message
};

// Every document of the table decodes to what its row expects.
inline void expect_outcomes(std::span<const DocCase> cases) {
  for (const DocCase& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

}  // namespace kesu::gcf::testing
