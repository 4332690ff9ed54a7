/*
 * Checks the conversion of recording dates, original release dates and genres to their ID3v2.3
 * forms, together with the small validators beneath them. Most tests walk a table and pass each
 * outcome to expect_result, which compares either the converted value or the exact error message.
 * The date tests build expected TYER, TDAT and TIME parts with parts(), and merged() joins parts
 * into a timestamp again to prove that nothing was lost. Two exhaustive tests cover calendar dates
 * and clock times, and the genre tests finish by feeding the resolver and the writer into each
 * other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "review/dates_genres.hpp"
#include "tags/rich_values.hpp"
#include "tag_builder.hpp"

namespace kesu::review {

// Readable failures; file-local, so other test files may print these types
// their own way.
static void PrintTo(const TimestampPart& part, std::ostream* os) {
  *os << part.id << "=" << part.text;
}
// This overload stays outside the unnamed namespace below because googletest finds PrintTo by
// argument-dependent lookup, which does not look inside an unnamed namespace.
static void PrintTo(const ConvertedFrame& frame, std::ostream* os) {
  *os << frame.id << ":";
  // The cast to unsigned prints a number; a plain uint8_t would be written as a character.
  // std::dec restores the stream for whatever is printed next.
  for (std::uint8_t b : frame.body) *os << " " << std::hex << unsigned(b) << std::dec;
}

namespace {

using tags::testing::bytes_of;
using tags::testing::cat;

using Values = std::vector<std::string>;

// These messages are compared in full, so a change of wording in the converter has to be made here
// as well.
const char* const INVALID = "Invalid recording timestamp";
const char* const PRECISION = "ID3v2.3 cannot retain this timestamp's complete precision";
const char* const MULTIPLE =
    "Multiple recording timestamps require an archive or first-value decision";
const char* const RELEASE_YEAR = "ID3v2.3 retains only the original release year";
const char* const AMBIGUOUS = "Ambiguous legacy genre reference";
const char* const FREE_FORM = "ID3v2.3 cannot retain multiple free-form genres in this order";

// Builds the expected parts in the order year, date, time, which the comparisons rely on. The date
// is day before month, so 15 July is "1507", and the time is "HHMM". An omitted argument adds no
// part.
TimestampParts parts(std::optional<std::string> year, std::optional<std::string> date = {},
                     std::optional<std::string> time = {}) {
  TimestampParts out;
  if (year) out.push_back({"TYER", *year});
  if (date) out.push_back({"TDAT", *date});
  if (time) out.push_back({"TIME", *time});
  return out;
}

// The version-2.4 timestamp that version-2.3 parts stand for, as a merge of
// TYER, TDAT and TIME writes it.
std::string merged(const TimestampParts& p) {
  // Parts are taken by position, not by id, and at(0) throws on an empty list, so a year must come
  // first. For 2004, 1507, 2105 the month is cut from offset 2 and the day from offset 0, giving
  // 2004-07-15T21:05.
  std::string out = p.at(0).text;
  if (p.size() > 1) out += "-" + p[1].text.substr(2, 2) + "-" + p[1].text.substr(0, 2);
  if (p.size() > 2) out += "T" + p[2].text.substr(0, 2) + ":" + p[2].text.substr(2, 2);
  return out;
}

// The message is read only when no value is wanted, which is why successful table rows may pass
// nullptr. A failed ASSERT leaves just this helper, so the caller's loop goes on to its next case,
// and the label tells which case failed.
template <class T>
void expect_result(const Result<T>& got, const std::optional<T>& want, const char* message,
                   const std::string& label) {
  if (want) {
    ASSERT_TRUE(got.ok()) << label << ": " << got.error();
    EXPECT_EQ(*got, *want) << label;
  } else {
    ASSERT_FALSE(got.ok()) << label;
    EXPECT_EQ(got.error(), message) << label;
  }
}

TEST(ReviewDatesTimestamp, Table) {
  struct Case {
    std::string timestamp;
    std::optional<TimestampParts> full;  // without reduce; nullopt: `full_message`
    const char* full_message;
    std::optional<TimestampParts> reduced;  // with reduce; nullopt: INVALID
  };
  // Reducing keeps the longest valid run of year, date and time. 2004-07-15T24:00 keeps the date,
  // while 2004-02-30T21:05 falls back to 2004 because a time cannot stand without its date.
  // Seconds and a zone mark are simply dropped. If the first four bytes are not ASCII digits there
  // is nothing to keep, so both modes report INVALID; the last row spells 2004 in full-width
  // digits to show that other Unicode digits do not count.
  const Case cases[] = {
      {"2004", parts("2004"), nullptr, parts("2004")},
      {"0000", parts("0000"), nullptr, parts("0000")},
      {"2004-07-15", parts("2004", "1507"), nullptr, parts("2004", "1507")},
      {"2004-07-15T21:05", parts("2004", "1507", "2105"), nullptr, parts("2004", "1507", "2105")},
      {"2004-12-31T23:59", parts("2004", "3112", "2359"), nullptr, parts("2004", "3112", "2359")},
      {"2004-01-01T00:00", parts("2004", "0101", "0000"), nullptr, parts("2004", "0101", "0000")},
      {"2004-07-15T21:05:30", std::nullopt, PRECISION, parts("2004", "1507", "2105")},
      {"2004-07-15T21:05Z", std::nullopt, PRECISION, parts("2004", "1507", "2105")},
      {"2004-07", std::nullopt, PRECISION, parts("2004")},
      {"2004-", std::nullopt, PRECISION, parts("2004")},
      {"2004-07-1", std::nullopt, PRECISION, parts("2004")},
      {"2004-02-30", std::nullopt, PRECISION, parts("2004")},
      {"2004-02-29", parts("2004", "2902"), nullptr, parts("2004", "2902")},
      {"2000-02-29", parts("2000", "2902"), nullptr, parts("2000", "2902")},
      {"1900-02-29", std::nullopt, PRECISION, parts("1900")},
      {"2004-13-01", std::nullopt, PRECISION, parts("2004")},
      {"2004-00-10", std::nullopt, PRECISION, parts("2004")},
      {"2004-07-00", std::nullopt, PRECISION, parts("2004")},
      {"2004/07/15", std::nullopt, PRECISION, parts("2004")},
      {"2004-7-15", std::nullopt, PRECISION, parts("2004")},
      {"2004-07-15T24:00", std::nullopt, PRECISION, parts("2004", "1507")},
      {"2004-07-15T21:60", std::nullopt, PRECISION, parts("2004", "1507")},
      {"2004-07-15 21:05", std::nullopt, PRECISION, parts("2004", "1507")},
      {"2004-07-15T21", std::nullopt, PRECISION, parts("2004", "1507")},
      {"2004-02-30T21:05", std::nullopt, PRECISION, parts("2004")},
      {"2004\xC3\xA9", std::nullopt, PRECISION, parts("2004")},
      {"2004-07-15T21:0\xC3\xA9", std::nullopt, PRECISION, parts("2004", "1507")},
      {"04", std::nullopt, INVALID, std::nullopt},
      {"abcd", std::nullopt, INVALID, std::nullopt},
      {"", std::nullopt, INVALID, std::nullopt},
      {"200", std::nullopt, INVALID, std::nullopt},
      {"200a-07-15", std::nullopt, INVALID, std::nullopt},
      {" 2004", std::nullopt, INVALID, std::nullopt},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x94", std::nullopt, INVALID, std::nullopt},
  };
  for (const Case& c : cases) {
    // Every row runs in both modes, so a timestamp that converts at full precision is also shown
    // to be unchanged by reduction.
    expect_result(convert_recording_timestamp(c.timestamp, false), c.full, c.full_message,
                  "'" + c.timestamp + "'");
    expect_result(convert_recording_timestamp(c.timestamp, true), c.reduced, INVALID,
                  "'" + c.timestamp + "' reduced");
  }
}

TEST(ReviewDatesDayMonth, Table) {
  struct Case {
    const char* year;
    const char* ddmm;
    bool valid;
  };
  // The second column is day then month: "3201" is day 32 of January and "0113" is day 1 of month
  // 13. February 29 follows the Gregorian rule, so 2000 and 2400 accept it, 1900 and 2100 do not,
  // and year 0000 counts as a leap year. Both strings must have exactly four digits, with no
  // padding or spaces.
  const Case cases[] = {
      {"2004", "2902", true},  {"2003", "2902", false},  {"2000", "2902", true},
      {"1900", "2902", false}, {"2100", "2902", false},  {"2400", "2902", true},
      {"0000", "2902", true},  {"2003", "2802", true},   {"2004", "3004", true},
      {"2004", "3104", false}, {"2004", "3112", true},   {"2004", "3201", false},
      {"2004", "0001", false}, {"2004", "0100", false},  {"2004", "0113", false},
      {"04", "0101", false},   {"20040", "0101", false}, {"2004", "101", false},
      {"200a", "0101", false}, {"2004", "01 1", false},  {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_valid_day_month(c.year, c.ddmm), c.valid) << c.year << " " << c.ddmm;
}

TEST(ReviewDatesHourMinute, Table) {
  struct Case {
    const char* hhmm;
    bool valid;
  };
  // Length and digits are checked as well as the ranges: "959" is too short, and "-100" has four
  // characters but its sign is not a digit.
  const Case cases[] = {{"0000", true},  {"2359", true}, {"2400", false},  {"2360", false},
                        {"0960", false}, {"959", false}, {"09590", false}, {"09:5", false},
                        {"", false},     {"-100", false}};
  for (const Case& c : cases) EXPECT_EQ(is_valid_hour_minute(c.hhmm), c.valid) << c.hhmm;
}

TEST(ReviewDatesYears, FourDigitValues) {
  struct Case {
    Values values;
    bool all;
  };
  // An empty list passes, since no value in it breaks the rule, whereas an empty string fails. One
  // bad value fails the whole list.
  const Case cases[] = {{{}, true},         {{"2001"}, true},       {{"2001", "0000"}, true},
                        {{"01"}, false},    {{"2001/2002"}, false}, {{"2001", "20a1"}, false},
                        {{"20011"}, false}, {{""}, false}};
  for (const Case& c : cases)
    EXPECT_EQ(all_four_digit_years(c.values), c.all) << (c.values.empty() ? "" : c.values[0]);
}

// Every calendar date, checked against the standard library's own Gregorian
// calendar: the valid ones convert at full precision and merge back to the
// same text, the others are refused and reduce to the year alone.
TEST(ReviewDatesTimestamp, GregorianProperty) {
  // The two strings hold the same date in different orders: text is year-month-day, ddmm is day
  // then month. A failed ASSERT returns from this lambda alone, so the loops below carry on with
  // the next date.
  auto check = [](unsigned year, unsigned month, unsigned day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    char ddmm[8];
    std::snprintf(ddmm, sizeof ddmm, "%02u%02u", day, month);
    const std::string y = std::string(text, 4);
    // The chrono types can be built from values outside the calendar, such as month 13 or day 0,
    // and ok() then returns false. That lets the loops pass impossible dates without filtering
    // them first.
    const bool gregorian =
        std::chrono::year_month_day(std::chrono::year(int(year)), std::chrono::month(month),
                                    std::chrono::day(day))
            .ok();
    ASSERT_EQ(is_valid_day_month(y, ddmm), gregorian) << text;
    const auto full = convert_recording_timestamp(text, false);
    if (gregorian) {
      ASSERT_TRUE(full.ok()) << text << ": " << full.error();
      ASSERT_EQ(*full, parts(y, ddmm)) << text;
      ASSERT_EQ(merged(*full), text);
    } else {
      ASSERT_FALSE(full.ok()) << text;
      ASSERT_EQ(full.error(), PRECISION) << text;
      ASSERT_EQ(*convert_recording_timestamp(text, true), parts(y)) << text;
    }
  };
  // The leap rule over every year; every day of every month over years that
  // cover each case of the rule.
  for (unsigned year = 0; year <= 9999; ++year)
    for (unsigned day = 27; day <= 32; ++day) check(year, 2, day);
  // The years include ordinary ones (1, 1999, 9999), multiples of 4 (4, 2004), centuries without a
  // leap day (100, 1900, 2100) and multiples of 400 (0, 400, 1600, 2000). Months 0 and 13 and days
  // 0 and 32 lie just outside the valid ranges.
  for (unsigned year : {0u, 1u, 4u, 100u, 400u, 1600u, 1900u, 1999u, 2000u, 2004u, 2100u, 9999u})
    for (unsigned month = 0; month <= 13; ++month)
      for (unsigned day = 0; day <= 32; ++day) check(year, month, day);
}

// Every hour and minute of two digits each: the valid times convert and merge
// back to the same text, the others keep the date only when reduced.
TEST(ReviewDatesTimestamp, TimeProperty) {
  for (unsigned hour = 0; hour <= 99; ++hour) {
    for (unsigned minute = 0; minute <= 99; ++minute) {
      char text[24];
      // The date is a valid leap day throughout, so only the time decides whether the conversion
      // succeeds.
      std::snprintf(text, sizeof text, "2000-02-29T%02u:%02u", hour, minute);
      // The date and the T take 11 characters, so the hour starts at offset 11 and, past the colon
      // at 13, the minute starts at 14.
      const std::string hhmm = std::string(text + 11, 2) + std::string(text + 14, 2);
      const bool valid = hour <= 23 && minute <= 59;
      ASSERT_EQ(is_valid_hour_minute(hhmm), valid) << text;
      const auto full = convert_recording_timestamp(text, false);
      if (valid) {
        ASSERT_TRUE(full.ok()) << text << ": " << full.error();
        ASSERT_EQ(*full, parts("2000", "2902", hhmm)) << text;
        ASSERT_EQ(merged(*full), text);
      } else {
        ASSERT_FALSE(full.ok()) << text;
        ASSERT_EQ(*convert_recording_timestamp(text, true), parts("2000", "2902")) << text;
      }
    }
  }
}

// The frames read back through the tag model's decoder in every encoding
// give the parts again.
TEST(ReviewDatesRecording, FramesReadBack) {
  // One timestamp for each possible number of frames: year alone, year and date, and all three.
  const char* const timestamps[] = {"1987", "1987-03-09", "1987-03-09T07:45"};
  for (const std::uint8_t encoding : {ENCODING_LATIN1, ENCODING_UTF16, ENCODING_UTF8}) {
    for (const char* timestamp : timestamps) {
      const auto frames =
          convert_recording_dates_to_v23(Values{timestamp}, {3, encoding}, RESOLUTION_AUTO);
      ASSERT_TRUE(frames.ok()) << timestamp << ": " << frames.error();
      TimestampParts read;
      for (const ConvertedFrame& frame : *frames) {
        // This must stop the test before body[0] is read, since an empty body has no encoding
        // byte.
        ASSERT_FALSE(frame.body.empty());
        EXPECT_EQ(frame.body[0], encoding);
        // The first byte is the encoding and not part of the text, so it is cut off the span and
        // passed to the decoder separately.
        const auto text =
            tags::decode_text_value(ByteSpan(frame.body).subspan(1), frame.body[0], {});
        ASSERT_TRUE(text.ok()) << text.error();
        read.push_back({frame.id, *text});
      }
      // Comparing whole part lists checks the frame ids and their order along with the texts.
      EXPECT_EQ(read, *convert_recording_timestamp(timestamp, false)) << timestamp;
      EXPECT_EQ(merged(read), timestamp);
    }
  }
}

TEST(ReviewDatesRecording, Resolutions) {
  const ConversionTarget latin1{3, ENCODING_LATIN1};
  // A text frame body is the encoding byte followed directly by the text, with no terminator, so
  // an extra zero at the end would fail the comparison.
  auto frame = [](const char* id, const char* text) {
    return ConvertedFrame{id, cat({{ENCODING_LATIN1}, bytes_of(text)})};
  };
  using Frames = std::vector<ConvertedFrame>;
  struct Case {
    Values values;
    std::string_view resolution;
    std::optional<Frames> frames;
    const char* message;
  };
  // FIRST settles only which value to use and REDUCE also permits losing precision. So
  // 2004-07-15T21:05:30 followed by 2005 fails under FIRST with PRECISION but converts under
  // REDUCE. Other resolutions refuse more than one value with MULTIPLE. Only the first value is
  // considered: "abcd" is an error even though 2005 follows it, and an empty list is reported as
  // INVALID.
  const Case cases[] = {
      {{"2004-07-15T21:05"},
       RESOLUTION_AUTO,
       Frames{frame("TYER", "2004"), frame("TDAT", "1507"), frame("TIME", "2105")},
       nullptr},
      {{"2004"}, RESOLUTION_AUTO, Frames{frame("TYER", "2004")}, nullptr},
      {{"2004-07"}, RESOLUTION_AUTO, std::nullopt, PRECISION},
      {{"2004-07"}, RESOLUTION_FIRST, std::nullopt, PRECISION},
      {{"2004-07"}, RESOLUTION_REDUCE, Frames{frame("TYER", "2004")}, nullptr},
      {{"04"}, RESOLUTION_REDUCE, std::nullopt, INVALID},
      {{"2004", "2005"}, RESOLUTION_AUTO, std::nullopt, MULTIPLE},
      {{"2004", "2005"}, RESOLUTION_LITERAL, std::nullopt, MULTIPLE},
      {{"2004", "2005"}, RESOLUTION_SPLIT, std::nullopt, MULTIPLE},
      {{"2004", "2005"}, "archive", std::nullopt, MULTIPLE},
      {{"2004", "2005"}, RESOLUTION_FIRST, Frames{frame("TYER", "2004")}, nullptr},
      {{"2004-07-15T21:05:30", "2005"}, RESOLUTION_FIRST, std::nullopt, PRECISION},
      {{"2004-07-15T21:05:30", "2005"},
       RESOLUTION_REDUCE,
       Frames{frame("TYER", "2004"), frame("TDAT", "1507"), frame("TIME", "2105")},
       nullptr},
      {{"abcd", "2005"}, RESOLUTION_REDUCE, std::nullopt, INVALID},
      {{}, RESOLUTION_REDUCE, std::nullopt, INVALID},
  };
  for (const Case& c : cases)
    expect_result(
        convert_recording_dates_to_v23(c.values, latin1, c.resolution), c.frames, c.message,
        (c.values.empty() ? std::string() : c.values[0]) + " " + std::string(c.resolution));

  // Exact bytes in UTF-16, and an encoding the target cannot write.
  const auto utf16 = convert_recording_dates_to_v23(Values{"2004"}, {3, ENCODING_UTF16}, "auto");
  ASSERT_TRUE(utf16.ok());
  // The body is the encoding byte, the mark FF FE, then each digit as a little-endian pair: 1 + 2
  // + 4 * 2 = 11 bytes.
  EXPECT_EQ(*utf16, (Frames{{"TYER", {0x01, 0xFF, 0xFE, '2', 0, '0', 0, '0', 0, '4', 0}}}));
  const auto bad = convert_recording_dates_to_v23(Values{"2004"}, {3, 2}, "auto");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid encoding");
}

TEST(ReviewDatesOriginalRelease, Table) {
  const ConversionTarget utf8{3, ENCODING_UTF8};
  struct Case {
    Values values;
    std::string_view resolution;
    const char* year;  // nullptr: RELEASE_YEAR
  };
  // Anything beyond a single four-digit value needs REDUCE, which takes the first four characters
  // of the first value if they are digits, so "1999x" gives 1999. FIRST does not choose among
  // several values here, unlike for recording dates. A bad first value is not passed over for a
  // good second one, and every refusal carries the same message.
  const Case cases[] = {
      {{"1999"}, RESOLUTION_AUTO, "1999"},           {{"1999"}, RESOLUTION_REDUCE, "1999"},
      {{"1999-05-01"}, RESOLUTION_AUTO, nullptr},    {{"1999-05-01"}, RESOLUTION_FIRST, nullptr},
      {{"1999-05-01"}, RESOLUTION_REDUCE, "1999"},   {{"1999x"}, RESOLUTION_REDUCE, "1999"},
      {{"99"}, RESOLUTION_REDUCE, nullptr},          {{"abcd"}, RESOLUTION_REDUCE, nullptr},
      {{"199a-05"}, RESOLUTION_REDUCE, nullptr},     {{"1999", "2000"}, RESOLUTION_AUTO, nullptr},
      {{"1999", "2000"}, RESOLUTION_FIRST, nullptr}, {{"1999", "2000"}, RESOLUTION_REDUCE, "1999"},
      {{"x", "2000"}, RESOLUTION_REDUCE, nullptr},   {{}, RESOLUTION_REDUCE, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<ConvertedFrame> want;
    // The optional stays empty when the row names no year, and expect_result then looks for the
    // RELEASE_YEAR error.
    if (c.year) want = ConvertedFrame{"TORY", cat({{ENCODING_UTF8}, bytes_of(c.year)})};
    expect_result(
        convert_original_release_to_v23(c.values, utf8, c.resolution), want, RELEASE_YEAR,
        (c.values.empty() ? std::string() : c.values[0]) + " " + std::string(c.resolution));
  }
}

TEST(ReviewGenresReference, Values) {
  struct Case {
    std::string value;
    bool reference;
  };
  // A reference is a decimal number from 0 to 255 or exactly RX or CR in capitals. Leading zeros
  // do not count against the range, however many there are, while the row of twenty nines exceeds
  // 64 bits and must be refused, not wrapped into range. Signs, spaces and digits outside ASCII
  // are refused too.
  const Case cases[] = {
      {"0", true},
      {"17", true},
      {"017", true},
      {"255", true},
      {"0255", true},
      {"00000000000000000000017", true},
      {"RX", true},
      {"CR", true},
      {"256", false},
      {"1000", false},
      {"99999999999999999999", false},
      {"", false},
      {"rx", false},
      {"R", false},
      {"RXCR", false},
      {"1a", false},
      {" 17", false},
      {"17 ", false},
      {"-1", false},
      {"+1", false},
      {"Rock", false},
      {"\xD9\xA1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_genre_reference(c.value), c.reference) << c.value;
}

TEST(ReviewGenresLegacy, Resolve) {
  struct Case {
    std::string text;
    std::optional<Values> values;  // nullopt: AMBIGUOUS
  };
  // References are read from the front, one parenthesized group at a time, and the rest is kept as
  // free text, spaces included. A doubled parenthesis stands for a literal one and ends the
  // references: "(17)((Punk)" gives 17, then "(Punk)". Once free text has begun, parentheses are
  // ordinary characters, as in "Rock(17)". A leading group that is unclosed or holds no valid
  // reference makes the whole text ambiguous. Empty text yields one empty value, not an empty
  // list.
  const Case cases[] = {
      {"(17)(RX)Rock", Values{"17", "RX", "Rock"}},
      {"((Punk)", Values{"(Punk)"}},
      {"(17)((Punk)", Values{"17", "(Punk)"}},
      {"Rock(17)", Values{"Rock(17)"}},
      {"(17)", Values{"17"}},
      {"(017)", Values{"017"}},
      {"(0)(255)", Values{"0", "255"}},
      {"(CR)(RX)", Values{"CR", "RX"}},
      {"(17)Rock(18)", Values{"17", "Rock(18)"}},
      {"(17) Rock", Values{"17", " Rock"}},
      {"(17)((", Values{"17", "("}},
      {"((", Values{"("}},
      {"(()", Values{"()"}},
      {")(", Values{")("}},
      {"Rock", Values{"Rock"}},
      {"17", Values{"17"}},
      {"", Values{""}},
      {"(256)", std::nullopt},
      {"()", std::nullopt},
      {"(abc)", std::nullopt},
      {"(17", std::nullopt},
      {"(17)(", std::nullopt},
      {"(17)(18", std::nullopt},
      {"(rx)", std::nullopt},
      {"( 17)", std::nullopt},
      {"(17)(x)Rock", std::nullopt},
  };
  for (const Case& c : cases)
    expect_result(resolve_legacy_genre_reference(c.text), c.values, AMBIGUOUS, "'" + c.text + "'");
}

TEST(ReviewGenresLegacy, Order) {
  struct Case {
    Values values;
    std::optional<std::string> text;  // nullopt: FREE_FORM
  };
  // The writer accepts any number of references followed by at most one free-form value, because
  // text after free text could not be told apart when read back. A free-form value that starts
  // with a parenthesis gets one more in front, so "((x" after 17 becomes "(17)(((x". "256" is out
  // of range and is therefore written as plain text. An empty value counts as free-form: it is
  // accepted last, where it adds nothing, but refused before 17.
  const Case cases[] = {
      {{"17", "RX", "Rock"}, "(17)(RX)Rock"},
      {{"Rock", "17"}, std::nullopt},
      {{"Rock", "Pop"}, std::nullopt},
      {{"(Punk)"}, "((Punk)"},
      {{"17", ""}, "(17)"},
      {{"", "17"}, std::nullopt},
      {{"", ""}, std::nullopt},
      {{""}, ""},
      {{}, ""},
      {{"017"}, "(017)"},
      {{"RX", "CR"}, "(RX)(CR)"},
      {{"256"}, "256"},
      {{"Rock"}, "Rock"},
      {{"17", "((x"}, "(17)(((x"},
      {{"Rock(17)"}, "Rock(17)"},
      {{"17", "Rock", "Pop"}, std::nullopt},
  };
  for (const Case& c : cases)
    expect_result(order_free_form_genres(c.values), c.text, FREE_FORM,
                  c.values.empty() ? std::string("none") : c.values[0]);
}

// What a version-2.3 genre text resolves to writes back to a text that
// resolves to the same values.
TEST(ReviewGenresLegacy, RoundTrip) {
  // "(18)17" shows why values are compared and not texts: it resolves to 18 and 17, both
  // references, and is written back as "(18)(17)".
  const char* const texts[] = {"(17)(RX)Rock", "((Punk)", "(17)((Punk)", "Rock(17)", "(017)",
                               "(17)((",       "",        "(18)17",      "((",       "(CR)"};
  for (const char* text : texts) {
    const auto values = resolve_legacy_genre_reference(text);
    ASSERT_TRUE(values.ok()) << text;
    const auto written = order_free_form_genres(*values);
    ASSERT_TRUE(written.ok()) << text << ": " << written.error();
    // The second reading proves that the writer's doubled parentheses are undone by the resolver,
    // so repeated conversion does not pile up more of them.
    const auto again = resolve_legacy_genre_reference(*written);
    ASSERT_TRUE(again.ok()) << *written;
    EXPECT_EQ(*again, *values) << text << " -> " << *written;
  }
}

}  // namespace
}  // namespace kesu::review
