// Timestamp and genre parsing over any text never fails other than with its
// own messages, and whatever it accepts writes back to a form it accepts
// again with the same meaning.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "review/dates_genres.hpp"
#include "text.hpp"

using namespace kesu::review;

namespace {

// Calls abort rather than assert, so the checks also hold in builds that define NDEBUG.
void check(bool condition) {
  if (!condition) std::abort();
}

// The version-2.4 timestamp that version-2.3 parts stand for.
std::string merged(const TimestampParts& parts) {
  // TDAT holds day then month, so its halves swap: "2001", "3112", "2359" give "2001-12-31T23:59".
  // Seconds have no place in the parts.
  std::string out = parts[0].text;
  if (parts.size() > 1) out += "-" + parts[1].text.substr(2, 2) + "-" + parts[1].text.substr(0, 2);
  if (parts.size() > 2) out += "T" + parts[2].text.substr(0, 2) + ":" + parts[2].text.substr(2, 2);
  return out;
}

// Compares the strict conversion with the reducing one. Strict success means nothing was lost, so
// the parts must merge back to the exact text; one with seconds can pass only the reducing call.
void check_timestamp(std::string_view text) {
  const auto full = convert_recording_timestamp(text, false);
  const auto reduced = convert_recording_timestamp(text, true);
  // Text that even the reducing call refuses must fail strictly too, with the same message.
  if (!reduced.ok()) {
    check(!full.ok() && full.error() == reduced.error());
    return;
  }
  const TimestampParts& parts = *reduced;
  check(!parts.empty() && parts.size() <= 3 && parts[0].id == "TYER");
  check(all_four_digit_years(std::vector<std::string>{parts[0].text}));
  if (parts.size() > 1)
    check(parts[1].id == "TDAT" && is_valid_day_month(parts[0].text, parts[1].text));
  if (parts.size() > 2) check(parts[2].id == "TIME" && is_valid_hour_minute(parts[2].text));
  if (full.ok()) check(*full == parts && merged(parts) == text);

  // The merged form has no more precision than the parts, so the strict call must take it.
  const auto again = convert_recording_timestamp(merged(parts), false);
  check(again.ok() && *again == parts);
}

// Compares the written texts and not the value lists, because writing may change the order of the
// values.
void check_genre_values(const std::vector<std::string>& values) {
  const auto text = order_free_form_genres(values);
  if (!text.ok()) return;
  const auto resolved = resolve_legacy_genre_reference(*text);
  check(resolved.ok());
  const auto rewritten = order_free_form_genres(*resolved);
  check(rewritten.ok() && *rewritten == *text);
}

// The reverse trip starts from text and compares values, since one meaning may be spelled in
// several ways.
void check_genre_text(std::string_view text) {
  const auto values = resolve_legacy_genre_reference(text);
  if (!values.ok()) return;
  check(!values->empty());
  // Free text may stand only in last place; each value before it must be a reference.
  for (std::size_t i = 0; i + 1 < values->size(); ++i) check(is_genre_reference((*values)[i]));
  const auto written = order_free_form_genres(*values);
  check(written.ok());
  const auto again = resolve_legacy_genre_reference(*written);
  check(again.ok() && *again == *values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kesu::platform::is_valid_utf8(text)) return 0;

  check_timestamp(text);
  check_genre_text(text);

  // The text as a list of genre values, one per line.
  std::vector<std::string> values;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // On the last line end is npos and substr stops at the end of the text. "a\n" gives "a" and
    // "", and empty input gives one empty value.
    values.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  check_genre_values(values);

  if (is_valid_hour_minute(text)) check(text.size() == 4);
  // Eight bytes are read as year and day-month, as in "20013112"; accepting the pair must imply a
  // year of four digits.
  if (text.size() == 8 && is_valid_day_month(text.substr(0, 4), text.substr(4)))
    check(all_four_digit_years(std::vector<std::string>{std::string(text.substr(0, 4))}));
  return 0;
}
