/*
 * Decides which karaoke provider a media file names, giving a code, none, or undecided. A file
 * that starts with an ID3v2 tag is judged by that tag alone. Other files with a fitting extension
 * go to a media adapter, which reads through file_stream_callback() and hands back JSON text
 * through adapter_result_callback(); provider_from_media_report() then turns the parsed report
 * into the verdict. Failures to open, read or parse end as undecided, while a provider entry that
 * is present but gives no usable code ends as none.
 */
#include "provider_detection.hpp"

#include <algorithm>
#include <limits>

#include "file_names.hpp"
#include "id3v2.hpp"
#include "json_reader.hpp"
#include "providers.hpp"
#include "text.hpp"

namespace kesu::index {

namespace {

using platform::Json;

constexpr std::int64_t STREAM_FAILED = -1;
// Results travel as signed 64-bit values with -1 for failure, so no position or length may exceed
// this.
constexpr std::uint64_t MAX_STREAM_VALUE =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

constexpr std::int32_t OP_READ = 0;
constexpr std::int32_t OP_SEEK = 2;
constexpr std::int32_t OP_LENGTH = 3;
constexpr std::uint64_t ORIGIN_START = 0;
constexpr std::uint64_t ORIGIN_END = 1;
constexpr std::uint64_t ORIGIN_CURRENT = 2;

constexpr std::size_t FIRST_READ_BYTES = 4096;

constexpr std::string_view MP4_PROVIDER_KEY = "----:com.apple.iTunes:KARAOKE_PROVIDER";

// A value of 2^63 would turn negative in the cast, so it becomes STREAM_FAILED instead.
std::int64_t as_stream_value(std::uint64_t value) {
  return value > MAX_STREAM_VALUE ? STREAM_FAILED : static_cast<std::int64_t>(value);
}

// base + offset within 0 to the signed 64-bit maximum, or nothing.
std::optional<std::uint64_t> moved(std::uint64_t base, std::int64_t offset) {
  if (base > MAX_STREAM_VALUE) return std::nullopt;
  const auto signed_base = static_cast<std::int64_t>(base);
  // Tested by subtraction, because the sum itself could overflow, which is undefined for signed
  // integers.
  if (offset > 0 && signed_base > std::numeric_limits<std::int64_t>::max() - offset)
    return std::nullopt;
  const std::int64_t target = signed_base + offset;  // cannot underflow: base >= 0
  // Moving from 10 by -11 gives -1, which is before the start of the file.
  if (target < 0) return std::nullopt;
  return static_cast<std::uint64_t>(target);
}

// Picks the comparison by the report's naming style: exact for "id3" and "caf", exact with a
// second accepted spelling for "mp4", and without regard to case for other styles or when the
// style is missing.
bool key_matches(const std::optional<std::string_view>& style, std::string_view key) {
  if (style == "id3" || style == "caf") return key == tags::KARAOKE_PROVIDER_KEY;
  if (style == "mp4") return key == tags::KARAOKE_PROVIDER_KEY || key == MP4_PROVIDER_KEY;
  return is_provider_key_ignoring_case(key);
}

// `head`: the file's first bytes, at least the 10 of the tag header.
ProviderVerdict id3_verdict(const platform::ReadOnlyFile& file, platform::Bytes head) {
  const auto size = tags::read_id3v2_tag_size(std::span(head).first(tags::ID3_HEADER_BYTES));
  if (!size.ok() || *size < tags::ID3_HEADER_BYTES) return ProviderVerdict::undecided();
  platform::Bytes tag = std::move(head);
  const std::size_t have = std::min(tag.size(), *size);
  // Fits the buffer to the tag. With 4096 bytes in hand, a 2000-byte tag is cut to 2000 and needs
  // no further read; a 10000-byte tag keeps the 4096 and reads 5904 more from offset 4096.
  tag.resize(*size);
  if (have < tag.size() && !file.read_exact_at(have, std::span(tag).subspan(have)).ok())
    return ProviderVerdict::undecided();
  const auto parsed = tags::parse_id3v2_tag(tag);
  if (!parsed.ok() || !tags::has_karaoke_provider_frame(*parsed))
    return ProviderVerdict::undecided();
  // The frame exists at this point, so an unreadable code means none rather than undecided.
  auto code = tags::read_karaoke_provider(*parsed);
  return code ? ProviderVerdict::with_code(std::move(*code)) : ProviderVerdict::none();
}

bool has_adapter_extension(const std::string& path) {
  const auto extension = file_extension_of(file_name_of(path));
  if (!extension || !platform::is_valid_utf8(*extension)) return false;
  return std::any_of(ADAPTER_EXTENSIONS.begin(), ADAPTER_EXTENSIONS.end(),
                     [&](std::string_view e) { return equals_ascii_ignoring_case(*extension, e); });
}

}  // namespace

MediaAdapterEntry builtin_media_adapter() { return nullptr; }

// Serves the adapter's reads, seeks and length queries on a FileStream. The last argument is a
// byte count for a read and an origin for a seek. The position is changed only on success, so a
// failed call leaves the stream where it was.
std::int64_t file_stream_callback(void* context, std::int32_t operation, std::int64_t offset,
                                  std::uint8_t* buffer, std::uint64_t length_or_whence) {
  auto* stream = static_cast<FileStream*>(context);
  if (stream == nullptr || stream->file == nullptr) return STREAM_FAILED;
  switch (operation) {
    case OP_READ: {
      // Comes before the buffer test, so an empty read succeeds even with a null buffer.
      if (length_or_whence == 0) return 0;
      if (buffer == nullptr) return STREAM_FAILED;
      // One read at a time: the protocol lets a read deliver fewer bytes.
      const std::uint64_t want = std::min<std::uint64_t>(length_or_whence, 1u << 30);
      const auto n = stream->file->read_at(
          stream->position, std::span<std::uint8_t>(buffer, static_cast<std::size_t>(want)));
      if (!n.ok()) return STREAM_FAILED;
      // Advances by the bytes delivered, not by those asked for, so the next read continues
      // without a gap.
      const auto next = moved(stream->position, static_cast<std::int64_t>(*n));
      if (!next) return STREAM_FAILED;
      stream->position = *next;
      return static_cast<std::int64_t>(*n);
    }
    case OP_SEEK: {
      std::optional<std::uint64_t> target;
      if (length_or_whence == ORIGIN_START) {
        if (offset < 0) return STREAM_FAILED;
        target = static_cast<std::uint64_t>(offset);
      } else if (length_or_whence == ORIGIN_END) {
        const auto status = stream->file->status();
        if (!status.ok()) return STREAM_FAILED;
        // Offsets from the end are normally negative: size 1000 and offset -128 give 872. A target
        // past the end is accepted too, as only the signed range is checked.
        target = moved(status->size, offset);
      } else if (length_or_whence == ORIGIN_CURRENT) {
        target = moved(stream->position, offset);
      }
      // Also reached with an unknown origin, which leaves the target empty.
      if (!target) return STREAM_FAILED;
      stream->position = *target;
      return static_cast<std::int64_t>(*target);
    }
    case OP_LENGTH: {
      const auto status = stream->file->status();
      if (!status.ok()) return STREAM_FAILED;
      return as_stream_value(status->size);
    }
    default:
      return STREAM_FAILED;
  }
}

// Stores the adapter's JSON in the slot given as the last argument. The text is parsed during the
// call, and the slot stays empty when parsing fails.
void adapter_result_callback(const std::uint8_t* text, std::size_t length, std::uintptr_t,
                             std::uintptr_t, void* result_slot) {
  auto* slot = static_cast<AdapterResultSlot*>(result_slot);
  if (slot == nullptr) return;
  // Emptied first, so a later bad result cannot leave an earlier one standing.
  slot->reset();
  if (text == nullptr && length != 0) return;
  auto parsed = platform::parse_json(
      std::string_view(reinterpret_cast<const char*>(text), text == nullptr ? 0 : length));
  if (parsed.ok()) *slot = std::move(parsed).value();
}

bool is_provider_key_ignoring_case(std::string_view key) {
  return key.size() == 16 && equals_ascii_ignoring_case(key, "karaoke_provider");
}

// Looks for exactly one matching entry in the report's "custom" array. A report not marked ok, or
// without that array, says nothing about the provider and is undecided.
ProviderVerdict provider_from_media_report(const Json& report) {
  const Json* ok = report.get("ok");
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) return ProviderVerdict::undecided();
  std::optional<std::string_view> style;
  if (const Json* s = report.get("customNameStyle"); s != nullptr && s->is_string())
    style = s->as_string();
  const Json* custom = report.get("custom");
  if (custom == nullptr || !custom->is_array()) return ProviderVerdict::undecided();

  std::optional<ProviderVerdict> kept;
  for (const Json& item : custom->as_array()) {
    const Json* key = item.get("key");
    // A missing or non-string key is compared as empty text and so skipped.
    if (!key_matches(style, key != nullptr && key->is_string() ? key->as_string() : "")) continue;
    // Two matching entries contradict the single-provider rule, even when their codes agree. The
    // loop therefore runs on after a first match instead of returning it.
    if (kept) return ProviderVerdict::none();
    const Json* values = item.get("values");
    if (values == nullptr || !values->is_array()) return ProviderVerdict::undecided();
    // An entry with zero or several values is present but ambiguous, hence none; a missing value
    // list is a malformed report, hence undecided.
    if (values->as_array().size() != 1) return ProviderVerdict::none();
    const Json& value = values->as_array().front();
    std::optional<std::string> code;
    if (value.is_string()) code = tags::normalize_provider_code(value.as_string());
    kept = code ? ProviderVerdict::with_code(std::move(*code)) : ProviderVerdict::none();
  }
  return kept.value_or(ProviderVerdict::undecided());
}

ProviderVerdict detect_track_provider(const std::string& path) {
  return detect_track_provider(path, builtin_media_adapter());
}

ProviderVerdict detect_track_provider(const std::string& path, MediaAdapterEntry adapter) {
  const auto file = platform::ReadOnlyFile::open(path, /*follow_final_link=*/false);
  if (!file.ok()) return ProviderVerdict::undecided();
  // One read usually brings the whole tag of a karaoke file along with the
  // 10-byte header.
  platform::Bytes head(FIRST_READ_BYTES);
  const auto got = file->read_at(0, head);
  if (!got.ok()) return ProviderVerdict::undecided();
  // Drops the unread rest of the buffer, so the size tells how much was really read.
  head.resize(*got);
  if (head.size() < tags::ID3_HEADER_BYTES) {
    // A short first read: the rest of the header must still be there.
    const std::size_t have = head.size();
    head.resize(tags::ID3_HEADER_BYTES);
    if (!file->read_exact_at(have, std::span(head).subspan(have)).ok())
      return ProviderVerdict::undecided();
  }
  // Returns even when the tag settles nothing, so the adapter is not asked about such a file.
  if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') return id3_verdict(*file, std::move(head));

  if (!has_adapter_extension(path) || adapter == nullptr) return ProviderVerdict::undecided();
  // The stream and slot live on this stack frame and are passed by address, so the adapter may use
  // them only until it returns.
  FileStream stream{&*file, 0};
  AdapterResultSlot slot;
  adapter(&file_stream_callback, &stream, nullptr, 0, &adapter_result_callback, &slot);
  if (!slot) return ProviderVerdict::undecided();
  return provider_from_media_report(*slot);
}

}  // namespace kesu::index
