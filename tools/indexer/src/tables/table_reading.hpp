// Reading an index's files: each opened only after the path and then the
// open file pass the tests of a byte limit, read whole, line by line, or in
// pieces of whole lines that the workers of a pool parse while the caller
// reads on (TableReading). Whatever depends on the rows before a piece (row
// numbers, totals, charges, the first fault) is decided as the caller puts
// the pieces together in file order, so the result is that of reading the
// file line by line on one thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ordered_work.hpp"
#include "common/resource_limits.hpp"
#include "files.hpp"
#include "folder.hpp"
#include "large_pages.hpp"
#include "result.hpp"

namespace kesu::index {

// The integer parser's texts.
inline constexpr std::string_view INVALID_DIGIT = "invalid digit found in string";
inline constexpr std::string_view EMPTY_INTEGER = "cannot parse integer from empty string";
inline constexpr std::string_view INTEGER_TOO_LARGE = "number too large to fit in target type";

// A decimal unsigned 32-bit number: an optional "+", then digits only. Fails
// with "cannot parse integer from empty string", "invalid digit found in
// string" or "number too large to fit in target type", whichever the digits
// meet first.
platform::Result<std::uint32_t> parse_decimal_u32(std::string_view text);

// Where an index file is read from: the file at a path, or the file of a
// name in an open folder, opened relative to the folder's handle, so that
// nothing put at the folder's name since it was opened is read. The readers
// below take either; a path converts, as most callers name a file so.
class IndexFile {
 public:
  IndexFile(const std::string& path) : name_(path) {}
  IndexFile(const platform::Folder& folder, std::string_view name)
      : folder_(&folder), name_(name) {}

  const platform::Folder* folder() const { return folder_; }
  const std::string& name() const { return name_; }  // the path, or the name in folder()

 private:
  const platform::Folder* folder_ = nullptr;
  std::string name_;
};

// The folder of an index's files: at a path, or an open folder (see
// IndexFile). A path converts.
class IndexFolder {
 public:
  IndexFolder(const std::string& path) : path_(path) {}
  IndexFolder(const platform::Folder& folder) : folder_(&folder) {}

  // The file `name` of this folder.
  IndexFile file(std::string_view name) const;

 private:
  const platform::Folder* folder_ = nullptr;
  std::string path_;
};

// Opens `file` for reading after testing the entry itself and then the open
// file: a link, a folder or a size above `byte_limit` fails with "index
// resource admission exceeded"; a failed test or open with the system's text.
platform::Result<platform::ReadOnlyFile> open_index_file(const IndexFile& file,
                                                         std::uint64_t byte_limit);

// The whole file, read once through open_index_file. When `admission` is
// given, size + 1 bytes are charged to it first. A file that changed size
// while it was read, or memory that cannot be obtained, fails with the
// admission text; a failed read with the system's text.
platform::Result<platform::Bytes> read_index_file(const IndexFile& file, std::uint64_t byte_limit,
                                                  ResourceAdmission* admission);

// read_index_file without an admission, then the bytes must be UTF-8 (else
// the UTF-8 check's message).
platform::Result<std::string> read_index_text(const IndexFile& file, std::uint64_t byte_limit);

// Called with each line's bytes (not checked as UTF-8), valid for the call;
// its error ends the reading.
using IndexLineHandler = std::function<platform::Result<void>(std::string_view line)>;

// Reads the file line by line in large pieces: one trailing line
// feed and then one carriage return are removed from each line (a last line
// may lack its line feed). A line longer than `line_limit` after that, or more
// than `file_limit` bytes in all, fails with the admission text; a failed read
// with the system's text.
platform::Result<void> read_index_lines(const IndexFile& file, std::size_t line_limit,
                                        std::uint64_t file_limit, const IndexLineHandler& handler);

// A piece of a table file as it is read: whole lines, the last of them
// without its line feed where the file (or what may be read of it) ends, or
// longer than the line cap where such a line ends the reading.
struct TextPiece {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t size = 0;
  std::uint64_t offset = 0;  // of bytes[0] in the file
};

// The tasks that parse the pieces of a table, on the workers of a pool, and
// the buffers the pieces are read into: at most two a slot, which a reader
// waits for while the workers hold them all.
class PieceWork {
 public:
  explicit PieceWork(WorkerPool& pool);
  PieceWork(const PieceWork&) = delete;
  PieceWork& operator=(const PieceWork&) = delete;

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

  // A buffer of at least `capacity` bytes (its bytes not cleared), once one
  // is free; throws std::bad_alloc when none can be made.
  TextPiece take_buffer(std::size_t capacity);
  // Hands a parsed piece's buffer back, with the lock held (inside
  // finish()); never takes memory.
  void give_back_locked(TextPiece&& piece);
  // A buffer its taker did not hand on, for the next taker.
  void give_back(TextPiece&& piece);

 private:
  std::vector<TextPiece> free_;  // under the pool's lock, as are the two counts
  std::size_t made_ = 0;
  std::size_t max_buffers_ = 0;
  TaskJobs tasks_;  // last: ends first, once no task runs
};

// read_index_file into a block whose room is not cleared before the read, as
// the key map is read. With `workers` that have threads, a file of a few MiB
// or more is read in ranges side by side, one a thread; their outcomes are
// taken in file order, so the answer is that of the one read: a failed
// read's text where it comes before the first range that came short, else
// the admission text for a file that changed size. The file is open once.
platform::Result<platform::ByteBlock> read_index_block(const IndexFile& file,
                                                       std::uint64_t byte_limit,
                                                       ResourceAdmission* admission,
                                                       PieceWork* workers = nullptr);

// read_index_lines in whole-line pieces: the file is read in large reads and
// each piece is handed on, in file order, until the file ends, file_limit +
// 1 bytes were read, a line reaches the line cap (line_limit + 2 bytes; it
// ends the piece and the reading, as it fails) or `stop()` holds. A line
// that a read splits goes on in the next piece. The lines themselves are
// checked by whoever parses the pieces (PieceLines). Fails with the errors of
// open_index_file, a failed read's text (after the pieces of the lines read
// whole before it), or the admission text when no buffer can be had.
platform::Result<void> read_line_pieces(PieceWork& workers, const IndexFile& file,
                                        std::size_t line_limit, std::uint64_t file_limit,
                                        const std::function<bool()>& stop,
                                        const std::function<void(TextPiece&&)>& hand_on);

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
  // Where the next line starts and where the piece ends, for a parse that
  // finds the line's end itself.
  const char* cursor() const { return text_ + at_; }
  const char* end() const { return text_ + size_; }
  // Whether a line from the cursor to `next` (its line feed included) passes
  // both limits when `text` bytes of it remain once its ends are removed.
  bool fits(const char* next, std::size_t text) const {
    return text <= line_limit_ && offset_ + static_cast<std::uint64_t>(next - text_) <= file_limit_;
  }
  // Whether every line of the piece passes both limits, as it passes them
  // whole.
  bool every_line_fits() const {
    return size_ <= line_limit_ && offset_ + static_cast<std::uint64_t>(size_) <= file_limit_;
  }
  // Passes over a line that fits(), up to `next`.
  void skip_to(const char* next) { at_ = static_cast<std::size_t>(next - text_); }
  // The next line, when there is one: false when it fails.
  bool next(std::string_view& line);

 private:
  const char* text_;
  std::size_t size_;
  std::uint64_t offset_;
  std::size_t line_limit_;
  std::uint64_t file_limit_;
  std::size_t at_ = 0;
};

// The first fault of a piece in row order, given the pieces before it, by
// the numbers of the steps a table's rows are checked in (`none`: no fault);
// FirstFault names them.
class FaultOrder {
 public:
  FaultOrder(std::uint64_t kept, std::uint8_t own, std::uint8_t none, std::string_view message);

  void take(std::uint64_t row, std::uint8_t step, std::string_view message);
  std::uint64_t row() const { return row_; }
  void limit_rows(std::uint64_t before, std::uint64_t limit, std::uint8_t rows);
  std::uint64_t charged(std::uint8_t charge) const;
  void charge(ResourceAdmission& admission, std::uint64_t rows, std::uint64_t total,
              std::uint8_t charge, const std::function<std::uint64_t(std::uint64_t)>& charge_of);
  platform::Result<void> result() const;

 private:
  std::uint64_t kept_;
  std::uint8_t own_;
  std::uint8_t none_;
  std::uint64_t row_;
  std::uint8_t step_;
  std::string message_;
};

// The first fault of a piece in row order, given the pieces before it: the
// piece's own (`own`, its row `kept`, after the piece's kept rows), unless
// one that the pieces before it decide comes first. `Step` is a table's
// enum of check steps, in check order, ending in kNone.
template <typename Step>
class FirstFault {
 public:
  FirstFault(std::uint64_t kept, Step own, std::string_view message)
      : order_(kept, code(own), code(Step::kNone), message) {}

  // Fault `step` at `row` (counted from the piece's first), when it comes
  // before the one so far and the row exists.
  void take(std::uint64_t row, Step step, std::string_view message) {
    order_.take(row, code(step), message);
  }
  // The failing row so far (`kept` when none fails).
  std::uint64_t row() const { return order_.row(); }
  // The rows limit: `before` rows came before the piece, and a row fails at
  // step `rows` once `limit` were read (the admission text).
  void limit_rows(std::uint64_t before, std::uint64_t limit, Step rows) {
    order_.limit_rows(before, limit, code(rows));
  }
  // The rows before the fault and, when the fault comes after step `charge`,
  // the failing row: those whose charges are made.
  std::uint64_t charged(Step charge) const { return order_.charged(code(charge)); }
  // Charges `total` for the first `rows` rows at once or, when that does not
  // fit, row by row (`charge_of(row)`) to find the one that fails at step
  // `charge` with the admission text.
  void charge(ResourceAdmission& admission, std::uint64_t rows, std::uint64_t total, Step charge,
              const std::function<std::uint64_t(std::uint64_t)>& charge_of) {
    order_.charge(admission, rows, total, code(charge), charge_of);
  }
  // The fault's message, or success.
  platform::Result<void> result() const { return order_.result(); }

 private:
  static std::uint8_t code(Step step) { return static_cast<std::uint8_t>(step); }
  FaultOrder order_;
};

// Apart by this much, what two threads write does not share a cache line
// (nor the pair of lines that some processors fetch together).
constexpr std::size_t CACHE_LINE_BYTES = 128;

// Waits until every piece of `pieces` is done: no piece may outlive its
// task, whichever way its reader ends.
template <typename Piece>
class AllPiecesDone {
 public:
  AllPiecesDone(PieceWork& workers, const std::deque<Piece>& pieces)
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
  PieceWork& workers_;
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
  TableReading(PieceWork& workers, Parse parse, const Scratch& scratch)
      : workers_(workers), parse_(std::move(parse)), scratch_(workers.slots(), Slot{scratch}) {}

  // Reads `file`, a table of `line_limit` bytes a line and `file_limit` in
  // all; its error is the reading's own (see read_line_pieces).
  void read(const IndexFile& file, std::size_t line_limit, std::uint64_t file_limit) {
    read_ = read_line_pieces(
        workers_, file, line_limit, file_limit,
        [this] { return faulted_.load(std::memory_order_relaxed); },
        [this](TextPiece&& text) { submit(std::move(text)); });
  }
  const platform::Result<void>& read_result() const { return read_; }

  // Calls `add` with each piece in file order once it is parsed; the first
  // error ends it.
  template <typename Add>
  platform::Result<void> add_pieces(const Add& add) {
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

  PieceWork& workers_;
  const Parse parse_;
  // A thread's scratch is written all the time, so no two share a cache line.
  struct alignas(CACHE_LINE_BYTES) Slot {
    Scratch scratch;
  };
  std::vector<Slot> scratch_;  // one a slot
  std::atomic<bool> faulted_{false};
  platform::Result<void> read_;
  std::deque<Piece> pieces_;                                // stays in place while it grows
  const AllPiecesDone<Piece> all_done_{workers_, pieces_};  // last: waits first
};

}  // namespace kesu::index
