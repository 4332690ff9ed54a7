// Any JSON document the reader accepts is encoded as GCF and decoded again to
// an equal value; the byte limit cuts exactly at the text's size. Two known
// gaps of the written forms are kept out: integral floats below 2^53 come back
// as integers (compared so), and keys holding ">" in the elements of an array
// that is a member of a nested object are renamed before encoding.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decode.hpp"
#include "generic.hpp"
#include "json_reader.hpp"

using namespace kesu;
using platform::Json;
using platform::JsonObject;

namespace {

constexpr std::uint64_t LIMIT = 16 * 1024 * 1024;

Json without_path_keys(const Json& value, bool nested_object);

Json renamed_path_keys(const JsonObject& object) {
  JsonObject out;
  for (const auto& [key, v] : object) {
    std::string name = key;
    for (char& c : name) c = c == '>' ? '}' : c;
    out.set(std::move(name), without_path_keys(v, true));
  }
  return Json(std::move(out));
}

Json without_path_keys(const Json& value, bool nested_object) {
  if (value.is_object()) {
    JsonObject out;
    for (const auto& [key, v] : value.as_object()) {
      if (v.is_array() && nested_object) {
        Json::Array elements;
        for (const Json& e : v.as_array()) {
          elements.push_back(e.is_object() ? renamed_path_keys(e.as_object())
                                           : without_path_keys(e, false));
        }
        out.set(key, Json(std::move(elements)));
      } else {
        out.set(key, without_path_keys(v, true));
      }
    }
    return Json(std::move(out));
  }
  if (value.is_array()) {
    Json::Array elements;
    for (const Json& e : value.as_array()) elements.push_back(without_path_keys(e, true));
    return Json(std::move(elements));
  }
  return value;
}

// The value as the decoder gives it back: integral floats below 2^53 as integers.
Json as_read_back(const Json& value) {
  if (value.is_float()) {
    const double x = value.as_float();
    if (x == std::trunc(x) && std::fabs(x) < 9007199254740992.0) {
      if (x >= 0) return Json(static_cast<std::uint64_t>(x));
      return Json(static_cast<std::int64_t>(x));
    }
    return value;
  }
  if (value.is_array()) {
    Json::Array elements;
    for (const Json& e : value.as_array()) elements.push_back(as_read_back(e));
    return Json(std::move(elements));
  }
  if (value.is_object()) {
    JsonObject out;
    for (const auto& [key, v] : value.as_object()) out.set(key, as_read_back(v));
    return Json(std::move(out));
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = platform::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  const Json value = without_path_keys(*parsed, false);

  auto text = gcf::encode_gcf(value, LIMIT);
  if (!text.ok()) {
    if (text.error() == gcf::STRUCTURED_OUTPUT_EXCEEDS_LIMIT) return 0;
    // The only other failure: a number the text cannot hold.
    auto numbers = gcf::validate_gcf_numbers(value);
    if (numbers.ok() || numbers.error() != text.error()) std::abort();
    return 0;
  }
  auto back = gcf::decode_gcf(*text);
  if (!back.ok() || !(*back == as_read_back(value))) std::abort();

  auto exact = gcf::encode_gcf(value, text->size());
  if (!exact.ok() || *exact != *text) std::abort();
  auto below = gcf::encode_gcf(value, text->size() - 1);
  if (below.ok() || below.error() != gcf::STRUCTURED_OUTPUT_EXCEEDS_LIMIT) std::abort();
  return 0;
}
