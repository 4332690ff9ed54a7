// The CAF editor on the in-memory host, called as the media adapter calls it
// (stream and decoded plan): plan checks, field, list and custom edits, the
// rebuilt Information chunk in place or inserted before the audio, its bounds,
// and injected host faults.
#include "containers/caf/caf_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caf_fixtures.hpp"
#include "caller_stream_harness.hpp"
#include "containers/caf/caf_info.hpp"
#include "json_writer.hpp"

namespace kesu::containers {
namespace {

using media::CallerStreamOp;
using media::testing::FaultKind;
using media::testing::MemoryStream;
using namespace testing;

const char VALUE_RULE[] = "Each value must contain 1–4096 characters and no NUL";

// after holds the host's bytes whether or not the edit succeeded, so a refused plan can be checked
// for leaving the file alone. report stays an empty Json on failure.
struct EditRun {
  std::string outcome;
  Bytes after;
  Json report;
};

EditRun run_edit(const Bytes& before, std::string_view plan_text) {
  MemoryStream host(before);
  auto report = edit_caf(host.stream(), json_of(plan_text));
  return {report.ok() ? "ok" : report.error(), host.bytes(), report.ok() ? *report : Json()};
}

// The false makes the host read-only, so looking at a result can't change it.
Result<CafLayout> parse_bytes(const Bytes& bytes) {
  MemoryStream host(bytes, false);
  return parse_caf(host.stream());
}

// Entries come out in file order under their stored keys. If the bytes don't parse, the check here
// fails the test, so an empty list can't pass for a file without entries.
CafPairs pairs_of(const Bytes& bytes) {
  auto layout = parse_bytes(bytes);
  EXPECT_TRUE(layout.ok()) << layout.error();
  CafPairs out;
  if (layout.ok())
    for (const CafInfoEntry& e : layout->entries) out.push_back({e.key, e.value});
  return out;
}

// The audio chunk's payload, which no edit may change.
Bytes audio_of(const Bytes& bytes) {
  auto layout = parse_bytes(bytes);
  if (!layout.ok()) return {};
  // A chunk's offset is that of its header, a 4-byte type and an 8-byte size, so the payload
  // starts 12 bytes on. The size has to be the real length even when the file stores -1 for an
  // open-ended audio chunk, as the insertion test does.
  for (const CafChunk& c : layout->chunks)
    if (c.type == CAF_DATA)
      return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset + 12),
                   bytes.begin() + static_cast<std::ptrdiff_t>(c.offset + 12 + c.size));
  return {};
}

std::vector<std::pair<CafChunkType, Bytes>> other_chunks(const Bytes& file) {
  auto layout = parse_bytes(file);
  EXPECT_TRUE(layout.ok()) << layout.error();
  if (!layout.ok()) return {};
  return chunks_besides_info(file, *layout);
}

// Gives the offset of the chunk header, not of the payload. Zero can only mean that there is none,
// since the 8-byte file header comes before the first chunk.
std::uint64_t data_offset(const Bytes& file) {
  auto layout = parse_bytes(file);
  EXPECT_TRUE(layout.ok()) << layout.error();
  if (layout.ok())
    for (const CafChunk& c : layout->chunks)
      if (c.type == CAF_DATA) return c.offset;
  return 0;
}

// The year is stored here under "date", so edits of "year" have to find it through the alias.
// "KEEP" is a custom entry that has to outlast edits of other fields.
const CafPairs BASE = {{"title", "Song"}, {"artist", "A"}, {"date", "2001"}, {"KEEP", "k"}};

// An empty optional and an empty list mean different things in entries: {} expects the same bytes
// as before, while CafPairs{} expects a rewritten file with no entries left. "ok" together with {}
// is therefore a plan that changes nothing.
struct EditCase {
  const char* name;
  Bytes before;
  const char* plan;
  std::string expected;             // "ok" or the message
  std::optional<CafPairs> entries;  // after a successful edit; none: the file is unchanged
};

TEST(CafEditor, Plans) {
  const Bytes base = caf_with_info(BASE);
  // The same entries in a file that the editor treats as read-only. Plans that ask for what is
  // already there still succeed on it, and real changes are refused.
  const Bytes flagged = caf_with_info(BASE, 1);
  // Two aliases of the year that disagree. The first, 1999, is the value shown, so asking for 1999
  // changes nothing, while 2024 would have to settle the conflict and is refused.
  const Bytes both_years = caf_with_info({{"year", "1999"}, {"date", "2001"}});
  const Bytes midi =
      caf_file({desc_chunk(), chunk_of("midi", {}), info_chunk({{"tempo", "120"}}), data_chunk(8)});
  // Stored text is split at commas, so "A,,B" has an empty middle piece that breaks the value
  // rule. Replacing it is refused even though the new value is fine.
  const Bytes broken_custom = caf_with_info({{"Mood", "A,,B"}, {"artist", "A,,B"}});
  std::string names = "{";
  // Makes 129 names, M0 to M128, each with an empty list. None of them is in the file, so without
  // the limit on the count the plan would have nothing to do.
  for (int i = 0; i < 129; ++i) names += (i ? ",\"M" : "\"M") + std::to_string(i) + "\":[]";
  names += "}";
  const std::string too_many = "{\"__custom\":" + names + "}";
  const std::string long_title = "{\"title\":\"" + std::string(65537, 'x') + "\"}";
  // At 65,536 bytes the text passes the check on field size that stops 65,537, and then fails the
  // stricter rule of 4,096 characters. The two lengths reach different messages. These strings are
  // named locals because the table keeps pointers into them.
  const std::string max_year = "{\"year\":\"" + std::string(65536, 'x') + "\"}";
  const std::string year_4097 = "{\"year\":\"" + std::string(4097, 'x') + "\"}";
  const std::string year_4096 = "{\"year\":\"" + std::string(4096, 'x') + "\"}";

  // A list in __values wins over the plain field of the same name: "artist":5 would be a type
  // error by itself, yet it is ignored next to the list. List values are joined with commas, so a
  // value that contains one is refused there, whereas a comment is a single text and may have
  // commas.
  const EditCase cases[] = {
      {"empty plan", base, "{}", "ok", {}},
      {"not an object", base, "[]", MSG_CAF_EDITS_OBJECT, {}},
      {"lyrics", base, R"({"__lyrics":[]})", MSG_CAF_UNKNOWN_FIELD, {}},
      {"chapters", base, R"({"__chapters":[]})", MSG_CAF_UNKNOWN_FIELD, {}},
      {"unknown name", base, R"({"Title":"x"})", MSG_CAF_UNKNOWN_FIELD, {}},
      {"empty artwork", base, R"({"__artwork":[]})", "ok", {}},
      {"a picture", base, R"({"__artwork":[{}]})", MSG_CAF_NO_PICTURES, {}},
      {"values not an object", base, R"({"__values":[]})", "__values must be an object", {}},
      {"custom not an object", base, R"({"__custom":1})", "__custom must be an object", {}},
      {"values of year", base, R"({"__values":{"year":["1"]}})", MSG_CAF_UNKNOWN_MULTI_FIELD, {}},
      {"field not a string", base, R"({"title":5})", MSG_CAF_FIELD_STRING, {}},
      {"field with NUL", base, R"({"title":"a\u0000b"})", MSG_CAF_INVALID_FIELD, {}},
      {"field of 65537 bytes", base, long_title.c_str(), MSG_CAF_INVALID_FIELD, {}},
      // A value the report would show read-only is never stored.
      {"field of 65536 bytes",
       base,
       max_year.c_str(),
       "Each value must contain 1–4096 characters and no NUL",
       {}},
      {"field of 4097 characters",
       base,
       year_4097.c_str(),
       "Each value must contain 1–4096 characters and no NUL",
       {}},
      {"field of 4096 characters", base, year_4096.c_str(), "ok",
       CafPairs{
           {"title", "Song"}, {"artist", "A"}, {"date", std::string(4096, 'x')}, {"KEEP", "k"}}},
      {"same title on a flagged file", flagged, R"({"title":"Song"})", "ok", {}},
      {"other title on a flagged file",
       flagged,
       R"({"title":"New"})",
       MSG_CAF_SOURCE_READ_ONLY,
       {}},
      {"same list on a flagged file", flagged, R"({"__values":{"artist":["A"]}})", "ok", {}},
      {"title", base, R"({"title":"New title"})", "ok",
       CafPairs{{"title", "New title"}, {"artist", "A"}, {"date", "2001"}, {"KEEP", "k"}}},
      {"artist list", base, R"({"__values":{"artist":["A","B"]},"artist":5})", "ok",
       CafPairs{{"title", "Song"}, {"artist", "A,B"}, {"date", "2001"}, {"KEEP", "k"}}},
      {"genre joined", base, R"({"__values":{"genre":["Rock","Pop"]}})", "ok",
       CafPairs{{"title", "Song"},
                {"artist", "A"},
                {"date", "2001"},
                {"KEEP", "k"},
                {"genre", "Rock,Pop"}}},
      {"list value with a comma",
       base,
       R"({"__values":{"genre":["Rock, Pop"]}})",
       MSG_CAF_LIST_COMMA,
       {}},
      {"comment with a comma", base, R"({"comment":"Hello, world"})", "ok",
       CafPairs{{"title", "Song"},
                {"artist", "A"},
                {"date", "2001"},
                {"KEEP", "k"},
                {"comments", "Hello, world"}}},
      {"year under date", base, R"({"year":"2024"})", "ok",
       CafPairs{{"title", "Song"}, {"artist", "A"}, {"date", "2024"}, {"KEEP", "k"}}},
      {"conflicting aliases", both_years, R"({"year":"2024"})", MSG_CAF_CONFLICTING_ALIASES, {}},
      {"conflicting aliases, same shown value", both_years, R"({"year":"1999"})", "ok", {}},
      {"removals", base,
       R"({"title":"","__values":{"artist":[]},"year":"","__custom":{"KEEP":[]}})", "ok",
       CafPairs{}},
      {"bpm with MIDI", midi, R"({"bpm":"90"})", MSG_CAF_MIDI_OVERRIDES, {}},
      {"same bpm with MIDI", midi, R"({"bpm":"120"})", "ok", {}},
      {"title with MIDI", midi, R"({"title":"T"})", "ok",
       CafPairs{{"tempo", "120"}, {"title", "T"}}},
      {"129 custom edits", base, too_many.c_str(), MSG_CAF_CUSTOM_EDITS, {}},
      {"lower-case custom name", base, R"({"__custom":{"mood":["x"]}})", MSG_CAF_CUSTOM_NAME, {}},
      {"custom value not a list",
       base,
       R"({"__custom":{"Mood":"x"}})",
       "Values must be an array",
       {}},
      {"stored custom text with an empty piece",
       broken_custom,
       R"({"__custom":{"Mood":["x"]}})",
       VALUE_RULE,
       {}},
      {"stored field text with an empty piece", broken_custom, R"({"artist":"x"})", VALUE_RULE, {}},
      {"custom items", base, R"({"__custom":{"KEEP":["k"],"Mood":["Happy","Sad"]}})", "ok",
       CafPairs{{"title", "Song"},
                {"artist", "A"},
                {"date", "2001"},
                {"KEEP", "k"},
                {"Mood", "Happy,Sad"}}},
      {"custom on a flagged file",
       flagged,
       R"({"__custom":{"Mood":["x"]}})",
       MSG_CAF_SOURCE_READ_ONLY,
       {}},
  };
  for (const EditCase& c : cases) {
    const EditRun run = run_edit(c.before, c.plan);
    EXPECT_EQ(run.outcome, c.expected) << c.name;
    if (c.entries) {
      // The order counts too: a changed entry keeps its place and a new one goes to the end.
      EXPECT_EQ(pairs_of(run.after), *c.entries) << c.name;
      EXPECT_EQ(audio_of(run.after), audio_of(c.before)) << c.name;
      // The report an edit returns has to equal that of a fresh read of the resulting bytes, so it
      // can't describe the plan instead of the file. The temporary host lives until the end of the
      // whole expression.
      EXPECT_EQ(run.report, *edit_caf(MemoryStream(run.after, false).stream(), std::nullopt))
          << c.name;
    } else {
      // Covers refused plans as well as accepted ones with nothing to change: in both, the file
      // stays the same byte for byte.
      EXPECT_EQ(run.after, c.before) << c.name;
    }
  }
}

TEST(CafEditor, EmptyListRemovesAnEmptyEntry) {
  const Bytes before = caf_with_info({{"artist", ""}, {"title", ""}});
  // A plain empty text equals what is shown and changes nothing.
  EXPECT_EQ(run_edit(before, R"({"artist":""})").after, before);
  // An empty list asks for removal of the entry itself, even though its text is already empty. The
  // title, just as empty but not named in the plan, stays.
  const EditRun run = run_edit(before, R"({"__values":{"artist":[]}})");
  ASSERT_EQ(run.outcome, "ok");
  EXPECT_EQ(pairs_of(run.after), (CafPairs{{"title", ""}}));
  const EditRun custom = run_edit(caf_with_info({{"Mood", ""}}), R"({"__custom":{"Mood":[]}})");
  ASSERT_EQ(custom.outcome, "ok");
  EXPECT_EQ(pairs_of(custom.after), CafPairs{});
}

// A changed entry is stored under the key it already has, so an alias is not renamed and no second
// entry for the same field appears.
TEST(CafEditor, KeepsTheAliasSpelling) {
  const EditRun run = run_edit(caf_with_info({{"track", "3"}}), R"({"track":"4"})");
  ASSERT_EQ(run.outcome, "ok");
  EXPECT_EQ(pairs_of(run.after), (CafPairs{{"track", "4"}}));
}

TEST(CafEditor, RewritesInPlaceAndMovesTheRest) {
  // The Information chunk has two spare NULs after its last entry and a free chunk on either side.
  // All of these have to survive the edits below.
  const Bytes before = caf_file({desc_chunk(), chunk_of("free", Bytes(6, 0xEE)),
                                 info_chunk({{"title", "Song"}}, {}, std::string_view("\0\0", 2)),
                                 chunk_of("free", Bytes(5, 0xDD)), data_chunk(300)});
  const EditRun longer = run_edit(before, R"({"title":"A much longer title"})");
  ASSERT_EQ(longer.outcome, "ok");
  // "A much longer title" has 19 characters and "Song" has 4, so the file grows by exactly 15
  // bytes.
  EXPECT_EQ(longer.after.size(), before.size() + 15);
  auto layout = parse_bytes(longer.after);
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout->trailing, Bytes(2, 0));
  EXPECT_EQ(layout->chunks.size(), 5u);
  // The padding chunks neither grow nor shrink.
  EXPECT_EQ(layout->chunks[1].size, 6u);
  EXPECT_EQ(layout->chunks[3].size, 5u);
  // The end of the file lies within the audio chunk, and its bytes have to arrive unchanged at
  // their new place.
  EXPECT_EQ(Bytes(longer.after.end() - 304, longer.after.end()),
            Bytes(before.end() - 304, before.end()));

  // A smaller chunk moves the rest forward; the free chunks stay as they are.
  const EditRun shorter = run_edit(before, R"({"title":"S"})");
  ASSERT_EQ(shorter.outcome, "ok");
  // "S" is 3 characters shorter than "Song", and the file shrinks by as much instead of being
  // padded.
  EXPECT_EQ(shorter.after.size(), before.size() - 3);
  EXPECT_EQ(audio_of(shorter.after), audio_of(before));
  EXPECT_EQ(other_chunks(shorter.after), other_chunks(before));
  // Growing back gives the file it was.
  const EditRun again = run_edit(shorter.after, R"({"title":"Song"})");
  ASSERT_EQ(again.outcome, "ok");
  EXPECT_EQ(again.after, before);

  const EditRun emptied = run_edit(before, R"({"title":""})");
  ASSERT_EQ(emptied.outcome, "ok");
  layout = parse_bytes(emptied.after);
  ASSERT_TRUE(layout.ok());
  ASSERT_TRUE(layout->info_index);
  EXPECT_TRUE(layout->entries.empty());
  // Removing the last entry doesn't remove the chunk: its 4-byte entry count and the two spare
  // NULs remain.
  EXPECT_EQ(layout->chunks[*layout->info_index].size, 4u + 2u);
}

TEST(CafEditor, FreeChunkBesideTheInformationIsNeitherUsedUpNorGrown) {
  // Changes of the title's size around what the free chunk (400 bytes in
  // all) could take or give: smaller than, equal to and larger than it, and
  // shrinks smaller and larger than a chunk header. Each moves the audio by
  // exactly the change; no free chunk is made, used up, grown or split.
  constexpr std::size_t AUDIO = 100000;
  // Long enough for the largest cut: 1500 - 1200 leaves a title of 300 characters, so no case
  // turns into a removal.
  constexpr std::size_t TITLE = 1500;
  constexpr std::ptrdiff_t FREE = 400;
  enum class Free { None, Behind, Before };
  // 12 is the size of a chunk header and 388 (FREE - 12) that of the free chunk's payload. The
  // values on either side of 12, 388 and 400 are where code that reused free space would change
  // its behaviour.
  const std::ptrdiff_t changes[] = {-1200, -13,       -12,       -11,      -8,   -1,       1,
                                    8,     FREE - 12, FREE - 11, FREE - 1, FREE, FREE + 1, 2000};
  // FREE counts the whole chunk, so 12 bytes for its header come off the fill.
  Bytes fill(FREE - 12);
  // A varied pattern, so that a fill moved by a few bytes or overwritten with zeros would no
  // longer compare equal.
  for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<std::uint8_t>(0xF0 ^ i);
  for (const Free free : {Free::None, Free::Behind, Free::Before}) {
    std::vector<CafChunkSpec> chunks = {desc_chunk()};
    if (free == Free::Before) chunks.push_back(chunk_of("free", fill));
    chunks.push_back(info_chunk({{"title", std::string(TITLE, 't')}}));
    if (free == Free::Behind) chunks.push_back(chunk_of("free", fill));
    chunks.push_back(data_chunk(AUDIO));
    const Bytes before = caf_file(chunks);
    for (const std::ptrdiff_t change : changes) {
      SCOPED_TRACE(::testing::Message()
                   << "free " << static_cast<int>(free) << ", change " << change);
      const std::string title(static_cast<std::size_t>(TITLE + change), 't');
      const EditRun run = run_edit(before, R"({"title":")" + title + R"("})");
      ASSERT_EQ(run.outcome, "ok");
      EXPECT_EQ(pairs_of(run.after), (CafPairs{{"title", title}}));
      // Signed arithmetic, because the change can be negative and would wrap round in an unsigned
      // sum.
      EXPECT_EQ(static_cast<std::ptrdiff_t>(run.after.size()),
                static_cast<std::ptrdiff_t>(before.size()) + change);
      EXPECT_EQ(static_cast<std::ptrdiff_t>(data_offset(run.after)),
                static_cast<std::ptrdiff_t>(data_offset(before)) + change);
      EXPECT_EQ(other_chunks(run.after), other_chunks(before));
    }
  }
}

TEST(CafEditor, InsertsInformationBeforeTheAudio) {
  // Runs once with the real size in the audio chunk and once with all bits set, the -1 by which
  // CAF marks a last audio chunk of open length. Insertion has to work for both.
  for (const std::optional<std::uint64_t> size :
       {std::optional<std::uint64_t>{}, std::optional(~std::uint64_t{0})}) {
    const Bytes before =
        caf_file({desc_chunk(), chunk_of("free", Bytes(3, 1)), data_chunk(200, size)});
    const EditRun run = run_edit(before, R"({"title":"T","__custom":{"Mood":["x"]}})");
    ASSERT_EQ(run.outcome, "ok");
    auto layout = parse_bytes(run.after);
    ASSERT_TRUE(layout.ok());
    ASSERT_EQ(layout->info_index, std::optional<std::size_t>(2));
    EXPECT_EQ(layout->chunks[3].type, CAF_DATA);
    // The new chunk starts where the audio did: 8 bytes of file header, 44 of description chunk
    // and 12 + 3 of free chunk, 67 in all.
    EXPECT_EQ(layout->chunks[2].offset, 8u + 44u + 15u);
    EXPECT_EQ(pairs_of(run.after), (CafPairs{{"title", "T"}, {"Mood", "x"}}));
    EXPECT_EQ(audio_of(run.after), audio_of(before));
  }
}

TEST(CafEditor, InformationBounds) {
  // Payload = 4 + "BIG\0" + value + "\0" + "title\0X\0" = value + 17.
  const std::size_t fitting = MAX_CAF_INFO_PAYLOAD_BYTES - 17;
  // With 0 extra the payload is exactly the maximum and is written; with 1 it is a byte over. The
  // file before the edit is valid both times, as it still lacks the 8 bytes of the title entry.
  for (std::size_t extra : {0, 1}) {
    const Bytes before = caf_with_info({{"BIG", std::string(fitting + extra, 'v')}});
    MemoryStream host(before);
    auto report = edit_caf(host.stream(), json_of(R"({"title":"X"})"));
    if (extra == 0) {
      ASSERT_TRUE(report.ok()) << report.error();
      auto layout = parse_caf(host.stream());
      ASSERT_TRUE(layout.ok());
      EXPECT_EQ(layout->chunks[*layout->info_index].size, MAX_CAF_INFO_PAYLOAD_BYTES);
    } else {
      EXPECT_EQ(report.ok() ? "ok" : report.error(), MSG_CAF_INFO_TOTAL);
      // The size is refused without leaving a trace in the file.
      EXPECT_TRUE(host.holds(before));
    }
  }
  CafPairs many;
  // 65,536 entries fill the count to its limit. A title would be one too many, but giving K0 a new
  // value keeps the count and is allowed, so it is the resulting number that matters.
  for (int i = 0; i < 65536; ++i) many.push_back({"K" + std::to_string(i), ""});
  const Bytes full = caf_with_info(many);
  EXPECT_EQ(run_edit(full, R"({"title":"X"})").outcome, MSG_CAF_INFO_COUNT);
  const EditRun replaced = run_edit(full, R"({"__custom":{"K0":["x"]}})");
  EXPECT_EQ(replaced.outcome, "ok");
}

TEST(CafEditor, LongTitleIsShownCutAndNotWritable) {
  std::string title;
  for (int i = 0; i < 70000; ++i) title += "\xE2\x82\xAC";  // €
  const Bytes before = caf_with_info({{"title", title}});
  // The new title is short, yet the edit fails: the stored one is over the length rule, and a
  // value that breaks the rule can't be replaced.
  const EditRun run = run_edit(before, R"({"title":"Short"})");
  EXPECT_EQ(run.outcome, VALUE_RULE);
  EXPECT_EQ(run.after, before);
  MemoryStream host(before, false);
  const Json report = *edit_caf(host.stream(), std::nullopt);
  // Limits count characters, not bytes. Each euro sign takes 3 bytes, so the plain field is cut to
  // 65,536 characters (196,608 bytes) and the list value to 4,096 (12,288 bytes), with no
  // character split.
  EXPECT_EQ(report.get("fields")->get("title")->as_string().size(), 3u * 65536);
  EXPECT_EQ(report.get("multiple")->get("title")->as_array()[0].as_string().size(), 3u * 4096);
}

// The comparison has to notice a change in the spare bytes, in a value and in the number of
// entries, even when the additional entry has empty text.
TEST(CafEditor, ReadbackComparesTheWholeLayout) {
  CafLayout a;
  a.entries = {{"A", "1"}};
  CafLayout b = a;
  EXPECT_TRUE(same_caf_info(a, b));
  b.trailing = {0};
  EXPECT_FALSE(same_caf_info(a, b));
  b = a;
  b.entries[0].value = "2";
  EXPECT_FALSE(same_caf_info(a, b));
  b.entries = {{"A", "1"}, {"B", ""}};
  EXPECT_FALSE(same_caf_info(a, b));
}

// Every call of an edit that grows, shrinks or inserts the Information chunk,
// met by each fault that must break it: never a reported success.
TEST(CafEditor, InjectedFaultsNeverSucceed) {
  const Bytes in_place = caf_file({desc_chunk(), info_chunk({{"title", "Song"}}), data_chunk(64)});
  const Bytes without = caf_file({desc_chunk(), pakt_chunk(), data_chunk(64)});
  // The edits grow, shrink and insert the chunk in turn. before is a reference, so the two files
  // above have to outlive this table.
  const struct {
    const Bytes& before;
    const char* plan;
  } edits[] = {{in_place, R"({"title":"Longer title"})"},
               {in_place, R"({"title":"S"})"},
               {without, R"({"title":"T"})"}};
  const FaultKind kinds[] = {FaultKind::Fail, FaultKind::Cancel, FaultKind::OverCount,
                             FaultKind::Refuse, FaultKind::Corrupt};
  for (const auto& edit : edits) {
    const EditRun clean = run_edit(edit.before, edit.plan);
    ASSERT_EQ(clean.outcome, "ok");
    // A run without faults counts the host calls the edit makes, so that the loop below can break
    // each of them once.
    MemoryStream counter(edit.before);
    ASSERT_TRUE(edit_caf(counter.stream(), json_of(edit.plan)).ok());
    const std::size_t calls = counter.calls().size();
    for (std::size_t at = 0; at < calls; ++at) {
      for (FaultKind kind : kinds) {
        MemoryStream host(edit.before);
        host.inject(media::testing::make_fault(at, kind));
        auto report = edit_caf(host.stream(), json_of(edit.plan));
        // Makes sure the fault really happened. Without this, a fault that was never reached would
        // look like an edit that survived it.
        ASSERT_EQ(host.fired().size(), 1u);
        const CallerStreamOp op = host.fired()[0].op;
        // The byte faults leave seeks, lengths and flushes alone.
        const bool breaks = kind == FaultKind::Fail || kind == FaultKind::Cancel ||
                            op == CallerStreamOp::Read || op == CallerStreamOp::Write;
        // Fail and Cancel break whichever call they meet. The other kinds concern transferred
        // bytes, so on a seek, length or flush they do nothing and the edit has to succeed.
        EXPECT_EQ(report.ok(), !breaks)
            << edit.plan << " call " << at << " kind " << static_cast<int>(kind);
      }
      // A partial transfer is legal host behaviour: the same result.
      MemoryStream host(edit.before);
      // The host moves fewer bytes than asked, so the editor has to go on with the rest and still
      // end with the same file as the clean run.
      host.inject(media::testing::short_at(at, 1));
      auto report = edit_caf(host.stream(), json_of(edit.plan));
      ASSERT_TRUE(report.ok()) << report.error();
      EXPECT_EQ(host.bytes(), clean.after);
    }
  }
}

TEST(CafEditor, StreamFailuresBeforeAnyWrite) {
  const Bytes before = caf_with_info(BASE);
  // The host can be read but not written. The longer title is a real change, so the edit has to
  // report the read-only stream, with the bytes as they were.
  MemoryStream host(before, false);
  auto report = edit_caf(host.stream(), json_of(R"({"title":"Longer title"})"));
  EXPECT_EQ(report.error(), media::MSG_READ_ONLY_STREAM);
  EXPECT_TRUE(host.holds(before));
}

}  // namespace
}  // namespace kesu::containers
