/*
 * Validates the text, reads the key=value tokens of the header line and hands the document to the
 * decoder of the profile named there. The generic decoder gets only the text after the header
 * line, while the graph decoder gets the whole text, header included, and its document is then
 * turned into a JSON value. The byte limit goes on to either decoder. Apart from the UTF-8 check,
 * header errors are reported before the body is read.
 */
#include "decode.hpp"

#include <string>
#include <unordered_set>

#include "graph_profile.hpp"
#include "text.hpp"
#include "white_space.hpp"

namespace kesu::gcf {
namespace {

using platform::fail;

constexpr char EMPTY_INPUT[] = "missing_header: empty input";
constexpr char NO_GCF_HEADER[] = "missing_header: first line does not begin with GCF";
constexpr char MISSING_PROFILE[] = "missing_profile";

}  // namespace

Result<Json> decode_gcf(std::string_view text) { return decode_gcf(text, NO_BYTE_LIMIT); }

Result<Json> decode_gcf(std::string_view text, std::uint64_t max_decoded_bytes) {
  // Everything below may cut the text at any byte; only valid UTF-8 keeps
  // every piece and every message UTF-8.
  KESU_RETURN_IF_ERROR(platform::validate_utf8(platform::as_bytes(text)));

  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty()) return fail(EMPTY_INPUT);

  const std::size_t first_end = text.find('\n');
  std::string_view header = text.substr(0, first_end);
  const std::string_view body =
      first_end == std::string_view::npos ? std::string_view() : text.substr(first_end + 1);
  while (!header.empty() && header.back() == '\r') header.remove_suffix(1);
  if (header.size() < 4 || header.substr(0, 4) != "GCF ") return fail(NO_GCF_HEADER);

  std::size_t tokens = 0;
  std::optional<std::string_view> profile;
  std::unordered_set<std::string_view> keys;
  std::string failure;
  // Stops at the first bad token, so the leftmost error is the one reported: `GCF profile=generic
  // x` fails on `x` although the profile is already known. Keys other than `profile` are checked
  // only for their "=" and for repetition.
  for_each_ws_token(header, [&](std::string_view token) {
    if (tokens++ == 0) return true;  // "GCF"
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos) {
      failure = "malformed_header_field: " + std::string(token);
      return false;
    }
    const std::string_view key = token.substr(0, eq);
    if (!keys.insert(key).second) {
      failure = "duplicate_header_field: " + std::string(key);
      return false;
    }
    if (key == "profile") profile = token.substr(eq + 1);
    return true;
  });
  if (tokens < 2) return fail(MISSING_PROFILE);
  if (!failure.empty()) return fail(std::move(failure));
  // An empty `profile=` counts as a missing profile.
  if (!profile || profile->empty()) return fail(MISSING_PROFILE);
  if (*profile == "generic") return decode_generic_body(body, max_decoded_bytes);
  if (*profile == "graph") {
    GraphDecodeResult graph = decode_graph_profile(text, max_decoded_bytes);
    if (auto* error = std::get_if<GraphDecodeError>(&graph)) {
      return fail(graph_decode_error_text(*error));
    }
    return graph_document_to_value(std::move(std::get<GraphDocument>(graph)));
  }
  return fail("unknown_profile: " + std::string(*profile));
}

}  // namespace kesu::gcf
