// decode_graph_profile over arbitrary bytes: it never crashes; a document it
// accepts from UTF-8 text gives a value that the JSON reader reads back equal
// from its compact JSON, that decode_gcf gives alike, and that decodes under
// a limit of exactly its compact JSON size but not one byte below it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "decode.hpp"
#include "graph_profile.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "text.hpp"

using namespace kesu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t LIMIT = 8 * 1024 * 1024;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  gcf::GraphDecodeResult result = gcf::decode_graph_profile(text, LIMIT);
  auto* doc = std::get_if<gcf::GraphDocument>(&result);
  if (doc == nullptr) {
    (void)gcf::graph_decode_error_text(std::get<gcf::GraphDecodeError>(result));
    return 0;
  }
  if (!platform::is_valid_utf8(text)) return 0;
  const platform::Json value = gcf::graph_document_to_value(*doc);
  const std::string json = platform::to_compact_json(value);
  if (json.size() > LIMIT) std::abort();
  auto back = platform::parse_json(json);
  if (!back.ok() || !(*back == value)) std::abort();
  if (platform::to_compact_json(gcf::graph_document_to_value(std::move(*doc))) != json) {
    std::abort();
  }

  const auto exact = gcf::decode_graph_profile(text, json.size());
  const auto* again = std::get_if<gcf::GraphDocument>(&exact);
  if (again == nullptr || platform::to_compact_json(gcf::graph_document_to_value(*again)) != json)
    std::abort();
  const auto below = gcf::decode_graph_profile(text, json.size() - 1);
  const auto* refused = std::get_if<gcf::GraphDecodeError>(&below);
  if (refused == nullptr || refused->kind != gcf::GraphDecodeError::Kind::kDecodedTooLarge)
    std::abort();

  // Through the codec's entry, when the header begins by naming the profile
  // (its own header rules may still refuse the document).
  constexpr std::string_view GRAPH_HEADER = "GCF profile=graph";
  if (text.starts_with(GRAPH_HEADER) &&
      (text.size() == GRAPH_HEADER.size() || text[GRAPH_HEADER.size()] == ' ' ||
       text[GRAPH_HEADER.size()] == '\n')) {
    auto through = gcf::decode_gcf(text, LIMIT);
    if (through.ok() && platform::to_compact_json(*through) != json) std::abort();
  }
  return 0;
}
