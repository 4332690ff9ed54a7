/*
 * Matches an edited list against the inspected records by sourceIndex, marks the inspected records
 * the list leaves out for removal, and encodes text for new frames. The set of indexes that
 * named_source_record fills is of the kind drop_unlisted takes as `listed`, so all edit records
 * must be matched before anything is dropped.
 */
#include "tags/frame_rewrite.hpp"

#include <string>

#include "tags/id3v2.hpp"

namespace kesu::tags {

using platform::Json;

platform::Result<const Json*> named_source_record(const Json& record, std::span<const Json> current,
                                                  std::set<std::uint64_t>& seen,
                                                  const SourceIndexMessages& messages) {
  const Json* index = record.get("sourceIndex");
  if (index == nullptr) return static_cast<const Json*>(nullptr);
  if (!index->is_unsigned()) return platform::fail(std::string(messages.invalid));
  if (!seen.insert(index->as_unsigned()).second)
    return platform::fail(std::string(messages.repeated));
  // Every record of `current` must have a sourceIndex, as the pointer is used unchecked.
  for (const Json& old : current)
    if (*old.get("sourceIndex") == *index) return &old;
  return platform::fail(std::string(messages.unknown));
}

platform::Result<void> drop_unlisted(std::span<const Json> current,
                                     const std::set<std::uint64_t>& listed, FrameRewrite& rewrite,
                                     std::string_view protected_message) {
  for (const Json& record : current) {
    const std::uint64_t index = record.get("sourceIndex")->as_unsigned();
    if (listed.contains(index)) continue;
    // On this failure `rewrite` may already hold earlier removals, so the caller must not use it.
    if (*record.get("readOnly") == Json(true))
      return platform::fail(std::string(protected_message));
    rewrite.dropped.insert(index);
  }
  return {};
}

void append_new_text(platform::Bytes& body, std::string_view text, std::uint8_t version,
                     bool terminated) {
  const platform::Bytes encoded = encode_id3_text(text, version);
  // Skips the encoding byte, which the caller writes itself.
  body.insert(body.end(), encoded.begin() + 1, encoded.end());
  if (terminated) body.insert(body.end(), version == 4 ? 1 : 2, 0);
}

}  // namespace kesu::tags
