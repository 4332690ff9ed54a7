// The legacy normaliser and review over arbitrary bytes. Whatever normalises
// keeps the source bytes, one target frame, source ID and note list per source
// frame, and frames laid out as the frame builder lays them out; the review
// then answers with the inspection's members and its own. A plain tag that the
// ordinary parser reads with unflagged frames normalises to the same frames
// without any note. A refusal of the normaliser is the review's refusal too.
// Passing over frames of size zero changes nothing of a tag that holds none,
// and leaves a source ID and note list per kept frame.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_tags.hpp"
#include "tags/id3v2.hpp"
#include "tags/legacy.hpp"
#include "tags/rich.hpp"

using namespace kesu::tags;
using kesu::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan input(data, size);
  auto parsed = parse_legacy_id3_tag(input);
  auto skipping = parse_legacy_id3_tag(input, LegacyParseOptions{.skip_empty_frames = true});
  if (parsed.ok()) {
    require(skipping.ok() && skipping->skipped_empty_frames.empty() &&
            same_record_keys(skipping->target.frames, parsed->target.frames) &&
            skipping->normalization_notes == parsed->normalization_notes &&
            skipping->frame_normalization == parsed->frame_normalization);
  }
  if (skipping.ok()) {
    require(skipping->source_frame_ids.size() == skipping->target.frames.size());
    require(skipping->frame_normalization.size() == skipping->target.frames.size());
    for (const std::string& id : skipping->skipped_empty_frames)
      require(id.size() == (skipping->source_version == 2 ? 3u : 4u));
  }
  if (!parsed.ok()) {
    auto review = review_legacy_id3_tag(input);
    require(!review.ok() && review.error() == parsed.error());
    return 0;
  }
  const LegacyNormalization& normal = *parsed;
  const Id3Tag& target = normal.target;
  auto total = read_legacy_id3_tag_size(input);
  require(total.ok() && *total == target.size && target.size <= size);
  require(normal.source_bytes.size() == target.size &&
          std::equal(normal.source_bytes.begin(), normal.source_bytes.end(), data));
  require(normal.source_version == data[3] && normal.source_flags == data[5]);
  require(target.version == (normal.source_version == 2 ? 3 : normal.source_version));
  require(target.frames.size() <= MAX_TAG_FRAMES);
  require(normal.source_frame_ids.size() == target.frames.size());
  require(normal.frame_normalization.size() == target.frames.size());
  require(target.fields.size() <= 1 &&
          (target.fields.empty() || target.fields.contains("comment")));

  for (std::size_t i = 0; i < target.frames.size(); ++i) {
    const Id3Frame& frame = target.frames[i];
    const auto flags = frame.flags();
    const Bytes expected =
        build_id3_frame(frame.id(), frame.body(),
                        static_cast<std::uint16_t>(flags[0] | (flags[1] << 8)), target.version);
    const ByteSpan raw = frame.raw();
    require(std::equal(raw.begin(), raw.end(), expected.begin(), expected.end()));
    require(normal.source_frame_ids[i].size() == (normal.source_version == 2 ? 3 : 4));
    if (normal.source_version != 2) require(normal.source_frame_ids[i] == frame.id());
  }

  auto plain = parse_id3v2_tag(input);
  if (plain.ok() && plain->size != 0 &&
      std::none_of(plain->frames.begin(), plain->frames.end(),
                   [](const Id3Frame& f) { return f.flagged(); })) {
    require(same_record_keys(plain->frames, target.frames));
    require(normal.normalization_notes.empty());
  }

  auto review = review_legacy_id3_tag(input);
  require(review.ok());
  const auto& object = review->as_object();
  require(object.size() == TAG_INSPECTION_KEYS.size() + 7);
  for (std::size_t k = 0; k < TAG_INSPECTION_KEYS.size(); ++k)
    require(object.at(k).first == TAG_INSPECTION_KEYS[k]);
  const std::size_t listed = std::min(target.frames.size(), MAX_LEGACY_FRAME_ENTRIES);
  require(review->get("sourceFrameIds")->as_array().size() == listed);
  require(review->get("frameNormalization")->as_array().size() == listed);
  for (const auto& picture : review->get("artwork")->as_array())
    require(picture.get("readOnly")->as_bool());
  return 0;
}
