#include "tables/table_reading.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "common/index_paths.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

// Tables are read in large pieces; a line that lies whole in one is handed on
// in place.
constexpr std::size_t LINE_READ_BUFFER_BYTES = 1024 * 1024;

platform::Error admission_exceeded() { return fail(std::string(ADMISSION_EXCEEDED)); }

bool refused_kind(const platform::FileStatus& status, std::uint64_t byte_limit) {
  return status.kind == platform::FileKind::kSymlink ||
         status.kind == platform::FileKind::kDirectory || status.size > byte_limit;
}

// Pieces of about 1/32 of a file, so that a few workers share it evenly,
// but neither so small that handing them on costs more than their lines nor
// so large that a reader that stops to parse one keeps the others waiting
// long, or that the last ones to be parsed leave the others idle.
constexpr std::uint64_t MIN_PIECE_BYTES = 64 * 1024;
constexpr std::uint64_t MAX_PIECE_BYTES = 256 * 1024;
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

}  // namespace

PieceWork::PieceWork(WorkerPool& pool) : tasks_(pool) {
  // Two for each worker, one being parsed and one waiting, so that the
  // reader seldom stops to parse a piece itself while the workers run out
  // of work; and for the reader one being read and one more to go on.
  max_buffers_ = 2 * tasks_.slots();
  // Room first: give_back_locked() must not take memory.
  free_.reserve(max_buffers_);
}

TextPiece PieceWork::take_buffer(std::size_t capacity) {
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
      piece.bytes = std::make_unique_for_overwrite<char[]>(capacity);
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

void PieceWork::give_back_locked(TextPiece&& piece) { free_.push_back(std::move(piece)); }

void PieceWork::give_back(TextPiece&& piece) {
  if (piece.bytes) finish([&] { give_back_locked(std::move(piece)); });
}

bool PieceLines::next(std::string_view& line) {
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

FaultOrder::FaultOrder(std::uint64_t kept, std::uint8_t own, std::uint8_t none,
                       std::string_view message)
    : kept_(kept), own_(own), none_(none), row_(kept), step_(own), message_(message) {}

void FaultOrder::take(std::uint64_t row, std::uint8_t step, std::string_view message) {
  if (row > kept_ || (row == kept_ && own_ == none_)) return;  // no such row
  if (row < row_ || (row == row_ && step < step_)) {
    row_ = row;
    step_ = step;
    message_ = message;
  }
}

void FaultOrder::limit_rows(std::uint64_t before, std::uint64_t limit, std::uint8_t rows) {
  const std::uint64_t counted = kept_ + (own_ != none_ && own_ > rows ? 1 : 0);
  if (before + counted > limit)
    take(before >= limit ? 0 : limit - before, rows, ADMISSION_EXCEEDED);
}

std::uint64_t FaultOrder::charged(std::uint8_t charge) const {
  if (step_ == none_) return kept_;
  return step_ > charge ? row_ + 1 : row_;
}

void FaultOrder::charge(ResourceAdmission& admission, std::uint64_t rows, std::uint64_t total,
                        std::uint8_t charge,
                        const std::function<std::uint64_t(std::uint64_t)>& charge_of) {
  if (rows == 0 || admit_resources(admission, total).ok()) return;
  for (std::uint64_t row = 0; row < rows; ++row) {
    if (!admit_resources(admission, charge_of(row)).ok()) {
      take(row, charge, ADMISSION_EXCEEDED);
      return;
    }
  }
}

Result<void> FaultOrder::result() const {
  if (step_ == none_) return {};
  return fail(message_);
}

Result<void> read_line_pieces(PieceWork& workers, const IndexFile& table, std::size_t line_limit,
                              std::uint64_t file_limit, const std::function<bool()>& stop,
                              const std::function<void(TextPiece&&)>& hand_on) {
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file, open_index_file(table, file_limit));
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
      PieceWork& workers;
      TextPiece& piece;
      ~GiveBack() { workers.give_back(std::move(piece)); }
    } give_back{workers, piece};
    std::uint64_t offset = 0;  // bytes read from the file
    for (;;) {
      if (stop()) return {};
      if (piece.capacity - piece.size < piece_bytes) {
        // A line longer than a piece: its buffer grows, up to the line cap.
        const std::size_t capacity = piece.size + piece_bytes;
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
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

IndexFile IndexFolder::file(std::string_view name) const {
  if (folder_ != nullptr) return IndexFile(*folder_, name);
  return IndexFile(join_path(path_, name, NATIVE_PATH_STYLE));
}

Result<platform::ReadOnlyFile> open_index_file(const IndexFile& index_file,
                                               std::uint64_t byte_limit) {
  const platform::Folder* folder = index_file.folder();
  const std::string& name = index_file.name();
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus named,
                        folder != nullptr ? folder->entry_status(name)
                                          : platform::read_file_status(name,
                                                                       /*follow_links=*/false));
  if (refused_kind(named, byte_limit)) return admission_exceeded();
  KESU_ASSIGN_OR_RETURN(platform::ReadOnlyFile file,
                        folder != nullptr
                            ? folder->open_file(name)
                            : platform::ReadOnlyFile::open(name, /*follow_final_link=*/false));
  // The path may have been replaced between the test and the open.
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus opened, file.status());
  if (refused_kind(opened, byte_limit)) return admission_exceeded();
  return file;
}

namespace {

void keep_first(platform::Bytes& bytes, std::size_t size) { bytes.resize(size); }
void keep_first(platform::ByteBlock& bytes, std::size_t size) { bytes.shrink(size); }

// Each worker's share of a whole file read at once is at least this much:
// below it, handing the ranges out costs more than reading them.
constexpr std::size_t MIN_RANGE_BYTES = 1024 * 1024;

// One range of a whole file read by a worker, as read_into() reads it.
struct RangeRead {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t got = 0;  // bytes read from begin, up to a short read or a failure
  Result<void> failure;
  bool out_of_memory = false;
  bool done = false;
};

// Reads `out` from offset `at` until it is full, a read returns nothing or a
// read fails: the bytes read, or the failure's text.
Result<std::size_t> read_into(const platform::ReadOnlyFile& file, std::size_t at,
                              std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    KESU_ASSIGN_OR_RETURN(const std::size_t n, file.read_at(at + got, out.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

// read_into() for one range of `out`, into the range's outcome.
void read_range(const platform::ReadOnlyFile& file, std::span<std::uint8_t> out, RangeRead& range) {
  try {
    Result<std::size_t> got =
        read_into(file, range.begin, out.subspan(range.begin, range.end - range.begin));
    if (got.ok()) {
      range.got = *got;
    } else {
      range.failure = std::move(got).take_error();
    }
  } catch (const std::bad_alloc&) {
    range.out_of_memory = true;  // the failure's text could not be made
  }
}

// read_into() over the whole of `out` from offset 0, in ranges that the
// workers read side by side. Their outcomes are taken in file order, so the
// answer is that of one read_into(): the bytes up to the first range that
// came short, unless a failure comes first. Memory for the ranges that
// cannot be had sends them back to the one read, which needs none.
Result<std::size_t> read_into_ranges(const platform::ReadOnlyFile& file,
                                     std::span<std::uint8_t> out, PieceWork& workers) {
  const std::size_t count =
      std::min(workers.slots(), std::max<std::size_t>(1, out.size() / MIN_RANGE_BYTES));
  if (count < 2 || !workers.has_threads()) return read_into(file, 0, out);
  std::deque<RangeRead> ranges;
  try {
    const std::size_t share = (out.size() + count - 1) / count;
    for (std::size_t begin = 0; begin < out.size(); begin += share) {
      ranges.emplace_back();
      ranges.back().begin = begin;
      ranges.back().end = std::min(out.size(), begin + share);
    }
  } catch (const std::bad_alloc&) {
    return read_into(file, 0, out);
  }
  {
    // No range may outlive its task, whichever way this ends.
    const AllPiecesDone<RangeRead> all_done(workers, ranges);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      RangeRead& range = ranges[i];
      try {
        workers.submit([&file, &workers, &range, out](std::size_t) {
          read_range(file, out, range);
          workers.finish([&] { range.done = true; });
        });
      } catch (const std::bad_alloc&) {
        // No task for this range and those after it: they are read here.
        for (std::size_t left = i; left < ranges.size(); ++left) {
          read_range(file, out, ranges[left]);
          workers.finish([&] { ranges[left].done = true; });
        }
        break;
      }
    }
  }
  std::size_t total = 0;
  for (const RangeRead& range : ranges) {
    if (range.out_of_memory) throw std::bad_alloc();
    KESU_RETURN_IF_ERROR(range.failure);
    total += range.got;
    if (range.got < range.end - range.begin) break;
  }
  return total;
}

// read_index_file into a `Buffer`: Bytes or ByteBlock; with `workers`, its
// ranges are read side by side.
template <class Buffer>
Result<Buffer> read_whole_index_file(const IndexFile& index_file, std::uint64_t byte_limit,
                                     ResourceAdmission* admission, PieceWork* workers) {
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file, open_index_file(index_file, byte_limit));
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
  const std::span<std::uint8_t> room(bytes.data(), bytes.size());
  KESU_ASSIGN_OR_RETURN(const std::size_t got, workers == nullptr
                                                   ? read_into(file, 0, room)
                                                   : read_into_ranges(file, room, *workers));
  if (got != size) return admission_exceeded();
  keep_first(bytes, static_cast<std::size_t>(size));
  return bytes;
}

}  // namespace

Result<platform::Bytes> read_index_file(const IndexFile& file, std::uint64_t byte_limit,
                                        ResourceAdmission* admission) {
  return read_whole_index_file<platform::Bytes>(file, byte_limit, admission, nullptr);
}

Result<platform::ByteBlock> read_index_block(const IndexFile& file, std::uint64_t byte_limit,
                                             ResourceAdmission* admission, PieceWork* workers) {
  return read_whole_index_file<platform::ByteBlock>(file, byte_limit, admission, workers);
}

Result<std::string> read_index_text(const IndexFile& file, std::uint64_t byte_limit) {
  KESU_ASSIGN_OR_RETURN(const platform::Bytes bytes, read_index_file(file, byte_limit, nullptr));
  KESU_RETURN_IF_ERROR(platform::validate_utf8(bytes));
  return std::string(platform::as_text(bytes));
}

Result<void> read_index_lines(const IndexFile& table, std::size_t line_limit,
                              std::uint64_t file_limit, const IndexLineHandler& handler) {
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file, open_index_file(table, file_limit));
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

}  // namespace kesu::index
