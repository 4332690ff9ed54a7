// UltraStar song texts: whether a .txt file is a playable karaoke song, and
// its title, artist and audio file when it is. The check is strict (header,
// every note line and the referenced audio file must be sound) and never an
// error: anything else answers "no song". Numbers are read the same way in
// every locale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kesu::index {

inline constexpr std::uint64_t ULTRASTAR_MAX_FILE_BYTES = 262144;
inline constexpr std::size_t ULTRASTAR_MAX_LINE_BYTES = 8192;
inline constexpr double ULTRASTAR_MAX_BPM = 100000;
// GAP, START, END and every note time, in milliseconds (24 hours).
inline constexpr double ULTRASTAR_MAX_TIME_MS = 86400000;
// Integer fields of note and line-break lines, either sign.
inline constexpr std::int64_t ULTRASTAR_MAX_NOTE_FIELD = 10000000;
inline constexpr std::uint32_t ULTRASTAR_MAX_NOTES = 16384;
inline constexpr std::uint32_t ULTRASTAR_MAX_PHRASES = 4096;
inline constexpr std::uint64_t ULTRASTAR_MAX_AUDIO_BYTES = 256 * 1024 * 1024;

// A playable song: the trimmed TITLE and ARTIST values (never empty) and the
// canonical path (absolute, links resolved) of its audio file.
struct UltraStarHeader {
  std::string title;
  std::string artist;
  std::filesystem::path audio;
};

// The song in the .txt file at `path`, or nothing when the file is no
// playable song: not a plain file of at most 256 KiB, not UTF-8 or holding
// NUL, a line over 8 KiB, a malformed or missing header tag, a bad note line,
// or an audio file (flac, opus, mp3, wav, ogg or m4a; 1 byte to 256 MiB) that
// is missing, lies outside the song's folder or is reached through a link.
std::optional<UltraStarHeader> parse_ultrastar_txt(const std::filesystem::path& path);

// The same for a caller that already knows the canonical path of the text's
// folder, as the media walk does: it reaches every folder from the canonical
// root and never through a link.
std::optional<UltraStarHeader> parse_ultrastar_txt(const std::filesystem::path& path,
                                                   const std::string& canonical_folder);

// The next token of `cursor` (after spaces and tabs, up to the next space or
// tab) as an integer from -10,000,000 to 10,000,000: decimal digits with an
// optional leading '-'. On success the cursor moves past the token; on
// failure (empty token, other characters, out of range) it stays.
std::optional<std::int64_t> read_int_token(std::string_view& cursor);

// A finite decimal number: digits and '.', and '-' when `minus_allowed`;
// ',' stands for '.' when `comma_as_point`. Nothing for an empty or malformed
// text ("1..2", ".", "1-").
std::optional<double> parse_decimal_value(std::string_view text, bool comma_as_point,
                                          bool minus_allowed);

// The whole text as a signed 64-bit integer: decimal digits with an optional
// leading '-'. Nothing for '+', a lone '-', other characters, an empty text or
// overflow.
std::optional<std::int64_t> parse_plain_int(std::string_view text);

// Whether a piece of `text` split at every '/' and '\' is exactly "..".
bool has_parent_component(std::string_view text);

}  // namespace kesu::index
