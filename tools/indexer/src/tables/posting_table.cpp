#include "tables/posting_table.hpp"

#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tables/index_build.hpp"
#include "tables/search_keys.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

platform::Error admission_exceeded() { return fail(std::string(ADMISSION_EXCEEDED)); }

constexpr std::uint64_t ONES = 0x0101010101010101;
constexpr std::uint64_t HIGHS = 0x8080808080808080;

// The first byte below 11 of [at, end) (a tab, a line feed, a zero byte or
// a control byte before them), or end: sixteen or eight bytes at a time, as
// keys are some dozens of bytes long.
[[gnu::always_inline]] inline const char* find_key_end(const char* at, const char* end) {
#if defined(__SSE2__)
  const __m128i ten = _mm_set1_epi8(10);
  for (; end - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // A byte is below 11 where its minimum with 10 is itself.
    const auto found =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, ten), bytes)));
    if (found != 0) return at + std::countr_zero(found);
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - at >= 8; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, 8);
      // The lowest flagged byte is exactly the first below 11.
      const std::uint64_t found = (word - ONES * 11) & ~word & HIGHS;
      if (found != 0) return at + std::countr_zero(found) / 8;
    }
  }
  while (at < end && static_cast<unsigned char>(*at) >= 11) ++at;
  return at;
}

// How many of the eight bytes of `word` (the first in its lowest byte) are
// decimal digits before the first that is not.
std::size_t digit_run(std::uint64_t word) {
  // A byte below '0' takes its high bit from the subtraction, one above '9'
  // from the addition or its own; no digit below the first other byte
  // borrows or carries, so that the lowest flag is exactly that byte's.
  const std::uint64_t flags =
      ((word - ONES * '0') | (word + ONES * (0x80 - '9' - 1)) | word) & HIGHS;
  return flags == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// The number that the first `run` (1 to 8) bytes of `word` spell in decimal
// digits: the digits moved to the top, so that the ones below count as
// leading zeros, then summed in pairs, fours and eights.
std::uint64_t digits_value(std::uint64_t word, std::size_t run) {
  std::uint64_t digits = (word - ONES * '0') << (8 * (8 - run));
  digits = digits * 10 + (digits >> 8);
  return (((digits & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
          (((digits >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
         32;
}

constexpr std::ptrdiff_t MAX_PLAIN_DIGITS = 10;

// Plain rows whose keys are checked against the key map at once.
constexpr std::size_t PLAIN_ROWS_CHECKED_TOGETHER = 64;

// The decimal digits from `at` on, at most one more than MAX_PLAIN_DIGITS of
// them, into `value`, which starts at 0; where they end. The first eight
// bytes are read at once where the piece holds them.
[[gnu::noinline]] const char* read_plain_digits(const char* at, const char* end,
                                                std::uint64_t& value) {
  const char* const start = at;
  if constexpr (std::endian::native == std::endian::little) {
    if (end - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, 8);
      const std::size_t run = digit_run(word);
      if (run != 0) value = digits_value(word, run);
      if (run < 8) return at + run;
      at += 8;
    }
  }
  while (at < end && at - start <= MAX_PLAIN_DIGITS) {
    const auto digit = static_cast<unsigned char>(*at) - static_cast<unsigned>('0');
    if (digit > 9) break;
    value = value * 10 + digit;
    ++at;
  }
  return at;
}

// A plain ordinal from `at` on: at most MAX_PLAIN_DIGITS decimal digits of a
// value that fits in 32 bits, into `value`; where they end, or nullptr where
// they are not such. The common one, of up to seven digits followed by
// another byte in the piece, is read in one word.
[[gnu::always_inline]] inline const char* plain_ordinal(const char* at, const char* end,
                                                        std::uint32_t& value) {
  if constexpr (std::endian::native == std::endian::little) {
    if (end - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, 8);
      const std::size_t run = digit_run(word);
      if (run - 1 < 7) {
        value = static_cast<std::uint32_t>(digits_value(word, run));
        return at + run;
      }
      if (run == 0) return nullptr;
    }
  }
  std::uint64_t read = 0;
  const char* const digits_end = read_plain_digits(at, end, read);
  if (digits_end == at || digits_end - at > MAX_PLAIN_DIGITS || read > UINT32_MAX) return nullptr;
  value = static_cast<std::uint32_t>(read);
  return digits_end;
}

// A line in the form a build writes it: a key without zero bytes, then tabs
// and plain decimal ordinals up to a line feed, a carriage return and line
// feed, or the piece's end, within the line limits. Its key and ordinals
// are taken and the cursor passed over it; any other line is left whole
// for the general path.
bool take_plain_posting_line(PieceLines& lines, KeyBytes& key, std::vector<std::uint32_t>& ordinals,
                             std::uint32_t& row_max) {
  const char* const line = lines.cursor();
  const char* const end = lines.end();
  const char* const tab = find_key_end(line, end);
  if (tab == end || *tab != '\t' || tab == line ||
      static_cast<std::size_t>(tab - line) > MAX_KEY_BYTES)
    return false;
  const std::size_t before = ordinals.size();
  std::uint32_t max = 0;
  const char* at = tab + 1;
  for (;;) {
    std::uint32_t value = 0;
    at = plain_ordinal(at, end, value);
    if (at == nullptr) break;
    ordinals.push_back(value);
    max = std::max(max, value);
    const char* text_end = nullptr;
    const char* next = nullptr;
    if (at == end) {
      text_end = next = end;
    } else if (*at == '\t') {
      ++at;
      continue;
    } else if (*at == '\n') {
      text_end = at;
      next = at + 1;
    } else if (*at == '\r' && (at + 1 == end || at[1] == '\n')) {
      text_end = at;
      next = at + 1 == end ? end : at + 2;
    } else {
      break;
    }
    const std::size_t count = ordinals.size() - before;
    if (count > MAX_ORDINALS_PER_KEY ||
        !lines.fits(next, static_cast<std::size_t>(text_end - line)))
      break;
    key = {reinterpret_cast<const std::uint8_t*>(line), static_cast<std::size_t>(tab - line)};
    row_max = max;
    lines.skip_to(next);
    return true;
  }
  ordinals.resize(before);
  return false;
}

// The plain lines from the cursor on, up to `room` of them and the first
// other, each taken as take_plain_posting_line() takes it: their keys in
// `keys`, their ordinals and row ends appended, the largest ordinal in
// `max_ordinal`; how many. In a piece where every line passes the limits
// on its length and on its ordinals, they are not measured line by line.
std::size_t take_plain_posting_lines(PieceLines& lines, KeyBytes* keys, std::size_t room,
                                     std::vector<std::uint32_t>& ordinals,
                                     std::vector<std::uint32_t>& ends, std::uint32_t& max_ordinal) {
  std::size_t taken = 0;
  // A line holds fewer ordinals than half its bytes.
  if (!lines.every_line_fits() ||
      static_cast<std::size_t>(lines.end() - lines.cursor()) > 2 * MAX_ORDINALS_PER_KEY) {
    std::uint32_t row_max = 0;
    while (taken < room && !lines.done() &&
           take_plain_posting_line(lines, keys[taken], ordinals, row_max)) {
      ++taken;
      ends.push_back(static_cast<std::uint32_t>(ordinals.size()));
      max_ordinal = std::max(max_ordinal, row_max);
    }
    return taken;
  }
  const char* at = lines.cursor();
  const char* const end = lines.end();
  for (; taken < room && at != end; ++taken) {
    const char* const line = at;
    const char* const tab = find_key_end(line, end);
    if (tab == end || *tab != '\t' || tab == line ||
        static_cast<std::size_t>(tab - line) > MAX_KEY_BYTES)
      break;
    const std::size_t before = ordinals.size();
    std::uint32_t row_max = 0;
    at = tab + 1;
    for (;;) {
      std::uint32_t value = 0;
      at = plain_ordinal(at, end, value);
      if (at == nullptr) break;
      ordinals.push_back(value);
      row_max = std::max(row_max, value);
      if (at == end) break;
      const char c = *at++;
      if (c == '\t') continue;
      if (c == '\n') break;
      if (c == '\r' && (at == end || *at == '\n')) {
        if (at != end) ++at;
        break;
      }
      at = nullptr;
      break;
    }
    if (at == nullptr) {
      ordinals.resize(before);
      at = line;
      break;
    }
    keys[taken] = {reinterpret_cast<const std::uint8_t*>(line),
                   static_cast<std::size_t>(tab - line)};
    ends.push_back(static_cast<std::uint32_t>(ordinals.size()));
    max_ordinal = std::max(max_ordinal, row_max);
  }
  lines.skip_to(at);
  return taken;
}

}  // namespace

namespace {

// parse_posting_piece with the piece's keys checked by one walk over the key
// map or (`walk` false) by lookups alone.
void parse_posting_rows(PostingPiece& piece, PostingScratch& scratch, bool walk) {
  std::vector<std::uint32_t>& ordinals = scratch.rows.ordinals;
  std::vector<std::uint32_t>& ends = scratch.rows.ends;
  ordinals.clear();
  ends.clear();
  const auto keep = [&] {
    const std::size_t kept = ends.empty() ? 0 : ends.back();
    piece.rows.ordinals.assign(ordinals.begin(), ordinals.begin() + kept);
    piece.rows.ends.assign(ends.begin(), ends.end());
  };
  const auto fault = [&](RowStep step, std::string_view message) {
    piece.fault_step = step;
    piece.fault = message;
    keep();
  };
  // The fault of a row whose key the map does not give its row.
  const auto refuse = [&](const KeyAnswer& answer) {
    if (answer.match == KeyMatch::kCorrupt) {
      fault(RowStep::kLookup, fst::Fst::corrupt_node_message(answer.value));
    } else {
      fault(RowStep::kLookup, KEY_AND_POSTING_DISAGREE);
    }
  };
  // Whether row `row`'s key maps to its row (as if the piece's first row
  // were the value of its first key); else the fault. The piece's keys are
  // checked in one walk over the map from its first key on.
  const auto look_up = [&](KeyBytes key, std::size_t row) {
    const KeyAnswer answer =
        row == 0 ? scratch.keys.first(key, walk) : scratch.keys.next(key, piece.first_value + row);
    if (row == 0 && answer.match == KeyMatch::kYes) {
      piece.first_found = true;
      piece.first_value = answer.value;
    }
    if (answer.match != KeyMatch::kYes || (row != 0 && answer.value != piece.first_value + row)) {
      refuse(answer);
      return false;
    }
    return true;
  };
  // Plain lines after the first wait here, their rows counted, until their
  // keys are checked together; the first that fails ends the rows before it,
  // as if each had been checked as it came.
  KeyBytes waiting[PLAIN_ROWS_CHECKED_TOGETHER];
  std::size_t waited = 0;
  const auto check_waiting = [&] {
    const std::size_t count = waited;
    const std::size_t first_row = ends.size() - count;
    waited = 0;
    KeyAnswer failed;
    const std::size_t met =
        scratch.keys.next_run(waiting, count, piece.first_value + first_row, failed);
    if (met == count) return true;
    ends.resize(first_row + met);
    refuse(failed);
    return false;
  };
  std::uint32_t max_ordinal = 0;
  PieceLines lines(piece.text, MAX_POSTINGS_LINE_BYTES, MAX_POSTINGS_FILE_BYTES);
  try {
    while (!lines.done()) {
      const std::size_t row = ends.size();
      std::uint32_t row_max = 0;
      // A plain line has passed every check but its lookup.
      if (row != 0) {
        const std::size_t taken =
            take_plain_posting_lines(lines, waiting + waited, PLAIN_ROWS_CHECKED_TOGETHER - waited,
                                     ordinals, ends, max_ordinal);
        waited += taken;
        if (waited == PLAIN_ROWS_CHECKED_TOGETHER && !check_waiting()) return;
        if (taken != 0) continue;
        if (waited != 0 && !check_waiting()) return;
      } else {
        KeyBytes plain_key;
        if (take_plain_posting_line(lines, plain_key, ordinals, row_max)) {
          if (!look_up(plain_key, row)) return;
          ends.push_back(static_cast<std::uint32_t>(ordinals.size()));
          max_ordinal = std::max(max_ordinal, row_max);
          continue;
        }
      }
      std::string_view line;
      if (!lines.next(line)) return fault(RowStep::kLine, ADMISSION_EXCEEDED);
      const void* const tab = std::memchr(line.data(), '\t', line.size());
      const std::string_view key =
          tab == nullptr ? line : line.substr(0, static_cast<const char*>(tab) - line.data());
      if (key.empty() || key.size() > MAX_KEY_BYTES ||
          std::memchr(key.data(), '\0', key.size()) != nullptr)
        return fault(RowStep::kKey, INVALID_POSTING_KEY);
      if (!look_up({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, row)) return;
      if (tab == nullptr) return fault(RowStep::kTab, EMPTY_POSTING);

      // The ordinals are parsed as they are counted; the first that fails to
      // parse fails the row once the count has passed its checks. Plain digits
      // are read in place; any other piece goes through parse_decimal_u32.
      const char* at = static_cast<const char*>(tab) + 1;
      const char* const end = line.data() + line.size();
      std::uint64_t count = 0;
      std::optional<std::string> bad;
      for (;;) {
        const char* const start = at;
        std::uint64_t value = 0;
        at = read_plain_digits(at, end, value);
        ++count;
        const bool plain = at > start && (at == end || *at == '\t') &&
                           at - start <= MAX_PLAIN_DIGITS && value <= UINT32_MAX;
        if (!plain) {
          const void* next = std::memchr(start, '\t', static_cast<std::size_t>(end - start));
          at = next == nullptr ? end : static_cast<const char*>(next);
          if (!bad) {
            Result<std::uint32_t> parsed =
                parse_decimal_u32({start, static_cast<std::size_t>(at - start)});
            if (parsed.ok()) {
              value = *parsed;
            } else {
              bad = parsed.error();
            }
          }
        }
        if (!bad) {
          ordinals.push_back(static_cast<std::uint32_t>(value));
          row_max = std::max(row_max, static_cast<std::uint32_t>(value));
        }
        if (at == end) break;
        ++at;  // the tab
      }
      if (count > MAX_ORDINALS_PER_KEY) return fault(RowStep::kPieces, ADMISSION_EXCEEDED);
      if (bad) {
        piece.fault_ordinals = count;
        return fault(RowStep::kOrdinal, *bad);
      }
      ends.push_back(static_cast<std::uint32_t>(ordinals.size()));
      max_ordinal = std::max(max_ordinal, row_max);
    }
    if (waited != 0 && !check_waiting()) return;
  } catch (const std::bad_alloc&) {
    // The rows before the one that ran out are checked as they would have
    // been before it.
    if (waited != 0 && !check_waiting()) return;
    throw;
  }
  piece.max_ordinal = max_ordinal;
  keep();
}

}  // namespace

void parse_posting_piece(PostingPiece& piece, PostingScratch& scratch) {
  parse_posting_rows(piece, scratch, scratch.walk);
  if (scratch.keys.held()) return;
  // A node on the walk's way takes an input twice, where a lookup might
  // take the other transition: the lookups answer the whole piece.
  TextPiece text = std::move(piece.text);
  piece = PostingPiece();
  piece.text = std::move(text);
  parse_posting_rows(piece, scratch, false);
}

namespace {

// What the pieces before the next one hold.
struct PostingsSoFar {
  std::uint64_t rows = 0;
  std::uint64_t ordinals = 0;
};

// The next piece put after the others: its first fault in row order, given
// the rows before it, or its rows added to `rows` and charged.
Result<void> add_posting_piece(PostingPiece& piece, PostingsSoFar& so_far,
                               ResourceAdmission& admission, PostingRows& rows) {
  if (piece.failure) std::rethrow_exception(piece.failure);
  const std::vector<std::uint32_t>& ends = piece.rows.ends;
  const std::uint64_t kept = ends.size();
  FirstFault<RowStep> fault(kept, piece.fault_step,
                            piece.out_of_memory ? ADMISSION_EXCEEDED : piece.fault);
  // The ordinals of rows 0 to `row`: the failing row's own count is known
  // when it failed on an ordinal.
  const auto ordinals_to = [&](std::uint64_t row) -> std::uint64_t {
    if (row < kept) return ends[row];
    return (kept == 0 ? 0 : ends[kept - 1]) + piece.fault_ordinals;
  };

  fault.limit_rows(so_far.rows, MAX_KEYS, RowStep::kRows);
  if (piece.first_found && piece.first_value != so_far.rows)
    fault.take(0, RowStep::kLookup, KEY_AND_POSTING_DISAGREE);
  // The running total of ordinals, for each row that counted its own.
  const std::uint64_t totalled = kept + (piece.fault_step == RowStep::kOrdinal ? 1 : 0);
  if (totalled != 0 && so_far.ordinals + ordinals_to(totalled - 1) > MAX_POSTINGS) {
    std::uint64_t low = 0;
    std::uint64_t high = totalled - 1;  // passes the total
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      if (so_far.ordinals + ordinals_to(middle) > MAX_POSTINGS) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    fault.take(low, RowStep::kTotal, ADMISSION_EXCEEDED);
  }
  const auto charge_to = [&](std::uint64_t row) {
    return POSTING_ORDINAL_ADMISSION_BYTES * ordinals_to(row) +
           POSTING_ROW_ADMISSION_BYTES * (row + 1);
  };
  const std::uint64_t charged = fault.charged(RowStep::kCharge);
  fault.charge(
      admission, charged, charged == 0 ? 0 : charge_to(charged - 1), RowStep::kCharge,
      [&](std::uint64_t row) { return charge_to(row) - (row == 0 ? 0 : charge_to(row - 1)); });
  KESU_RETURN_IF_ERROR(fault.result());
  so_far.rows += kept;
  so_far.ordinals += kept == 0 ? 0 : ends[kept - 1];
  rows.add_segment(std::move(piece.rows), piece.max_ordinal);
  return {};
}

}  // namespace

PostingsReading::PostingsReading(PieceWork& workers, const fst::Map& keys)
    : keys_(keys),
      reading_(
          workers,
          [](PostingPiece& piece, PostingScratch& scratch) { parse_posting_piece(piece, scratch); },
          PostingScratch(keys.as_fst())) {}

void PostingsReading::read(const IndexFolder& directory) {
  reading_.read(directory.file(POSTINGS_FILE), MAX_POSTINGS_LINE_BYTES, MAX_POSTINGS_FILE_BYTES);
}

Result<PostingRows> PostingsReading::finish(ResourceAdmission& admission) {
  PostingRows rows;
  PostingsSoFar so_far;
  KESU_RETURN_IF_ERROR(reading_.add_pieces(
      [&](PostingPiece& piece) { return add_posting_piece(piece, so_far, admission, rows); }));
  KESU_RETURN_IF_ERROR(reading_.read_result());
  if (rows.size() != keys_.len()) return fail(std::string(KEY_AND_POSTING_COUNTS_DISAGREE));
  return rows;
}

Result<PostingRows> read_keys_and_postings(const std::string& directory, const fst::Map& keys,
                                           ResourceAdmission& admission, unsigned worker_threads) {
  try {
    WorkerPool pool(worker_threads);
    PieceWork workers(pool);
    PostingsReading postings(workers, keys);
    postings.read(directory);
    return postings.finish(admission);
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
}

}  // namespace kesu::index
