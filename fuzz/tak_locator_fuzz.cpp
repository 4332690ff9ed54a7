// Arbitrary bytes as a TAK stream and as an APEv2 tag. A located layout must
// be self-consistent; a parsed tag must encode to bytes that parse back to
// the same tag, and a TAK stream rebuilt around that encoding must locate.
#include <cstdint>
#include <vector>

#include "caller_stream_harness.hpp"
#include "containers/ape/tak.hpp"
#include "fuzz_tags.hpp"
#include "media/ape_tag_codec.hpp"
#include "tak_builder.hpp"

using namespace kesu::containers;
using kesu::media::testing::MemoryStream;

// The text names the property that failed, for whoever reads the crash.
static void check(bool ok, const char* /*property*/) { kesu::fuzz::require(ok); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kesu::platform::ByteSpan bytes(data, size);
  MemoryStream host(bytes, false);
  auto layout = locate_tak_ape_tag(host.stream());
  if (layout.ok()) {
    check(layout->apeOffset + layout->apeSize <= size, "tag inside the stream");
    check(!layout->nativeAudioEndKnown || layout->nativeAudioEnd == layout->apeOffset,
          "tag starts where the audio ends");
    check(layout->apeSize != 0 || layout->items.empty(), "no span, no items");
    check(host.holds(bytes), "the locator only reads");
  }

  auto parsed = parse_ape_tag_bytes(bytes);
  if (!parsed.ok() || parsed->tag.items.empty()) return 0;
  auto encoded = encode_ape_tag(parsed->tag);
  check(encoded.ok(), "a parsed tag encodes");
  auto again = parse_ape_tag_bytes(*encoded);
  check(again.ok() && again->tag == parsed->tag && again->size == encoded->size(),
        "an encoded tag parses back");

  // The minimal stream: stream information, end block, one audio byte, tag.
  std::vector<std::uint8_t> stream = kesu::containers::testing::tak_stream(
      {kesu::containers::testing::stream_info_block(), kesu::containers::testing::end_block()}, 1);
  stream.insert(stream.end(), encoded->begin(), encoded->end());
  MemoryStream rebuilt(stream, false);
  auto relocated = locate_tak_ape_tag(rebuilt.stream());
  check(relocated.ok() && relocated->items == parsed->tag.items &&
            relocated->apeSize == encoded->size(),
        "an encoded tag locates in a TAK stream");
  return 0;
}
