// The ASF reader and header writer over arbitrary bytes, read two ways: as a
// whole stream through the caller stream, and (when the bytes declare a header
// size that fits) their first bytes as a Header Object alone. Whatever parses
// must serialise back to the same bytes and parse again to the same model;
// the value walks must stay within their bounds; and a Metadata Library of
// attributes rebuilt by the writer must read back as built.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tools/kesu-inkwheel/tests/caller_stream_harness.hpp"
#include "containers/asf/asf_fields.hpp"
#include "containers/asf/asf_writer.hpp"
#include "fuzz_tags.hpp"

using namespace kesu::containers;
using kesu::fuzz::require;

namespace {

// Attributes rebuilt per input, so one input stays cheap.
constexpr std::size_t MAX_REBUILT = 16;

void check_values(const std::vector<AsfObject>& objects) {
  std::vector<AsfAttribute> all = collect_asf_attributes(objects);
  order_asf_attributes(all);
  for (std::size_t i = 1; i < all.size(); ++i)
    require(asf_storage_rank(all[i - 1].storage) <= asf_storage_rank(all[i].storage));
  for (const AsfFieldRow& row : ASF_FIELD_TABLE) {
    const auto values = read_asf_value_list(objects, row.attribute, row.numeric);
    if (!values.ok()) continue;
    require(values->size() <= 64);
    for (const std::string& value : *values) require(!value.empty());
  }
}

void check_rebuilt(const std::vector<AsfObject>& objects, std::uint16_t reserved) {
  std::vector<AsfAttribute> rebuilt;
  for (const AsfAttribute& attribute : collect_asf_attributes(objects)) {
    if (rebuilt.size() == MAX_REBUILT) break;
    auto built = build_asf_attribute(attribute.name, attribute.data_type, attribute.value,
                                     AsfStorage::MetadataLibrary);
    if (built.ok()) rebuilt.push_back(std::move(*built));
  }
  std::vector<AsfObject> edited = objects;
  edited.push_back(
      {ASF_METADATA_LIBRARY_GUID, AsfObject::AttributeList{AsfStorage::MetadataLibrary, rebuilt}});
  const auto bytes = serialize_asf_header(edited, reserved);
  if (!bytes.ok()) return;
  const auto model = parse_asf_header_objects(*bytes, 0);
  require(model.ok());
  require(model->objects == edited);
}

void check_header(kesu::platform::ByteSpan header, std::uint64_t stream_length) {
  const auto model = parse_asf_header_objects(header, stream_length);
  if (!model.ok()) return;
  const auto bytes = serialize_asf_header(model->objects, model->reserved);
  require(bytes.ok());
  require(*bytes == std::vector<std::uint8_t>(header.begin(), header.end()));
  const auto again = parse_asf_header_objects(*bytes, stream_length);
  require(again.ok() && again->objects == model->objects && again->warnings == model->warnings &&
          again->read_only == model->read_only);
  check_values(model->objects);
  check_rebuilt(model->objects, model->reserved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kesu::platform::ByteSpan input(data, size);
  kesu::media::testing::MemoryStream host(input, false);
  host.set_recording(false);
  const auto layout = parse_asf(host.stream());
  if (layout.ok()) {
    require(layout->header_bytes.size() + 50 <= size);
    require(layout->read_only == !layout->warnings.empty());
    const auto bytes = serialize_asf_header(layout->objects, layout->reserved);
    require(bytes.ok() && *bytes == layout->header_bytes);
  }
  if (size >= 24) {
    const auto declared = read_asf_qword(input, 16);
    if (declared.ok() && *declared <= size) check_header(input.first(*declared), size);
  }
  return 0;
}
