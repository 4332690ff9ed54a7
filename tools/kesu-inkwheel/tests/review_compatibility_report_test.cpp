/*
 * Checks what the compatibility report shows a person about a tag frame: the review text built
 * from the raw frame, the JSON records that carry that text, and the paging of those records. The
 * cases for review text are wrapped by make into an Id3Frame and handed to build_review_text,
 * whose text and limited flag are compared. Records are compared as whole JSON strings, and
 * RecordPage is driven one record at a time.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_writer.hpp"
#include "review/compatibility_report.hpp"
#include "tag_builder.hpp"

namespace kesu::review {
namespace {

using tags::Id3Frame;
using tags::testing::bytes_of;
using tags::testing::cat;

Id3Frame make(std::string_view id, const Bytes& body) {
  return Id3Frame::from_raw(tags::testing::frame(id, body, 4));
}

TEST(ReviewCompatibilityReport, ReviewTexts) {
  struct Case {
    const char* label;
    const char* id;
    Bytes body;
    std::string text;
  };
  // The first body byte selects the encoding: 0 Latin-1, 1 UTF-16 with a byte order mark, 3 UTF-8.
  // COMM and USLT carry a three-byte language after it, which the text drops. A body that cannot
  // be shown as text falls back to its full size, encoding byte included, so "\0engnote" counts 1
  // + 3 + 4 = 8. Some literals are split after \xfe because a hex escape would swallow a following
  // A or d.
  const Case cases[] = {
      {"list of Latin-1 values", "TPE1", bytes_of("\0A\0B"), "A\nB"},
      {"UTF-16 values, the second borrowing the mark", "TPE1",
       bytes_of("\1\xff\xfe"
                "A\0\0\0B\0"),
       "A\nB"},
      {"UTF-8 with trailing terminator", "TALB", bytes_of("\3\xc3\xa9\0"), "\xc3\xa9"},
      {"custom text", "TXXX", bytes_of("\0MOOD\0calm"), "MOOD\ncalm"},
      {"custom text of two values", "TXXX", bytes_of("\3K\0a\0b"), "K\na\nb"},
      {"custom text without terminator", "TXXX", bytes_of("\0MOOD"),
       "5 encoded bytes; original raw frame"},
      {"credits", "IPLS", bytes_of("\0mix\0A"), "mix\nA"},
      {"comment", "COMM", bytes_of("\0engnote\0text"), "note\ntext"},
      {"lyrics in UTF-16", "USLT",
       bytes_of("\1eng\xff\xfe"
                "d\0\0\0\xff\xfe"
                "x\0"),
       "d\nx"},
      {"comment of three bytes", "COMM", bytes_of("\0en"), "3 encoded bytes; original raw frame"},
      {"comment without terminator", "COMM", bytes_of("\0engnote"),
       "8 encoded bytes; original raw frame"},
      {"picture", "APIC", Bytes(7, 0), "7 encoded bytes; original raw frame"},
      {"empty text frame", "TIT2", {}, "0 encoded bytes; original raw frame"},
      {"undecodable UTF-8", "TIT2", bytes_of("\3\xff"), "2 encoded bytes; original raw frame"},
      {"UTF-16 without mark", "TIT2", bytes_of("\1a\0"), "3 encoded bytes; original raw frame"},
      {"unknown encoding", "TIT2", bytes_of("\4a"), "2 encoded bytes; original raw frame"},
      {"URL frame", "WXXX", bytes_of("\0d\0u"), "4 encoded bytes; original raw frame"},
      {"private frame", "PRIV", bytes_of("o\0"), "2 encoded bytes; original raw frame"},
  };
  for (const Case& c : cases) {
    const ReviewText review = build_review_text(make(c.id, c.body));
    EXPECT_EQ(review.text, c.text) << c.label;
    EXPECT_FALSE(review.limited) << c.label;
  }
}

TEST(ReviewCompatibilityReport, ReviewTextLimitCountsCharacters) {
  struct Case {
    std::string text;
    std::size_t chars;
    bool limited;
  };
  const std::string euro = "\xe2\x82\xac";
  // One character over the limit at three bytes each: 196611 bytes must be cut to 65536
  // characters, or 196608 bytes. A limit counted in bytes would fail here.
  std::string euros;
  for (int i = 0; i < 65537; ++i) euros += euro;
  const Case cases[] = {
      {std::string(65536, 'x'), 65536, false},
      {std::string(65537, 'x'), 65536, true},
      {std::string(70000, 'x'), 65536, true},
      {euros, 65536, true},
  };
  for (const Case& c : cases) {
    const ReviewText review = build_review_text(make("TIT2", cat({Bytes{3}, bytes_of(c.text)})));
    EXPECT_EQ(platform::count_code_points(review.text), c.chars);
    EXPECT_EQ(review.limited, c.limited);
    // The result must be an exact prefix, so nothing such as an ellipsis may be appended at the
    // cut.
    EXPECT_EQ(review.text, c.text.substr(0, review.text.size()));
  }
}

TEST(ReviewCompatibilityReport, RecordsKeepTheirMemberOrder) {
  // The nested review pair is flattened into "text" and "reviewLimited" beside the other members.
  CompatibilityIssue issue{3, "TPE1", "why", {"archive", "drop"}, "auto", {"t", true}, 9};
  EXPECT_EQ(platform::to_compact_json(issue_record(issue)),
            R"({"index":3,"frame":"TPE1","reason":"why","choices":["archive","drop"],)"
            R"("selected":"auto","text":"t","reviewLimited":true,"bytes":9})");
  CompatibilityChange change{4, "TYER", {"TDRC"}, "auto", "", {"1999", false}, 5};
  EXPECT_EQ(platform::to_compact_json(change_record(change)),
            R"({"index":4,"frame":"TYER","output":["TDRC"],"action":"auto","note":"",)"
            R"("text":"1999","reviewLimited":false,"bytes":5})");
}

TEST(ReviewCompatibilityReport, PageWindow) {
  struct Case {
    std::uint64_t page;
    std::size_t total, shown, first;
  };
  // A page holds 512 records. Page 1 of 600 starts at 512 and shows 600 - 512 = 88; page 128
  // starts at 128 * 512 = 65536 and shows 464.
  const Case cases[] = {
      {0, 600, 512, 0}, {1, 600, 88, 512}, {2, 600, 0, 0}, {0, 0, 0, 0}, {128, 66000, 464, 65536},
  };
  for (const Case& c : cases) {
    RecordPage page(c.page);
    for (std::size_t i = 0; i < c.total; ++i) {
      // Each record goes to exactly one of add or skip, and both advance the count, so count()
      // gives the total even on a page that shows nothing.
      if (page.shows_next())
        page.add(Json(i));
      else
        page.skip();
    }
    EXPECT_EQ(page.count(), c.total);
    const Json::Array records = page.take_records();
    ASSERT_EQ(records.size(), c.shown);
    if (!records.empty()) {
      EXPECT_EQ(records.front().as_unsigned(), c.first);
    }
  }
}

}  // namespace
}  // namespace kesu::review
