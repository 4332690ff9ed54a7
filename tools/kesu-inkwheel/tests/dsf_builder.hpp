// Builds DSF files from the published layout: the 92-byte header, sample data
// padded to whole 4096-byte blocks per channel, then an optional tag and tail.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "le_fields.hpp"

namespace kesu::containers::testing {

using Bytes = std::vector<std::uint8_t>;

struct DsfSpec {
  std::uint32_t channels = 2;
  std::uint32_t channel_type = 2;
  std::uint64_t samples = 1000;
  std::uint32_t bits = 1;
  std::uint32_t frequency = 2822400;
  std::uint32_t version = 1;
  std::uint32_t reserved = 0;
  Bytes tag;   // put after the data chunk; the pointer names it when not empty
  Bytes tail;  // bytes after the tag
  std::optional<std::uint64_t> pointer;     // overrides the computed pointer
  std::optional<std::uint64_t> total_size;  // overrides the file length
  std::optional<std::uint64_t> data_size;   // overrides the padded size
};

inline std::uint64_t dsf_data_size(const DsfSpec& spec) {
  return 12 + std::uint64_t{spec.channels} * ((spec.samples + 32767) / 32768) * 4096;
}

inline Bytes build_dsf(const DsfSpec& spec) {
  const std::uint64_t data_size = spec.data_size.value_or(dsf_data_size(spec));
  const std::uint64_t data_end = 80 + dsf_data_size(spec);
  const std::uint64_t length = data_end + spec.tag.size() + spec.tail.size();
  Bytes out;
  out.insert(out.end(), {'D', 'S', 'D', ' '});
  put_le(out, 28, 8);
  put_le(out, spec.total_size.value_or(length), 8);
  put_le(out, spec.pointer.value_or(spec.tag.empty() ? 0 : data_end), 8);
  out.insert(out.end(), {'f', 'm', 't', ' '});
  put_le(out, 52, 8);
  put_le(out, spec.version, 4);
  put_le(out, 0, 4);
  put_le(out, spec.channel_type, 4);
  put_le(out, spec.channels, 4);
  put_le(out, spec.frequency, 4);
  put_le(out, spec.bits, 4);
  put_le(out, spec.samples, 8);
  put_le(out, 4096, 4);
  put_le(out, spec.reserved, 4);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_le(out, data_size, 8);
  // 0x69 is DSD silence; a running pattern makes moved audio visible.
  for (std::uint64_t i = 12; i < dsf_data_size(spec); ++i)
    out.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? i : 0x69));
  out.insert(out.end(), spec.tag.begin(), spec.tag.end());
  out.insert(out.end(), spec.tail.begin(), spec.tail.end());
  return out;
}

}  // namespace kesu::containers::testing
