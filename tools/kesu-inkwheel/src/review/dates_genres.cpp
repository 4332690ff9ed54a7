/*
 * Converts dates and genres between the two tag versions as plain text, refusing a lossy result
 * unless the resolution permits it. convert_recording_timestamp peels year, date and time off a
 * timestamp in turn, and convert_recording_dates_to_v23 encodes those parts as frames for the
 * target. The genre functions share is_genre_reference, which decides what may stand inside
 * parentheses when reading and what is put into them when writing. No state is kept between calls,
 * and failures come back as results with a message.
 */
#include "review/dates_genres.hpp"

#include <algorithm>

#include "review/text_encoding.hpp"

namespace kesu::review {
namespace {

using platform::fail;

constexpr char MSG_INVALID_TIMESTAMP[] = "Invalid recording timestamp";
constexpr char MSG_PRECISION[] = "ID3v2.3 cannot retain this timestamp's complete precision";
constexpr char MSG_MULTIPLE_TIMESTAMPS[] =
    "Multiple recording timestamps require an archive or first-value decision";
constexpr char MSG_RELEASE_YEAR[] = "ID3v2.3 retains only the original release year";
constexpr char MSG_AMBIGUOUS_GENRE[] = "Ambiguous legacy genre reference";
constexpr char MSG_FREE_FORM_GENRES[] =
    "ID3v2.3 cannot retain multiple free-form genres in this order";

constexpr char ID_YEAR[] = "TYER";
constexpr char ID_DATE[] = "TDAT";
constexpr char ID_TIME[] = "TIME";
constexpr char ID_ORIGINAL_YEAR[] = "TORY";

// Layout of YYYY-MM-DDTHH:MM.
constexpr std::size_t YEAR_END = 4;
// An end is also the full length of a timestamp that stops there: 2024-03-09 has 10 bytes and
// 2024-03-09T14:05 has 16.
constexpr std::size_t DATE_END = 10;
constexpr std::size_t TIME_END = 16;
constexpr unsigned MAX_GENRE_CODE = 255;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_digits(std::string_view text) {
  // all_of is true for an empty range, so the emptiness test is what makes empty text count as no
  // number.
  return !text.empty() && std::ranges::all_of(text, is_digit);
}

bool is_four_digits(std::string_view text) { return text.size() == 4 && is_ascii_digits(text); }

// The value of two ASCII digits.
unsigned two_digits(std::string_view text, std::size_t at) {
  // Checks neither length nor characters. Callers must have established that both positions exist
  // and hold digits.
  return unsigned(text[at] - '0') * 10 + unsigned(text[at + 1] - '0');
}

// Reads two positions without a bounds check, so the size comparison has to stand before it in a
// condition.
bool digits_at(std::string_view text, std::size_t at) {
  return is_digit(text[at]) && is_digit(text[at + 1]);
}

bool is_leap_year(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, since it indexes the table directly; is_valid_day_month tests that
// before calling.
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return DAYS[month - 1];
}

// Both names permit dropping later timestamps. Losing precision within the first one takes
// "reduce".
bool wants_first_value(std::string_view resolution) {
  return resolution == RESOLUTION_FIRST || resolution == RESOLUTION_REDUCE;
}

Result<ConvertedFrame> text_frame(std::string id, const ConversionTarget& target,
                                  std::string_view text) {
  KESU_ASSIGN_OR_RETURN(Bytes body, build_text_frame_body(target, text));
  return ConvertedFrame{std::move(id), std::move(body)};
}

}  // namespace

// Positions are taken in bytes: every position the layout checks must hold an
// ASCII character, so a multi-byte character before a checked position fails
// the check, just as it would counted in characters.
Result<TimestampParts> convert_recording_timestamp(std::string_view timestamp, bool reduce) {
  if (timestamp.size() < YEAR_END || !is_ascii_digits(timestamp.substr(0, YEAR_END)))
    return fail(MSG_INVALID_TIMESTAMP);
  const std::string_view year = timestamp.substr(0, YEAR_END);
  // From here parts holds what has been accepted so far. A step appends after its check passes and
  // returns if the text ends exactly there; otherwise control falls to the bottom. So 2024-02-30
  // leaves just TYER 2024, while 2024-03-09T14:05:30 leaves TYER 2024, TDAT 0903 and TIME 1405
  // with its seconds unread.
  TimestampParts parts{{ID_YEAR, std::string(year)}};
  if (timestamp.size() == YEAR_END) return parts;

  if (timestamp.size() >= DATE_END && timestamp[4] == '-' && timestamp[7] == '-' &&
      digits_at(timestamp, 5) && digits_at(timestamp, 8)) {
    // The day goes before the month, the reverse of the timestamp: 2024-03-09 gives 0903.
    std::string ddmm{timestamp.substr(8, 2)};
    ddmm += timestamp.substr(5, 2);
    if (is_valid_day_month(year, ddmm)) {
      parts.push_back({ID_DATE, std::move(ddmm)});
      if (timestamp.size() == DATE_END) return parts;

      if (timestamp.size() >= TIME_END && timestamp[10] == 'T' && timestamp[13] == ':' &&
          digits_at(timestamp, 11) && digits_at(timestamp, 14)) {
        std::string hhmm{timestamp.substr(11, 2)};
        hhmm += timestamp.substr(14, 2);
        // A time such as 24:00 is refused here, but the date already appended stays.
        if (is_valid_hour_minute(hhmm)) {
          parts.push_back({ID_TIME, std::move(hhmm)});
          if (timestamp.size() == TIME_END) return parts;
        }
      }
    }
  }
  // Reaching this point means some of the text did not fit a part.
  if (reduce) return parts;
  return fail(MSG_PRECISION);
}

bool is_valid_day_month(std::string_view year, std::string_view ddmm) {
  // The lengths are checked first because two_digits reads fixed positions in both texts.
  if (!is_four_digits(year) || !is_four_digits(ddmm)) return false;
  const unsigned day = two_digits(ddmm, 0);
  const unsigned month = two_digits(ddmm, 2);
  if (month < 1 || month > 12) return false;
  const unsigned y = two_digits(year, 0) * 100 + two_digits(year, 2);
  // The year matters for 2902: it is valid with 2024, where February has 29 days, and invalid with
  // 2023.
  return day >= 1 && day <= days_in_month(y, month);
}

bool is_valid_hour_minute(std::string_view hhmm) {
  return is_four_digits(hhmm) && two_digits(hhmm, 0) <= 23 && two_digits(hhmm, 2) <= 59;
}

bool all_four_digit_years(std::span<const std::string> values) {
  return std::ranges::all_of(values, [](const std::string& v) { return is_four_digits(v); });
}

Result<std::vector<ConvertedFrame>> convert_recording_dates_to_v23(
    std::span<const std::string> values, const ConversionTarget& target,
    std::string_view resolution) {
  // Goes by the number of values, not their content, so two equal timestamps also need a decision.
  if (values.size() >= 2 && !wants_first_value(resolution)) return fail(MSG_MULTIPLE_TIMESTAMPS);
  // A decoded frame always holds a value; none reads as the empty timestamp.
  const std::string_view first = values.empty() ? std::string_view() : values.front();
  // Resolution "first" does not set the flag, so a first value with seconds still fails on
  // precision.
  KESU_ASSIGN_OR_RETURN(const TimestampParts parts,
                        convert_recording_timestamp(first, resolution == RESOLUTION_REDUCE));
  std::vector<ConvertedFrame> frames;
  frames.reserve(parts.size());
  for (const TimestampPart& part : parts) {
    KESU_ASSIGN_OR_RETURN(ConvertedFrame frame, text_frame(part.id, target, part.text));
    frames.push_back(std::move(frame));
  }
  return frames;
}

Result<ConvertedFrame> convert_original_release_to_v23(std::span<const std::string> values,
                                                       const ConversionTarget& target,
                                                       std::string_view resolution) {
  if (values.size() == 1 && is_four_digits(values.front()))
    return text_frame(ID_ORIGINAL_YEAR, target, values.front());
  // The size test matters because "199" would pass as digits. With "reduce", 1999-05-01 becomes
  // 1999 and further values are dropped; "first" does not permit that here.
  if (resolution == RESOLUTION_REDUCE && !values.empty() && values.front().size() >= YEAR_END &&
      is_ascii_digits(std::string_view(values.front()).substr(0, YEAR_END)))
    return text_frame(ID_ORIGINAL_YEAR, target, std::string_view(values.front()).substr(0, 4));
  return fail(MSG_RELEASE_YEAR);
}

bool is_genre_reference(std::string_view value) {
  if (value == "RX" || value == "CR") return true;
  if (!is_ascii_digits(value)) return false;
  // Leading zeros are skipped so that a long run of them cannot overflow.
  const std::size_t first = value.find_first_not_of('0');
  // Nothing but zeros, such as "000", is the number 0 and therefore a reference.
  if (first == std::string_view::npos) return true;
  const std::string_view significant = value.substr(first);
  // Four significant digits already exceed 255, and stopping here keeps the sum below at 999 or
  // less. "00017" is judged as 17.
  if (significant.size() > 3) return false;
  unsigned code = 0;
  for (char c : significant) code = code * 10 + unsigned(c - '0');
  return code <= MAX_GENRE_CODE;
}

Result<std::vector<std::string>> resolve_legacy_genre_reference(std::string_view text) {
  std::vector<std::string> values;
  // The loop would not run for empty text and would give no value instead of one empty value.
  if (text.empty()) {
    values.emplace_back();
    return values;
  }
  std::string_view rest = text;
  // A pass either consumes one parenthesised reference or takes the whole remainder and stops.
  // "(51)(39)Deep" gives 51, 39 and Deep; "(4)Rock(17)" gives 4 and Rock(17), because parentheses
  // after free text are not read as references.
  while (!rest.empty()) {
    if (rest.front() != '(') {
      values.emplace_back(rest);
      break;
    }
    // Must precede the search for a closing parenthesis: "((Live)" becomes "(Live)" here, but
    // would otherwise fail as the unknown reference "(Live".
    if (rest.starts_with("((")) {
      values.push_back("(" + std::string(rest.substr(2)));
      break;
    }
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return fail(MSG_AMBIGUOUS_GENRE);
    const std::string_view reference = rest.substr(1, close - 1);
    if (!is_genre_reference(reference)) return fail(MSG_AMBIGUOUS_GENRE);
    values.emplace_back(reference);
    rest.remove_prefix(close + 1);
  }
  return values;
}

Result<std::string> order_free_form_genres(std::span<const std::string> values) {
  std::string text;
  bool free_form_written = false;
  for (const std::string& value : values) {
    // Tested at the top, so whatever follows a free-form value fails, references included.
    if (free_form_written) return fail(MSG_FREE_FORM_GENRES);
    if (is_genre_reference(value)) {
      text += '(';
      text += value;
      text += ')';
    } else {
      // Doubles the opening parenthesis so that reading the text back does not take it for a
      // reference: "(Live)" is written "((Live)".
      if (value.starts_with('(')) text += '(';
      text += value;
      free_form_written = true;
    }
  }
  return text;
}

}  // namespace kesu::review
