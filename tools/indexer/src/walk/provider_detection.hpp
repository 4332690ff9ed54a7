// The karaoke provider code a track file carries in its tags: a leading
// ID3v2 tag is read directly; m4a, mp4, wav, ogg and flac files go through
// the tag library's media adapter over a read-only stream of the open file.
// Nothing here fails or writes: whatever goes wrong leaves the verdict
// undecided, so the code from the file name stands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adapter/media_adapter.h"
#include "files.hpp"
#include "json.hpp"
#include "walk/provider_verdict.hpp"

namespace kesu::index {

// The extensions (ASCII letters folded to lower case) whose files go through
// the media adapter when they do not begin with an ID3v2 tag.
inline constexpr std::array<std::string_view, 5> ADAPTER_EXTENSIONS = {"m4a", "mp4", "wav", "ogg",
                                                                       "flac"};

// The caller-stream callback and the adapter's result callback, as the tag
// library's C entry declares them.
using CallerStreamCallback = KesuCallerStreamCallback;
using AdapterResultCallback = KesuAdapterResultCallback;

// The tag library's host entry for containers: stream callback and context,
// edit-plan bytes and length (null and 0 for a read-only inspection), result
// callback and context.
using MediaAdapterEntry = void (*)(CallerStreamCallback stream, void* stream_context,
                                   const std::uint8_t* plan, std::size_t plan_length,
                                   AdapterResultCallback result, void* result_context);

// The entry the indexer uses: the tag library's run_media_adapter.
MediaAdapterEntry builtin_media_adapter();

// The context of file_stream_callback: the open file and the stream's own
// position, which only read and seek move. `head` may hold the file's first
// bytes, already read, which reads then take from memory; `size`, when
// known, is the file's size from its metadata. When `head_is_whole_file`,
// the head reached the file's end (its read came back short), so reads
// past it find the end without asking the file.
struct FileStream {
  const platform::ReadOnlyFile* file = nullptr;
  std::uint64_t position = 0;
  std::span<const std::uint8_t> head = {};
  std::optional<std::uint64_t> size = {};
  bool head_is_whole_file = false;
};

// Serves read (from the position; `offset` ignored), seek (origin 0 start
// with a non-negative offset, 1 end, 2 current; the new position) and length
// (the file's size) on a FileStream. Everything else, a failed file
// operation and a result beyond the signed 64-bit range give -1.
std::int64_t file_stream_callback(void* context, std::int32_t operation, std::int64_t offset,
                                  std::uint8_t* buffer, std::uint64_t length_or_whence);

// The result slot of one adapter call.
using AdapterResultSlot = std::optional<platform::Json>;

// Parses the report text as JSON into the slot (an AdapterResultSlot),
// replacing what it held; a text that is not JSON leaves the slot empty.
void adapter_result_callback(const std::uint8_t* text, std::size_t length, std::uintptr_t,
                             std::uintptr_t, void* result_slot);

// The verdict slot of one adapter call: empty until the result arrives.
using AdapterVerdictSlot = std::optional<ProviderVerdict>;

// The verdict of the report text (provider_from_media_report of its JSON;
// undecided when it is not JSON) into the slot (an AdapterVerdictSlot).
void adapter_verdict_callback(const std::uint8_t* text, std::size_t length, std::uintptr_t,
                              std::uintptr_t, void* verdict_slot);

// The verdict for the track file at `path`: the leading ID3v2 tag's
// KARAOKE_PROVIDER frame when the file begins with "ID3"; for a .wav, the
// same of the tag in its first "id3 " or "ID3 " chunk (the adapter's WAV
// report lists no custom items); else the adapter report for the
// ADAPTER_EXTENSIONS; else undecided. Opens the file once,
// read-only, and never follows a final link.
ProviderVerdict detect_track_provider(const std::string& path);

// The same with the given adapter entry (null: the adapter route is
// undecided).
ProviderVerdict detect_track_provider(const std::string& path, MediaAdapterEntry adapter);

}  // namespace kesu::index
