/*
 * Holds the genre names by code and converts in both directions between a code and a text. A code
 * is checked against the table size and then used directly as an index. A text is read as a number
 * first and is compared with the names when that gives no named code. The number reading is kept
 * apart from the genre rules: it accepts 0 to 255, and the genre lookup narrows that to the codes
 * that have names.
 */
#include "tags/id3v1_genres.hpp"

#include <algorithm>

#include "text.hpp"

namespace kesu::tags {

// A name's position is its code, so inserting, removing or moving an entry renames the codes after
// it. A missing entry would still compile and leave an empty name at the end.
const std::array<std::string_view, ID3V1_GENRE_COUNT> id3v1_genre_names = {
    // 0-15
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap",
    // 16-31
    "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks",
    "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz & Funk", "Fusion", "Trance",
    // 32-47
    "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock",
    // 48-63
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance",
    "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle",
    // 64-79
    "Native US", "Cabaret", "New Wave", "Psychedelic", "Rave", "Show Tunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock \u2019n\u2019 Roll",
    "Hard Rock",
    // 80-95
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebop", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock",
    // 96-111
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire",
    "Slow Jam",
    // 112-127
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle",
    "Duet", "Punk Rock", "Drum Solo", "A Cappella", "Euro-House", "Dance Hall", "Goa Music",
    "Drum & Bass",
    // 128-143
    "Club-House", "Hardcore Techno", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk",
    "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover",
    "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    // 144-159
    "Thrash Metal", "Anime", "Jpop", "Synthpop", "Abstract", "Art Rock", "Baroque", "Bhangra",
    "Big Beat", "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM", "Eclectic", "Electro",
    // 160-175
    "Electroclash", "Emo", "Experimental", "Garage", "Global", "IDM", "Illbient", "Industro-Goth",
    "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz",
    "Post-Punk",
    // 176-191
    "Post-Rock", "Psytrance", "Shoegaze", "Space Rock", "Trop Rock", "World Music", "Neoclassical",
    "Audiobook", "Audio Theatre", "Neue Deutsche Welle", "Podcast", "Indie-Rock", "G-Funk",
    "Dubstep", "Garage Rock", "Psybient"};

std::optional<std::string_view> id3v1_genre_name(std::uint8_t code) {
  if (code >= ID3V1_GENRE_COUNT) return std::nullopt;
  return id3v1_genre_names[code];
}

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint8_t> parse_id3v1_byte_number(std::string_view digits) {
  // The empty test is needed because all_ascii_digits accepts the empty text.
  if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
  const std::size_t first = digits.find_first_not_of('0');
  // Nothing but zeros: "000" is the number 0, not a failure.
  if (first == std::string_view::npos) return 0;
  digits.remove_prefix(first);
  // With leading zeros gone, more than three digits must exceed 255. The limit also keeps the sum
  // below at 999 or less, so it can't overflow: "00017" gives 17, "256" fails the range test and
  // "1234" fails here.
  if (digits.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::optional<std::uint8_t> parse_id3v1_genre(std::string_view text) {
  if (text.empty()) return ID3V1_NO_GENRE;
  std::string_view candidate = text;
  // The length test keeps a lone parenthesis from being cut. "(+017)" becomes "+017", then "017",
  // and gives 17.
  if (text.size() > 1 && text.front() == '(' && text.back() == ')')
    candidate = text.substr(1, text.size() - 2);
  if (!candidate.empty() && candidate.front() == '+') candidate.remove_prefix(1);
  // Numbers from 192 to 255 fall through to the name search, so the text "255" doesn't give the
  // no-genre code.
  if (auto code = parse_id3v1_byte_number(candidate); code && *code < ID3V1_GENRE_COUNT)
    return code;
  // The names are compared with the whole text, not with the stripped candidate.
  const std::string folded = platform::ascii_lower(text);
  for (std::size_t code = 0; code < id3v1_genre_names.size(); ++code) {
    const std::string_view name = id3v1_genre_names[code];
    if (name.size() == folded.size() && platform::ascii_lower(name) == folded)
      return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

}  // namespace kesu::tags
