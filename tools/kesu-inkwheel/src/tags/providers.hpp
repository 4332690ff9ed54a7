// The built-in catalogue of karaoke providers and the lookups that find a
// track's provider code: in an ID3v2 tag (the TXXX frame KARAOKE_PROVIDER), in
// a free text, and in a name that carries the code in square brackets
// ('Artist - Title [SF]'). A provider code as produced here is 1 to 3 ASCII
// capital letters or digits. No lookup fails: unusable input gives no code.
//
// Texts are valid UTF-8 throughout (a precondition of every function here).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tags/id3v2.hpp"
#include "json.hpp"

namespace kesu::tags {

// The catalogue as a JSON value: {"schemaVersion": 1, "researchDate",
// "providers": [37 records]}, each record {"code", "name", "kind", "basis",
// "source", "evidence", "note"}, all strings, in that order. Only "providers",
// "code" and "name" are meant to be read; the rest is carried as data.
using ProviderCatalog = platform::Json;

// The TXXX description that holds a track's provider code (case-sensitive).
inline constexpr std::string_view KARAOKE_PROVIDER_KEY = "KARAOKE_PROVIDER";

// The catalogue JSON text carried in the program.
std::string_view builtin_provider_catalog_text();

// Parses a catalogue text and checks that "providers" is an array of objects
// whose "code" and "name" are strings. The built-in text always passes; any
// other outcome is a build defect, so instead of returning it stops the
// process (std::abort) after an internal error on standard error that names
// the provider catalogue and carries the reader's message.
ProviderCatalog load_provider_catalog(std::string_view text);

// The built-in catalogue, parsed on the first call (at most once, also when
// first callers race) and shared read-only by every later call and thread.
const ProviderCatalog& provider_catalog();

// Whether some catalogue record's "code" equals `code` byte for byte
// (case-sensitive, no trimming).
bool is_known_provider_code(std::string_view code);

// The code in a free text: `text` trimmed of White_Space must be 1 to 3 ASCII
// letters or digits; they come back with the letters upper-cased. The
// catalogue is not consulted.
std::optional<std::string> normalize_provider_code(std::string_view text);

// `code` when it is present and known to the catalogue and the bracket
// `content` it was read from had no White_Space at either end; else none.
std::optional<std::string> accept_bracket_provider_code(std::optional<std::string> code,
                                                        std::string_view content);

// A name with its bracketed provider code taken off, if it had one.
struct ProviderSplit {
  std::string name;                 // never empty when `code` is set
  std::optional<std::string> code;  // a catalogue code
};

// Splits a bracketed catalogue code off the start or end of `text`
// ('[SF] Artist - Title', 'Artist - Title [SF]'). The text, trimmed, must hold
// exactly one "[" and one "]" in that order, forming a group at its very start
// or very end, whose content is a known code without surrounding spaces, and
// something must remain; the name is then the rest, trimmed. Otherwise the
// name is the trimmed text and there is no code.
ProviderSplit split_provider_code(std::string_view text);

// Whether some TXXX frame of `tag` reads as user text with the description
// exactly KARAOKE_PROVIDER. Unreadable frames are passed over; flags are not
// looked at.
bool has_karaoke_provider_frame(const Id3Tag& tag);

// The provider code of `tag`: the value of its one KARAOKE_PROVIDER frame,
// normalised as by normalize_provider_code. None when that frame is flagged,
// repeated, or its value (several values joined with U+0000) is no code. A
// well-formed code the catalogue lacks is returned as well.
std::optional<std::string> read_karaoke_provider(const Id3Tag& tag);

}  // namespace kesu::tags
