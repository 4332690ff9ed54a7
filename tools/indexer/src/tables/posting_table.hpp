// postings.tsv of an open index: one row a key, in the order of the key
// map's values, each the key and the ordinals of its tracks. Read in pieces
// that the workers parse, each checked against the key map, and put
// together in row order with the charges and the first fault of a reading
// line by line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/resource_limits.hpp"
#include "fst/map.hpp"
#include "result.hpp"
#include "tables/sorted_key_lookup.hpp"
#include "tables/table_reading.hpp"

namespace kesu::index {

inline constexpr std::uint64_t MAX_POSTINGS_FILE_BYTES = 512 * 1024 * 1024;
inline constexpr std::size_t MAX_POSTINGS_LINE_BYTES = 4 * 1024 * 1024;
// What a kept row costs the admission: 8 a posting ordinal plus 48 a row.
inline constexpr std::uint64_t POSTING_ORDINAL_ADMISSION_BYTES = 8;
inline constexpr std::uint64_t POSTING_ROW_ADMISSION_BYTES = 48;

inline constexpr std::string_view INVALID_POSTING_KEY = "invalid index posting key";
inline constexpr std::string_view KEY_AND_POSTING_DISAGREE = "index key and posting table disagree";
inline constexpr std::string_view EMPTY_POSTING = "empty index posting";
inline constexpr std::string_view KEY_AND_POSTING_COUNTS_DISAGREE =
    "index key and posting counts disagree";

// The posting rows of an index: row r holds the track ordinals of the key
// whose map value is r, in stored order. Kept as a few segments of rows (one
// a piece of the file that was read), each two flat arrays.
class PostingRows {
 public:
  // One run of rows: their ordinals row after row, and where each row ends
  // in them.
  struct Segment {
    std::vector<std::uint32_t> ordinals;
    std::vector<std::uint32_t> ends;
  };

  std::size_t size() const { return rows_; }
  std::span<const std::uint32_t> operator[](std::size_t r) const {
    const std::size_t s = static_cast<std::size_t>(
        std::upper_bound(firsts_.begin(), firsts_.end(), r) - firsts_.begin() - 1);
    const Segment& segment = segments_[s];
    const std::size_t local = r - firsts_[s];
    const std::size_t begin = local == 0 ? 0 : segment.ends[local - 1];
    return {segment.ordinals.data() + begin, segment.ends[local] - begin};
  }
  // The ordinals of all rows together, row after row, as one range.
  class Ordinals {
   public:
    class iterator {
     public:
      using value_type = std::uint32_t;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const std::vector<Segment>* segments, std::size_t segment)
          : segments_(segments), segment_(segment) {
        skip_empty();
      }
      std::uint32_t operator*() const { return (*segments_)[segment_].ordinals[at_]; }
      iterator& operator++() {
        ++at_;
        skip_empty();
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++*this;
        return before;
      }
      bool operator==(const iterator& other) const {
        return segment_ == other.segment_ && at_ == other.at_;
      }

     private:
      void skip_empty() {
        while (segment_ < segments_->size() && at_ == (*segments_)[segment_].ordinals.size()) {
          ++segment_;
          at_ = 0;
        }
      }
      const std::vector<Segment>* segments_ = nullptr;
      std::size_t segment_ = 0;
      std::size_t at_ = 0;
    };
    explicit Ordinals(const std::vector<Segment>& segments) : segments_(&segments) {}
    iterator begin() const { return {segments_, 0}; }
    iterator end() const { return {segments_, segments_->size()}; }

   private:
    const std::vector<Segment>* segments_;
  };
  Ordinals all_ordinals() const { return Ordinals(segments_); }

  // Whether every ordinal of every row is below `limit`.
  bool ordinals_below(std::uint64_t limit) const {
    return ordinals_ == 0 || std::uint64_t{max_ordinal_} < limit;
  }

  // Appends one row (at most 2^32 - 1 ordinals a segment). Growing throws
  // std::bad_alloc when memory runs out.
  void append(std::span<const std::uint32_t> row) {
    if (segments_.empty()) add_segment({});
    Segment& last = segments_.back();
    last.ordinals.insert(last.ordinals.end(), row.begin(), row.end());
    last.ends.push_back(static_cast<std::uint32_t>(last.ordinals.size()));
    note_ordinals(row);
    ++rows_;
  }
  // Appends the rows of `segment` after the others; `max_ordinal` is the
  // largest of its ordinals (any value when it holds none). Throws
  // std::bad_alloc when memory runs out.
  void add_segment(Segment segment, std::uint32_t max_ordinal = 0) {
    firsts_.reserve(firsts_.size() + 1);
    segments_.push_back(std::move(segment));
    firsts_.push_back(rows_);
    const Segment& added = segments_.back();
    rows_ += added.ends.size();
    if (!added.ordinals.empty()) {
      max_ordinal_ = ordinals_ == 0 ? max_ordinal : std::max(max_ordinal_, max_ordinal);
      ordinals_ += added.ordinals.size();
    }
  }

 private:
  void note_ordinals(std::span<const std::uint32_t> row) {
    for (const std::uint32_t ordinal : row)
      max_ordinal_ = ordinals_++ == 0 ? ordinal : std::max(max_ordinal_, ordinal);
  }
  std::vector<Segment> segments_;
  std::vector<std::size_t> firsts_;  // the first row of each segment
  std::size_t rows_ = 0;
  std::uint64_t ordinals_ = 0;
  std::uint32_t max_ordinal_ = 0;
};

// The rows of postings.tsv in `directory`, checked against `keys`: row r must
// be the line of the key that the map maps to r. Fails with "invalid index
// posting key", "index key and posting table disagree", "empty index
// posting", "index key and posting counts disagree", the integer parser's
// texts, the map reader's corrupt-node message, the admission text (4 MiB a
// line, 512 MiB in all, 16,000,000 rows, 500,000 ordinals a row, 32,000,000
// in all, each row charged to `admission`) and the system's text. Its pieces
// are parsed on `worker_threads` threads beside the caller.
platform::Result<PostingRows> read_keys_and_postings(const std::string& directory,
                                                     const fst::Map& keys,
                                                     ResourceAdmission& admission,
                                                     unsigned worker_threads);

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

// What a postings thread keeps from piece to piece: its check of the keys
// against the key map, with the path it keeps, and room for a piece's rows.
struct PostingScratch {
  explicit PostingScratch(const fst::Fst& fst, bool walk = true) : keys(fst), walk(walk) {}
  RowKeyCheck keys;
  PostingRows::Segment rows;
  bool walk;  // the keys checked in one walk over the map, else by lookups alone
};

// Parses `piece` with the lookup and the scratch rows of the thread it runs
// on.
void parse_posting_piece(PostingPiece& piece, PostingScratch& scratch);

// postings.tsv of a folder read in pieces on `workers` (read()), then put
// together in row order (finish(), once every piece read has been handed on).
class PostingsReading {
 public:
  PostingsReading(PieceWork& workers, const fst::Map& keys);
  void read(const IndexFolder& directory);
  platform::Result<PostingRows> finish(ResourceAdmission& admission);

 private:
  const fst::Map& keys_;
  TableReading<PostingPiece, PostingScratch> reading_;
};

}  // namespace kesu::index
