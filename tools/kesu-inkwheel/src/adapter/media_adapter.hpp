// The adapter behind the host entry run_media_adapter (media_adapter.h):
// checks the plan span and the stream, recognises the container from the
// stream's first 16 bytes and runs exactly one path (a native container
// editor, the MP4 editor or the package path), then turns what the path
// returned into the one JSON text the host receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "adapter/media_adapter.h"
#include "media/caller_stream.hpp"
#include "media/media_report.hpp"

namespace kesu::media {

inline constexpr char MSG_INVALID_EDIT_SPAN[] = "Invalid edit span";
inline constexpr char MSG_AUDIO_STREAM_TOO_LARGE[] = "Audio stream exceeds 4 GiB";
inline constexpr char MSG_ADAPTER_FAILED[] = "Inkwheel media adapter failed";

// The largest audio stream a request accepts: 4 GiB.
inline constexpr std::uint64_t MAX_AUDIO_STREAM_BYTES = std::uint64_t{1} << 32;

// The bytes the signature table looks at.
inline constexpr std::size_t SIGNATURE_BYTES = 16;

// The containers the signature table tells apart; Package is every other
// stream (also one of fewer than 16 readable bytes).
enum class ContainerSignature { Asf, Dsdiff, Caf, Dsf, Tak, Package };

// The container that the first 16 bytes name. "FRM8" without "DSD " at byte
// 12 is no DSDIFF stream.
ContainerSignature match_container_signature(const std::uint8_t (&head)[SIGNATURE_BYTES]);

// One request: the plan span (plan null for an inspection; at most 32 MiB,
// else MSG_INVALID_EDIT_SPAN), the stream length (MSG_STREAM_FAILED,
// MSG_AUDIO_STREAM_TOO_LARGE above 4 GiB), the signature (the read's stream
// message, MSG_FILL_BUFFER where fewer than 16 bytes come before the length
// the host gave), then the path's report or error unchanged, but for an
// edit's failure after the host took a byte (a write or a length): that ends
// with MSG_STREAM_DAMAGED_SUFFIX unless it is the host's own failure
// (MSG_STREAM_FAILED), which the paths mark where it leaves neither file. The
// stream used is `stream`'s callback and context, writable exactly when
// `plan` is not null. Messages: the above, the plan decoder's, and those of
// the paths.
Result<MediaReport> dispatch_media_request(const CallerStream& stream, const std::uint8_t* plan,
                                           std::size_t plan_length);

// The result text the host receives: compact JSON, the report as the path
// built it, or {"ok":false,"error":text}.
using AdapterResult = std::string;

// The AdapterResult of a path's outcome.
AdapterResult make_adapter_result(Result<MediaReport> outcome);

// The AdapterResult of one request: the same as make_adapter_result of
// dispatch_media_request, with the package and MP4 reports written as text
// directly.
AdapterResult run_media_request(const CallerStream& stream, const std::uint8_t* plan,
                                std::size_t plan_length);

}  // namespace kesu::media
