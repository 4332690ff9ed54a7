// The MP4 editor and its item-list writer over files built byte by byte: the
// plan's rules as a table, where the writer puts the new list (padding, grown
// or shrunk moov, created containers), chunk offsets, and every fault of the
// host during an edit.
#include "media/mp4_editor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base64.hpp"
#include "caller_stream_harness.hpp"
#include "json.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/mp4_boxes.hpp"
#include "media/mp4_report.hpp"
#include "media/mp4_writer.hpp"
#include "media/staged_span.hpp"
#include "mp4_builders.hpp"
#include "picture_builder.hpp"

namespace kesu::media {
namespace {

using platform::Bytes;
using platform::Json;
using platform::JsonObject;
using namespace kesu::media::testing;

constexpr char NAM[] = "\xA9nam";
// A complete 1x1 PNG.
const std::string PNG_1X1 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
// The literal is split because A is a hex digit: written in one piece, the escape would swallow
// the first letter of the name.
constexpr char ART[] =
    "\xA9"
    "ART";

// Folds success and failure into one string, so a single comparison covers both and a mismatch
// prints the error text.
template <class T>
std::string status(const platform::Result<T>& result) {
  return result.ok() ? "ok" : result.error();
}

std::string text_of(const Json& value) { return platform::to_compact_json(value); }

// A missing key or a non-object gives a shared empty value, which lets lookups be nested without
// checks in between. Otherwise the reference points into `object`, which must outlive it.
const Json& member(const Json& object, std::string_view key) {
  static const Json none;
  const Json* found = object.is_object() ? object.as_object().find(key) : nullptr;
  return found != nullptr ? *found : none;
}

// A plan text that does not parse is recorded as a failure, and the test goes on with an empty
// value.
Json plan_of(const std::string& text) {
  auto parsed = platform::parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Json();
}

// The raw records' keys in list order, comma separated.
std::string raw_keys(const Json& report) {
  std::string keys;
  for (const Json& record : member(report, "raw").as_array())
    keys += (keys.empty() ? "" : ",") + member(record, "key").as_string();
  return keys;
}

// Wraps `value` in a data box whose type code says how to read it, such as 21 for the signed
// integer of tmpo.
Mp4Bytes number_item(std::string_view type, std::uint32_t code, const Mp4Bytes& value) {
  return box(type, data_box(code, value));
}

// ©nam first, then ©ART, trkn 1/10, tmpo 100 and a KARAOKE_PROVIDER freeform.
Mp4Bytes sample_items() {
  // The trkn value holds 16-bit big-endian numbers after two zero bytes: 0,1 is track 1 and 0,10
  // is the total, followed by two more zero bytes.
  return join({text_item(NAM, "Song"), text_item(ART, "Band"),
               number_item("trkn", 0, {0, 0, 0, 1, 0, 10, 0, 0}), number_item("tmpo", 21, {0, 100}),
               freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"SF"})});
}

// ---- Plan rules ----

struct PlanCase {
  const char* name;
  std::string plan;
  std::string result;  // "ok" or the error text
  // For "ok": the raw keys after the edit ("" skips) and one field to check.
  std::string keys = "";
  // Looked up in the report's "fields" object and compared with field_value; an empty name skips
  // the check.
  std::string field = "";
  std::string field_value = "";
};

// Each row edits its own copy of one sample file. A refused plan must leave every byte alone, and
// an accepted one must give a report that a second reading of the stored bytes confirms.
TEST(Mp4Editor, PlanRulesTable) {
  const std::string title_5000(5000, 'x');
  // The longest title that is accepted. The row that appends one accented letter to it has 4,097
  // characters and is refused.
  const std::string title_4096(4096, 'x');
  // Builds 129 members "bad:0" to "bad:128", each with the number 1 where other rows give a list.
  // The row expects the error about too many entries, so the count has to be checked before the
  // entries themselves.
  std::string custom_129 = "{\"__custom\":{";
  for (int i = 0; i < 129; ++i)
    custom_129 += (i ? "," : "") + std::string("\"bad:") + std::to_string(i) + "\":1";
  custom_129 += "}}";
  // The sample's keys in file order. A freeform item is keyed by its mean and name, joined to
  // "----" with colons.
  const std::string keys_before =
      "\xC2\xA9nam,\xC2\xA9"
      "ART,trkn,tmpo,----:com.apple.iTunes:KARAOKE_PROVIDER";
  // An edited atom is dropped and its replacement appended, which is why a new title ends up last,
  // while the final row repeats stored values and keeps the order. Numbers may have a plus sign
  // and leading zeros, so "003/+4" reads back as "3/4", and they stop at 65535. The number and the
  // total have separate errors: "/12" lacks the number, "3/" lacks the total. A bpm takes no total
  // at all.
  const PlanCase cases[] = {
      {"title moves to the end", R"({"title":"New"})", "ok",
       "\xC2\xA9"
       "ART,trkn,tmpo,----:com.apple.iTunes:KARAOKE_PROVIDER,\xC2\xA9nam",
       "title", "New"},
      {"3/12 gives one trkn", R"({"track":"3/12"})", "ok", "", "track", "3/12"},
      {"+3 accepted", R"({"track":"+3"})", "ok", "", "track", "3"},
      {"003 accepted", R"({"disc":"003/+4"})", "ok", "", "disc", "3/4"},
      {"bpm 0", R"({"bpm":"0"})", "ok", "", "bpm", "0"},
      {"bpm 65535", R"({"bpm":"65535"})", "ok", "", "bpm", "65535"},
      {"3/ empty total", R"({"track":"3/"})", MSG_MP4_BAD_TOTAL},
      {"3/1/2", R"({"track":"3/1/2"})", MSG_MP4_BAD_TOTAL},
      {"/12", R"({"track":"/12"})", MSG_MP4_BAD_NUMBER},
      {"lone +", R"({"track":"+"})", MSG_MP4_BAD_NUMBER},
      {"-3", R"({"track":"-3"})", MSG_MP4_BAD_NUMBER},
      {"leading space", R"({"disc":" 3"})", MSG_MP4_BAD_NUMBER},
      {"65536", R"({"bpm":"65536"})", MSG_MP4_BAD_NUMBER},
      {"total 65536", R"({"track":"1/65536"})", MSG_MP4_BAD_TOTAL},
      {"bpm with total", R"({"bpm":"120/4"})", MSG_MP4_BPM_TOTAL},
      {"publisher", R"({"publisher":"Label"})",
       "publisher has unsupported data; original preserved"},
      {"publisher values", R"({"__values":{"publisher":["Label"]}})", MSG_MULTI_UNSUPPORTED},
      {"year values", R"({"__values":{"year":["2001"]}})", MSG_UNKNOWN_MULTI_FIELD},
      {"lyrics member", R"({"__lyrics":"la"})", MSG_UNKNOWN_METADATA_FIELD},
      {"unknown field after a good one", R"({"title":"x","Title":"y"})",
       MSG_UNKNOWN_METADATA_FIELD},
      {"array plan", "[]", MSG_EDITS_NOT_OBJECT},
      {"values not an object", R"({"__values":[]})", "__values must be an object"},
      {"custom not an object", R"({"__custom":1})", "__custom must be an object"},
      {"field not a string", R"({"title":3})", MSG_FIELDS_NOT_STRINGS},
      {"NUL in a field", R"({"title":"a\u0000b"})", MSG_INVALID_METADATA_FIELD},
      {"over 65,536 bytes", "{\"title\":\"" + std::string(65537, 'a') + "\"}",
       MSG_INVALID_METADATA_FIELD},
      // A value the report would show read-only is never stored.
      {"title of 4,096 characters", "{\"title\":\"" + title_4096 + "\"}", "ok", "", "title",
       title_4096},
      {"title of 4,097 characters", "{\"title\":\"" + title_4096 + "\u00e9\"}",
       "Each value must contain 1–4096 characters and no NUL"},
      {"title of 5,000 characters", "{\"title\":\"" + title_5000 + "\"}",
       "Each value must contain 1–4096 characters and no NUL"},
      {"empty title removes", R"({"title":""})", "ok",
       "\xC2\xA9"
       "ART,trkn,tmpo,----:com.apple.iTunes:KARAOKE_PROVIDER"},
      {"empty title list removes", R"({"__values":{"title":[]}})", "ok",
       "\xC2\xA9"
       "ART,trkn,tmpo,----:com.apple.iTunes:KARAOKE_PROVIDER"},
      {"empty custom list removes", R"({"__custom":{"KARAOKE_PROVIDER":[]}})", "ok",
       "\xC2\xA9nam,\xC2\xA9"
       "ART,trkn,tmpo"},
      {"empty track removes", R"({"track":""})", "ok",
       "\xC2\xA9nam,\xC2\xA9"
       "ART,tmpo,----:com.apple.iTunes:KARAOKE_PROVIDER"},
      {"values win over the plain member", R"({"title":"Plain","__values":{"title":["A","B"]}})",
       "ok", "", "title", "A"},
      {"129 custom entries", custom_129, MSG_TOO_MANY_CUSTOM},
      {"custom isrc", R"({"__custom":{"isrc":["X"]}})", MSG_MP4_RESERVED_NAME},
      {"duplicate custom identity",
       R"({"__custom":{"KARAOKE_PROVIDER":["A"],"----:com.apple.iTunes:KARAOKE_PROVIDER":["B"]}})",
       MSG_MP4_DUPLICATE_CUSTOM},
      {"custom value list", R"({"__custom":{"MOODY":[""]}})",
       "Each value must contain 1–4096 characters and no NUL"},
      {"artwork no array", R"({"__artwork":{}})", MSG_ARTWORK_NOT_ARRAY},
      {"artwork picture type 3",
       R"({"__artwork":[{"mime":"image/png","type":3,"description":"","data":")" + PNG_1X1 +
           "\"}]}",
       MSG_MP4_PICTURE_FIELDS},
      {"same values write nothing",
       R"({"title":"Song","artist":"Band","track":"1/10","bpm":"100",
           "__custom":{"KARAOKE_PROVIDER":["SF"]},"__artwork":[]})",
       "ok", keys_before},
  };
  const Mp4Bytes file = mp4_file(sample_items());
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream host(file);
    const Json plan = plan_of(c.plan);
    const auto report = edit_mp4(host.stream(), &plan);
    // An ASSERT here ends the whole test at the first row that disagrees, because the code below
    // needs the report to be what the row promised.
    ASSERT_EQ(status(report), c.result);
    if (!report.ok()) {
      EXPECT_TRUE(host.holds(file)) << "a refused plan must not write";
      continue;
    }
    if (!c.keys.empty()) {
      EXPECT_EQ(raw_keys(*report), c.keys);
    }
    if (!c.field.empty()) {
      EXPECT_EQ(member(member(*report, "fields"), c.field).as_string(), c.field_value);
    }
    // The stream holds what the report says: a fresh read gives the same.
    MemoryStream again(host.bytes(), false);
    // A null plan only inspects. Equality shows that the report returned by the edit matches what
    // the stored bytes say.
    EXPECT_EQ(edit_mp4(again.stream(), nullptr).value(), *report);
  }
}

// The report's "fields" object has the shape of a plan, so a caller can send it back whole. Values
// equal to the stored ones must not cause a write.
TEST(Mp4Editor, CurrentFieldsFedBackWriteNothing) {
  const Mp4Bytes file = mp4_file(sample_items());
  MemoryStream host(file);
  const auto inspection = edit_mp4(host.stream(), nullptr).value();
  // Drops the calls made by the inspection, so the loop below sees only those of the edit.
  host.clear_trace();
  const auto report = edit_mp4(host.stream(), &member(inspection, "fields"));
  ASSERT_EQ(status(report), "ok");
  EXPECT_EQ(*report, inspection);
  // Comparing bytes alone would miss a rewrite with identical content, so the call list is checked
  // as well.
  for (const auto& call : host.calls()) EXPECT_NE(call.op, CallerStreamOp::Write);
  EXPECT_TRUE(host.holds(file));
}

TEST(Mp4Editor, NumberAtomsAndLongTitleWarning) {
  MemoryStream host(mp4_file(sample_items()));
  const Json plan = plan_of(R"({"track":"3/12","disc":"2/5","bpm":"+0120"})");
  ASSERT_EQ(status(edit_mp4(host.stream(), &plan)), "ok");
  // Reads the stored atoms directly, below the level of the report, to check the exact bytes.
  const auto atoms = read_mp4_tag(host.stream()).value();
  const auto raw_of = [&](const char* code) { return find_mp4_atom(atoms, mp4_code(code)); };
  ASSERT_NE(raw_of("trkn"), nullptr);
  // The new number replaces the old 1/10 and is not added beside it as a second data entry.
  EXPECT_EQ(raw_of("trkn")->data.size(), 1u);
  EXPECT_EQ(raw_of("trkn")->data[0].bytes, (Bytes{0, 0, 0, 3, 0, 12, 0, 0}));
  // The disk value is 6 bytes long, without the two trailing zero bytes that trkn has.
  EXPECT_EQ(raw_of("disk")->data[0].bytes, (Bytes{0, 0, 0, 2, 0, 5}));
  EXPECT_EQ(raw_of("tmpo")->data[0].kind, Mp4DataKind::SignedInt);
  // "+0120" is stored as the plain integer 120.
  EXPECT_EQ(raw_of("tmpo")->data[0].integer, 120);

  // A title no plan stores, written by another tool, is shown read-only.
  const Json long_title = plan_of("{\"title\":\"" + std::string(5000, 'y') + "\"}");
  EXPECT_EQ(status(edit_mp4(host.stream(), &long_title)),
            "Each value must contain 1–4096 characters and no NUL");
  // The editor refuses to store such a title, so the file has to be built directly around the
  // item.
  MemoryStream stored(mp4_file(join({text_item(NAM, std::string(5000, 'y'))})));
  const auto report = edit_mp4(stored.stream(), nullptr);
  ASSERT_EQ(status(report), "ok");
  // The quotes are part of the search, so only the exact field name counts and not a longer name
  // that contains it.
  EXPECT_EQ(text_of(member(*report, "writableFields")).find("\"title\""), std::string::npos);
  EXPECT_NE(text_of(member(*report, "warnings"))
                .find("title: unsupported/over-limit native data; read only"),
            std::string::npos);
}

TEST(Mp4Editor, ArtworkEqualToTheReportWritesNothing) {
  const Bytes png = tags::testing::png_header(2, 3);
  // Data type 14 marks the picture as PNG, matching the "image/png" that the plan below uses.
  const Mp4Bytes file =
      mp4_file(join({text_item(NAM, "Song"), box("covr", data_box(14, Mp4Bytes(png)))}));
  MemoryStream host(file);
  const auto inspection = edit_mp4(host.stream(), nullptr).value();
  JsonObject plan_object;
  // The plan is the report's own artwork list, unchanged, so the editor must recognise it as equal
  // to what is stored.
  plan_object.set("__artwork", member(inspection, "artwork"));
  const Json same(std::move(plan_object));
  host.clear_trace();
  ASSERT_EQ(status(edit_mp4(host.stream(), &same)), "ok");
  for (const auto& call : host.calls()) EXPECT_NE(call.op, CallerStreamOp::Write);
  EXPECT_TRUE(host.holds(file));

  // A second picture replaces the list as a whole, appended at the end.
  const std::string data = platform::encode_base64(png);
  // The host still holds the original file here, since the edit before wrote nothing. The same
  // picture is listed twice, and both entries must survive.
  const Json two =
      plan_of(R"({"__artwork":[{"mime":"image/png","type":0,"description":"","data":")" + data +
              R"("},{"mime":"image/png","type":0,"description":"","data":")" + data + "\"}]}");
  const auto report = edit_mp4(host.stream(), &two);
  ASSERT_EQ(status(report), "ok");
  EXPECT_EQ(member(*report, "artwork").as_array().size(), 2u);
}

// The title's data box carries a non-zero locale. Such a file can be read, and a plan that changes
// nothing passes, but a real change is refused because the rewrite could not preserve the locale.
TEST(Mp4Editor, LocalizedDataIsNeverRewritten) {
  const Mp4Bytes file = mp4_file(box(NAM, data_box(1, raw("Song"), 0, 0x656e0000)));
  MemoryStream host(file);
  const Json same = plan_of(R"({"title":"Song"})");
  const auto report = edit_mp4(host.stream(), &same);
  ASSERT_EQ(status(report), "ok");
  EXPECT_EQ(member(*report, REPORT_SOURCE_READ_ONLY), Json(true));
  const Json change = plan_of(R"({"title":"Other"})");
  EXPECT_EQ(status(edit_mp4(host.stream(), &change)), MSG_MP4_NOT_PRESERVABLE);
  // All other checks come first.
  const Json bad = plan_of(R"({"title":"Other","track":"-1"})");
  // The plan has two reasons to be refused. The number error must win, so the check for
  // preservable data runs after the plan has been validated.
  EXPECT_EQ(status(edit_mp4(host.stream(), &bad)), MSG_MP4_BAD_NUMBER);
  EXPECT_TRUE(host.holds(file));
}

// The plan touches only the artist, yet the two title atoms are enough to refuse it, and the
// refusal must come before the file is modified.
TEST(Mp4Editor, DuplicateAtomsAreRefusedBeforeAnyWrite) {
  const Mp4Bytes file = mp4_file(join({text_item(NAM, "One"), text_item(NAM, "Two")}));
  MemoryStream host(file);
  const Json plan = plan_of(R"({"artist":"Band"})");
  EXPECT_EQ(status(edit_mp4(host.stream(), &plan)), MSG_MP4_READBACK);
  EXPECT_TRUE(host.holds(file));
}

// ---- The writer ----

Mp4Bytes u32s(std::initializer_list<std::uint64_t> values, int width = 4) {
  Mp4Bytes out;
  for (const std::uint64_t value : values) put_be(out, value, width);
  return out;
}

// Four zero bytes of version and flags, a 32-bit entry count, then the entries. With the 8-byte
// box header, the first entry stands 16 bytes into the box, which is the offset the tests below
// read from.
Mp4Bytes offset_table(std::string_view type, std::initializer_list<std::uint64_t> entries) {
  // stco holds 32-bit offsets; the other type used here, co64, holds 64-bit ones.
  const int width = type == "stco" ? 4 : 8;
  return box(type, join({Mp4Bytes(4, 0), u32s({entries.size()}), u32s(entries, width)}));
}

// The bare chain of boxes that leads to a chunk offset table. The stsz in front of the table gives
// the tests a neighbour that must not change.
Mp4Bytes track(const Mp4Bytes& table) {
  return box("trak",
             box("mdia", box("minf", box("stbl", join({box("stsz", Mp4Bytes(12, 0)), table})))));
}

// A meta box begins with 4 bytes of version and flags before its children. The hdlr placed first
// is 33 bytes long with its header.
Mp4Bytes meta_with(const Mp4Bytes& children) {
  return box("meta", join({Mp4Bytes(4, 0), box("hdlr", Mp4Bytes(25, 0)), children}));
}

// The position of the first `type` box found by a plain byte search.
std::size_t find_type(const Bytes& bytes, std::string_view type) {
  // The match is at the type, 4 bytes behind the start of the box, hence the subtraction. The type
  // has to be present: without a match the result is the length less 4. The first occurrence wins,
  // so the letters must not appear earlier in other data.
  const auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
  return static_cast<std::size_t>(at - bytes.begin()) - 4;
}

// The reverse of put_be: the bytes 0,0,0,33 with width 4 give 33. The caller keeps `at + width`
// within the bytes.
std::uint64_t be_at(const Bytes& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Multiplying by 7 modulo 256 gives 256 different values before the pattern repeats, so audio
// copied to a slightly wrong place does not compare equal.
Mp4Bytes audio_bytes() {
  Mp4Bytes audio(300);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7);
  return audio;
}

struct Layout {
  const char* name;
  Mp4Bytes udta;           // the udta box, or empty for none
  bool moov_first = true;  // moov before mdat
  std::size_t free_after = 0;
  // At 31 characters this is 28 more than the "Old" most layouts start with, so by default the
  // list has to grow.
  std::string plan = R"({"title":"A much longer title than before"})";
  bool same_length = false;  // the padding takes the change
  std::int64_t growth = 0;   // otherwise, when not 0: how much the file grows
};

// ftyp, moov (mvhd, a track whose stco points at the two audio chunks, udta)
// and mdat, in either order.
Mp4Bytes layout_file(const Layout& layout, std::uint64_t& audio_at) {
  const Mp4Bytes ftyp = ftyp_box();
  const Mp4Bytes mdat = box("mdat", audio_bytes());
  // The table's size does not depend on its values: lay out once, then fill.
  const auto moov_with = [&](std::uint64_t first) {
    return box("moov", join({box("mvhd", Mp4Bytes(100, 0)),
                             track(offset_table("stco", {first, first + 100})), layout.udta}));
  };
  const std::size_t moov_size = moov_with(0).size();
  // Chunk offsets count from the start of the file to the audio itself, so the 8-byte mdat header
  // is added. Only with moov in front does its size matter.
  audio_at = layout.moov_first ? ftyp.size() + moov_size + 8 : ftyp.size() + 8;
  const Mp4Bytes moov = moov_with(audio_at);
  return layout.moov_first ? join({ftyp, moov, mdat}) : join({ftyp, mdat, moov});
}

TEST(Mp4Writer, PlacesTheListAndMovesChunkOffsets) {
  const Mp4Bytes ilst = box("ilst", text_item(NAM, "Old"));
  // Padding absorbs a change when what remains is either nothing or a whole box. 64 spare bytes
  // make a 72-byte free box, which gives up 28 and stays at 44; the 39 bytes freed by a shorter
  // title turn an empty 8-byte box into one of 47. In the short case, list and padding span 35 +
  // 16 = 51 bytes and the new list needs 47. The 4 left over cannot hold a box header, so the file
  // grows by 12 instead.
  const Layout layouts[] = {
      {"moov first, grows", box("udta", meta_with(ilst))},
      {"moov first, shrinks",
       box("udta", meta_with(box("ilst", text_item(NAM, std::string(80, 'o'))))), true, 0,
       R"({"title":"S"})"},
      {"moov last, grows", box("udta", meta_with(ilst)), false},
      {"free padding takes it", box("udta", meta_with(join({ilst, box("free", Mp4Bytes(64, 0))}))),
       true, 0, R"({"title":"A much longer title than before"})", true},
      {"free padding grows on a shrink",
       box("udta",
           meta_with(join({box("ilst", text_item(NAM, std::string(40, 'o'))), box("free", {})}))),
       true, 0, R"({"title":"S"})", true},
      {"padding 4 bytes short of a box",
       box("udta", meta_with(join({ilst, box("free", Mp4Bytes(8, 0))}))), true, 0,
       R"({"title":"Old and newer!!"})", false, 12},
      {"trailing box running to the end of moov", box_sized("free", 0, Mp4Bytes(8, 0)), true, 0,
       R"({"title":"T"})", false, 8 + 12 + 33 + 8 + 25},
      {"no udta", {}},
      {"udta without meta", box("udta", box("cprt", Mp4Bytes(10, 1)))},
      {"meta without ilst", box("udta", meta_with({}))},
      {"no udta, moov last", {}, false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    std::uint64_t audio_at = 0;
    const Mp4Bytes file = layout_file(layout, audio_at);
    MemoryStream host(file);
    const Json plan = plan_of(layout.plan);
    const auto report = edit_mp4(host.stream(), &plan);
    ASSERT_EQ(status(report), "ok");
    const Bytes edited = host.bytes();
    if (layout.same_length) {
      EXPECT_EQ(edited.size(), file.size());
    }
    // For the trailing box of size 0, the growth is exactly the created containers: udta 8, meta
    // 12, hdlr 33, ilst 8 and the one-letter title item 25, together 86 bytes.
    if (layout.growth != 0) {
      EXPECT_EQ(static_cast<std::int64_t>(edited.size() - file.size()), layout.growth);
    }
    // The audio is unchanged wherever it now stands, and the table points at it.
    const std::size_t mdat = find_type(edited, "mdat");
    const Mp4Bytes audio = audio_bytes();
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), edited.begin() + mdat + 8));
    const std::size_t stco = find_type(edited, "stco");
    // The entry has to follow the audio: it equals the position of mdat in the edited file plus
    // its 8-byte header, and the second chunk is 100 bytes further on.
    EXPECT_EQ(be_at(edited, stco + 16, 4), mdat + 8);
    EXPECT_EQ(be_at(edited, stco + 20, 4), mdat + 108);
    // The boxes nobody edits keep their bytes.
    for (const char* kept : {"ftyp", "mvhd", "stsz"}) {
      // Each box is looked up in both files separately, because an edit can shift it. Its length
      // comes from the original.
      const std::size_t from = find_type(file, kept);
      const std::size_t to = find_type(edited, kept);
      const std::size_t size = be_at(file, from, 4);
      EXPECT_TRUE(std::equal(file.begin() + from, file.begin() + from + size, edited.begin() + to))
          << kept;
    }
    // A walk of the edited file finds one clean list.
    Mp4WalkState state;
    // Starts with fresh state and covers the whole edited file, so a stale size in any enclosing
    // box would derail the walk.
    EXPECT_EQ(outcome(walk_mp4_boxes(host.stream(), 0, edited.size(), 0, state)), "ok");
    EXPECT_TRUE(state.item_list_seen);
    EXPECT_FALSE(state.unmodeled_child_data);
  }
}

TEST(Mp4Writer, CreatedContainersCarryTheHandler) {
  std::uint64_t audio_at = 0;
  // The layout has no udta at all, so the writer must create udta, meta, hdlr and ilst by itself.
  MemoryStream host(layout_file({"no udta", {}}, audio_at));
  const Json plan = plan_of(R"({"title":"T"})");
  ASSERT_EQ(status(edit_mp4(host.stream(), &plan)), "ok");
  const Bytes edited = host.bytes();
  const std::size_t hdlr = find_type(edited, "hdlr");
  EXPECT_EQ(be_at(edited, hdlr, 4), 33u);
  // The handler type stands 16 bytes into the box: 8 of header, 4 of version and flags, and 4 that
  // are predefined. "mdir" followed by "appl" is what marks the list as iTunes-style metadata.
  EXPECT_EQ(std::string(edited.begin() + hdlr + 16, edited.begin() + hdlr + 24), "mdirappl");
  // meta is the first child of udta, directly behind its 8-byte header.
  EXPECT_EQ(find_type(edited, "udta") + 8, find_type(edited, "meta"));
}

TEST(Mp4Writer, OffsetsPastThirtyTwoBitsTurnTheTableIntoCo64) {
  const Mp4Bytes ilst = box("ilst", text_item(NAM, "x"));
  // Three tables for three outcomes: the first must widen, the second moves but still fits 32
  // bits, and the third is 64-bit from the start.
  const Mp4Bytes moov =
      box("moov", join({track(offset_table("stco", {0xFFFFFFF0, 100})),
                        track(offset_table("stco", {0xFFFF0000})),
                        track(offset_table("co64", {0x1FFFFFFF0})), box("udta", meta_with(ilst))}));
  const Mp4Bytes bigger = box("ilst", text_item(NAM, std::string(40, 'x')));
  // moov ends at 200; the grown list adds 39 bytes and the first table's
  // conversion 8 more, which carries its first entry past 32 bits.
  const Bytes rebuilt = rebuild_mp4_moov(moov, 200 - moov.size(), bigger).value();
  // Going from 1 to 40 characters adds 39 bytes, and widening two entries from 4 to 8 bytes adds
  // 8. The widening itself pushes the data behind moov further, so it has to be counted in every
  // offset.
  const std::int64_t delta = 39 + 8;
  EXPECT_EQ(rebuilt.size(), moov.size() + delta);
  const std::size_t first = find_type(rebuilt, "co64");
  EXPECT_EQ(be_at(rebuilt, first, 4), 8u + 8 + 2 * 8);
  // 0xFFFFFFF0 + 47 is 0x10000001F, which no longer fits 32 bits. `delta` is 64 bits wide, so the
  // expected sum does not wrap.
  EXPECT_EQ(be_at(rebuilt, first + 16, 8), 0xFFFFFFF0u + delta);
  EXPECT_EQ(be_at(rebuilt, first + 24, 8), 100u);  // before moov: stays
  // The second stays 32-bit, and the old co64 moves along.
  const std::size_t second = find_type(rebuilt, "stco");
  // 0xFFFF0000 + 47 is 0xFFFF002F, which still fits, so this table is not converted.
  EXPECT_EQ(be_at(rebuilt, second + 16, 4), 0xFFFF0000u + delta);
  // The search starts behind the type of the first co64, so it finds the next one. Its result
  // counts from that start, which is why `first + 8` is added again below.
  const std::size_t third = find_type(Bytes(rebuilt.begin() + first + 8, rebuilt.end()), "co64");
  EXPECT_EQ(be_at(rebuilt, first + 8 + third + 16, 8), 0x1FFFFFFF0u + delta);
  // A shrink moves entries behind moov back, and a co64 table stays co64.
  const Bytes shrunk = rebuild_mp4_moov(rebuilt, 200 - moov.size(), ilst).value();
  // The 8 bytes from the widened entries remain, because the table is not narrowed again.
  EXPECT_EQ(shrunk.size(), moov.size() + 8);
  // The entry is now 0xFFFFFFF8. It would fit 32 bits, yet it is still read as 8 bytes from a
  // co64.
  EXPECT_EQ(be_at(shrunk, find_type(shrunk, "co64") + 16, 8), 0xFFFFFFF0u + delta - 39);
}

TEST(Mp4Writer, RefusesWhatItCannotRewrite) {
  const Mp4Bytes ilst = box("ilst", text_item(NAM, "Old"));
  // A complete moov with an item list, so the fragments case is refused for the moof behind it and
  // not for the moov itself.
  const Mp4Bytes moov =
      box("moov", join({box("mvhd", Mp4Bytes(20, 0)), box("udta", meta_with(ilst))}));
  struct Case {
    const char* name;
    Mp4Bytes file;
    std::string result;
  };
  const Case cases[] = {
      {"fragments behind moov",
       join({ftyp_box(), moov, box("moof", Mp4Bytes(8, 0)), box("mdat", {})}), MSG_MP4_FRAGMENTS},
      {"no moov", join({ftyp_box(), box("mdat", Mp4Bytes(8, 0))}), MSG_MP4_NO_MOOV},
      {"item list at the top level",
       join({ftyp_box(), box("moov", box("mvhd", Mp4Bytes(20, 0))), ilst}), MSG_MP4_MISPLACED_ILST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream host(c.file);
    const Json plan = plan_of(R"({"title":"A longer new title"})");
    EXPECT_EQ(status(edit_mp4(host.stream(), &plan)), c.result);
    // The refusal has to come before anything is written.
    EXPECT_TRUE(host.holds(c.file));
  }
}

// ---- Host faults ----

// The faults that break the call at `at`: every call can fail or cancel; a
// read or write can also claim too many bytes or move none.
std::vector<Fault> faults_for(CallerStreamOp op, std::size_t at) {
  std::vector<Fault> faults = {fail_at(at), cancel_at(at)};
  if (op == CallerStreamOp::Read || op == CallerStreamOp::Write) {
    faults.push_back(over_count_at(at));
    faults.push_back(refuse_at(at));
  }
  return faults;
}

// Runs `plan` on `file` once cleanly, then once per call index and fault kind.
void check_every_fault(const Mp4Bytes& file, const Json& plan) {
  // The clean run supplies both the expected bytes and the list of calls. A faulty run makes the
  // same calls up to the fault, so an index into the clean list names the same call there.
  MemoryStream clean(file);
  ASSERT_EQ(status(edit_mp4(clean.stream(), &plan)), "ok");
  const Bytes expected = clean.bytes();
  const std::size_t calls = clean.calls().size();
  // Stays false if the plan turned out to change nothing, in which case the corruption check below
  // would never have run. The last line of the function guards against that.
  bool writes = false;
  for (std::size_t at = 0; at < calls; ++at) {
    const bool is_write = clean.calls()[at].op == CallerStreamOp::Write;
    writes |= is_write;
    for (const Fault& fault : faults_for(clean.calls()[at].op, at)) {
      MemoryStream host(file);
      host.inject(fault);
      const auto result = edit_mp4(host.stream(), &plan);
      if (fault.kind == FaultKind::Refuse && clean.calls()[at].op == CallerStreamOp::Read &&
          result.ok()) {
        // The probe reads with plain reads, where no bytes is the end of the
        // stream; such a run must still come out exactly right.
        EXPECT_TRUE(host.holds(expected)) << "call " << at;
        continue;
      }
      EXPECT_FALSE(result.ok()) << "call " << at;
    }
    MemoryStream partial(file);
    // A transfer that moves only 1 byte is not an error. The editor has to carry on with the rest
    // and still end with the same file.
    partial.inject(short_at(at, 1));
    EXPECT_EQ(status(edit_mp4(partial.stream(), &plan)), "ok") << "call " << at;
    EXPECT_TRUE(partial.holds(expected)) << "call " << at;
    if (is_write) {
      MemoryStream corrupt(file);
      // A corrupted write must not end in success, so the editor has to read back what it wrote.
      corrupt.inject(corrupt_at(at));
      EXPECT_FALSE(edit_mp4(corrupt.stream(), &plan).ok()) << "call " << at;
    }
  }
  EXPECT_TRUE(writes);
}

TEST(Mp4Editor, EveryHostFaultIsAnError) {
  // The title grows from 4 to 19 characters, while the track number keeps its 8 bytes. The first
  // file's 208-byte free box gives up those 15 bytes; the second has no padding, so its moov grows
  // at the end of the file.
  const Json plan = plan_of(R"({"title":"A much longer title","track":"2/9"})");
  // The padding path: one same-size span.
  check_every_fault(
      join({ftyp_box(),
            box("moov", join({box("mvhd", Mp4Bytes(100, 0)),
                              box("udta", meta_with(join({box("ilst", sample_items()),
                                                          box("free", Mp4Bytes(200, 0))})))})),
            box("mdat", Mp4Bytes(64, 0x55))}),
      plan);
  // The resize path without a moved tail (moov last).
  check_every_fault(
      join({ftyp_box(), box("mdat", Mp4Bytes(64, 0x55)),
            box("moov", join({box("mvhd", Mp4Bytes(100, 0)),
                              box("udta", meta_with(box("ilst", sample_items())))}))}),
      plan);
}

TEST(Mp4Editor, FaultsOfAMovedTailAreErrors) {
  // With moov first the tail moves; every failing call still ends in an error.
  const Json plan = plan_of(R"({"title":"A much longer title"})");
  const Mp4Bytes file = mp4_file(sample_items());
  MemoryStream clean(file);
  ASSERT_EQ(status(edit_mp4(clean.stream(), &plan)), "ok");
  // Repeats the fault sweep for the case where mdat stands behind the growing moov and has to be
  // shifted. A refused call may still succeed here, but only with the exact bytes of the clean
  // run.
  for (std::size_t at = 0; at < clean.calls().size(); ++at)
    for (const Fault& fault : faults_for(clean.calls()[at].op, at)) {
      MemoryStream host(file);
      host.inject(fault);
      const auto result = edit_mp4(host.stream(), &plan);
      if (fault.kind == FaultKind::Refuse && result.ok()) {
        EXPECT_TRUE(host.holds(clean.bytes())) << "call " << at;
        continue;
      }
      EXPECT_FALSE(result.ok()) << "call " << at;
    }
  // A corrupted write of the new moov is caught by its readback. (Only the
  // rewritten span is read back, so a host corrupting the moved tail is not.)
  const auto calls = clean.calls();
  // Searches backwards for the last write, which is the one that stores the new moov.
  const auto last_write = std::find_if(calls.rbegin(), calls.rend(), [](const Call& call) {
    return call.op == CallerStreamOp::Write;
  });
  // Without a write, the index computed below would be -1.
  ASSERT_NE(last_write, calls.rend());
  MemoryStream corrupt(file);
  // Turns the reverse iterator into an index from the front: with 10 calls and the last write at
  // index 7, `rend - last_write` is 8, and less 1 gives 7.
  corrupt.inject(corrupt_at(static_cast<std::size_t>(calls.rend() - last_write - 1)));
  // The readback error carries the damaged-stream suffix, because by this point the file has
  // already been changed.
  EXPECT_EQ(status(edit_mp4(corrupt.stream(), &plan)),
            std::string(MSG_STAGED_READBACK) + MSG_STREAM_DAMAGED_SUFFIX);
}

}  // namespace
}  // namespace kesu::media
