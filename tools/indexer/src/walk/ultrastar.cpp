#include "walk/ultrastar.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>
#include <vector>

#include "files.hpp"
#include "filesystem_path.hpp"
#include "common/index_paths.hpp"
#include "text.hpp"

namespace kesu::index {

namespace {

namespace fs = std::filesystem;
using platform::FileKind;

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 6> AUDIO_EXTENSIONS = {"flac", "opus", "mp3",
                                                              "wav",  "ogg",  "m4a"};
constexpr int MAX_PLAYERS = 9;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_start(std::string_view text, bool (*drop)(char)) {
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  return text;
}

// Spaces, tabs, CR and LF at both ends; no other white space.
std::string_view trim(std::string_view text) {
  text = trim_start(text, is_trimmed);
  while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ascii_nocase(std::string_view text, std::string_view lower) {
  return platform::ascii_lower(text) == lower;
}

// The pieces of a reference, split at every '/' and '\'.
std::vector<std::string_view> split_reference(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = text.find_first_of("/\\");
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

struct SongText {
  std::map<std::string, std::string_view, std::less<>> tags;
  // The note section: the lines from the first that is not a header line.
  std::vector<std::string_view> notes;
};

// Lines, header tags and the note section of the whole text.
std::optional<SongText> read_song_text(std::string_view text) {
  if (text.substr(0, UTF8_BOM.size()) == UTF8_BOM) text.remove_prefix(UTF8_BOM.size());
  // CR and LF each end a line, so CR LF leaves an empty line between.
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t at = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, at);
    if (line.size() > ULTRASTAR_MAX_LINE_BYTES) return std::nullopt;
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }

  SongText song;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string_view line = trim(lines[i]);
    if (line.empty()) continue;
    if (line.front() != '#') break;
    const std::string_view body = line.substr(1);
    const std::size_t colon = body.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string tag = platform::ascii_upper(trim(body.substr(0, colon)));
    if (tag.empty()) return std::nullopt;
    const std::string_view value = trim(body.substr(colon + 1));
    if (value.empty()) continue;
    if (!song.tags.emplace(std::move(tag), value).second) return std::nullopt;
  }
  song.notes.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  return song;
}

// What the header settles for the notes.
struct Timing {
  int version = 0;  // 0 without VERSION, else the major version
  double ms_per_beat = 0;
  double gap = 0;
  bool relative = false;
};

std::optional<std::string_view> tag_value(const SongText& song, std::string_view tag) {
  const auto found = song.tags.find(tag);
  if (found == song.tags.end()) return std::nullopt;
  return found->second;
}

std::optional<double> rounded_time(std::optional<double> value, double scale) {
  if (!value) return std::nullopt;
  const double ms = *value * scale;
  if (!(std::fabs(ms) <= ULTRASTAR_MAX_TIME_MS)) return std::nullopt;
  return std::round(ms);
}

// The header checks, in their order; the audio reference on success.
std::optional<std::string_view> check_header(const SongText& song, Timing& timing) {
  if (const auto version = tag_value(song, "VERSION")) {
    std::vector<std::string_view> parts;
    std::string_view rest = *version;
    while (true) {
      const std::size_t dot = rest.find('.');
      parts.push_back(rest.substr(0, dot));
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    if (parts.size() != 3) return std::nullopt;
    const auto major = parse_plain_int(parts[0]);
    const auto minor = parse_plain_int(parts[1]);
    const auto patch = parse_plain_int(parts[2]);
    if (!major || !minor || !patch || (*major != 1 && *major != 2) || *minor < 0 || *patch < 0) {
      return std::nullopt;
    }
    timing.version = static_cast<int>(*major);
  }
  const int v = timing.version;

  if (!tag_value(song, "TITLE") || !tag_value(song, "ARTIST")) return std::nullopt;

  std::optional<std::string_view> reference = tag_value(song, "AUDIO");
  if (!reference) {
    if (v == 2) return std::nullopt;
    reference = tag_value(song, "MP3");
    if (!reference) return std::nullopt;
  }
  if (reference->front() == '/' || reference->front() == '\\' ||
      reference->find(':') != std::string_view::npos || has_parent_component(*reference)) {
    return std::nullopt;
  }

  // Before version 2 the decimal separator may be a comma and a beat is a
  // quarter of the stated BPM.
  const bool comma = v != 2;
  const auto bpm = parse_decimal_value(tag_value(song, "BPM").value_or(""), comma, false);
  if (!bpm || !(*bpm > 0) || *bpm > ULTRASTAR_MAX_BPM) return std::nullopt;
  timing.ms_per_beat = 60000.0 / (v != 2 ? *bpm * 4 : *bpm);

  if (const auto gap = tag_value(song, "GAP")) {
    const auto value = parse_decimal_value(*gap, comma, v == 0);
    if (!value || std::fabs(*value) > ULTRASTAR_MAX_TIME_MS) return std::nullopt;
    timing.gap = *value;
  }

  double start = 0;
  if (const auto text = tag_value(song, "START")) {
    // Seconds before version 2, milliseconds from it.
    const auto value = rounded_time(parse_decimal_value(*text, comma, false), v != 2 ? 1000 : 1);
    if (!value || *value < 0) return std::nullopt;
    start = *value;
  }
  if (const auto text = tag_value(song, "END")) {
    const auto value = rounded_time(parse_decimal_value(*text, comma, false), 1);
    if (!value || !(*value > start)) return std::nullopt;
  }

  if (const auto relative = tag_value(song, "RELATIVE")) {
    if (v != 0) return std::nullopt;
    timing.relative = equals_ascii_nocase(*relative, "yes");
    if (!timing.relative && !equals_ascii_nocase(*relative, "no")) return std::nullopt;
  }
  return reference;
}

struct PlayerState {
  std::int64_t offset = 0;
  bool in_phrase = false;
  double last_start = 0;
};

bool check_notes(const SongText& song, const Timing& timing) {
  std::array<PlayerState, MAX_PLAYERS + 1> players{};
  int p = 1;
  std::uint32_t phrases = 0;
  std::uint32_t notes = 0;

  for (const std::string_view line : song.notes) {
    if (trim(line).empty()) continue;
    const std::string_view s = trim_start(line, is_blank);
    if (trim(s) == "E") break;  // nothing after it is read

    if (s.front() == 'P' && trim(s).size() == 2) {
      const auto player = parse_plain_int(s.substr(1, 1));
      if (!player || *player < 1 || *player > MAX_PLAYERS) return false;
      p = static_cast<int>(*player);
      if (timing.version != 0 && song.tags.count(std::string(trim(s))) == 0) return false;
      continue;
    }

    const char c = s.front();
    std::string_view rest = s.substr(1);
    if ((c & 0x80) != 0 || c == 'B') return false;
    PlayerState& player = players[static_cast<std::size_t>(p)];

    if (c == '-') {
      if (!trim(rest).empty() && !read_int_token(rest)) return false;
      if (timing.relative) {
        const auto shift = read_int_token(rest);
        if (!shift) return false;
        player.offset += *shift;
      }
      if (!trim(rest).empty()) return false;
      if (player.in_phrase) ++phrases;
      player.in_phrase = false;
      continue;
    }

    if (timing.version != 2 && c != '*' && c != ':' && c != 'F' && c != 'G' && c != 'R') {
      return false;
    }
    const auto beat = read_int_token(rest);
    const auto length = beat ? read_int_token(rest) : std::nullopt;
    const auto pitch = length ? read_int_token(rest) : std::nullopt;
    if (!pitch) return false;
    const std::int64_t start = *beat + player.offset;
    if (*length <= 0 || (timing.version != 0 && start < 0)) return false;
    // The syllable: a separator and at least one more byte.
    if (rest.size() < 2 || !is_blank(rest.front())) return false;

    const double t0 = static_cast<double>(start) * timing.ms_per_beat + timing.gap;
    const double t1 = static_cast<double>(start + *length) * timing.ms_per_beat + timing.gap;
    if (!(std::fabs(t0) <= ULTRASTAR_MAX_TIME_MS) || !(std::fabs(t1) <= ULTRASTAR_MAX_TIME_MS)) {
      return false;
    }
    const double r0 = std::round(t0);
    if (!(std::round(t1) > r0)) return false;
    if (player.in_phrase && r0 < player.last_start) return false;
    player.in_phrase = true;
    player.last_start = r0;
    if (++notes > ULTRASTAR_MAX_NOTES) return false;
  }

  if (notes == 0) return false;
  const auto open_phrases = std::count_if(players.begin(), players.end(),
                                          [](const PlayerState& s) { return s.in_phrase; });
  return phrases + static_cast<std::uint64_t>(open_phrases) <= ULTRASTAR_MAX_PHRASES;
}

// Whether `path` is `folder` or lies below it.
bool lies_inside(std::string_view path, std::string_view folder) {
  if (path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || folder.back() == NATIVE_SEPARATOR ||
         path[folder.size()] == NATIVE_SEPARATOR;
}

// The canonical path of the audio file that `reference` names beside the song
// text, whose folder's canonical path is `folder`; no component of the
// reference may be a link. Once every piece is known to be no link (and ".."
// was refused before), the canonical path is the folder joined with the
// pieces other than "." and empty ones, and the metadata of the last piece is
// that of the file: nothing is left for the system to resolve or look up.
std::optional<std::string> check_audio(const std::string& folder, std::string_view reference) {
  std::string walked = folder;
  std::string audio = folder;
  platform::FileStatus status;
  for (const std::string_view piece : split_reference(reference)) {
    if (walked.empty() || walked.back() != NATIVE_SEPARATOR) walked.push_back(NATIVE_SEPARATOR);
    walked += piece;
    const auto piece_status = platform::read_file_status(walked, /*follow_links=*/false);
    if (!piece_status.ok() || piece_status->kind == FileKind::kSymlink) return std::nullopt;
    status = *piece_status;
    if (piece.empty() || piece == ".") continue;
    if (audio.empty() || audio.back() != NATIVE_SEPARATOR) audio.push_back(NATIVE_SEPARATOR);
    audio += piece;
  }
  if (!lies_inside(audio, folder) || status.kind != FileKind::kRegular || status.size < 1 ||
      status.size > ULTRASTAR_MAX_AUDIO_BYTES) {
    return std::nullopt;
  }
  std::string extension =
      platform::from_filesystem_path(platform::to_filesystem_path(audio).extension());
  if (extension.empty()) return std::nullopt;
  extension = platform::ascii_lower(std::string_view(extension).substr(1));
  if (std::find(AUDIO_EXTENSIONS.begin(), AUDIO_EXTENSIONS.end(), extension) ==
      AUDIO_EXTENSIONS.end()) {
    return std::nullopt;
  }
  if (!platform::ReadOnlyFile::open(audio).ok()) return std::nullopt;
  return audio;
}

// The whole text of the open file, at most ULTRASTAR_MAX_FILE_BYTES + 1
// bytes, into a buffer sized by the file's metadata (`size`) rather than by
// the bound; a file that has grown since is still read to the bound. A read
// that stops short exactly at that size is the end of the file the metadata
// described, so no further read has to confirm it.
std::optional<platform::Bytes> read_song_bytes(const platform::ReadOnlyFile& file,
                                               std::uint64_t size) {
  constexpr std::uint64_t MOST = ULTRASTAR_MAX_FILE_BYTES + 1;
  platform::Bytes bytes(static_cast<std::size_t>(std::min(size + 1, MOST)));
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() == MOST) break;
      bytes.resize(static_cast<std::size_t>(MOST));
    }
    const auto n = file.read_at(have, std::span(bytes).subspan(have));
    if (!n.ok()) return std::nullopt;
    if (*n == 0) break;
    have += *n;
    if (have == size && have < bytes.size()) break;
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace

std::optional<std::int64_t> parse_plain_int(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<std::int64_t> read_int_token(std::string_view& cursor) {
  const std::string_view rest = trim_start(cursor, is_blank);
  std::size_t length = 0;
  while (length < rest.size() && !is_blank(rest[length])) ++length;
  const auto value = parse_plain_int(rest.substr(0, length));
  if (!value || *value < -ULTRASTAR_MAX_NOTE_FIELD || *value > ULTRASTAR_MAX_NOTE_FIELD) {
    return std::nullopt;
  }
  cursor = rest.substr(length);
  return value;
}

std::optional<double> parse_decimal_value(std::string_view text, bool comma_as_point,
                                          bool minus_allowed) {
  if (text.empty()) return std::nullopt;
  std::string number(text);
  if (comma_as_point) std::replace(number.begin(), number.end(), ',', '.');
  for (const char c : number) {
    if (!is_digit(c) && c != '.' && !(minus_allowed && c == '-')) return std::nullopt;
  }
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small to tell from zero reads as zero; too large is no number.
    const std::string_view whole = std::string_view(number).substr(0, number.find('.'));
    if (whole.find_first_not_of("-0") != std::string_view::npos) return std::nullopt;
    return number.front() == '-' ? -0.0 : 0.0;
  }
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool has_parent_component(std::string_view text) {
  const auto pieces = split_reference(text);
  return std::find(pieces.begin(), pieces.end(), "..") != pieces.end();
}

std::optional<UltraStarHeader> parse_ultrastar_txt(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  const fs::path folder = fs::canonical(parent, ec);
  if (ec) return std::nullopt;
  return parse_ultrastar_txt(path, platform::from_filesystem_path(folder));
}

std::optional<UltraStarHeader> parse_ultrastar_txt(const fs::path& path,
                                                   const std::string& canonical_folder) {
  const std::string path_text = platform::from_filesystem_path(path);
  const auto status = platform::read_file_status(path_text, /*follow_links=*/false);
  if (!status.ok() || status->kind != FileKind::kRegular ||
      status->size > ULTRASTAR_MAX_FILE_BYTES) {
    return std::nullopt;
  }
  // The open follows no link either, so a path swapped since the look above
  // is still refused.
  const auto file = platform::ReadOnlyFile::open(path_text, /*follow_final_link=*/false);
  if (!file.ok()) return std::nullopt;
  const auto opened = file->status();
  if (!opened.ok() || opened->kind != FileKind::kRegular) return std::nullopt;
  const auto bytes = read_song_bytes(*file, opened->size);
  if (!bytes || bytes->size() > ULTRASTAR_MAX_FILE_BYTES) return std::nullopt;
  const std::string_view text = platform::as_text(*bytes);
  if (!platform::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }

  const auto song = read_song_text(text);
  if (!song) return std::nullopt;
  Timing timing;
  const auto reference = check_header(*song, timing);
  if (!reference || !check_notes(*song, timing)) return std::nullopt;
  auto audio = check_audio(canonical_folder, *reference);
  if (!audio) return std::nullopt;
  return UltraStarHeader{std::string(*tag_value(*song, "TITLE")),
                         std::string(*tag_value(*song, "ARTIST")),
                         platform::to_filesystem_path(*audio)};
}

}  // namespace kesu::index
