// Dates and genres across ID3v2.3 and ID3v2.4. Version 2.3 splits a recording
// date into TYER (YYYY), TDAT (DDMM) and TIME (HHMM) and keeps only the year of
// the original release (TORY); version 2.4 keeps timestamps in TDRC and TDOR.
// Version 2.3 writes genres as one TCON text of parenthesised references with
// at most one free-form name last ("((" for a literal parenthesis); version 2.4
// keeps a list of values.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "review/conversion_types.hpp"

namespace kesu::review {

// One version-2.3 date frame of a recording timestamp: "TYER", "TDAT" or
// "TIME", and its text.
struct TimestampPart {
  std::string id;
  std::string text;

  bool operator==(const TimestampPart&) const = default;
};

// The parts of one timestamp: TYER first, then TDAT, then TIME, each at most
// once.
using TimestampParts = std::vector<TimestampPart>;

// Splits an ID3v2.4 timestamp (YYYY, YYYY-MM-DD or YYYY-MM-DDTHH:MM) into its
// version-2.3 parts. Anything else that begins with a year (a month without a
// day, an impossible date or time, seconds, a zone) keeps only the parts before
// it when `reduce` is set. Messages: "Invalid recording timestamp" (no four
// digits at the start, even with `reduce`), "ID3v2.3 cannot retain this
// timestamp's complete precision".
Result<TimestampParts> convert_recording_timestamp(std::string_view timestamp, bool reduce);

// Whether `ddmm` (day then month, four ASCII digits) names a day of the year
// `year` (four ASCII digits) in the Gregorian calendar.
bool is_valid_day_month(std::string_view year, std::string_view ddmm);

// Whether `hhmm` is four ASCII digits with the hour at most 23 and the minute
// at most 59.
bool is_valid_hour_minute(std::string_view hhmm);

// Whether every value is exactly four ASCII digits (true for no values).
bool all_four_digit_years(std::span<const std::string> values);

// The version-2.3 frames of a TDRC frame's values: TYER, then TDAT and TIME
// when the timestamp has them, each body build_text_frame_body in the target.
// Resolution "first" or "reduce" keeps the first of several timestamps;
// "reduce" also drops what version 2.3 cannot hold. Messages: "Multiple
// recording timestamps require an archive or first-value decision", those of
// convert_recording_timestamp and build_text_frame_body.
Result<std::vector<ConvertedFrame>> convert_recording_dates_to_v23(
    std::span<const std::string> values, const ConversionTarget& target,
    std::string_view resolution);

// The TORY frame of a TDOR frame's values: one four-digit year as it stands,
// or with resolution "reduce" the year that begins the first value. Messages:
// "ID3v2.3 retains only the original release year", those of
// build_text_frame_body.
Result<ConvertedFrame> convert_original_release_to_v23(std::span<const std::string> values,
                                                       const ConversionTarget& target,
                                                       std::string_view resolution);

// Whether a genre value is a reference: "RX", "CR", or one or more ASCII
// digits of numeric value at most 255 (leading zeros allowed and kept).
bool is_genre_reference(std::string_view value);

// The version-2.4 genre values of one version-2.3 TCON value: each
// parenthesised reference as written ('(017)' gives '017'), then the rest as
// one free-form value; "((" stands for "(" and ends the references. The empty
// text gives one empty value. Message: "Ambiguous legacy genre reference" (an
// unclosed parenthesis or a group that is no reference).
Result<std::vector<std::string>> resolve_legacy_genre_reference(std::string_view text);

// The one version-2.3 TCON text of version-2.4 genre values: each reference
// in parentheses, then at most one free-form value (an empty one writes
// nothing but counts; one beginning with "(" gets a second "("). No values give
// the empty text. Message: "ID3v2.3 cannot retain multiple free-form genres in
// this order" (a reference or a second free-form value after a free-form one).
Result<std::string> order_free_form_genres(std::span<const std::string> values);

}  // namespace kesu::review
