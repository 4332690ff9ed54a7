// The MP4 path: the native box walk, the item-list reader and its checks, and
// the report with its read-only marks, over item lists built byte by byte.
#include "media/mp4_item_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/mp4_boxes.hpp"
#include "media/mp4_report.hpp"
#include "media/package_reader.hpp"
#include "mp4_builders.hpp"

namespace kesu::media {
namespace {

using platform::Json;
using namespace kesu::media::testing;

// The item code as its four raw bytes, with a single 0xA9 in front. The atom keys further down
// spell the same sign in UTF-8 as C2 A9, so the two forms are not interchangeable: this one goes
// into box headers, the other into mp4_code and the report. Where "ART" follows the sign, the
// literal is split, because A is a hex digit and would be read as part of the escape.
constexpr char NAM[] = "\xA9nam";

// "ok" or the message of any result.
template <class T>
std::string status(const platform::Result<T>& result) {
  return result.ok() ? "ok" : result.error();
}

// What one walk is expected to give. A case that names just a message leaves unmodeled at false,
// so the failing cases also check that the flag was not set before the walk stopped.
struct WalkOutcome {
  std::string result;
  bool unmodeled = false;
};

// Each walk gets its own state and covers the whole buffer as its range. The flag is read from the
// state even after a failure, since the result itself doesn't carry it.
WalkOutcome walk(const Mp4Bytes& bytes) {
  MemoryStream host(bytes, false);
  Mp4WalkState state;
  const auto result = walk_mp4_boxes(host.stream(), 0, bytes.size(), 0, state);
  return {outcome(result), state.unmodeled_child_data};
}

// The four bytes written first are meta's version and flags, which come before its child boxes.
// With no children the payload is thus 4 bytes, not 0, and a non-zero flags value makes the
// "flagged meta" case.
Mp4Bytes meta_of(const Mp4Bytes& children, std::uint32_t flags = 0) {
  Mp4Bytes payload;
  put_be(payload, flags, 4);
  return box("meta", join({payload, children}));
}

// Each box is a bare 8-byte header, so the count is exactly the number of headers the walk has to
// read.
Mp4Bytes free_boxes(std::size_t count) {
  Mp4Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    const Mp4Bytes one = box("free", {});
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

TEST(Mp4BoxWalk, StructureLimitsAndFlags) {
  const Mp4Bytes clean = text_item(NAM, "Song");
  // Localized data works as a probe. The walk raises its unmodeled flag when it meets such data,
  // so placing this same list in different parents shows which of them the walk enters: under moov
  // or meta alone the flag is set, under trak or a second meta it stays false.
  const Mp4Bytes localized = box(NAM, data_box(1, raw("Song"), 0, 0x656e0000));
  const Mp4Bytes ilst_localized = box("ilst", localized);
  struct Case {
    const char* name;
    Mp4Bytes bytes;
    WalkOutcome expected;
  };
  // The limits are met exactly and then passed by one. moov plus 40,000 plus 25,535 free boxes
  // make 65,536 headers, counted over both levels. In the 16 MiB case the inner free box takes
  // MAX_MP4_ILST_BYTES - 8 bytes, so ilst with its own 8-byte header is exactly the limit. For
  // 64-bit sizes, 24 is an 8-byte header, 8 bytes of size and 8 of payload, and 12 cannot even
  // hold the first 16. A second item list is refused although it lies at another level than the
  // first.
  const Case cases[] = {
      {"plain file", mp4_file(clean), {"ok", false}},
      {"no moov", join({ftyp_box(), box("mdat", Mp4Bytes(16, 1))}), {"ok", false}},
      {"moov without item list", box("moov", box("mvhd", Mp4Bytes(8, 0))), {"ok", false}},
      {"size 0 runs to the parent end",
       join({ftyp_box(), box_sized("free", 0, Mp4Bytes(20, 0))}),
       {"ok", false}},
      {"64-bit size", box_sized("free", 1, Mp4Bytes(8, 0), 24), {"ok", false}},
      {"64-bit size below 16", box_sized("free", 1, Mp4Bytes(8, 0), 12), {MSG_MP4_BOX_OUTSIDE}},
      {"32-bit size below 8", box_sized("free", 4, Mp4Bytes(8, 0)), {MSG_MP4_BOX_OUTSIDE}},
      {"size past the parent end",
       box("moov", box_sized("udta", 40, Mp4Bytes(8, 0))),
       {MSG_MP4_BOX_OUTSIDE}},
      {"under 8 bytes left", join({ftyp_box(), Mp4Bytes(7, 0)}), {MSG_MP4_BOX_BOUNDS}},
      {"two item lists", join({mp4_file(clean), box("ilst", clean)}), {MSG_MP4_ONE_ILST}},
      {"item list at the top level", ilst_localized, {"ok", true}},
      {"item list under moov alone", box("moov", ilst_localized), {"ok", true}},
      {"item list under meta alone", meta_of(ilst_localized), {"ok", true}},
      {"item list past the container levels",
       box("moov", box("udta", meta_of(meta_of(ilst_localized)))),
       {"ok", false}},
      {"trak never entered", box("moov", box("trak", ilst_localized)), {"ok", false}},
      {"localized data", mp4_file(localized), {"ok", true}},
      {"data version 1", mp4_file(box(NAM, data_box(1, raw("x"), 1))), {"ok", true}},
      {"integer data", mp4_file(box("tmpo", data_box(21, {0, 120}))), {"ok", false}},
      {"flagged meta", box("moov", box("udta", meta_of(box("ilst", clean), 1))), {"ok", true}},
      {"flagged mean",
       mp4_file(box("----",
                    join({box("mean", join({Mp4Bytes{0, 0, 0, 1}, raw("com.x")})),
                          box("name", join({Mp4Bytes(4, 0), raw("N")})), data_box(1, raw("v"))}))),
       {"ok", true}},
      {"unknown item child",
       mp4_file(box(NAM, join({data_box(1, raw("x")), box("free", {})}))),
       {"ok", true}},
      {"free item skipped with its children",
       mp4_file(box("free", box("zzzz", {}))),
       {"ok", false}},
      {"data payload of 7",
       mp4_file(box(NAM, box("data", Mp4Bytes(7, 0)))),
       {MSG_MP4_TRUNCATED_DATA}},
      {"name payload of 3",
       mp4_file(box("----", box("name", Mp4Bytes(3, 0)))),
       {MSG_MP4_TRUNCATED_FREEFORM}},
      {"meta payload of 3", box("moov", box("meta", Mp4Bytes(3, 0))), {MSG_MP4_TRUNCATED_META}},
      {"65,536 headers across levels",
       join({box("moov", free_boxes(40000)), free_boxes(25535)}),
       {"ok", false}},
      {"65,537 headers across levels",
       join({box("moov", free_boxes(40000)), free_boxes(25536)}),
       {MSG_MP4_BOX_BOUNDS}},
      {"item list of 16 MiB",
       box("ilst", box("free", Mp4Bytes(MAX_MP4_ILST_BYTES - 16, 0))),
       {"ok", false}},
      {"item list over 16 MiB",
       box("ilst", box("free", Mp4Bytes(MAX_MP4_ILST_BYTES - 15, 0))),
       {MSG_MP4_ONE_ILST}},
  };
  for (const Case& c : cases) {
    const WalkOutcome got = walk(c.bytes);
    EXPECT_EQ(got.result, c.expected.result) << c.name;
    EXPECT_EQ(got.unmodeled, c.expected.unmodeled) << c.name;
  }
}

// A failing host and a short stream must both come back as the stream's own message, not as a
// complaint about the box structure.
TEST(Mp4BoxWalk, RefusedSeekAndShortRead) {
  const Mp4Bytes file = mp4_file(text_item(NAM, "Song"));
  MemoryStream refusing(file, false);
  // The fault is tied to seeks, so this shows that a refused seek ends the walk with an error
  // instead of letting it read from the wrong place.
  refusing.inject(fail_at(0).on(CallerStreamOp::Seek));
  Mp4WalkState state;
  EXPECT_EQ(outcome(walk_mp4_boxes(refusing.stream(), 0, file.size(), 0, state)),
            "Caller stream operation failed or was cancelled");
  // A stream shorter than the range the walk is given.
  MemoryStream shorter(Mp4Bytes(file.begin(), file.begin() + 4), false);
  // The walk writes its findings into the state it is handed, so the second walk starts from a new
  // one and not from what the first left behind.
  Mp4WalkState second;
  // The range promises file.size() bytes but the stream holds 4, half of the first box header. The
  // walk takes the range as given, so the shortage shows up when the header is read.
  EXPECT_EQ(outcome(walk_mp4_boxes(shorter.stream(), 0, file.size(), 0, second)),
            "failed to fill whole buffer");
}

// ftyp, a free box of `filler` bytes (at least 8), then `layout`: the
// filler moves the layout's box headers across a page edge byte by byte.
Mp4Bytes after_filler(std::size_t filler, const Mp4Bytes& layout) {
  // The layout starts at the size of ftyp plus filler, and a filler of 8 is a free box without
  // payload. The subtraction is unsigned, so a filler below 8 would wrap round to an enormous
  // length.
  return join({ftyp_box(), box("free", Mp4Bytes(filler - 8, 0)), layout});
}

// Every header read of the walks asks for 4 or 8 bytes: a host that delivers
// at most 4 a read leaves the window no more than each asks for, which is
// reading box by box; 0 lets a read deliver all it is asked for.
constexpr std::uint64_t BOX_BY_BOX = 4;
constexpr std::uint64_t WHOLE_READS = 0;

// The report or the error of an inspection.
std::string inspected(const Mp4Bytes& file, std::uint64_t read_chunk) {
  // With a null plan edit_mp4 just inspects, so a host that cannot be written is enough. A report
  // comes back as JSON text starting with a brace and an error as its plain message, which is how
  // the page edge test tells them apart.
  MemoryStream host(file, false);
  host.set_recording(false);
  host.set_read_chunk(read_chunk);
  const auto report = edit_mp4(host.stream(), nullptr);
  return report.ok() ? platform::to_compact_json(*report) : report.error();
}

// The outcome of a title edit and the bytes it leaves.
std::pair<std::string, Bytes> edited(const Mp4Bytes& file, std::uint64_t read_chunk) {
  // The host's bytes are returned whatever the result. A layout that can be inspected but whose
  // edit is turned down, as localized data may be, therefore still has its remaining bytes
  // compared.
  MemoryStream host(file, true);
  host.set_recording(false);
  host.set_read_chunk(read_chunk);
  const EditPlan plan = *platform::parse_json(R"({"title":"A new title"})");
  const auto result = edit_mp4(host.stream(), &plan);
  return {result.ok() ? "ok" : result.error(), host.bytes()};
}

// Every host must see what reading box by box sees, wherever the page edges
// fall between and inside the box headers.
TEST(Mp4BoxWalk, HeadersAcrossAPageEdgeReadAsBoxByBox) {
  const Mp4Bytes items =
      join({text_item(NAM, "Song"), freeform_item(MP4_ITUNES_NAMESPACE, "KARAOKE_PROVIDER", {"SF"}),
            box("trkn", data_box(0, Mp4Bytes{0, 0, 0, 3, 0, 12, 0, 0}))});
  const Mp4Bytes mvhd = box("mvhd", Mp4Bytes(20, 0));
  const Mp4Bytes moov = box("moov", join({mvhd, box("udta", meta_of(box("ilst", items)))}));
  // Builds a box in the 64-bit form: the size field holds 1 and the real size follows the type, so
  // the header is 16 bytes and the stated size is 16 plus the payload. Nested, it makes the walk
  // fetch a second size field at each level.
  const auto large = [](std::string_view type, const Mp4Bytes& payload) {
    return box_sized(type, 1, payload, 16 + payload.size());
  };
  // 300 headers of 8 bytes put 2,400 bytes of empty udta boxes in front of the one that holds the
  // list. The walk has to go on past a udta in which it finds nothing.
  Mp4Bytes empty_udtas;
  for (int i = 0; i < 300; ++i) {
    const Mp4Bytes one = box("udta", {});
    empty_udtas.insert(empty_udtas.end(), one.begin(), one.end());
  }
  struct Case {
    const char* name;
    Mp4Bytes layout;
    std::string outcome;  // "ok" or the message of the inspection
  };
  // The message depends on where a cut falls. With fewer than 8 bytes left there is no header to
  // read, which is a bounds error. A full header that asks for a 64-bit size but has 4 of its 8
  // bytes behind it fails as a short read. A complete header whose size reaches beyond its parent,
  // such as 100 stated with 18 bytes present, is a box outside.
  const Case cases[] = {
      {"item list", moov, "ok"},
      {"localized data",
       box("moov",
           box("udta", meta_of(box("ilst", box(NAM, data_box(1, raw("x"), 0, 0x656e0000)))))),
       "ok"},
      {"64-bit sizes",
       large("moov",
             join({mvhd,
                   large("udta",
                         large("meta",
                               join({Mp4Bytes(4, 0),
                                     large("ilst",
                                           large(NAM, large("data", join({Mp4Bytes(8, 0),
                                                                          raw("Song")}))))})))})),
       "ok"},
      {"moov of size 0 runs to the end",
       box_sized("moov", 0, join({mvhd, box("udta", meta_of(box("ilst", items)))})), "ok"},
      {"udta of size 0 runs to the end of moov",
       box("moov", join({mvhd, box_sized("udta", 0, meta_of(box("ilst", items)))})), "ok"},
      {"meta without version bytes",
       box("moov",
           box("udta", box("meta", join({box("hdlr", Mp4Bytes(25, 0)), box("ilst", items)})))),
       "ok"},
      {"meta of 4 bytes", box("moov", join({mvhd, box("udta", meta_of({}))})), "ok"},
      {"empty udta boxes before the item list",
       box("moov", join({empty_udtas, box("udta", meta_of(box("ilst", items)))})), "ok"},
      {"header cut by the end", join({moov, Mp4Bytes{0, 0, 0, 8, 'f'}}), MSG_MP4_BOX_BOUNDS},
      {"box past the end", join({moov, box_sized("free", 100, Mp4Bytes(10, 0))}),
       MSG_MP4_BOX_OUTSIDE},
      {"64-bit size cut by the end",
       join({moov, Mp4Bytes{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0}}), MSG_FILL_BUFFER},
      {"64-bit size below 16", join({moov, box_sized("free", 1, Mp4Bytes(8, 0), 12)}),
       MSG_MP4_BOX_OUTSIDE},
      {"moov cut by the end", Mp4Bytes(moov.begin(), moov.end() - 5), MSG_MP4_BOX_OUTSIDE},
      {"data payload of 7",
       box("moov", box("udta", meta_of(box("ilst", box(NAM, box("data", Mp4Bytes(7, 0))))))),
       MSG_MP4_TRUNCATED_DATA},
      {"data header cut by the end",
       join({Mp4Bytes{0, 0, 0, 12}, raw("ilst"), Mp4Bytes{0, 0, 0, 4}}), MSG_MP4_BOX_BOUNDS},
  };
  // The edge positions are worked out from this value, so it has to agree with the amount the
  // reader fetches at a time; otherwise the sweep passes no edge at all.
  constexpr std::size_t PAGE = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The smallest filler gives the reference. The report does not mention the filler, so this one
    // text serves for every position tried below.
    const std::string box_by_box = inspected(after_filler(8, c.layout), BOX_BY_BOX);
    EXPECT_EQ(box_by_box.starts_with("{") ? "ok" : box_by_box, c.outcome);
    // Just the result of this edit is reused later. Its bytes belong to a file with a filler of
    // another length and cannot be compared with those of the shifted files.
    const auto edit = edited(after_filler(8, c.layout), BOX_BY_BOX);
    // Every byte of the layout's first and last 80 crosses the first page
    // edge (read from the start of the stream) and the second (read from a
    // header on); the boxes between are like those.
    constexpr std::size_t NEAR = 80;
    const std::size_t span = c.layout.size();
    for (const std::size_t edge : {PAGE, 2 * PAGE}) {
      // The layout starts at edge + 8 - before. So 0 puts its start 8 bytes past the edge, 8 puts
      // it right on the edge, and span + 16 puts its end 8 bytes short of the edge. For the filler
      // to stay at 8 or more, before plus the size of ftyp must not exceed the edge, which limits
      // how long a new layout may be.
      for (std::size_t before = 0; before <= span + 16; ++before) {
        // Skips the middle of long layouts. With a span of 1,000, the values 81 to 919 are left
        // out and 920 is tried again; a span of 160 or less is swept without a gap.
        if (before > NEAR && before + NEAR < span) continue;
        const Mp4Bytes file = after_filler(edge + 8 - before - ftyp_box().size(), c.layout);
        ASSERT_EQ(inspected(file, WHOLE_READS), box_by_box) << before << " bytes before the edge";
        // A layout that fails inspection has no edit to compare, so it ends here after the message
        // has been checked.
        if (c.outcome != "ok") continue;
        const auto windowed = edited(file, WHOLE_READS);
        // The same shifted file is edited again through the 4-byte host, so both byte results come
        // from equal input and any difference is due to the size of the reads.
        const auto reference = edited(file, BOX_BY_BOX);
        ASSERT_EQ(windowed.first, edit.first) << before << " bytes before the edge";
        ASSERT_EQ(reference.first, edit.first) << before << " bytes before the edge";
        ASSERT_TRUE(windowed.second == reference.second) << before << " bytes before the edge";
      }
    }
  }
}

// Cut at every byte of its last boxes, across a page edge, a file reads the
// same box by box and a page at a time.
TEST(Mp4BoxWalk, FileCutAtEveryByteAcrossAPageEdge) {
  const Mp4Bytes moov = box(
      "moov",
      join({box("mvhd", Mp4Bytes(20, 0)),
            box("udta",
                meta_of(box("ilst", join({text_item(NAM, "Song"),
                                          freeform_item(MP4_ITUNES_NAMESPACE, "X", {"v"})}))))}));
  // This places the middle of moov at 4096 plus the size of ftyp, so the cuts below run through
  // the boxes around the page edge.
  const Mp4Bytes whole = after_filler(4096 - moov.size() / 2, moov);
  // The first lengths end inside the payload of the free box, 16 bytes before moov. One length
  // then ends exactly where moov would begin, the next ones cut through moov, and the last is the
  // whole file.
  for (std::size_t length = whole.size() - moov.size() - 16; length <= whole.size(); ++length) {
    const Mp4Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    // No fixed outcome is expected. A report or an error will do, as long as both ways of reading
    // give the same one.
    ASSERT_EQ(inspected(cut, WHOLE_READS), inspected(cut, BOX_BY_BOX)) << "length " << length;
  }
}

// A failed read is recorded as a test failure and gives an empty list, so the caller goes on
// without touching the value of a failed result.
std::vector<Mp4Atom> read_atoms(const Mp4Bytes& bytes) {
  MemoryStream host(bytes, false);
  auto atoms = read_mp4_tag(host.stream());
  EXPECT_TRUE(atoms.ok()) << atoms.error();
  return atoms.ok() ? *atoms : std::vector<Mp4Atom>();
}

TEST(Mp4ItemList, KindsOrderAndEquality) {
  Mp4Bytes trkn_value{0, 0, 0, 3, 0, 12, 0, 0};
  // The list covers the data types the reader tells apart. The title has two data boxes in one
  // item, which must become two entries of one atom and not two atoms.
  const Mp4Bytes items = join({
      text_item("\xA9"
                "ART",
                "Singer"),
      box(NAM, join({data_box(1, raw("A")), data_box(2, Mp4Bytes{0, 'B'})})),
      box("trkn", data_box(0, trkn_value)),
      box("disk", data_box(0, Mp4Bytes{0, 0, 0, 1, 0, 2})),
      box("tmpo", data_box(21, Mp4Bytes{0, 120})),
      box("cpil", data_box(21, Mp4Bytes{1})),
      box("covr", join({data_box(13, raw("jpeg")), data_box(14, raw("png"))})),
      freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"Sunfly"}),
  });
  const auto atoms = read_atoms(mp4_file(items));
  ASSERT_EQ(atoms.size(), 8u);
  // The reader turns the single byte A9 of the box type into the two UTF-8 bytes C2 A9 in the key.
  EXPECT_EQ(format_mp4_atom_key(atoms[0].ident),
            "\xC2\xA9"
            "ART");
  EXPECT_EQ(atoms[1].data[0].kind, Mp4DataKind::Utf8);
  EXPECT_EQ(atoms[1].data[1].kind, Mp4DataKind::Utf16);
  EXPECT_EQ(atoms[1].data[1].text, "B");
  // Data of type 0 says nothing about its content, so the reader keeps the bytes as they are, 8
  // for trkn and 6 for disk. Turning 0, 3, 0, 12 into "3/12" is left to the report.
  EXPECT_EQ(atoms[2].data[0].kind, Mp4DataKind::Unknown);
  EXPECT_EQ(atoms[2].data[0].bytes, trkn_value);
  EXPECT_EQ(atoms[3].data[0].bytes.size(), 6u);
  // tmpo and cpil both carry data type 21 but end up as different kinds: the two bytes 0 and 120
  // are the integer 120, while cpil's single byte becomes a Bool.
  EXPECT_EQ(atoms[4].data[0].kind, Mp4DataKind::SignedInt);
  EXPECT_EQ(atoms[4].data[0].integer, 120);
  EXPECT_EQ(atoms[5].data[0].kind, Mp4DataKind::Bool);
  EXPECT_EQ(atoms[6].data[0].mime_kind, PictureMimeKind::kJpeg);
  EXPECT_EQ(atoms[6].data[1].mime_kind, PictureMimeKind::kPng);
  EXPECT_EQ(format_mp4_atom_key(atoms[7].ident), "----:com.apple.iTunes:KARAOKE_PROVIDER");
  EXPECT_EQ(read_atoms(mp4_file(items)), atoms);
  // Equality covers kinds: the same text as UTF-16 is another atom.
  auto changed = atoms;
  changed[1].data[1].kind = Mp4DataKind::Utf8;
  EXPECT_NE(changed, atoms);
}

// A freeform namespace or name that is no UTF-8 cannot be a key of the
// report: the read fails as for a text that is no UTF-8.
TEST(Mp4ItemList, FreeformNamesMustBeUtf8) {
  // Each pair breaks one part and leaves the other valid. B1 is a continuation byte with no lead
  // byte before it, and C3 is a lead byte with nothing after it.
  for (const auto& [mean, name] :
       {std::pair{"\xB1rg.example", "Session"}, std::pair{"org.example", "Sess\xC3"}}) {
    SCOPED_TRACE(name);
    MemoryStream host(mp4_file(freeform_item(mean, name, {"v"})), false);
    EXPECT_EQ(status(read_mp4_tag(host.stream())), "MP4 text data is not valid UTF-8 or UTF-16");
  }
  // The same C3 followed by A9 is a complete character, so the name is accepted. This shows that
  // the check rejects malformed bytes and not non-ASCII names as such.
  EXPECT_EQ(read_atoms(mp4_file(freeform_item("org.example",
                                              "S\xC3\xA9"
                                              "ance",
                                              {"v"})))
                .size(),
            1u);
}

TEST(Mp4ItemList, EmptyWithoutItemListAndNotMp4) {
  // A file without an item list is an ordinary untagged file: the read succeeds with no atoms.
  EXPECT_TRUE(read_atoms(join({ftyp_box(), box("mdat", Mp4Bytes(64, 0))})).empty());
  // "fLaC" and a STREAMINFO block of 34 bytes.
  MemoryStream flac(join({raw("fLaC"), Mp4Bytes{0x80, 0, 0, 34}, Mp4Bytes(34, 0)}), false);
  // Taken as a box header, "fLaC" would state a size of about 1.7 billion in a stream of 42 bytes.
  // The answer must still be that this is no MP4 file, not that a box lies outside its parent.
  EXPECT_EQ(status(read_mp4_tag(flac.stream())), MSG_MP4_NOT_MP4);
}

// The kind is left at the default of Mp4AtomData, and the tests below count on that default being
// a text kind.
Mp4AtomData text_data(std::string text) {
  Mp4AtomData data;
  data.text = std::move(text);
  return data;
}

Mp4AtomData kind_data(Mp4DataKind kind, Bytes bytes = {}, std::int64_t integer = 0) {
  Mp4AtomData data;
  data.kind = kind;
  data.bytes = std::move(bytes);
  data.integer = integer;
  return data;
}

// The texts become several entries of one atom. Repeated atoms with the same key are a different
// case and are built by adding this function's result more than once.
Mp4Atom text_atom(const Mp4AtomIdent& ident, std::initializer_list<std::string> texts) {
  Mp4Atom atom{ident, {}};
  for (const std::string& text : texts) atom.data.push_back(text_data(text));
  return atom;
}

TEST(Mp4ItemList, MetadataBudget) {
  // Each of these atoms costs 64 + 5 + 32 + 1 = 102, so the cost limit has to leave room for
  // MAX_MP4_ATOMS times 102 if the check is to reach the limit on the count. Both limits report
  // the same message.
  std::vector<Mp4Atom> atoms(MAX_MP4_ATOMS, text_atom(mp4_code("\xC2\xA9nam"), {"x"}));
  EXPECT_EQ(outcome(check_mp4_metadata_budget(atoms)), "ok");
  atoms.push_back(atoms.back());
  EXPECT_EQ(outcome(check_mp4_metadata_budget(atoms)), MSG_MP4_METADATA_BUDGET);
  // "©nam" (5 bytes of UTF-8) costs 64 + 5, its entry 32 + the text.
  const std::size_t room = MAX_MP4_METADATA_COST - 101;
  EXPECT_EQ(outcome(check_mp4_metadata_budget(
                {text_atom(mp4_code("\xC2\xA9nam"), {std::string(room, 'a')})})),
            "ok");
  EXPECT_EQ(outcome(check_mp4_metadata_budget(
                {text_atom(mp4_code("\xC2\xA9nam"), {std::string(room + 1, 'a')})})),
            MSG_MP4_METADATA_BUDGET);
}

TEST(Mp4ItemList, AtomTextAndModeledFields) {
  const Mp4AtomIdent nam = mp4_code("\xC2\xA9nam");
  // One value more than the 64 allowed; each value is valid by itself, so the count alone is
  // refused.
  Mp4Atom many{nam, std::vector<Mp4AtomData>(65, text_data("v"))};
  EXPECT_EQ(status(check_mp4_atom_text(many)), "At most 64 values are supported");
  EXPECT_EQ(status(check_mp4_atom_text(text_atom(nam, {""}))),
            "Each value must contain 1–4096 characters and no NUL");
  // Makes zero-filled data of a chosen length, because for the number pairs it is the length that
  // decides: trkn is refused at 6 bytes and accepted at 8, while disk is accepted at 6.
  const auto unknown = [](const char* code, std::size_t size) {
    return Mp4Atom{mp4_code(code), {kind_data(Mp4DataKind::Unknown, Bytes(size))}};
  };
  const Mp4AtomData integer = kind_data(Mp4DataKind::SignedInt, {}, 1);
  using K = GenericItemKey;
  // Even with no atoms at all publisher counts as not modeled, whereas an absent title can be
  // written. This is why the report lists one writable field fewer than it has fields.
  EXPECT_FALSE(is_mp4_field_atom_modeled({}, "publisher", K::Publisher));
  EXPECT_TRUE(is_mp4_field_atom_modeled({}, "title", K::TrackTitle));
  EXPECT_FALSE(is_mp4_field_atom_modeled({unknown("trkn", 6)}, "track", K::TrackNumber));
  EXPECT_TRUE(is_mp4_field_atom_modeled({unknown("trkn", 8)}, "track", K::TrackNumber));
  EXPECT_TRUE(is_mp4_field_atom_modeled({unknown("disk", 6)}, "disc", K::DiscNumber));
  // Two integers in one tmpo would leave no single value for the field to stand for, so the atom
  // is not modeled; the same atom with one integer is.
  EXPECT_FALSE(is_mp4_field_atom_modeled({Mp4Atom{mp4_code("tmpo"), {integer, integer}}}, "bpm",
                                         K::IntegerBpm));
  EXPECT_TRUE(
      is_mp4_field_atom_modeled({Mp4Atom{mp4_code("tmpo"), {integer}}}, "bpm", K::IntegerBpm));
  EXPECT_FALSE(is_mp4_field_atom_modeled({Mp4Atom{nam, {integer}}}, "title", K::TrackTitle));
}

TEST(Mp4ItemList, CustomNames) {
  struct Case {
    const char* name;
    std::string expected;  // "mean|name" or the message
  };
  // After the four dashes, the first colon ends the namespace and later ones belong to the name,
  // so "a:b" is allowed there but refused as a plain name. Reserved names are matched without
  // regard to case, and so is the iTunes namespace, yet the same name under org.example is free to
  // use.
  const Case cases[] = {
      {"KARAOKE_PROVIDER", "com.apple.iTunes|KARAOKE_PROVIDER"},
      {"----:org.example:a:b", "org.example|a:b"},
      {"----:org.example", MSG_MP4_FREEFORM_SYNTAX},
      {"----::name", MSG_MP4_NAME_EDGES},
      {"----:org.example:", MSG_MP4_NAME_EDGES},
      {"----:org.example: name", MSG_MP4_NAME_EDGES},
      {"a:b", MSG_MP4_PLAIN_NAME},
      {"isrc", MSG_MP4_RESERVED_NAME},
      {"----:COM.APPLE.ITUNES:isrc", MSG_MP4_RESERVED_NAME},
      {"----:org.example:ISRC", "org.example|ISRC"},
      {" lead",
       "Custom names must contain 1–128 characters without surrounding spaces or "
       "control characters"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_mp4_custom_name(c.name);
    EXPECT_EQ(parsed.ok() ? parsed->mean + "|" + parsed->name : parsed.error(), c.expected)
        << c.name;
  }
  EXPECT_EQ(MP4_RESERVED_FREEFORM_NAMES.front(), "DISCSUBTITLE");
  EXPECT_EQ(MP4_RESERVED_FREEFORM_NAMES.back(), "SCRIPT");
}

// The reference points into the report, so the report must outlive it. A missing key fails the
// test and returns a static empty value, which keeps the reference valid.
const Json& member(const Json& report, std::string_view key) {
  const Json* found = report.as_object().find(key);
  EXPECT_NE(found, nullptr) << key;
  static const Json none;
  return found != nullptr ? *found : none;
}

std::string text_of(const Json& value) { return platform::to_compact_json(value); }

// The fallback is an empty object and not a null value, so that member can still look for keys in
// it after a failure.
Json report_of(const std::vector<Mp4Atom>& atoms) {
  auto report = build_mp4_report(atoms);
  EXPECT_TRUE(report.ok()) << report.error();
  return report.ok() ? *report : Json::object();
}

TEST(Mp4Report, EmptyItemList) {
  const Json report = report_of({});
  // Joining the keys in the order they are stored makes the order part of the check, not just
  // their presence. There is no sourceReadOnly here; it appears in the reports that edit_mp4
  // marks.
  std::string keys;
  for (const auto& [key, value] : report.as_object()) keys += key + ",";
  EXPECT_EQ(keys,
            "ok,format,tagType,fields,multiple,writableFields,multiWritableFields,"
            "customNameStyle,customNameHint,reservedCustomNames,custom,customWritable,"
            "customMultiple,artwork,artworkWritable,raw,warnings,");
  EXPECT_EQ(text_of(member(report, "format")), "\"Mp4\"");
  EXPECT_EQ(text_of(member(report, "tagType")), "\"Mp4Ilst\"");
  EXPECT_EQ(member(report, "fields").as_object().size(), 22u);
  EXPECT_EQ(member(report, "writableFields").as_array().size(), 21u);
  EXPECT_EQ(text_of(member(report, "writableFields")).find("publisher"), std::string::npos);
  EXPECT_EQ(member(report, "multiWritableFields").as_array().size(), MULTI_VALUE_FIELDS.size() - 1);
  const auto& reserved = member(report, "reservedCustomNames").as_array();
  // The first two entries show one name in both its spellings, the full freeform key and then the
  // plain name. A name added to the reserved list therefore changes this count by more than one.
  ASSERT_EQ(reserved.size(), 80u);
  EXPECT_EQ(text_of(reserved[0]), "\"----:com.apple.iTunes:DISCSUBTITLE\"");
  EXPECT_EQ(text_of(reserved[1]), "\"DISCSUBTITLE\"");
  for (const char* key : {"custom", "artwork", "raw", "warnings"})
    EXPECT_EQ(text_of(member(report, key)), "[]") << key;
}

TEST(Mp4Report, IntegerTitleTrackPairAndTwoTitles) {
  const Mp4AtomIdent nam = mp4_code("\xC2\xA9nam");
  const Mp4Atom integer_title{nam, {kind_data(Mp4DataKind::SignedInt, {}, 7)}};
  const Mp4Atom trkn{mp4_code("trkn"),
                     {kind_data(Mp4DataKind::Unknown, Bytes{0, 0, 0, 3, 0, 12, 0, 0})}};
  // The integer title cannot be shown or rewritten as text, so title leaves the writable fields
  // and a warning says so. The raw trkn record is also marked read-only, but its 8 bytes are
  // understood as "3/12" and track stays writable without a warning.
  Json report = report_of({integer_title, trkn});
  EXPECT_EQ(text_of(member(report, "raw").as_array()[0]),
            "{\"key\":\"©nam\",\"values\":[],\"value\":\"[non-text]\",\"dataTypes\":[\"21\"],"
            "\"nativeValueCount\":1,\"readOnly\":true}");
  EXPECT_EQ(text_of(member(report, "raw").as_array()[1]),
            "{\"key\":\"trkn\",\"values\":[],\"value\":\"[non-text]\",\"dataTypes\":[\"0\"],"
            "\"nativeValueCount\":1,\"readOnly\":true}");
  const std::string writable = text_of(member(report, "writableFields"));
  EXPECT_EQ(writable.find("\"title\""), std::string::npos);
  EXPECT_NE(writable.find("\"track\""), std::string::npos);
  EXPECT_EQ(text_of(member(member(report, "fields"), "track")), "\"3/12\"");
  EXPECT_EQ(text_of(member(report, "warnings")),
            "[\"title: unsupported/over-limit native data; read only\"]");

  // Two texts in one atom are understood data, so the title stays writable and the warning just
  // points to the way of keeping both.
  report = report_of({text_atom(nam, {"A", "B"})});
  EXPECT_NE(text_of(member(report, "writableFields")).find("\"title\""), std::string::npos);
  EXPECT_EQ(text_of(member(report, "warnings")),
            "[\"title: multiple values; use Values to retain every entry\"]");
}

TEST(Mp4Report, CustomRecords) {
  // A record gets the short key when its namespace is exactly the iTunes one. The upper-case
  // spelling keeps its full key, so the two records can be told apart. The leading space in "
  // Lead" breaks the rule for custom names, which makes that record read-only. ISRC has a field of
  // its own and is missing from the custom list.
  const Json report = report_of({
      text_atom(mp4_itunes_freeform("KARAOKE_PROVIDER"), {"Sunfly"}),
      text_atom(Mp4Freeform{"org.example", "KARAOKE_PROVIDER"}, {"x"}),
      text_atom(Mp4Freeform{"COM.APPLE.ITUNES", "KARAOKE_PROVIDER"}, {"y"}),
      text_atom(mp4_itunes_freeform("ISRC"), {"GBAAA0000001"}),
      text_atom(mp4_itunes_freeform(" Lead"), {"z"}),
  });
  EXPECT_EQ(
      text_of(member(report, "custom")),
      "[{\"key\":\"KARAOKE_PROVIDER\",\"nativeKey\":\"----:com.apple.iTunes:KARAOKE_PROVIDER\","
      "\"value\":\"Sunfly\",\"values\":[\"Sunfly\"],\"readOnly\":false},"
      "{\"key\":\"----:org.example:KARAOKE_PROVIDER\",\"nativeKey\":\"----:org.example:"
      "KARAOKE_PROVIDER\",\"value\":\"x\",\"values\":[\"x\"],\"readOnly\":false},"
      "{\"key\":\"----:COM.APPLE.ITUNES:KARAOKE_PROVIDER\",\"nativeKey\":\"----:COM.APPLE."
      "ITUNES:KARAOKE_PROVIDER\",\"value\":\"y\",\"values\":[\"y\"],\"readOnly\":false},"
      "{\"key\":\" Lead\",\"nativeKey\":\"----:com.apple.iTunes: Lead\",\"value\":\"z\","
      "\"values\":[\"z\"],\"readOnly\":true}]");
  EXPECT_EQ(text_of(member(member(report, "fields"), "isrc")), "\"GBAAA0000001\"");
}

TEST(Mp4Report, RecordCapAndPictureCap) {
  // These atoms fill the 512 records of both raw and custom, so the artists added after them get
  // no record. They are still read for the fields: the first one supplies the value and the second
  // causes the warning.
  std::vector<Mp4Atom> atoms(512, text_atom(mp4_itunes_freeform("X"), {"x"}));
  atoms.push_back(text_atom(mp4_code("\xC2\xA9"
                                     "ART"),
                            {"Late"}));
  atoms.push_back(text_atom(mp4_code("\xC2\xA9"
                                     "ART"),
                            {"Later"}));
  const Json report = report_of(atoms);
  EXPECT_EQ(member(report, "raw").as_array().size(), 512u);
  EXPECT_EQ(member(report, "custom").as_array().size(), 512u);
  EXPECT_EQ(text_of(member(member(report, "fields"), "artist")), "\"Late\"");
  EXPECT_EQ(text_of(member(report, "warnings")),
            "[\"artist: multiple values; use Values to retain every entry\"]");
  // The late atoms still count for the budget.
  atoms.push_back(text_atom(mp4_code("\xC2\xA9"
                                     "cmt"),
                            {std::string(MAX_MP4_METADATA_COST, 'c')}));
  // An atom behind the record cap still adds to the cost, so it can make the whole report fail.
  EXPECT_EQ(status(build_mp4_report(atoms)), MSG_MP4_METADATA_BUDGET);

  Mp4AtomData png = kind_data(Mp4DataKind::Picture, Bytes{1, 2});
  png.mime_kind = PictureMimeKind::kPng;
  Mp4Atom covr{mp4_code("covr"), std::vector<Mp4AtomData>(64, png)};
  // 64 pictures are the limit, and each keeps its position in the atom, the last being 63. One
  // more fails the report as a whole instead of being dropped.
  const Json pictures = report_of({covr});
  ASSERT_EQ(member(pictures, "artwork").as_array().size(), 64u);
  EXPECT_EQ(text_of(member(member(pictures, "artwork").as_array()[63], "sourceIndex")), "63");
  covr.data.push_back(png);
  EXPECT_EQ(status(build_mp4_report({covr})), MSG_MP4_ARTWORK_BOUNDS);
}

TEST(Mp4Report, EditMp4MarksAndPlans) {
  const Mp4Bytes localized = mp4_file(box(NAM, data_box(1, raw("Song"), 0, 0x656e0000)));
  MemoryStream host(localized, false);
  auto report = edit_mp4(host.stream(), nullptr);
  ASSERT_TRUE(report.ok()) << report.error();
  std::string keys;
  for (const auto& [key, value] : report->as_object()) keys += key + ",";
  // Localized data makes the source read-only: the mark is added at the end, the lists of writable
  // fields become empty and both flags turn false. The title can still be read.
  EXPECT_TRUE(keys.ends_with("raw,warnings,sourceReadOnly,")) << keys;
  EXPECT_EQ(text_of(member(*report, "writableFields")), "[]");
  EXPECT_EQ(text_of(member(*report, "multiWritableFields")), "[]");
  EXPECT_EQ(text_of(member(*report, "customWritable")), "false");
  EXPECT_EQ(text_of(member(*report, "artworkWritable")), "false");
  EXPECT_EQ(text_of(member(*report, "warnings")),
            "[\"" + std::string(MP4_READ_ONLY_WARNING) + "\"]");
  EXPECT_EQ(text_of(member(member(*report, "fields"), "title")), "\"Song\"");

  const Mp4Bytes clean = mp4_file(text_item(NAM, "Song"));
  MemoryStream plain(clean, false);
  report = edit_mp4(plain.stream(), nullptr);
  ASSERT_TRUE(report.ok()) << report.error();
  // For a source that can be edited the key is left out altogether, so a reader of the report has
  // to test for its presence.
  EXPECT_EQ(report->as_object().find(REPORT_SOURCE_READ_ONLY), nullptr);

  MemoryStream writable(clean, true);
  const EditPlan plan = Json::object();
  EXPECT_EQ(status(edit_mp4(writable.stream(), &plan)), "ok");
  // A plan without entries must leave the file byte for byte as it was.
  EXPECT_TRUE(writable.holds(clean));

  MemoryStream refusing(clean, false);
  refusing.deny(CallerStreamOp::Length);
  EXPECT_EQ(status(edit_mp4(refusing.stream(), nullptr)),
            "Caller stream operation failed or was cancelled");
}

// The package's reader hands an MP4 file to the native item-list reader.
TEST(Mp4PackageRead, ItemListBecomesTheFilesTag) {
  // 65 small pictures in a single covr item, one more than the limit of 64.
  Mp4Bytes pictures;
  for (int i = 0; i < 65; ++i) {
    const Mp4Bytes one = data_box(14, raw("\x89PNG"));
    pictures.insert(pictures.end(), one.begin(), one.end());
  }
  struct Case {
    const char* label;
    Mp4Bytes file;
    std::string outcome;  // "tags=N items=M" or the message
  };
  // Items are counted per value: one title and two provider values make 3. An empty item list
  // gives no tag, the same as a file without moov. The last item states 64 bytes but has 25: 8 of
  // its own header and 17 of data.
  const Case cases[] = {
      {"title and freeform",
       mp4_file(join({text_item(NAM, "Song"),
                      freeform_item(MP4_ITUNES_NAMESPACE, "KARAOKE_PROVIDER", {"SF", "ZOOM"})})),
       "tags=1 items=3"},
      {"empty item list", mp4_file({}), "tags=0 items=0"},
      {"no moov", join({ftyp_box(), box("mdat", Mp4Bytes(16, 0))}), "tags=0 items=0"},
      {"65 pictures", mp4_file(box("covr", pictures)), MSG_ARTWORK_BOUNDS},
      {"item past the list", mp4_file(box_sized(NAM, 64, data_box(1, raw("x")))),
       MSG_MP4_BOX_OUTSIDE},
  };
  for (const Case& c : cases) {
    MemoryStream host(c.file, false);
    CallerStreamReader reader(host.stream());
    const auto read = probe_and_read_package_file(reader);
    // Starts as the message, or empty when the read succeeded, in which case the counts replace it
    // below.
    std::string outcome = read.ok() ? "" : read.error();
    if (read.ok()) {
      const std::size_t items = read->file.tags.empty() ? 0 : read->file.tags[0].items.size();
      outcome =
          "tags=" + std::to_string(read->file.tags.size()) + " items=" + std::to_string(items);
      if (!read->file.tags.empty()) {
        EXPECT_EQ(read->file.tags[0].type, TagType::Mp4Ilst) << c.label;
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.label;
  }
}

}  // namespace
}  // namespace kesu::media
