#include "index_open.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "cores.hpp"
#include "file_names.hpp"
#include "index_build.hpp"
#include "index_paths.hpp"
#include "json.hpp"
#include "json_reader.hpp"
#include "providers.hpp"
#include "search_keys.hpp"
#include "ordered_work.hpp"
#include "sorted_key_lookup.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

// Tables are read in large pieces; a line that lies whole in one is handed on
// in place.
constexpr std::size_t LINE_READ_BUFFER_BYTES = 1024 * 1024;
constexpr std::size_t MAX_TRACK_FIELDS = 6;
constexpr std::size_t MIN_TRACK_FIELDS = 5;
constexpr std::string_view MEDIA_ROOT_MEMBER = "mediaRoot";
constexpr std::string_view SCHEMA_MEMBER = "schema";
constexpr std::string_view TRACKS_MEMBER = "tracks";
constexpr std::string_view KEYS_MEMBER = "keys";

platform::Error admission_exceeded() { return fail(std::string(ADMISSION_EXCEEDED)); }

std::string in_folder(const std::string& folder, std::string_view name) {
  return join_path(folder, name, NATIVE_PATH_STYLE);
}

bool refused_kind(const platform::FileStatus& status, std::uint64_t byte_limit) {
  return status.kind == platform::FileKind::kSymlink ||
         status.kind == platform::FileKind::kDirectory || status.size > byte_limit;
}

// Fails when a value lies deeper than MAX_MANIFEST_DEPTH.
Result<void> check_manifest_depth(const platform::Json& value, std::size_t depth) {
  if (depth > MAX_MANIFEST_DEPTH) return admission_exceeded();
  if (const auto* array = value.if_array()) {
    for (const platform::Json& element : *array)
      KESU_RETURN_IF_ERROR(check_manifest_depth(element, depth + 1));
  } else if (const auto* object = value.if_object()) {
    for (const auto& member : *object)
      KESU_RETURN_IF_ERROR(check_manifest_depth(member.second, depth + 1));
  }
  return {};
}

bool only_ascii_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// A piece of a table file as it is read: whole lines, the last of them
// without its line feed where the file (or what may be read of it) ends, or
// longer than the line cap where such a line ends the reading.
struct TextPiece {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t size = 0;
  std::uint64_t offset = 0;  // of bytes[0] in the file
};

// The tasks that parse the pieces of an open's tables, on the workers of a
// pool, and the buffers the pieces are read into: TaskJobs, with buffers
// that a reader waits for while the workers hold them all.
class OpenWorkers {
 public:
  explicit OpenWorkers(WorkerPool& pool) : tasks_(pool) {
    // Two for each worker, one being parsed and one waiting, so that the
    // reader seldom stops to parse a piece itself while the workers run out
    // of work; and for the reader one being read and one more to go on.
    max_buffers_ = 2 * tasks_.slots();
    // Room first: give_back_locked() must not take memory.
    free_.reserve(max_buffers_);
  }
  OpenWorkers(const OpenWorkers&) = delete;
  OpenWorkers& operator=(const OpenWorkers&) = delete;

  std::size_t slots() const { return tasks_.slots(); }
  bool has_threads() const { return tasks_.has_threads(); }

  void submit(TaskJobs::Task task) { tasks_.submit(std::move(task)); }
  template <typename Ready>
  void wait_until(const Ready& ready) {
    tasks_.wait_until(ready);
  }
  template <typename Mark>
  void finish(const Mark& mark) {
    tasks_.finish(mark);
  }

  // A buffer of at least `capacity` bytes, once one is free (throws
  // std::bad_alloc).
  TextPiece take_buffer(std::size_t capacity) {
    TextPiece piece;
    bool make = false;
    // A free buffer, or the right to make one, is claimed under the lock.
    wait_until([&] {
      if (!free_.empty()) {
        piece = std::move(free_.back());
        free_.pop_back();
        return true;
      }
      if (made_ == max_buffers_) return false;
      ++made_;
      make = true;
      return true;
    });
    if (make || piece.capacity < capacity) {
      try {
        piece.bytes.reset();
        piece.capacity = 0;
        piece.bytes.reset(new char[capacity]);
        piece.capacity = capacity;
      } catch (...) {
        // The buffer is gone, so another may be made in its place.
        finish([&] { --made_; });
        throw;
      }
    }
    piece.size = 0;
    piece.offset = 0;
    return piece;
  }
  // Called with the lock held (inside finish()); never takes memory, as
  // room for every buffer is reserved.
  void give_back_locked(TextPiece&& piece) { free_.push_back(std::move(piece)); }
  // A buffer its taker did not hand on, for the next taker.
  void give_back(TextPiece&& piece) {
    if (piece.bytes) finish([&] { give_back_locked(std::move(piece)); });
  }

 private:
  std::vector<TextPiece> free_;  // under the pool's lock, as are the two counts
  std::size_t made_ = 0;
  std::size_t max_buffers_ = 0;
  TaskJobs tasks_;  // last: ends first, once no task runs
};

// Pieces of about 1/32 of a file, so that a few workers share it evenly,
// but neither so small that handing them on costs more than their lines nor
// so large that a reader that stops to parse one keeps the others waiting
// long, or that the last ones to be parsed leave the others idle.
constexpr std::uint64_t MIN_PIECE_BYTES = 64 * 1024;
constexpr std::uint64_t MAX_PIECE_BYTES = 128 * 1024;
std::size_t piece_bytes_for(std::uint64_t file_size) {
  return static_cast<std::size_t>(std::clamp(file_size / 32, MIN_PIECE_BYTES, MAX_PIECE_BYTES));
}

// The last line feed of `bytes[0, size)`, if any. Lines are short, so a
// plain loop from the end meets one soon.
const char* last_feed(const char* bytes, std::size_t size) {
  for (std::size_t at = size; at != 0; --at)
    if (bytes[at - 1] == '\n') return bytes + at - 1;
  return nullptr;
}

// read_index_lines in whole-line pieces: the file is read in large reads and
// each piece is handed on, in file order, until the file ends, file_limit +
// 1 bytes were read, a line reaches the line cap (line_limit + 2 bytes; it
// ends the piece and the reading, as it fails) or `stop()` holds. A line
// that a read splits goes on in the next piece. The lines themselves are
// checked by whoever parses the pieces (PieceLines). Fails with the errors of
// open_index_file, a failed read's text (after the pieces of the lines read
// whole before it), or the admission text when no buffer can be had.
Result<void> read_line_pieces(OpenWorkers& workers, const std::string& path, std::size_t line_limit,
                              std::uint64_t file_limit, const std::function<bool()>& stop,
                              const std::function<void(TextPiece&&)>& hand_on) {
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file, open_index_file(path, file_limit));
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus status, file.status());
  const std::size_t piece_bytes = piece_bytes_for(std::min(status.size, file_limit));
  // Every buffer has room for what a read splits off a line (unless that
  // line is long) beside a read of the largest piece, so that buffers are
  // reused, from file to file, rather than made anew.
  constexpr std::size_t buffer_bytes = MAX_PIECE_BYTES + MAX_PIECE_BYTES / 4;
  const std::size_t line_cap = line_limit + 2;
  const std::uint64_t read_cap = file_limit + 1;
  try {
    TextPiece piece = workers.take_buffer(buffer_bytes);
    // Whatever the reading ends with, a buffer not handed on goes back.
    struct GiveBack {
      OpenWorkers& workers;
      TextPiece& piece;
      ~GiveBack() { workers.give_back(std::move(piece)); }
    } give_back{workers, piece};
    std::uint64_t offset = 0;  // bytes read from the file
    for (;;) {
      if (stop()) return {};
      if (piece.capacity - piece.size < piece_bytes) {
        // A line longer than a piece: its buffer grows, up to the line cap.
        const std::size_t capacity = piece.size + piece_bytes;
        std::unique_ptr<char[]> grown(new char[capacity]);
        std::memcpy(grown.get(), piece.bytes.get(), piece.size);
        piece.bytes = std::move(grown);
        piece.capacity = capacity;
      }
      char* const room = piece.bytes.get() + piece.size;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(
          std::min(piece.capacity - piece.size, piece_bytes), read_cap - offset));
      std::size_t got = 0;
      if (want != 0) {
        const Result<std::size_t> read =
            file.read_at(offset, std::span(reinterpret_cast<std::uint8_t*>(room), want));
        if (!read.ok()) {
          // The lines read whole come first, and so does a line that
          // reached the cap already.
          const char* const feed = last_feed(piece.bytes.get(), piece.size);
          std::size_t whole = feed == nullptr ? 0 : feed - piece.bytes.get() + 1;
          if (piece.size - whole >= line_cap) whole = piece.size;
          piece.size = whole;
          if (whole != 0) hand_on(std::move(piece));
          return fail(read.error());
        }
        got = *read;
      }
      if (got == 0) {
        if (piece.size != 0) hand_on(std::move(piece));
        return {};
      }
      offset += got;
      piece.size += got;
      // Only the new bytes can hold a line feed: what went on from the last
      // piece holds none.
      const char* const feed = last_feed(room, got);
      if (feed == nullptr) {
        if (piece.size < line_cap) continue;
        hand_on(std::move(piece));  // one line too long: it fails
        return {};
      }
      const std::size_t whole = feed - piece.bytes.get() + 1;
      const std::size_t rest = piece.size - whole;
      if (rest >= line_cap) {
        hand_on(std::move(piece));  // it ends in a line too long, which fails
        return {};
      }
      TextPiece next = workers.take_buffer(std::max(buffer_bytes, rest + piece_bytes));
      std::memcpy(next.bytes.get(), piece.bytes.get() + whole, rest);
      next.size = rest;
      next.offset = piece.offset + whole;
      piece.size = whole;
      hand_on(std::move(piece));
      piece = std::move(next);
    }
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
}

// The lines of one piece as read_index_lines hands them on: one line feed
// and then one carriage return removed, a line longer than the line cap cut
// at it; a line that takes the bytes read past `file_limit`, or that is
// longer than `line_limit` once its ends are removed, fails.
class PieceLines {
 public:
  PieceLines(const TextPiece& piece, std::size_t line_limit, std::uint64_t file_limit)
      : text_(piece.bytes.get()),
        size_(piece.size),
        offset_(piece.offset),
        line_limit_(line_limit),
        file_limit_(file_limit) {}

  bool done() const { return at_ == size_; }
  // Where the next line starts, where the piece ends, and whether a line
  // from the cursor to `next` (its line feed included) passes both limits
  // when `text` bytes of it remain once its ends are removed.
  const char* cursor() const { return text_ + at_; }
  const char* end() const { return text_ + size_; }
  bool fits(const char* next, std::size_t text) const {
    return text <= line_limit_ && offset_ + static_cast<std::uint64_t>(next - text_) <= file_limit_;
  }
  // Passes over a line that fits(), up to `next`.
  void skip_to(const char* next) { at_ = static_cast<std::size_t>(next - text_); }
  // The next line, when there is one: false when it fails.
  bool next(std::string_view& line) {
    const char* const from = text_ + at_;
    const void* feed = std::memchr(from, '\n', size_ - at_);
    const std::size_t length =
        feed == nullptr ? size_ - at_ : static_cast<const char*>(feed) - from + 1;
    const std::size_t taken = std::min(length, line_limit_ + 2);
    if (offset_ + at_ + taken > file_limit_) return false;
    at_ += length;
    line = {from, taken};
    if (line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line.size() <= line_limit_;
  }

 private:
  const char* text_;
  std::size_t size_;
  std::uint64_t offset_;
  std::size_t line_limit_;
  std::uint64_t file_limit_;
  std::size_t at_ = 0;
};

// Where in the checks of a row its fault lies, in the order they are made.
enum class RowStep : std::uint8_t {
  kLine,     // the byte total or the line limit
  kKey,      // the key's own bytes
  kRows,     // rows read already (never met by a piece on its own)
  kLookup,   // the key map
  kTab,      // no ordinals
  kPieces,   // ordinals of the row
  kTotal,    // ordinals in all (never met by a piece on its own)
  kCharge,   // the row's charge (never met by a piece on its own)
  kOrdinal,  // an ordinal that does not parse
  kNone,
};

// One piece of postings.tsv, parsed on a worker without knowing the rows
// before it: its keys are looked up as if its first row's number were the
// value the first key maps to, and what depends on the rows before it (its
// row numbers, the running totals, the charges) is decided when the pieces
// are put together in order.
struct PostingPiece {
  TextPiece text;             // given back once parsed
  PostingRows::Segment rows;  // the rows before its fault
  std::uint32_t max_ordinal = 0;
  bool first_found = false;             // whether row 0's key was found,
  std::uint64_t first_value = 0;        // and what it maps to
  RowStep fault_step = RowStep::kNone;  // the first fault of the piece on its own
  std::string fault;                    // its message
  std::uint64_t fault_ordinals = 0;     // a kOrdinal row's ordinal count
  bool out_of_memory = false;           // the parse ran out: the admission text at its first row
  std::exception_ptr failure;
  bool done = false;  // under the workers' lock
};

// What a postings thread keeps from piece to piece: its lookup, with the
// path it keeps, and room for a piece's rows.
struct PostingScratch {
  explicit PostingScratch(const fst::Fst& fst) : lookup(fst) {}
  SortedKeyLookup lookup;
  PostingRows::Segment rows;
};

// The first tab, line feed or zero byte of [at, end), or end: eight bytes at
// a time, as keys are some dozens of bytes long.
const char* find_key_end(const char* at, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t HIGHS = 0x8080808080808080;
    // The lowest flagged byte of each test is exactly its first match.
    const auto zero_bytes = [](std::uint64_t word) { return (word - ONES) & ~word & HIGHS; };
    for (; end - at >= 8; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, 8);
      const std::uint64_t found =
          zero_bytes(word ^ (ONES * '\t')) | zero_bytes(word ^ (ONES * '\n')) | zero_bytes(word);
      if (found != 0) return at + std::countr_zero(found) / 8;
    }
  }
  while (at < end && *at != '\t' && *at != '\n' && *at != '\0') ++at;
  return at;
}

constexpr std::ptrdiff_t MAX_PLAIN_DIGITS = 10;

// The decimal digits from `at` on, at most one more than MAX_PLAIN_DIGITS of
// them, into `value`; where they end.
const char* read_plain_digits(const char* at, const char* end, std::uint64_t& value) {
  const char* const start = at;
  while (at < end && at - start <= MAX_PLAIN_DIGITS) {
    const auto digit = static_cast<unsigned char>(*at) - static_cast<unsigned>('0');
    if (digit > 9) break;
    value = value * 10 + digit;
    ++at;
  }
  return at;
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
    const char* const start = at;
    std::uint64_t value = 0;
    at = read_plain_digits(at, end, value);
    if (at == start || at - start > MAX_PLAIN_DIGITS || value > UINT32_MAX) break;
    ordinals.push_back(static_cast<std::uint32_t>(value));
    max = std::max(max, static_cast<std::uint32_t>(value));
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

// Parses `piece` with the lookup and the scratch rows of the thread it runs
// on; the rows are kept in arrays of their own size, while the scratch rows'
// room grows once a thread.
void parse_posting_piece(PostingPiece& piece, PostingScratch& scratch) {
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
  // Whether row `row`'s key maps to its row (as if the piece's first row
  // were the value of its first key); else the fault.
  const auto look_up = [&](KeyBytes key, std::size_t row) {
    const KeyAnswer answer = scratch.lookup.find(key);
    if (row == 0 && answer.match == KeyMatch::kYes) {
      piece.first_found = true;
      piece.first_value = answer.value;
    }
    if (answer.match == KeyMatch::kCorrupt) {
      fault(RowStep::kLookup, fst::Fst::corrupt_node_message(answer.value));
      return false;
    }
    if (answer.match == KeyMatch::kNo || (row != 0 && answer.value != piece.first_value + row)) {
      fault(RowStep::kLookup, KEY_AND_POSTING_DISAGREE);
      return false;
    }
    return true;
  };
  std::uint32_t max_ordinal = 0;
  PieceLines lines(piece.text, MAX_POSTINGS_LINE_BYTES, MAX_POSTINGS_FILE_BYTES);
  while (!lines.done()) {
    const std::size_t row = ends.size();
    std::uint32_t row_max = 0;
    // A plain line has passed every check but its lookup.
    KeyBytes plain_key;
    if (take_plain_posting_line(lines, plain_key, ordinals, row_max)) {
      if (!look_up(plain_key, row)) return;
      ends.push_back(static_cast<std::uint32_t>(ordinals.size()));
      max_ordinal = std::max(max_ordinal, row_max);
      continue;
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
  piece.max_ordinal = max_ordinal;
  keep();
}

// The first fault of a piece in row order, given the pieces before it: the
// piece's own, unless one that the pieces before it decide comes first. Its
// row `kept` is the failing row after the piece's kept rows, when there is
// one of its own.
template <typename Step>
class FirstFault {
 public:
  FirstFault(std::uint64_t kept, Step own, std::string_view message)
      : kept_(kept), own_(own), row_(kept), step_(own), message_(message) {}

  // Fault `step` at `row` (counted from the piece's first), when it comes
  // before the one so far.
  void take(std::uint64_t row, Step step, std::string_view message) {
    if (row > kept_ || (row == kept_ && own_ == Step::kNone)) return;  // no such row
    if (row < row_ || (row == row_ && step < step_)) {
      row_ = row;
      step_ = step;
      message_ = message;
    }
  }
  // The failing row so far (`kept` when none fails).
  std::uint64_t row() const { return row_; }
  // The rows limit: `before` rows came before the piece, and a row fails at
  // step `rows` once `limit` were read.
  void limit_rows(std::uint64_t before, std::uint64_t limit, Step rows) {
    const std::uint64_t counted = kept_ + (own_ != Step::kNone && own_ > rows ? 1 : 0);
    if (before + counted > limit)
      take(before >= limit ? 0 : limit - before, rows, ADMISSION_EXCEEDED);
  }
  // The rows before the fault and, when the fault comes after step `charge`,
  // the failing row: those whose charges are made.
  std::uint64_t charged(Step charge) const {
    if (step_ == Step::kNone) return kept_;
    return step_ > charge ? row_ + 1 : row_;
  }
  // Charges `total` for the first `rows` rows at once or, when that does not
  // fit, row by row (`charge_of(row)`) to find the one that fails at step
  // `charge`.
  template <typename ChargeOf>
  void charge(ResourceAdmission& admission, std::uint64_t rows, std::uint64_t total, Step charge,
              const ChargeOf& charge_of) {
    if (rows == 0 || admit_resources(admission, total).ok()) return;
    for (std::uint64_t row = 0; row < rows; ++row) {
      if (!admit_resources(admission, charge_of(row)).ok()) {
        take(row, charge, ADMISSION_EXCEEDED);
        return;
      }
    }
  }
  Result<void> result() const {
    if (step_ == Step::kNone) return {};
    return fail(message_);
  }

 private:
  std::uint64_t kept_;
  Step own_;
  std::uint64_t row_;
  Step step_;
  std::string message_;
};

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

// The bytes of a word that are zero, as its bytes' high bits: exact for each
// byte, unlike the quicker test that only finds the first.
inline std::uint64_t zero_bytes_exact(std::uint64_t word) {
  constexpr std::uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7F;
  return ~(((word & LOW_SEVEN) + LOW_SEVEN) | word | LOW_SEVEN);
}

// Whether `path` is a stored path that resolve_index_path gives back
// unchanged: absolute, every component a plain name, no trailing separator.
// Only POSIX paths are recognised.
bool is_normal_stored_path(std::string_view path) {
  if (NATIVE_PATH_STYLE != PathStyle::kPosix) return false;
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  const char* const p = path.data();
  const std::size_t n = path.size();
  // A separator followed by another, by "." or by ".." (each ending at a
  // separator or at the end) makes a component that is not a plain name.
  const auto plain_after = [&](std::size_t i) {
    const char a = p[i + 1];
    if (a == '/') return false;
    if (a != '.') return true;
    const char b = i + 2 < n ? p[i + 2] : '/';
    return b != '/' && !(b == '.' && (i + 3 == n || p[i + 3] == '/'));
  };
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    for (; i + 8 < n; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + i, 8);
      for (std::uint64_t slashes = zero_bytes_exact(word ^ (ONES * '/')); slashes != 0;
           slashes &= slashes - 1)
        if (!plain_after(i + static_cast<std::size_t>(std::countr_zero(slashes)) / 8)) return false;
    }
  }
  for (; i + 1 < n; ++i)
    if (p[i] == '/' && !plain_after(i)) return false;
  return true;
}

// Appends `text` with its escapes undone to `out`, sized in a first pass.
void unescape_tsv_field_into(std::string_view text, std::string& out) {
  if (text.find('\\') == std::string_view::npos) {
    out.append(text);
    return;
  }
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      length += (next == '\\' || next == 't' || next == 'n' || next == 'r') ? 1 : 2;
      ++i;
    } else {
      ++length;
    }
  }
  out.reserve(out.size() + length);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    switch (next) {
      case '\\':
        out.push_back('\\');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        out.push_back('\\');
        out.push_back(next);
    }
  }
}

// resolve_index_path of a stored path, in place, without taking apart a path
// that a build wrote in its normal form already (the same result, errors
// included).
// `ascii` tells that the path is known to be ASCII (so valid UTF-8).
Result<void> resolve_stored_path(std::string_view root, std::string& path, bool ascii) {
  if (is_normal_stored_path(path) && (ascii || platform::is_valid_utf8(path)))
    return check_index_field(path);
  KESU_ASSIGN_OR_RETURN(path, resolve_index_path(root, path));
  return {};
}

// Whether `text` is all ASCII, eight bytes at a time.
bool is_ascii(std::string_view text) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;
  std::uint64_t high = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    high |= word;
  }
  for (; at < text.size(); ++at) high |= static_cast<unsigned char>(text[at]);
  return (high & HIGH_BITS) == 0;
}

// The provider of a five-field row: the bracketed code in the media file's stem.
std::string provider_from_stem(std::string_view media_rel) {
  const std::string_view name = file_name_of(media_rel);
  if (name.empty()) return {};
  const std::string_view stem = file_stem_of(name);
  if (!platform::is_valid_utf8(stem)) return {};
  return tags::split_provider_code(stem).code.value_or(std::string());
}

// The media paths of a track table, for the duplicate test: an open-addressing
// set of track numbers, compared by their paths, so that it holds no text of
// its own and stays valid while the table's arena grows.
class SeenMediaPaths {
 public:
  // Adds track `n` unless a track of the same media path is in the set: then
  // false. Throws std::bad_alloc when memory runs out.
  bool insert(const TrackTable& tracks, std::uint32_t n) {
    if (2 * (count_ + 1) > slots_.size()) grow(tracks);
    const std::string_view path = tracks[n].media_rel;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>()(path) & mask;; at = (at + 1) & mask) {
      const std::uint32_t held = slots_[at];
      if (held == EMPTY) {
        slots_[at] = n;
        ++count_;
        return true;
      }
      if (tracks[held].media_rel == path) return false;
    }
  }

 private:
  static constexpr std::uint32_t EMPTY = UINT32_MAX;
  void grow(const TrackTable& tracks) {
    std::vector<std::uint32_t> old(std::max<std::size_t>(64, 2 * slots_.size()), EMPTY);
    old.swap(slots_);
    count_ = 0;
    for (const std::uint32_t n : old)
      if (n != EMPTY) insert(tracks, n);
  }
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

// Where in the checks of a track row its fault lies, in the order they are
// made (the header's fault is its piece's first).
enum class TrackStep : std::uint8_t {
  kLine,       // the byte total, the line limit, or the header
  kRows,       // rows read already (never met by a piece on its own)
  kFields,     // the fields and the ordinal's digits
  kOrdinal,    // the ordinal's value, or no media path
  kTexts,      // the paths and texts
  kTotal,      // the row's cost, alone or in the running total
  kCharge,     // the row's charge (never met by a piece on its own)
  kDuplicate,  // a media path seen before (never met by a piece on its own)
  kNone,
};

// What a track costs the table's running total: its texts and the media
// file's extension.
std::uint64_t track_cost(const TrackView& track) {
  const auto extension = file_extension_of(file_name_of(track.media_rel));
  return track.media_rel.size() + track.artist.size() + track.title.size() +
         (extension ? extension->size() : 0) + track.provider.size() + track.cdg_rel.size();
}

// One piece of tracks.tsv, parsed on a worker without knowing the rows before
// it: its ordinals must count on from its first row's, and what depends on
// the rows before it (the row numbers, the running cost, the charges and the
// duplicate paths) is decided when the pieces are put together in order.
struct TrackPiece {
  TextPiece text;                           // given back once parsed
  TrackTable::Segment rows;                 // the rows before its fault
  bool first_found = false;                 // whether row 0's ordinal parsed,
  std::uint32_t first_ordinal = 0;          // and its value
  bool ascending = true;                    // whether its rows' media paths ascend
  std::uint64_t cost = 0;                   // of its rows
  TrackStep fault_step = TrackStep::kNone;  // the first fault of the piece on its own
  std::string fault;                        // its message
  bool out_of_memory = false;  // the parse ran out: the admission text at its first row
  std::exception_ptr failure;
  bool done = false;  // under the workers' lock
};

// What a thread keeps from piece to piece: the texts of a row on their way
// into the arena.
struct TrackScratch {
  std::string media_rel, cdg_rel, artist, title, provider;
};

// A tracks.tsv line as one pass over it sees it: where its fields end, and
// whether it is in the form a build writes for plain texts.
struct TrackLineShape {
  std::array<const char*, MAX_TRACK_FIELDS> ends;  // each field's end
  std::size_t fields = 0;
  const char* text_end = nullptr;  // the line without its line feed and carriage return
  const char* next = nullptr;      // the next line
  bool ascii = true;
};

// The shape of the line at the cursor when it holds five or six fields and
// no zero byte or backslash (so nothing to unescape); false for any other
// line, which the general path reads.
bool plain_track_line(const PieceLines& lines, TrackLineShape& shape) {
  const char* const line = lines.cursor();
  const char* const end = lines.end();
  const char* at = line;
  std::uint64_t high = 0;
  std::size_t tabs = 0;
  const auto add_tab = [&](const char* tab) {
    if (tabs == MAX_TRACK_FIELDS - 1) return false;
    shape.ends[tabs++] = tab;
    return true;
  };
  const char* feed = nullptr;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t HIGHS = 0x8080808080808080;
    for (; feed == nullptr && end - at >= 8; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, 8);
      std::uint64_t found_tabs = zero_bytes_exact(word ^ (ONES * '\t'));
      std::uint64_t bad = zero_bytes_exact(word) | zero_bytes_exact(word ^ (ONES * '\\'));
      std::uint64_t stop = zero_bytes_exact(word ^ (ONES * '\n'));
      std::uint64_t within = ~std::uint64_t{0};
      if (stop != 0) {
        const int bit = std::countr_zero(stop);
        feed = at + bit / 8;
        within = bit == 0 ? 0 : (std::uint64_t{1} << bit) - 1;
      }
      found_tabs &= within;
      bad &= within;
      high |= word & within;
      if (bad != 0) return false;
      for (; found_tabs != 0; found_tabs &= found_tabs - 1)
        if (!add_tab(at + std::countr_zero(found_tabs) / 8)) return false;
    }
    shape.ascii = (high & HIGHS) == 0;
  }
  if (feed == nullptr) {
    for (; at < end && *at != '\n'; ++at) {
      const char c = *at;
      if (c == '\0' || c == '\\') return false;
      if (c == '\t' && !add_tab(at)) return false;
      if (static_cast<unsigned char>(c) >= 0x80) shape.ascii = false;
    }
    feed = at;
  }
  if (tabs + 1 < MIN_TRACK_FIELDS) return false;
  shape.next = feed == end ? end : feed + 1;
  shape.text_end = feed != line && feed[-1] == '\r' ? feed - 1 : feed;
  shape.ends[tabs] = shape.text_end;
  shape.fields = tabs + 1;
  return lines.fits(shape.next, static_cast<std::size_t>(shape.text_end - line));
}

void parse_track_piece(TrackPiece& piece, std::string_view media_root, TrackScratch& scratch) {
  // The rows of a table that a build wrote keep fewer bytes than its lines.
  TrackTable::Segment& rows = piece.rows;
  rows.text.reserve(piece.text.size);
  const auto fault = [&](TrackStep step, std::string_view message) {
    piece.fault_step = step;
    piece.fault = message;
  };
  // The texts go through buffers kept from row to row, then into the arena.
  const auto unescaped = [](std::string_view field, std::string& out) {
    out.clear();
    unescape_tsv_field_into(field, out);
  };
  bool header = piece.text.offset == 0;
  PieceLines lines(piece.text, MAX_TRACKS_LINE_BYTES, MAX_TRACKS_FILE_BYTES);
  // A row in the form a build writes passes every check without a copy of
  // its texts; anything else (escapes, paths to resolve, faults) takes the
  // general path below, which gives the same rows and the same faults.
  const auto take_plain_row = [&]() {
    TrackLineShape shape;
    if (!plain_track_line(lines, shape)) return false;
    const char* const line = lines.cursor();
    std::array<std::string_view, MAX_TRACK_FIELDS> fields;
    for (std::size_t f = 0; f < shape.fields; ++f) {
      const char* const from = f == 0 ? line : shape.ends[f - 1] + 1;
      fields[f] = {from, static_cast<std::size_t>(shape.ends[f] - from)};
      if (fields[f].size() > MAX_INDEX_FIELD_BYTES) return false;
    }
    const std::string_view number = fields[0];
    if (number.empty() || number.size() > 10) return false;
    std::uint64_t ordinal = 0;
    for (const char c : number) {
      if (c < '0' || c > '9') return false;
      ordinal = ordinal * 10 + static_cast<unsigned>(c - '0');
    }
    const std::size_t row = rows.ends.size();
    const std::uint64_t first = row == 0 ? ordinal : piece.first_ordinal;
    if (ordinal > UINT32_MAX || ordinal != first + row) return false;
    const std::string_view media_rel = fields[1];
    const std::string_view cdg_rel = fields[2];
    const auto utf8 = [&](std::string_view text) {
      return shape.ascii || platform::is_valid_utf8(text);
    };
    if (!is_normal_stored_path(media_rel) || !utf8(media_rel)) return false;
    if (!cdg_rel.empty() && (!is_normal_stored_path(cdg_rel) || !utf8(cdg_rel))) return false;
    if (!utf8(fields[3]) || !utf8(fields[4])) return false;
    if (shape.fields == MAX_TRACK_FIELDS) {
      if (!utf8(fields[5])) return false;
      scratch.provider = tags::normalize_provider_code(fields[5]).value_or(std::string());
    } else {
      scratch.provider = provider_from_stem(media_rel);
    }
    // The file name of a path in normal form follows its last separator.
    const auto extension = file_extension_of(media_rel.substr(media_rel.rfind('/') + 1));
    const std::uint64_t cost = media_rel.size() + fields[3].size() + fields[4].size() +
                               (extension ? extension->size() : 0) + scratch.provider.size() +
                               cdg_rel.size();
    if (cost > MAX_TRACK_TABLE_BYTES) return false;
    if (row == 0) {
      piece.first_found = true;
      piece.first_ordinal = static_cast<std::uint32_t>(ordinal);
    }
    if (row != 0 && !(rows[row - 1].media_rel < media_rel)) piece.ascending = false;
    piece.cost += cost;
    rows.append(media_rel, cdg_rel, fields[3], fields[4], scratch.provider);
    lines.skip_to(shape.next);
    return true;
  };
  for (std::string_view line; !lines.done();) {
    if (!header && take_plain_row()) continue;
    if (!lines.next(line)) return fault(TrackStep::kLine, ADMISSION_EXCEEDED);
    if (header) {
      header = false;
      if (line != TRACKS_HEADER_FIVE && line != TRACKS_HEADER_SIX)
        return fault(TrackStep::kLine, INVALID_TRACK_HEADER);
      continue;
    }
    const std::size_t row = rows.ends.size();
    std::array<std::string_view, MAX_TRACK_FIELDS> fields;
    std::size_t count = 0;
    bool seventh = false;
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      const std::string_view field =
          line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
      if (count == MAX_TRACK_FIELDS) {
        seventh = true;
        break;
      }
      if (const Result<void> checked = check_index_field(field); !checked.ok())
        return fault(TrackStep::kFields, checked.error());
      fields[count++] = field;
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    if (seventh || count < MIN_TRACK_FIELDS) return fault(TrackStep::kFields, INVALID_TRACK_ROW);

    const Result<std::uint32_t> ordinal = parse_decimal_u32(fields[0]);
    if (!ordinal.ok()) return fault(TrackStep::kFields, ordinal.error());
    if (row == 0) {
      piece.first_found = true;
      piece.first_ordinal = *ordinal;
    }
    if (std::uint64_t{*ordinal} != std::uint64_t{piece.first_ordinal} + row || fields[1].empty())
      return fault(TrackStep::kOrdinal, INVALID_TRACK_ORDINAL);

    // Undoing the escapes of ASCII text leaves ASCII, which is UTF-8.
    const bool ascii = is_ascii(line);
    const auto utf8 = [ascii](const std::string& text) -> Result<void> {
      if (ascii) return {};
      return platform::validate_utf8(platform::as_bytes(text));
    };
    const auto texts = [&]() -> Result<void> {
      unescaped(fields[1], scratch.media_rel);
      KESU_RETURN_IF_ERROR(resolve_stored_path(media_root, scratch.media_rel, ascii));
      unescaped(fields[2], scratch.cdg_rel);
      KESU_RETURN_IF_ERROR(resolve_stored_path(media_root, scratch.cdg_rel, ascii));
      unescaped(fields[3], scratch.artist);
      unescaped(fields[4], scratch.title);
      KESU_RETURN_IF_ERROR(utf8(scratch.artist));
      KESU_RETURN_IF_ERROR(utf8(scratch.title));
      if (count == MAX_TRACK_FIELDS) {
        unescaped(fields[5], scratch.provider);
        KESU_RETURN_IF_ERROR(utf8(scratch.provider));
        scratch.provider = tags::normalize_provider_code(scratch.provider).value_or(std::string());
      } else {
        scratch.provider = provider_from_stem(scratch.media_rel);
      }
      return {};
    };
    if (const Result<void> made = texts(); !made.ok())
      return fault(TrackStep::kTexts, made.error());

    const std::uint64_t cost = track_cost(
        {scratch.media_rel, scratch.cdg_rel, scratch.artist, scratch.title, scratch.provider, 0});
    if (cost > MAX_TRACK_TABLE_BYTES) return fault(TrackStep::kTotal, ADMISSION_EXCEEDED);
    if (row != 0 && !(rows[row - 1].media_rel < scratch.media_rel)) piece.ascending = false;
    piece.cost += cost;
    rows.append(scratch.media_rel, scratch.cdg_rel, scratch.artist, scratch.title,
                scratch.provider);
  }
}

// What the track pieces before the next one hold.
struct TracksSoFar {
  std::uint64_t rows = 0;
  std::uint64_t cost = 0;
  // A build writes the rows in ascending path order, which alone proves them
  // distinct; the set of paths is made only once a row breaks that order.
  bool ascending = true;
  SeenMediaPaths seen;
};

// The next track piece put after the others into `tracks`: its first fault
// in row order, given the rows before it, or its rows charged.
Result<void> add_track_piece(TrackPiece& piece, TracksSoFar& so_far, ResourceAdmission& admission,
                             TrackTable& tracks) {
  if (piece.failure) std::rethrow_exception(piece.failure);
  const std::uint64_t kept = piece.rows.ends.size();
  const std::uint64_t base = so_far.rows;
  const bool joins_ascending =
      kept == 0 || base == 0 || tracks[base - 1].media_rel < piece.rows[0].media_rel;
  tracks.add_segment(std::move(piece.rows));
  FirstFault<TrackStep> fault(kept, piece.fault_step,
                              piece.out_of_memory ? ADMISSION_EXCEEDED : piece.fault);

  fault.limit_rows(base, MAX_TRACKS, TrackStep::kRows);
  if (piece.first_found && piece.first_ordinal != base)
    fault.take(0, TrackStep::kOrdinal, INVALID_TRACK_ORDINAL);
  if (so_far.cost + piece.cost > MAX_TRACK_TABLE_BYTES) {
    std::uint64_t running = so_far.cost;
    for (std::uint64_t row = 0; row < kept; ++row) {
      running += track_cost(tracks[base + row]);
      if (running > MAX_TRACK_TABLE_BYTES) {
        fault.take(row, TrackStep::kTotal, ADMISSION_EXCEEDED);
        break;
      }
    }
  }
  // The duplicate test comes after the charge, so it is made first to know
  // which rows are charged.
  if (!(so_far.ascending && piece.ascending && joins_ascending)) {
    if (so_far.ascending) {
      so_far.ascending = false;
      for (std::uint64_t earlier = 0; earlier < base; ++earlier)
        so_far.seen.insert(tracks, static_cast<std::uint32_t>(earlier));
    }
    for (std::uint64_t row = 0; row < fault.row(); ++row) {
      if (!so_far.seen.insert(tracks, static_cast<std::uint32_t>(base + row))) {
        fault.take(row, TrackStep::kDuplicate, DUPLICATE_MEDIA_PATH);
        break;
      }
    }
  }
  const auto charge_of = [&](std::uint64_t row) {
    return 2 * track_cost(tracks[base + row]) + TRACK_ROW_ADMISSION_BYTES;
  };
  const std::uint64_t charged = fault.charged(TrackStep::kCharge);
  std::uint64_t cost = piece.cost;
  if (charged != kept) {
    cost = 0;
    for (std::uint64_t row = 0; row < charged; ++row) cost += track_cost(tracks[base + row]);
  }
  fault.charge(admission, charged, 2 * cost + TRACK_ROW_ADMISSION_BYTES * charged,
               TrackStep::kCharge, charge_of);
  KESU_RETURN_IF_ERROR(fault.result());
  so_far.rows += kept;
  so_far.cost += piece.cost;
  return {};
}

}  // namespace

std::string unescape_tsv_field(std::string_view text) {
  std::string out;
  unescape_tsv_field_into(text, out);
  return out;
}

Result<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty()) return fail(std::string(EMPTY_INTEGER));
  if (text.front() == '+') {
    if (text.size() == 1) return fail(std::string(INVALID_DIGIT));
    text.remove_prefix(1);
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fail(std::string(INVALID_DIGIT));
    const auto digit = static_cast<std::uint32_t>(c - '0');
    if (value > (UINT32_MAX - digit) / 10) return fail(std::string(INTEGER_TOO_LARGE));
    value = value * 10 + digit;
  }
  return value;
}

Result<platform::ReadOnlyFile> open_index_file(const std::string& path, std::uint64_t byte_limit) {
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus named,
                        platform::read_file_status(path, /*follow_links=*/false));
  if (refused_kind(named, byte_limit)) return admission_exceeded();
  KESU_ASSIGN_OR_RETURN(platform::ReadOnlyFile file,
                        platform::ReadOnlyFile::open(path, /*follow_final_link=*/false));
  // The path may have been replaced between the test and the open.
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus opened, file.status());
  if (refused_kind(opened, byte_limit)) return admission_exceeded();
  return file;
}

namespace {

void keep_first(platform::Bytes& bytes, std::size_t size) { bytes.resize(size); }
void keep_first(platform::ByteBlock& bytes, std::size_t size) { bytes.shrink(size); }

// read_index_file into a `Buffer`: Bytes or ByteBlock.
template <class Buffer>
Result<Buffer> read_whole_index_file(const std::string& path, std::uint64_t byte_limit,
                                     ResourceAdmission* admission) {
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file, open_index_file(path, byte_limit));
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus status, file.status());
  const std::uint64_t size = status.size;
  if (size > byte_limit) return admission_exceeded();
  if (admission != nullptr) KESU_RETURN_IF_ERROR(admit_resources(*admission, size + 1));
  Buffer bytes;
  try {
    bytes = Buffer(static_cast<std::size_t>(size + 1));
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  // One byte more than the size, so that a file that grew is noticed.
  std::size_t got = 0;
  while (got < bytes.size()) {
    KESU_ASSIGN_OR_RETURN(const std::size_t n,
                          file.read_at(got, std::span(bytes.data() + got, bytes.size() - got)));
    if (n == 0) break;
    got += n;
  }
  if (got != size) return admission_exceeded();
  keep_first(bytes, static_cast<std::size_t>(size));
  return bytes;
}

}  // namespace

Result<platform::Bytes> read_index_file(const std::string& path, std::uint64_t byte_limit,
                                        ResourceAdmission* admission) {
  return read_whole_index_file<platform::Bytes>(path, byte_limit, admission);
}

Result<platform::ByteBlock> read_index_block(const std::string& path, std::uint64_t byte_limit,
                                             ResourceAdmission* admission) {
  return read_whole_index_file<platform::ByteBlock>(path, byte_limit, admission);
}

Result<std::string> read_index_text(const std::string& path, std::uint64_t byte_limit) {
  KESU_ASSIGN_OR_RETURN(const platform::Bytes bytes, read_index_file(path, byte_limit, nullptr));
  KESU_RETURN_IF_ERROR(platform::validate_utf8(bytes));
  return std::string(platform::as_text(bytes));
}

Result<void> read_index_lines(const std::string& path, std::size_t line_limit,
                              std::uint64_t file_limit, const IndexLineHandler& handler) {
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file, open_index_file(path, file_limit));
  const std::size_t line_cap = line_limit + 2;
  std::string line;  // only for a line that the read buffer splits
  platform::Bytes buffer;
  try {
    line.reserve(line_cap);
    buffer.resize(LINE_READ_BUFFER_BYTES);
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  const std::uint64_t read_cap = file_limit + 1;
  std::uint64_t offset = 0;  // bytes read from the file
  std::uint64_t total = 0;   // bytes of the lines handed on so far
  std::size_t at = 0;
  std::size_t end = 0;
  const auto hand_on = [&](std::string_view bytes) -> Result<void> {
    total += bytes.size();
    if (total > file_limit) return admission_exceeded();
    if (bytes.back() == '\n') bytes.remove_suffix(1);
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    if (bytes.size() > line_limit) return admission_exceeded();
    return handler(bytes);
  };
  for (;;) {
    // A line that lies whole in the buffer is handed on where it lies.
    if (end - at > 0) {
      const auto* from = buffer.data() + at;
      const std::size_t room = std::min(end - at, line_cap);
      const void* feed = std::memchr(from, '\n', room);
      if (feed != nullptr || room == line_cap) {
        const std::size_t take =
            feed == nullptr
                ? room
                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(feed) - from) + 1;
        at += take;
        KESU_RETURN_IF_ERROR(hand_on({reinterpret_cast<const char*>(from), take}));
        continue;
      }
    }
    line.clear();
    while (line.size() < line_cap) {
      if (at == end) {
        if (offset >= read_cap) break;
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), read_cap - offset));
        KESU_ASSIGN_OR_RETURN(const std::size_t n,
                              file.read_at(offset, std::span(buffer.data(), want)));
        if (n == 0) break;
        offset += n;
        at = 0;
        end = n;
        // A fresh buffer: the next line may lie whole in it.
        if (line.empty()) break;
      }
      const std::size_t room = std::min(end - at, line_cap - line.size());
      const auto* from = buffer.data() + at;
      const void* feed = std::memchr(from, '\n', room);
      const std::size_t take =
          feed == nullptr
              ? room
              : static_cast<std::size_t>(static_cast<const std::uint8_t*>(feed) - from) + 1;
      line.append(reinterpret_cast<const char*>(from), take);
      at += take;
      if (feed != nullptr) break;
    }
    if (line.empty()) {
      if (at < end) continue;  // refilled
      return {};
    }
    KESU_RETURN_IF_ERROR(hand_on(line));
  }
}

Result<std::string> resolve_index_dir(const std::string& path) {
  const std::string pointer = in_folder(path, CURRENT_POINTER_FILE);
  KESU_ASSIGN_OR_RETURN(const bool exists, platform::path_exists(pointer));
  if (!exists) return path;
  KESU_ASSIGN_OR_RETURN(const std::string text,
                        read_index_text(pointer, MAX_CURRENT_POINTER_BYTES));
  const std::string_view target = platform::trim_white_space(text);
  const std::string_view digits = target.starts_with(GENERATION_POINTER_PREFIX)
                                      ? target.substr(GENERATION_POINTER_PREFIX.size())
                                      : std::string_view();
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail(std::string(INVALID_CURRENT_POINTER));
  return in_folder(path, target);
}

namespace {

// Apart by this much, what two threads write does not share a cache line
// (nor the pair of lines that some processors fetch together).
constexpr std::size_t CACHE_LINE_BYTES = 128;

// Waits until every piece of `pieces` is done: no piece may outlive its
// task, whichever way its reader ends.
template <typename Piece>
class AllPiecesDone {
 public:
  AllPiecesDone(OpenWorkers& workers, const std::deque<Piece>& pieces)
      : workers_(workers), pieces_(pieces) {}
  AllPiecesDone(const AllPiecesDone&) = delete;
  AllPiecesDone& operator=(const AllPiecesDone&) = delete;
  ~AllPiecesDone() {
    workers_.wait_until([this] {
      return std::all_of(pieces_.begin(), pieces_.end(),
                         [](const Piece& piece) { return piece.done; });
    });
  }

 private:
  OpenWorkers& workers_;
  const std::deque<Piece>& pieces_;
};

// One table of an open read in pieces that `Parse` parses on the workers:
// read() reads the file and hands the pieces on; the caller then takes the
// pieces in order, each once it is done. Whatever a piece's parse meets
// after a fault of its own cannot come before it, so a fault ends the
// reading.
template <typename Piece, typename Scratch>
class TableReading {
 public:
  using Parse = std::function<void(Piece&, Scratch&)>;
  // Each thread's scratch starts as a copy of `scratch`.
  TableReading(OpenWorkers& workers, Parse parse, const Scratch& scratch)
      : workers_(workers), parse_(std::move(parse)), scratch_(workers.slots(), Slot{scratch}) {}

  // Reads `path`, a table of `line_limit` bytes a line and `file_limit` in
  // all; its error is the reading's own (see read_line_pieces).
  void read(const std::string& path, std::size_t line_limit, std::uint64_t file_limit) {
    read_ = read_line_pieces(
        workers_, path, line_limit, file_limit,
        [this] { return faulted_.load(std::memory_order_relaxed); },
        [this](TextPiece&& text) { submit(std::move(text)); });
  }
  const Result<void>& read_result() const { return read_; }

  // Calls `add` with each piece in file order once it is parsed; the first
  // error ends it.
  template <typename Add>
  Result<void> add_pieces(const Add& add) {
    for (Piece& piece : pieces_) {
      workers_.wait_until([&] { return piece.done; });
      KESU_RETURN_IF_ERROR(add(piece));
    }
    return {};
  }
  bool empty() const { return pieces_.empty(); }

 private:
  void submit(TextPiece&& text) {
    pieces_.emplace_back();
    Piece& piece = pieces_.back();
    piece.text = std::move(text);
    try {
      workers_.submit([this, &piece](std::size_t slot) { run(piece, slot); });
    } catch (...) {
      piece.done = true;  // it has no task
      throw;
    }
  }
  void run(Piece& piece, std::size_t slot) {
    try {
      parse_(piece, scratch_[slot].scratch);
    } catch (const std::bad_alloc&) {
      // Nothing here may take memory: a throw would end the thread, and
      // the program.
      piece.rows = {};
      piece.fault_step = {};  // the piece's first step
      piece.out_of_memory = true;
    } catch (...) {
      piece.failure = std::current_exception();
    }
    if (piece.fault_step != decltype(piece.fault_step)::kNone || piece.failure)
      faulted_.store(true, std::memory_order_relaxed);
    workers_.finish([&] {
      workers_.give_back_locked(std::move(piece.text));
      piece.done = true;
    });
  }

  OpenWorkers& workers_;
  const Parse parse_;
  // A thread's scratch is written all the time, so no two share a cache line.
  struct alignas(CACHE_LINE_BYTES) Slot {
    Scratch scratch;
  };
  std::vector<Slot> scratch_;  // one a slot
  std::atomic<bool> faulted_{false};
  Result<void> read_;
  std::deque<Piece> pieces_;                                // stays in place while it grows
  const AllPiecesDone<Piece> all_done_{workers_, pieces_};  // last: waits first
};

class PostingsReading {
 public:
  PostingsReading(OpenWorkers& workers, const fst::Map& keys)
      : keys_(keys),
        reading_(
            workers,
            [](PostingPiece& piece, PostingScratch& scratch) {
              parse_posting_piece(piece, scratch);
            },
            PostingScratch(keys.as_fst())) {}
  void read(const std::string& directory) {
    reading_.read(in_folder(directory, POSTINGS_FILE), MAX_POSTINGS_LINE_BYTES,
                  MAX_POSTINGS_FILE_BYTES);
  }
  Result<PostingRows> finish(ResourceAdmission& admission) {
    PostingRows rows;
    PostingsSoFar so_far;
    KESU_RETURN_IF_ERROR(reading_.add_pieces(
        [&](PostingPiece& piece) { return add_posting_piece(piece, so_far, admission, rows); }));
    KESU_RETURN_IF_ERROR(reading_.read_result());
    if (rows.size() != keys_.len()) return fail(std::string(KEY_AND_POSTING_COUNTS_DISAGREE));
    return rows;
  }

 private:
  const fst::Map& keys_;
  TableReading<PostingPiece, PostingScratch> reading_;
};

class TracksReading {
 public:
  TracksReading(OpenWorkers& workers, std::string media_root)
      : media_root_(std::move(media_root)),
        reading_(
            workers,
            [this](TrackPiece& piece, TrackScratch& scratch) {
              parse_track_piece(piece, media_root_, scratch);
            },
            TrackScratch()) {}
  void read(const std::string& directory) {
    reading_.read(in_folder(directory, TRACKS_FILE), MAX_TRACKS_LINE_BYTES, MAX_TRACKS_FILE_BYTES);
  }
  Result<TrackTable> finish(ResourceAdmission& admission) {
    TrackTable tracks;
    TracksSoFar so_far;
    KESU_RETURN_IF_ERROR(reading_.add_pieces(
        [&](TrackPiece& piece) { return add_track_piece(piece, so_far, admission, tracks); }));
    KESU_RETURN_IF_ERROR(reading_.read_result());
    if (reading_.empty()) return fail(std::string(MISSING_TRACK_HEADER));
    return tracks;
  }

 private:
  const std::string media_root_;
  TableReading<TrackPiece, TrackScratch> reading_;
};

}  // namespace

Result<PostingRows> read_keys_and_postings(const std::string& directory, const fst::Map& keys,
                                           ResourceAdmission& admission) {
  try {
    WorkerPool pool(indexer_worker_threads());
    OpenWorkers workers(pool);
    PostingsReading postings(workers, keys);
    postings.read(directory);
    return postings.finish(admission);
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
}

Result<TrackTable> read_track_table(const std::string& directory, std::string_view media_root,
                                    ResourceAdmission& admission) {
  try {
    WorkerPool pool(indexer_worker_threads());
    OpenWorkers workers(pool);
    TracksReading tracks(workers, std::string(media_root));
    tracks.read(directory);
    return tracks.finish(admission);
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
}

Result<OpenIndex> open_index(const std::string& path) {
  return open_index(path, indexer_worker_threads());
}

Result<OpenIndex> open_index(const std::string& path, unsigned worker_threads) {
  ResourceAdmission admission;
  KESU_RETURN_IF_ERROR(admit_resources(admission, OPEN_ADMISSION_BYTES));
  KESU_ASSIGN_OR_RETURN(const std::string dir, resolve_index_dir(path));

  KESU_ASSIGN_OR_RETURN(const std::string manifest_text,
                        read_index_text(in_folder(dir, MANIFEST_FILE), MAX_MANIFEST_BYTES));
  KESU_ASSIGN_OR_RETURN(const platform::Json manifest, platform::parse_json(manifest_text));
  KESU_RETURN_IF_ERROR(check_manifest_depth(manifest, 0));

  const platform::Json* media_root =
      manifest.is_object() ? manifest.get(MEDIA_ROOT_MEMBER) : nullptr;
  if (media_root == nullptr || !media_root->is_string() ||
      only_ascii_space(media_root->as_string()))
    return fail(std::string(MISSING_MEDIA_ROOT));
  KESU_RETURN_IF_ERROR(check_index_field(media_root->as_string()));

  if (const platform::Json* schema = manifest.get(SCHEMA_MEMBER)) {
    if (!schema->is_string() || schema->as_string() != INDEX_SCHEMA)
      return fail(std::string(INVALID_INDEX_SCHEMA));
  }
  std::optional<std::uint64_t> expected_tracks;
  if (const platform::Json* tracks = manifest.get(TRACKS_MEMBER)) {
    if (!tracks->is_unsigned() || tracks->as_unsigned() > MAX_TRACKS)
      return fail(std::string(INVALID_MANIFEST_TRACKS));
    expected_tracks = tracks->as_unsigned();
  }

  // The files are read one after another, each closed before the next is
  // opened, in the order the checks use them; the workers parse the tables'
  // pieces as they come. Each table is put together once both are read, in
  // the order of the checks, which is also the order of the charges.
  std::optional<fst::Map> keys;
  PostingRows postings;
  TrackTable tracks;
  try {
    KESU_ASSIGN_OR_RETURN(
        platform::ByteBlock key_bytes,
        read_index_block(in_folder(dir, KEYS_FILE), MAX_KEY_MAP_BYTES, &admission));
    KESU_ASSIGN_OR_RETURN(keys, fst::Map::open(std::move(key_bytes)));
    if (keys->len() > MAX_KEYS) return admission_exceeded();
    WorkerPool pool(worker_threads);
    OpenWorkers workers(pool);
    TracksReading track_reading(workers, media_root->as_string());
    track_reading.read(dir);
    PostingsReading posting_reading(workers, *keys);
    posting_reading.read(dir);
    KESU_ASSIGN_OR_RETURN(postings, posting_reading.finish(admission));
    KESU_ASSIGN_OR_RETURN(tracks, track_reading.finish(admission));
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }

  if (expected_tracks && *expected_tracks != tracks.size())
    return fail(std::string(MANIFEST_TRACKS_DISAGREE));
  if (const platform::Json* key_count = manifest.get(KEYS_MEMBER)) {
    if (!key_count->is_unsigned() || key_count->as_unsigned() != keys->len())
      return fail(std::string(MANIFEST_KEYS_DISAGREE));
  }
  if (!postings.ordinals_below(tracks.size())) return fail(std::string(POSTING_UNKNOWN_TRACK));
  return OpenIndex{media_root->as_string(), std::move(*keys), std::move(postings),
                   std::move(tracks), std::move(admission)};
}

}  // namespace kesu::index
