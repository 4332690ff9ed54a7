/*
 * Holds the built-in catalogue of karaoke providers and finds provider codes in titles and in ID3
 * tags. The catalogue is parsed and indexed on first use and then shared by every lookup; a broken
 * one stops the process instead of reaching a caller. Codes are brought to one form, one to three
 * ASCII capitals or digits, by normalize_provider_code before they are compared. A code in square
 * brackets must also be in the catalogue, because brackets in a title often mean something else,
 * while a code read from a tag's own provider frame need only be well formed.
 */
#include "tags/providers.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "console.hpp"
#include "json_reader.hpp"
#include "tags/rich_values.hpp"
#include "text.hpp"

namespace kesu::tags {

namespace {

using platform::Json;
using platform::trim_white_space;

// Carried as adjacent literals, one a record, so no single literal grows past
// what every compiler accepts.
constexpr char PROVIDER_CATALOG_TEXT[] =
    R"json({
  "schemaVersion": 1,
  "researchDate": "2026-10-04",
  "providers": [
)json"
    R"json(    {
      "code": "SC",
      "name": "Sound Choice",
      "kind": "Recording label",
      "basis": "Catalog code",
      "source": "Published catalogue and product pages of Sound Choice",
      "evidence": "Published catalogue and product pages of Sound Choice",
      "note": "Keep disc/track numbers separate from the provider."
    },
)json"
    R"json(    {
      "code": "SF",
      "name": "Sunfly",
      "kind": "Recording label",
      "basis": "Catalog code",
      "source": "Published catalogue and product pages of Sunfly",
      "evidence": "Published catalogue and product pages of Sunfly",
      "note": "Sunfly has several series prefixes; SF identifies the label."
    },
)json"
    R"json(    {
      "code": "CB",
      "name": "Chartbuster",
      "kind": "Legacy disc catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Chartbuster",
      "evidence": "Community song lists that file tracks under CB",
      "note": ""
    },
)json"
    R"json(    {
      "code": "DK",
      "name": "DK Karaoke",
      "kind": "Legacy disc catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of DK Karaoke",
      "evidence": "Community song lists that file tracks under DK",
      "note": "DK and DAM are separate entries."
    },
)json"
    R"json(    {
      "code": "SBI",
      "name": "SBI Karaoke",
      "kind": "Recording catalog",
      "basis": "Brand initials",
      "source": "Published catalogue and product pages of SBI Karaoke",
      "evidence": "Published catalogue and product pages of SBI Karaoke",
      "note": "SBI reports that it ceased trading in 2025; its catalog continues through distribution partners."
    },
)json"
    R"json(    {
      "code": "ZM",
      "name": "Zoom",
      "kind": "Recording label",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Zoom",
      "evidence": "Published catalogue and product pages of Zoom",
      "note": "Zoom has multiple disc series."
    },
)json"
    R"json(    {
      "code": "MRE",
      "name": "Mr Entertainer",
      "kind": "Recording label",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Mr Entertainer",
      "evidence": "Published catalogue and product pages of Mr Entertainer",
      "note": "Digitop also distributes the SBI catalog; identify the track version."
    },
)json"
    R"json(    {
      "code": "KV",
      "name": "Karaoke Version",
      "kind": "Download service / producer",
      "basis": "Tonequarry alias",
      "source": "Published catalogue and product pages of Karaoke Version",
      "evidence": "Published catalogue and product pages of Karaoke Version",
      "note": "KV is an app alias here, not a verified universal catalog prefix."
    },
)json"
    R"json(    {
      "code": "KF",
      "name": "KaraFun",
      "kind": "Subscription service / producer",
      "basis": "Tonequarry alias",
      "source": "Published catalogue and product pages of KaraFun",
      "evidence": "Published catalogue and product pages of KaraFun",
      "note": "Related to Karaoke Version; the services remain distinct entries."
    },
)json"
    R"json(    {
      "code": "SYB",
      "name": "Party Tyme / Sybersound",
      "kind": "Recording label",
      "basis": "Catalog code",
      "source": "Published catalogue and product pages of Party Tyme / Sybersound",
      "evidence": "Published catalogue and product pages of Party Tyme / Sybersound",
      "note": "SYB follows disc catalogs; do not infer a recording from its streaming service alone."
    },
)json"
    R"json(    {
      "code": "PS",
      "name": "Pocket Songs",
      "kind": "Legacy disc catalog",
      "basis": "Catalog code",
      "source": "Published catalogue and product pages of Pocket Songs",
      "evidence": "Published catalogue and product pages of Pocket Songs",
      "note": "Pocket Songs series include separate Just Tracks and Screen Tracks names."
    },
)json"
    R"json(    {
      "code": "JT",
      "name": "Just Tracks",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Just Tracks",
      "evidence": "Community song lists that file tracks under JT",
      "note": ""
    },
)json"
    R"json(    {
      "code": "PHM",
      "name": "Pop Hits Monthly",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Pop Hits Monthly",
      "evidence": "Community song lists that file tracks under PHM",
      "note": ""
    },
)json"
    R"json(    {
      "code": "THM",
      "name": "Top Hits Monthly",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Top Hits Monthly",
      "evidence": "Community song lists that file tracks under THM",
      "note": ""
    },
)json"
    R"json(    {
      "code": "MM",
      "name": "Music Maestro",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Music Maestro",
      "evidence": "Community song lists that file tracks under MM",
      "note": ""
    },
)json"
    R"json(    {
      "code": "LG",
      "name": "Legends",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Legends",
      "evidence": "Community song lists that file tracks under LG",
      "note": ""
    },
)json"
    R"json(    {
      "code": "SGB",
      "name": "Sweet Georgia Brown",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Sweet Georgia Brown",
      "evidence": "Published catalogue and product pages of Sweet Georgia Brown",
      "note": ""
    },
)json"
    R"json(    {
      "code": "PIO",
      "name": "Pioneer",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Pioneer",
      "evidence": "Published catalogue and product pages of Pioneer",
      "note": ""
    },
)json"
    R"json(    {
      "code": "PR",
      "name": "Priddis / Pro Sound",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Priddis / Pro Sound",
      "evidence": "Published catalogue and product pages of Priddis / Pro Sound",
      "note": ""
    },
)json"
    R"json(    {
      "code": "EZK",
      "name": "Easy Karaoke",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Easy Karaoke",
      "evidence": "Published catalogue and product pages of Easy Karaoke",
      "note": ""
    },
)json"
    R"json(    {
      "code": "ASK",
      "name": "All Star Karaoke",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of All Star Karaoke",
      "evidence": "Published catalogue and product pages of All Star Karaoke",
      "note": ""
    },
)json"
    R"json(    {
      "code": "STS",
      "name": "Stage Stars",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Stage Stars",
      "evidence": "Published catalogue and product pages of Stage Stars",
      "note": ""
    },
)json"
    R"json(    {
      "code": "CKA",
      "name": "Capitol Karaoke Australia",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Capitol Karaoke Australia",
      "evidence": "Published catalogue and product pages of Capitol Karaoke Australia",
      "note": ""
    },
)json"
    R"json(    {
      "code": "KKN",
      "name": "Karaokanta",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Karaokanta",
      "evidence": "Published catalogue and product pages of Karaokanta",
      "note": ""
    },
)json"
    R"json(    {
      "code": "STW",
      "name": "Sing to the World",
      "kind": "Recording label",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Sing to the World",
      "evidence": "Published catalogue and product pages of Sing to the World",
      "note": "Also distributes other brands; use the actual recording label when known."
    },
)json"
    R"json(    {
      "code": "SKG",
      "name": "Sing King",
      "kind": "Recording label / online video",
      "basis": "Community code",
      "source": "Published catalogue and product pages of Sing King",
      "evidence": "Published catalogue and product pages of Sing King",
      "note": "Community code, not a universal video-file identifier."
    },
)json"
    R"json(    {
      "code": "KCD",
      "name": "Karaoke Cloud / Digitrax",
      "kind": "Catalog service",
      "basis": "Tonequarry alias",
      "source": "Published catalogue and product pages of Karaoke Cloud / Digitrax",
      "evidence": "Published catalogue and product pages of Karaoke Cloud / Digitrax",
      "note": "Use a recording label such as CB instead when known."
    },
)json"
    R"json(    {
      "code": "SRY",
      "name": "Stingray Karaoke",
      "kind": "Catalog / subscription service",
      "basis": "Tonequarry alias",
      "source": "Published catalogue and product pages of Stingray Karaoke",
      "evidence": "Published catalogue and product pages of Stingray Karaoke",
      "note": "SRY is an Tonequarry alias; not a universal native song identifier."
    },
)json"
    R"json(    {
      "code": "SIG",
      "name": "Singa",
      "kind": "Multi-label subscription service",
      "basis": "Tonequarry alias",
      "source": "Published catalogue and product pages of Singa",
      "evidence": "Published catalogue and product pages of Singa",
      "note": "Carries multiple recording labels; a service name alone does not identify the recording."
    },
)json"
    R"json(    {
      "code": "TJ",
      "name": "TJ Media",
      "kind": "Regional karaoke system",
      "basis": "Brand initials",
      "source": "Published catalogue and product pages of TJ Media",
      "evidence": "Published catalogue and product pages of TJ Media",
      "note": "Korean karaoke system; native song numbers are separate."
    },
)json"
    R"json(    {
      "code": "KY",
      "name": "KY Entertainment",
      "kind": "Regional karaoke system",
      "basis": "Brand initials",
      "source": "Published catalogue and product pages of KY Entertainment",
      "evidence": "Published catalogue and product pages of KY Entertainment",
      "note": "Korean karaoke system; native song numbers are separate."
    },
)json"
    R"json(    {
      "code": "DAM",
      "name": "DAM",
      "kind": "Regional karaoke system",
      "basis": "Brand name",
      "source": "Published catalogue and product pages of DAM",
      "evidence": "Published catalogue and product pages of DAM",
      "note": "Japanese karaoke system; distinct from DK Karaoke."
    },
)json"
    R"json(    {
      "code": "JOY",
      "name": "JOYSOUND",
      "kind": "Regional karaoke system",
      "basis": "Tonequarry alias",
      "source": "Published catalogue and product pages of JOYSOUND",
      "evidence": "Published catalogue and product pages of JOYSOUND",
      "note": "JOY is an app alias, not a universal native song identifier."
    },
)json"
    R"json(    {
      "code": "MAG",
      "name": "Magic Sing",
      "kind": "Regional karaoke system",
      "basis": "Tonequarry alias",
      "source": "Published catalogue and product pages of Magic Sing",
      "evidence": "Published catalogue and product pages of Magic Sing",
      "note": "MAG is an app alias; hardware catalogs use their own song numbers."
    },
)json"
    R"json(    {
      "code": "KMD",
      "name": "KaraokeMedia",
      "kind": "Producer / catalog service",
      "basis": "Tonequarry alias",
      "source": "Published catalogue and product pages of KaraokeMedia",
      "evidence": "Published catalogue and product pages of KaraokeMedia",
      "note": "KMD is an app alias, not a verified universal disc prefix."
    },
)json"
    R"json(    {
      "code": "SAT",
      "name": "Selectatrack",
      "kind": "Retail / distribution service",
      "basis": "Tonequarry alias",
      "source": "Published catalogue and product pages of Selectatrack",
      "evidence": "Published catalogue and product pages of Selectatrack",
      "note": "Research redirected to Karaoke Downloads / Mr Entertainer. Prefer the original recording label when known."
    },
)json"
    R"json(    {
      "code": "BKD",
      "name": "BuyKaraokeDownloads",
      "kind": "Download service",
      "basis": "Tonequarry alias",
      "source": "Published catalogue and product pages of BuyKaraokeDownloads",
      "evidence": "Published catalogue and product pages of BuyKaraokeDownloads",
      "note": "BKD is an app alias; identify the recording label separately when known."
    }
)json"
    R"json(  ]
}
)json";

// Ends in a colon and a space because stop_on_catalog_defect appends the detail straight after it,
// either the parser's error or the shape message below.
constexpr char MSG_CATALOG_DEFECT[] = "Internal error: the built-in provider catalogue is broken: ";
constexpr char MSG_CATALOG_SHAPE[] =
    "\"providers\" must be an array of objects whose \"code\" and \"name\" are strings";

constexpr std::string_view TXXX_ID = "TXXX";
// Counted in bytes after trimming. The longest codes in the catalogue, such as SBI, have three; a
// longer one added there could never be matched by way of normalize_provider_code unless this
// limit grows too.
constexpr std::size_t MAX_PROVIDER_CODE_BYTES = 3;

// Never returns, which is what lets load_provider_catalog go on to use the parsed value without
// another branch. The message is written before the abort, as nothing after it runs.
[[noreturn]] void stop_on_catalog_defect(std::string_view detail) {
  std::string message = MSG_CATALOG_DEFECT;
  message += detail;
  message += '\n';
  (void)platform::write_stderr(message);
  std::abort();
}

// Checks just what CatalogIndex relies on: a `providers` array whose records each have a string
// `code` and `name`. The other members, such as `kind` or `note`, are not looked at, so a mistake
// in them goes unnoticed here. An empty array passes.
bool has_catalog_shape(const Json& catalog) {
  const Json* providers = catalog.get("providers");
  if (providers == nullptr || !providers->is_array()) return false;
  return std::all_of(
      providers->as_array().begin(), providers->as_array().end(), [](const Json& record) {
        const Json* code = record.get("code");
        const Json* name = record.get("name");
        return code != nullptr && code->is_string() && name != nullptr && name->is_string();
      });
}

// The catalogue and its codes, which point into the catalogue's own strings.
struct CatalogIndex {
  // Declared before `codes` so that it is built first and destroyed last; the views in `codes`
  // refer to its strings.
  ProviderCatalog catalog;
  // Kept in catalogue order. Replacing or changing `catalog` after construction would leave these
  // views pointing at old strings, and a copy of the whole struct would have views into the
  // original's catalogue.
  std::vector<std::string_view> codes;

  // Expects a catalogue that has passed has_catalog_shape, since the lookups are used without a
  // null check. The views are taken from the member after the move, not from `value`, whose
  // strings are no longer there to point at.
  explicit CatalogIndex(ProviderCatalog value) : catalog(std::move(value)) {
    for (const Json& record : catalog.get("providers")->as_array()) {
      codes.push_back(record.get("code")->as_string());
    }
  }
};

// Function-local static: initialised once, safely against racing first callers.
const CatalogIndex& catalog_index() {
  // A defect in the text therefore shows at the first lookup, not when the program starts. The
  // index is handed out by const reference and stays in place until static objects are destroyed.
  static const CatalogIndex index(load_provider_catalog(builtin_provider_catalog_text()));
  return index;
}

// Compares plain ASCII ranges, so the answer does not depend on the locale, and the bytes of a
// multi-byte UTF-8 character are all refused, even where `char` is signed.
bool is_ascii_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string_view builtin_provider_catalog_text() {
  // The array's size includes the terminating NUL, which is not part of the JSON, so one is taken
  // off. The view refers to static storage and stays valid for the whole run.
  return {PROVIDER_CATALOG_TEXT, sizeof PROVIDER_CATALOG_TEXT - 1};
}

// Gives back a catalogue only when the text parses and has the expected shape; in both other cases
// the process ends. Callers therefore need no error path, which also makes this unfit for text
// that comes from a user.
ProviderCatalog load_provider_catalog(std::string_view text) {
  auto parsed = platform::parse_json(text);
  // Must come before the shape check, which dereferences the parsed value.
  if (!parsed.ok()) stop_on_catalog_defect(parsed.error());
  if (!has_catalog_shape(*parsed)) stop_on_catalog_defect(MSG_CATALOG_SHAPE);
  return std::move(*parsed);
}

const ProviderCatalog& provider_catalog() { return catalog_index().catalog; }

// Compares byte for byte, so "SC" is known and "sc" is not; pass a code that
// normalize_provider_code has already put into capitals. The first call builds the index.
bool is_known_provider_code(std::string_view code) {
  const std::vector<std::string_view>& codes = catalog_index().codes;
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Trims, checks the length, then accepts ASCII letters and digits and raises the letters to
// capitals: " sc " gives "SC", while "S C" fails on its inner space and "ABCD" on its length. The
// catalogue is not consulted, so a well-formed but unknown code such as "QQ" is returned as well.
std::optional<std::string> normalize_provider_code(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // An empty or blank text gives no code, not an empty one, so a value that is present always has
  // at least one character.
  if (trimmed.empty() || trimmed.size() > MAX_PROVIDER_CODE_BYTES) return std::nullopt;
  std::string code(trimmed);
  for (char& c : code) {
    if (!is_ascii_letter_or_digit(c)) return std::nullopt;
    // Shifts a lower-case letter by the distance between the two ASCII ranges: 'k' is 107, and 107
    // - 97 + 65 is 75, 'K'. Digits and capitals stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

// Takes the normalised code together with the raw text it came from, because normalising has
// already removed the padding that has to be judged here. Returns the code unchanged when it
// passes, and nothing otherwise.
std::optional<std::string> accept_bracket_provider_code(std::optional<std::string> code,
                                                        std::string_view content) {
  if (!code) return std::nullopt;
  // Trimming only shortens, so equal sizes mean there was no white space at either end. "[ SC ]"
  // is refused here although its content normalises to "SC".
  if (trim_white_space(content).size() != content.size()) return std::nullopt;
  // Keeps short bracketed words in the title: "[HD]" has the form of a code but is not in the
  // catalogue, so it is not taken for a provider.
  if (!is_known_provider_code(*code)) return std::nullopt;
  return code;
}

// Separates a bracketed code at the start or end of a title from the rest: "Song [SC]" and "[sc]
// Song" both give the name "Song" and the code "SC". Every refusal returns the trimmed text as the
// name with no code, so nothing but outer white space is lost.
ProviderSplit split_provider_code(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  ProviderSplit whole{std::string(trimmed), std::nullopt};
  // More than one pair leaves it open which of them is the code, so "[SC] Song [Live]" stays
  // whole. Having exactly one of each also means that both searches below find a position.
  if (std::count(trimmed.begin(), trimmed.end(), '[') != 1 ||
      std::count(trimmed.begin(), trimmed.end(), ']') != 1) {
    return whole;
  }
  const std::size_t open = trimmed.find('[');
  const std::size_t close = trimmed.find(']');
  // The first test refuses "a]b[", whose content length would wrap below zero. The second wants
  // the bracket at an end: in "Song [SC]" the closing one is at 8, the last of 9 bytes, while
  // "Song [SC] Live" has text on both sides and stays whole.
  if (close < open || (open != 0 && close != trimmed.size() - 1)) return whole;

  // For "Song [SC]" this takes 2 bytes from position 6. "[]" gives an empty content, which
  // normalize_provider_code turns into no code.
  const std::string_view content = trimmed.substr(open + 1, close - open - 1);
  std::optional<std::string> code =
      accept_bracket_provider_code(normalize_provider_code(content), content);
  if (!code) return whole;

  // The bracket touches an end of the text, so at least one of these two parts is empty and
  // joining them never runs two words together.
  std::string rest(trimmed.substr(0, open));
  rest += trimmed.substr(close + 1);
  const std::string_view name = trim_white_space(rest);
  // A text that is nothing but "[SC]" keeps its brackets as the name, since a split would leave
  // the track without one.
  if (name.empty()) return whole;
  // `name` is a view into the local `rest`, so it has to be copied before the function returns.
  return {std::string(name), std::move(code)};
}

// Tells whether a provider frame is present at all, even when it is flagged, repeated or holds an
// invalid code. Together with read_karaoke_provider, this separates a tag without such a frame
// from one whose frame yields no provider.
bool has_karaoke_provider_frame(const Id3Tag& tag) {
  return std::any_of(tag.frames.begin(), tag.frames.end(), [](const Id3Frame& frame) {
    if (frame.id() != TXXX_ID) return false;
    // Reached only for TXXX frames. One that cannot be parsed does not count as a provider frame,
    // as its description is unknown.
    auto text = parse_txxx_frame(frame);
    return text.ok() && text->description == KARAOKE_PROVIDER_KEY;
  });
}

// Returns a code only when the tag has exactly one readable provider frame, that frame is not
// flagged and its value is well formed. The result is not checked against the catalogue, so a tag
// may carry a code that split_provider_code would not accept.
std::optional<std::string> read_karaoke_provider(const Id3Tag& tag) {
  // Also serves as the mark that a provider frame has been seen, which is why an invalid value
  // must not simply leave it empty and let the loop go on.
  std::optional<std::string> code;
  for (const Id3Frame& frame : tag.frames) {
    if (frame.id() != TXXX_ID) continue;
    auto text = parse_txxx_frame(frame);
    // Frames that cannot be parsed or have another description are passed over before the flags
    // are looked at, so a flagged TXXX frame for some other purpose does not cost the track its
    // provider.
    if (!text.ok() || text->description != KARAOKE_PROVIDER_KEY) continue;
    // A flagged or repeated provider frame leaves the track without a provider,
    // even when an earlier frame was valid.
    if (frame.flagged() || code) return std::nullopt;
    code = normalize_provider_code(text->value);
    // Stops at once, because going on would make a second frame look like the first: the values
    // "ABCD" and then "SC" give no provider, not "SC".
    if (!code) return std::nullopt;
  }
  return code;
}

}  // namespace kesu::tags
