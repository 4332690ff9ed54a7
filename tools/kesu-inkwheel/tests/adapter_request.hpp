// One request through the C entry over a caller stream, as a host makes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "adapter/media_adapter.hpp"
#include "caller_stream_harness.hpp"

namespace kesu::media::testing {

inline void capture_adapter_result(const std::uint8_t* text, std::size_t length, std::uintptr_t,
                                   std::uintptr_t, void* context) {
  static_cast<std::string*>(context)->assign(reinterpret_cast<const char*>(text), length);
}

// The result text of a request with `plan` over `stream`, or of an inspection
// without one.
inline std::string run_adapter_request(const CallerStream& stream,
                                       const std::optional<std::string>& plan) {
  std::string text;
  run_media_adapter(stream.callback, stream.context,
                    plan ? reinterpret_cast<const std::uint8_t*>(plan->data()) : nullptr,
                    plan ? plan->size() : 0, &capture_adapter_result, &text);
  return text;
}

inline std::string run_adapter_request(const MemoryStream& host,
                                       const std::optional<std::string>& plan) {
  return run_adapter_request(host.stream(), plan);
}

}  // namespace kesu::media::testing
