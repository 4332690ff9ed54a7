/*
 * Checks the built-in catalogue of karaoke providers and the functions that take provider codes
 * from typed text, bracketed names and ID3v2 TXXX frames. The catalogue is JSON text parsed on
 * first use into one value that all callers share. Two ideas of a code run through the tests: a
 * well-formed one, which normalising trims and puts in upper case, and a known one, which is in
 * the catalogue letter for letter. Brackets need a known code, because other text in brackets
 * belongs to the name, while a provider frame may hold any well-formed code.
 */
#include "tags/providers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "json_reader.hpp"
#include "tag_builder.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::parse_json;
using testing::bytes_of;
using testing::cat;
using testing::TagBuilder;

using Code = std::optional<std::string>;

// Kept first: run alone (as CTest runs each test), it is the first use of the
// catalogue in the process, so the threads really race on its initialisation.
TEST(ProviderCatalog, RacingFirstCallersShareOneValue) {
  constexpr int THREADS = 8;
  // Holds every thread back until all eight have arrived, so that the first calls fall as close
  // together as possible.
  std::latch start(THREADS);
  // Each thread writes only its own element of the two arrays. Elements of std::array are separate
  // objects, even for bool, so no lock is needed; the packed bits of a std::vector<bool> would not
  // allow this.
  std::array<const ProviderCatalog*, THREADS> seen{};
  std::array<bool, THREADS> known{};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Half enter through each of the two first-use paths.
      if (i % 2 == 0) known[i] = is_known_provider_code("SF");
      seen[i] = &provider_catalog();
      if (i % 2 == 1) known[i] = is_known_provider_code("SF");
    });
  }
  // Joining comes before reading: it makes the threads' writes visible here.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < THREADS; ++i) {
    // Addresses are compared, not contents: a second instance with equal contents would fail.
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_TRUE(known[i]);
  }
  // The text is parsed afresh and compared by value, which shows that the value the threads shared
  // was complete.
  auto fresh = parse_json(builtin_provider_catalog_text());
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(*seen[0], *fresh);
}

TEST(ProviderCatalog, BuiltInTextParses) {
  auto parsed = parse_json(builtin_provider_catalog_text());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(provider_catalog(), *parsed);
  // Repeated calls give a reference to the same object, not to a new parse.
  EXPECT_EQ(&provider_catalog(), &provider_catalog());
}

// Lists member names in the order the object holds them, so a comparison with a vector checks the
// order as well. The argument must be an object; callers assert that first.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.as_object()) keys.push_back(member.first);
  return keys;
}

TEST(ProviderCatalog, RecordsInTableOrder) {
  // One expected record. The source and evidence texts are not spelled out here; the loop below
  // checks them by their properties.
  struct Row {
    const char* code;
    const char* name;
    const char* kind;
    const char* basis;
    const char* note;
  };
  // clang-format off
  const Row rows[] = {
      {"SC", "Sound Choice", "Recording label", "Catalog code", "Keep disc/track numbers separate from the provider."},
      {"SF", "Sunfly", "Recording label", "Catalog code", "Sunfly has several series prefixes; SF identifies the label."},
      {"CB", "Chartbuster", "Legacy disc catalog", "Community code", ""},
      {"DK", "DK Karaoke", "Legacy disc catalog", "Community code", "DK and DAM are separate entries."},
      {"SBI", "SBI Karaoke", "Recording catalog", "Brand initials", "SBI reports that it ceased trading in 2025; its catalog continues through distribution partners."},
      {"ZM", "Zoom", "Recording label", "Community code", "Zoom has multiple disc series."},
      {"MRE", "Mr Entertainer", "Recording label", "Community code", "Digitop also distributes the SBI catalog; identify the track version."},
      {"KV", "Karaoke Version", "Download service / producer", "Tonequarry alias", "KV is an app alias here, not a verified universal catalog prefix."},
      {"KF", "KaraFun", "Subscription service / producer", "Tonequarry alias", "Related to Karaoke Version; the services remain distinct entries."},
      {"SYB", "Party Tyme / Sybersound", "Recording label", "Catalog code", "SYB follows disc catalogs; do not infer a recording from its streaming service alone."},
      {"PS", "Pocket Songs", "Legacy disc catalog", "Catalog code", "Pocket Songs series include separate Just Tracks and Screen Tracks names."},
      {"JT", "Just Tracks", "Legacy / regional catalog", "Community code", ""},
      {"PHM", "Pop Hits Monthly", "Legacy / regional catalog", "Community code", ""},
      {"THM", "Top Hits Monthly", "Legacy / regional catalog", "Community code", ""},
      {"MM", "Music Maestro", "Legacy / regional catalog", "Community code", ""},
      {"LG", "Legends", "Legacy / regional catalog", "Community code", ""},
      {"SGB", "Sweet Georgia Brown", "Legacy / regional catalog", "Community code", ""},
      {"PIO", "Pioneer", "Legacy / regional catalog", "Community code", ""},
      {"PR", "Priddis / Pro Sound", "Legacy / regional catalog", "Community code", ""},
      {"EZK", "Easy Karaoke", "Legacy / regional catalog", "Community code", ""},
      {"ASK", "All Star Karaoke", "Legacy / regional catalog", "Community code", ""},
      {"STS", "Stage Stars", "Legacy / regional catalog", "Community code", ""},
      {"CKA", "Capitol Karaoke Australia", "Legacy / regional catalog", "Community code", ""},
      {"KKN", "Karaokanta", "Legacy / regional catalog", "Community code", ""},
      {"STW", "Sing to the World", "Recording label", "Community code", "Also distributes other brands; use the actual recording label when known."},
      {"SKG", "Sing King", "Recording label / online video", "Community code", "Community code, not a universal video-file identifier."},
      {"KCD", "Karaoke Cloud / Digitrax", "Catalog service", "Tonequarry alias", "Use a recording label such as CB instead when known."},
      {"SRY", "Stingray Karaoke", "Catalog / subscription service", "Tonequarry alias", "SRY is an Tonequarry alias; not a universal native song identifier."},
      {"SIG", "Singa", "Multi-label subscription service", "Tonequarry alias", "Carries multiple recording labels; a service name alone does not identify the recording."},
      {"TJ", "TJ Media", "Regional karaoke system", "Brand initials", "Korean karaoke system; native song numbers are separate."},
      {"KY", "KY Entertainment", "Regional karaoke system", "Brand initials", "Korean karaoke system; native song numbers are separate."},
      {"DAM", "DAM", "Regional karaoke system", "Brand name", "Japanese karaoke system; distinct from DK Karaoke."},
      {"JOY", "JOYSOUND", "Regional karaoke system", "Tonequarry alias", "JOY is an app alias, not a universal native song identifier."},
      {"MAG", "Magic Sing", "Regional karaoke system", "Tonequarry alias", "MAG is an app alias; hardware catalogs use their own song numbers."},
      {"KMD", "KaraokeMedia", "Producer / catalog service", "Tonequarry alias", "KMD is an app alias, not a verified universal disc prefix."},
      {"SAT", "Selectatrack", "Retail / distribution service", "Tonequarry alias", "Research redirected to Karaoke Downloads / Mr Entertainer. Prefer the original recording label when known."},
      {"BKD", "BuyKaraokeDownloads", "Download service", "Tonequarry alias", "BKD is an app alias; identify the recording label separately when known."},
  };
  // clang-format on
  const Json& catalog = provider_catalog();
  ASSERT_TRUE(catalog.is_object());
  // Names and order must both match, and an additional member fails too.
  EXPECT_EQ(keys_of(catalog),
            (std::vector<std::string>{"schemaVersion", "researchDate", "providers"}));
  EXPECT_EQ(*catalog.get("schemaVersion"), Json(std::uint64_t{1}));
  EXPECT_EQ(*catalog.get("researchDate"), Json("2026-10-04"));
  const Json::Array& providers = catalog.get("providers")->as_array();
  // Stops the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(providers.size(), std::size(rows));

  const std::vector<std::string> record_keys = {"code",   "name",     "kind", "basis",
                                                "source", "evidence", "note"};
  std::set<std::string> codes;
  // Counts the records whose source and evidence are the same text.
  std::size_t same_evidence = 0;
  for (std::size_t i = 0; i < providers.size(); ++i) {
    SCOPED_TRACE(rows[i].code);
    const Json& record = providers[i];
    ASSERT_TRUE(record.is_object());
    ASSERT_EQ(keys_of(record), record_keys);
    // Applies to notes as well: a record without one holds "", not null.
    for (const auto& member : record.as_object()) EXPECT_TRUE(member.second.is_string());
    EXPECT_EQ(*record.get("code"), Json(rows[i].code));
    EXPECT_EQ(*record.get("name"), Json(rows[i].name));
    EXPECT_EQ(*record.get("kind"), Json(rows[i].kind));
    EXPECT_EQ(*record.get("basis"), Json(rows[i].basis));
    EXPECT_EQ(*record.get("note"), Json(rows[i].note));

    const std::string& code = record.get("code")->as_string();
    EXPECT_TRUE(code.size() == 2 || code.size() == 3);
    // Catalogue codes use capital letters only, which is narrower than normalising, where digits
    // pass too.
    EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    // insert reports false in `second` when the code is already in the set.
    EXPECT_TRUE(codes.insert(code).second) << "repeated code";
    // Ties the lookup to the table: each listed code must be found by it.
    EXPECT_TRUE(is_known_provider_code(code));

    // Descriptive texts, not addresses nobody has checked.
    const std::string& source = record.get("source")->as_string();
    const std::string& evidence = record.get("evidence")->as_string();
    EXPECT_FALSE(source.empty());
    EXPECT_FALSE(evidence.empty());
    // Looking for "://" catches an address of whatever scheme, anywhere in the text.
    EXPECT_EQ(source.find("://"), std::string::npos);
    EXPECT_EQ(evidence.find("://"), std::string::npos);
    // The comparison adds 1 or 0.
    same_evidence += source == evidence;
  }
  // Of the 37 records, 30 repeat the source as evidence and 7 have a text of their own. A change
  // to either text in the catalogue may need a new number here.
  EXPECT_EQ(same_evidence, 30u);
}

TEST(ProviderCatalogDeathTest, BrokenTextStopsNamingTheCatalogue) {
  // The threadsafe style runs the test binary anew for each death check instead of going on from a
  // plain fork, which matters in a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The text ends right after the opening bracket of the list, its 15th character, and the message
  // must give that position besides naming the catalogue.
  EXPECT_DEATH(load_provider_catalog(R"({"providers": [)"),
               "provider catalogue.*EOF while parsing a list at line 1 column 15");
  EXPECT_DEATH(load_provider_catalog(R"({"providers": [{"code": "SF"}]})"),
               "provider catalogue.*\"providers\" must be an array");
  EXPECT_DEATH(load_provider_catalog(R"({"providers": {}})"), "provider catalogue");
}

TEST(ProviderCodes, KnownCodesAreExact) {
  // The lookup neither folds case nor trims: "sf" and " SF" are unknown although "SF" is known.
  // Text from outside has to be normalised first.
  const std::pair<const char*, bool> cases[] = {
      {"SF", true},   {"DAM", true},  {"BKD", true}, {"sf", false},
      {" SF", false}, {"SF ", false}, {"", false},   {"ZZ", false},
  };
  for (const auto& [code, known] : cases) {
    // The quotes make blanks and the empty code visible in a failure.
    EXPECT_EQ(is_known_provider_code(code), known) << "'" << code << "'";
  }
}

TEST(ProviderCodes, Normalize) {
  // White space is trimmed at both ends, letters are put in upper case and what remains must be a
  // short run of ASCII letters and digits: "\t\nk9\r" becomes "K9". Length in bytes alone would
  // not do, since U+00E9 takes two bytes in UTF-8 and would pass for a two-letter code.
  const std::pair<const char*, Code> cases[] = {
      {" sf ", "SF"},
      {"sf", "SF"},
      {"a1", "A1"},
      {"007", "007"},
      {"\t\nk9\r", "K9"},
      {"\u3000Dam\u00A0", "DAM"},  // Unicode white space is trimmed too
      {"XYZ", "XYZ"},              // the catalogue is not consulted
      {"S F", std::nullopt},
      {"ABCD", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\u00E9", std::nullopt},   // a non-ASCII letter
      {"S\u00C9", std::nullopt},  // three bytes, not all ASCII
      {"S-F", std::nullopt},
      {"S\u200BF", std::nullopt},  // a format character is no white space
  };
  for (const auto& [text, code] : cases) {
    EXPECT_EQ(normalize_provider_code(text), code) << "'" << text << "'";
  }
}

TEST(ProviderCodes, AcceptBracket) {
  // `code` is the normalised form or nothing, and `content` is the text between the brackets as it
  // was written. Both are needed, since normalising would hide white space inside the brackets.
  struct Case {
    Code code;
    const char* content;
    Code expected;
  };
  // Lower case in the brackets is accepted, white space beside the code is not, and a well-formed
  // code that the catalogue lacks, such as "XYZ", is refused.
  const Case cases[] = {
      {"SF", "SF", "SF"},
      {"SF", "sf", "SF"},
      {std::nullopt, "SF", std::nullopt},
      {"SF", " SF", std::nullopt},
      {"SF", "SF\u00A0", std::nullopt},
      {"XYZ", "XYZ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_bracket_provider_code(c.code, c.content), c.expected)
        << "'" << c.content << "'";
  }
}

TEST(ProviderCodes, SplitBracketedCode) {
  // `name` is what remains of the text, trimmed at both ends whether or not a code was found.
  struct Case {
    const char* text;
    const char* name;
    Code code;
  };
  // A code counts only in a single group at the very start or end, and only if some name is left
  // beside it. With two groups neither is chosen. When a code is refused its brackets stay in the
  // name, so nothing the user typed is lost: " [SF]  " becomes "[SF]" without a code.
  const Case cases[] = {
      {"Artist - Title [SF]", "Artist - Title", "SF"},
      {"[sf] Artist - Title", "Artist - Title", "SF"},
      {"[SF]Title", "Title", "SF"},
      {"Title[SC]", "Title", "SC"},
      {"  Title [DAM] \u3000", "Title", "DAM"},
      {"[SF] \u00A0Title", "Title", "SF"},
      {"Artist [SF] Title", "Artist [SF] Title", std::nullopt},  // in the middle
      {"[SF] [SC] Title", "[SF] [SC] Title", std::nullopt},      // two groups
      {"Title [ SF ]", "Title [ SF ]", std::nullopt},            // spaces inside
      {"Title [SF\u00A0]", "Title [SF\u00A0]", std::nullopt},    // any white space inside
      {"Title [XYZ]", "Title [XYZ]", std::nullopt},              // not in the catalogue
      {"Title [ABCD]", "Title [ABCD]", std::nullopt},            // no code at all
      {"Title []", "Title []", std::nullopt},
      {"[SF]", "[SF]", std::nullopt},  // nothing left
      {" [SF]  ", "[SF]", std::nullopt},
      {"Title ]SF[", "Title ]SF[", std::nullopt},  // "]" before "["
      {"[SF] Title [", "[SF] Title [", std::nullopt},
      {"Title [SF", "Title [SF", std::nullopt},
      {"  Artist - Title  ", "Artist - Title", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const ProviderSplit split = split_provider_code(c.text);
    EXPECT_EQ(split.name, c.name) << "'" << c.text << "'";
    EXPECT_EQ(split.code, c.code) << "'" << c.text << "'";
  }
}

// A TXXX body in Latin-1: encoding 0, description, terminator, value.
Bytes txxx(std::string_view description, std::string_view value) {
  // No terminator follows the value, so a row that wants one appends it. The description must hold
  // no zero byte, as that would end it early; a zero in the value separates two values.
  return cat({Bytes{0}, bytes_of(description), Bytes{0}, bytes_of(value)});
}

TEST(ProviderFrames, ReadFromTag) {
  // A std::string rather than the constant itself, so that a row can add a space to it.
  const std::string key(KARAOKE_PROVIDER_KEY);
  // Encoding 1 with the mark FF FE, so each character has its low byte first. The description ends
  // in a two-byte zero, followed by the value " sf" and a terminator of its own.
  const Bytes utf16_sf = {1, 0xFF, 0xFE, 'K', 0, 'A', 0, 'R', 0, 'A', 0, 'O', 0, 'K', 0, 'E',
                          0, '_',  0,    'P', 0, 'R', 0, 'O', 0, 'V', 0, 'I', 0, 'D', 0, 'E',
                          0, 'R',  0,    0,   0, ' ', 0, 's', 0, 'f', 0, 0,   0};
  struct Case {
    const char* label;
    Bytes tag;
    // Kept apart from the code because a frame can be there without a usable one: "Sunfly" under
    // the right description gives true and no code.
    bool has_frame;
    Code code;
  };
  // A second readable frame with the key makes the code void, even when both say SF, and a flagged
  // frame counts towards that. A frame with encoding byte 5, beyond the 0 to 3 that ID3v2.4
  // defines, is not counted at all, so the valid one after it still gives "SF". Descriptions must
  // match exactly, in case and spacing. The value with two codes is given a length of 5, since a
  // plain literal would end at the zero inside it.
  const Case cases[] = {
      {"no frames", TagBuilder(4).build(), false, std::nullopt},
      {"Latin-1 ' sf' with terminator",
       TagBuilder(4).add("TXXX", cat({txxx(key, " sf"), Bytes{0}})).build(), true, "SF"},
      {"version 3", TagBuilder(3).add("TXXX", txxx(key, "SC")).build(), true, "SC"},
      {"UTF-16 with byte-order mark", TagBuilder(4).add("TXXX", utf16_sf).build(), true, "SF"},
      {"among other frames",
       TagBuilder(4)
           .text("TIT2", 0, bytes_of("Song"))
           .add("TXXX", txxx("KARAOKE", "SC"))
           .add("TXXX", txxx(key, "dk"))
           .add("TXXX", txxx("OTHER", "SF"))
           .build(),
       true, "DK"},
      {"a name, not a code", TagBuilder(4).add("TXXX", txxx(key, "Sunfly")).build(), true,
       std::nullopt},
      {"blank value", TagBuilder(4).add("TXXX", txxx(key, " ")).build(), true, std::nullopt},
      {"two values", TagBuilder(4).add("TXXX", txxx(key, std::string_view("SF\0SC", 5))).build(),
       true, std::nullopt},
      {"code outside the catalogue", TagBuilder(4).add("TXXX", txxx(key, "zz")).build(), true,
       "ZZ"},
      {"repeated, both valid",
       TagBuilder(4).add("TXXX", txxx(key, "SF")).add("TXXX", txxx(key, "SF")).build(), true,
       std::nullopt},
      {"repeated, second invalid",
       TagBuilder(4).add("TXXX", txxx(key, "SF")).add("TXXX", txxx(key, "Sunfly")).build(), true,
       std::nullopt},
      {"flagged (format byte)", TagBuilder(4).add("TXXX", txxx(key, "SF"), {0, 0x40}).build(), true,
       std::nullopt},
      {"flagged (status byte)", TagBuilder(4).add("TXXX", txxx(key, "SF"), {0x40, 0}).build(), true,
       std::nullopt},
      {"flagged, then valid",
       TagBuilder(4).add("TXXX", txxx(key, "SC"), {0x40, 0}).add("TXXX", txxx(key, "SF")).build(),
       true, std::nullopt},
      {"description in lower case",
       TagBuilder(4).add("TXXX", txxx("karaoke_provider", "SF")).build(), false, std::nullopt},
      {"description with a trailing space",
       TagBuilder(4).add("TXXX", txxx(key + " ", "SF")).build(), false, std::nullopt},
      {"not a TXXX frame", TagBuilder(4).add("TXXY", txxx(key, "SF")).build(), false, std::nullopt},
      {"unreadable frame passed over",
       TagBuilder(4)
           .add("TXXX", cat({Bytes{5}, bytes_of(key), Bytes{0}, bytes_of("SC")}))
           .add("TXXX", txxx(key, "SF"))
           .build(),
       true, "SF"},
      {"unreadable frame alone",
       TagBuilder(4).add("TXXX", cat({Bytes{5}, bytes_of(key), Bytes{0}, bytes_of("SC")})).build(),
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The frames are read from a parsed tag, so each row first has to be a tag the parser accepts,
    // odd frames included.
    auto tag = parse_id3v2_tag(c.tag);
    ASSERT_TRUE(tag.ok()) << tag.error();
    EXPECT_EQ(has_karaoke_provider_frame(*tag), c.has_frame);
    // "zz" is expected as "ZZ": the value is normalised but not looked up in the catalogue, unlike
    // a code in brackets.
    EXPECT_EQ(read_karaoke_provider(*tag), c.code);
  }
}

}  // namespace
}  // namespace kesu::tags
