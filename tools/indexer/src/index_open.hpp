// Opening an index folder for searching. Nothing of an index is trusted:
// every file is read with a byte limit, every line with a length limit, every
// table with a row limit, every kept byte is charged to the open's own
// ResourceAdmission first, and the four files are checked against one
// another. Every exhausted limit reports "index resource admission exceeded".
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files.hpp"
#include "fst/map.hpp"
#include "index_build.hpp"
#include "media_walk.hpp"
#include "resource_limits.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::index {

// The index root's pointer to its live generation: "generations/" and digits.
inline constexpr std::string_view CURRENT_POINTER_FILE = "current.txt";
inline constexpr std::string_view GENERATION_POINTER_PREFIX = "generations/";

// Byte limits of the files, line limits of the two tables.
inline constexpr std::uint64_t MAX_CURRENT_POINTER_BYTES = 4096;
inline constexpr std::uint64_t MAX_KEY_MAP_BYTES = 64 * 1024 * 1024;
inline constexpr std::uint64_t MAX_POSTINGS_FILE_BYTES = 512 * 1024 * 1024;
inline constexpr std::size_t MAX_POSTINGS_LINE_BYTES = 4 * 1024 * 1024;
inline constexpr std::uint64_t MAX_TRACKS_FILE_BYTES = 256 * 1024 * 1024;
inline constexpr std::size_t MAX_TRACKS_LINE_BYTES = 1024 * 1024;

// What an open admits before any other work.
inline constexpr std::uint64_t OPEN_ADMISSION_BYTES = 64 * 1024 * 1024;
// The deepest value the manifest may hold (the top-level value is at depth 0).
inline constexpr std::size_t MAX_MANIFEST_DEPTH = 32;
// What a kept row costs the admission: 8 a posting ordinal plus 48 a row;
// twice the row's text bytes plus 400 a track.
inline constexpr std::uint64_t POSTING_ORDINAL_ADMISSION_BYTES = 8;
inline constexpr std::uint64_t POSTING_ROW_ADMISSION_BYTES = 48;
inline constexpr std::uint64_t TRACK_ROW_ADMISSION_BYTES = 400;

// The two accepted first lines of tracks.tsv (without their line feed): the
// one a build writes, and the same without the provider column.
inline constexpr std::string_view TRACKS_HEADER_SIX =
    TRACKS_HEADER.substr(0, TRACKS_HEADER.size() - 1);
inline constexpr std::string_view TRACKS_HEADER_FIVE =
    TRACKS_HEADER_SIX.substr(0, TRACKS_HEADER_SIX.rfind('\t'));

inline constexpr std::string_view INVALID_CURRENT_POINTER = "invalid current index pointer";
inline constexpr std::string_view MISSING_MEDIA_ROOT = "missing mediaRoot in manifest";
inline constexpr std::string_view INVALID_INDEX_SCHEMA = "invalid index schema";
inline constexpr std::string_view INVALID_MANIFEST_TRACKS = "invalid manifest track count";
inline constexpr std::string_view MANIFEST_TRACKS_DISAGREE = "manifest track count disagrees";
inline constexpr std::string_view MANIFEST_KEYS_DISAGREE = "manifest key count disagrees";
inline constexpr std::string_view POSTING_UNKNOWN_TRACK =
    "index posting references an unknown track";
inline constexpr std::string_view INVALID_POSTING_KEY = "invalid index posting key";
inline constexpr std::string_view KEY_AND_POSTING_DISAGREE = "index key and posting table disagree";
inline constexpr std::string_view EMPTY_POSTING = "empty index posting";
inline constexpr std::string_view KEY_AND_POSTING_COUNTS_DISAGREE =
    "index key and posting counts disagree";
inline constexpr std::string_view MISSING_TRACK_HEADER = "missing index track header";
inline constexpr std::string_view INVALID_TRACK_HEADER = "invalid index track header";
inline constexpr std::string_view INVALID_TRACK_ROW = "invalid index track row";
inline constexpr std::string_view INVALID_TRACK_ORDINAL =
    "invalid index track ordinal or media path";
inline constexpr std::string_view DUPLICATE_MEDIA_PATH = "duplicate normalized media path";

// The integer parser's texts.
inline constexpr std::string_view INVALID_DIGIT = "invalid digit found in string";
inline constexpr std::string_view EMPTY_INTEGER = "cannot parse integer from empty string";
inline constexpr std::string_view INTEGER_TOO_LARGE = "number too large to fit in target type";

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

// One track of an open index: its texts lie in the index's track table and
// live as long as it does.
struct TrackView {
  std::string_view media_rel;
  std::string_view cdg_rel;  // empty without a companion
  std::string_view artist;
  std::string_view title;
  std::string_view provider;
  std::uint32_t ordinal = 0;

  TrackRecord record() const {
    return {std::string(media_rel), std::string(cdg_rel),  std::string(artist),
            std::string(title),     std::string(provider), ordinal};
  }
  friend bool operator==(const TrackView& view, const TrackRecord& record) {
    return view.media_rel == record.media_rel && view.cdg_rel == record.cdg_rel &&
           view.artist == record.artist && view.title == record.title &&
           view.provider == record.provider && view.ordinal == record.ordinal;
  }
};

// The tracks of an index in ordinal order (track n has ordinal n), their
// texts in a few arenas (one a piece of the file that was read) and five
// field ends a track, so that a table of 100,000 tracks is a few allocations
// rather than half a million.
class TrackTable {
 public:
  enum Field : std::size_t { MEDIA, CDG, ARTIST, TITLE, PROVIDER, FIELDS };
  using Ends = std::array<std::uint32_t, FIELDS>;
  // One run of tracks: their texts one after another, and where each field
  // of each track ends in them.
  struct Segment {
    std::string text;
    std::vector<Ends> ends;

    TrackView operator[](std::size_t n) const {
      const Ends& at = ends[n];
      const std::size_t begin = n == 0 ? 0 : ends[n - 1][PROVIDER];
      const auto field = [&](std::size_t from, std::size_t to) {
        return std::string_view(text).substr(from, to - from);
      };
      return {field(begin, at[MEDIA]),        field(at[MEDIA], at[CDG]),
              field(at[CDG], at[ARTIST]),     field(at[ARTIST], at[TITLE]),
              field(at[TITLE], at[PROVIDER]), static_cast<std::uint32_t>(n)};
    }
    // Appends a track (texts of at most 4 GiB in all). Growing throws
    // std::bad_alloc when memory runs out.
    void append(std::string_view media_rel, std::string_view cdg_rel, std::string_view artist,
                std::string_view title, std::string_view provider) {
      Ends at;
      std::size_t field = 0;
      for (const std::string_view part : {media_rel, cdg_rel, artist, title, provider}) {
        text.append(part);
        at[field++] = static_cast<std::uint32_t>(text.size());
      }
      ends.push_back(at);
    }
  };

  TrackTable() = default;
  explicit TrackTable(const std::vector<TrackRecord>& records) {
    for (const TrackRecord& r : records)
      append(r.media_rel, r.cdg_rel, r.artist, r.title, r.provider);
  }

  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  TrackView operator[](std::size_t n) const {
    const std::size_t s = static_cast<std::size_t>(
        std::upper_bound(firsts_.begin(), firsts_.end(), n) - firsts_.begin() - 1);
    TrackView view = segments_[s][n - firsts_[s]];
    view.ordinal = static_cast<std::uint32_t>(n);
    return view;
  }
  TrackView front() const { return (*this)[0]; }
  TrackView back() const { return (*this)[size() - 1]; }
  std::vector<TrackRecord> records() const {
    std::vector<TrackRecord> out;
    for (std::size_t n = 0; n < size(); ++n) out.push_back((*this)[n].record());
    return out;
  }

  // Appends the next track. Growing throws std::bad_alloc when memory runs
  // out.
  void append(std::string_view media_rel, std::string_view cdg_rel, std::string_view artist,
              std::string_view title, std::string_view provider) {
    if (segments_.empty()) add_segment({});
    segments_.back().append(media_rel, cdg_rel, artist, title, provider);
    ++rows_;
  }
  // Appends the tracks of `segment` after the others (throws std::bad_alloc).
  void add_segment(Segment segment) {
    firsts_.reserve(firsts_.size() + 1);
    segments_.push_back(std::move(segment));
    firsts_.push_back(rows_);
    rows_ += segments_.back().ends.size();
  }

 private:
  std::vector<Segment> segments_;
  std::vector<std::size_t> firsts_;  // the first track of each segment
  std::size_t rows_ = 0;
};

// An opened index folder as the search uses it. Immutable once returned;
// holds every byte its open charged until it is dropped. Movable.
struct OpenIndex {
  std::string media_root;  // the manifest's "mediaRoot" as stored
  fst::Map keys;           // over the whole keys.fst, which it owns
  PostingRows postings;    // as many rows as keys
  TrackTable tracks;       // the record at position n has ordinal n
  ResourceAdmission admission;
};

// A text field of tracks.tsv with its escapes undone: backslash and one more
// byte give backslash (\\), tab (\t), line feed (\n), carriage return (\r), or
// both bytes unchanged for any other byte; a last lone backslash stays.
std::string unescape_tsv_field(std::string_view text);

// A decimal unsigned 32-bit number: an optional "+", then digits only. Fails
// with "cannot parse integer from empty string", "invalid digit found in
// string" or "number too large to fit in target type", whichever the digits
// meet first.
platform::Result<std::uint32_t> parse_decimal_u32(std::string_view text);

// Opens `path` for reading after testing the path itself and then the open
// file: a link, a folder or a size above `byte_limit` fails with "index
// resource admission exceeded"; a failed test or open with the system's text.
platform::Result<platform::ReadOnlyFile> open_index_file(const std::string& path,
                                                         std::uint64_t byte_limit);

// The whole file, read once through open_index_file. When `admission` is
// given, size + 1 bytes are charged to it first. A file that changed size
// while it was read, or memory that cannot be obtained, fails with the
// admission text; a failed read with the system's text.
platform::Result<platform::Bytes> read_index_file(const std::string& path, std::uint64_t byte_limit,
                                                  ResourceAdmission* admission);
// The same into a block whose room is not cleared before the read, as the
// key map is read.
platform::Result<platform::ByteBlock> read_index_block(const std::string& path,
                                                       std::uint64_t byte_limit,
                                                       ResourceAdmission* admission);

// read_index_file without an admission, then the bytes must be UTF-8 (else
// the UTF-8 check's message).
platform::Result<std::string> read_index_text(const std::string& path, std::uint64_t byte_limit);

// Called with each line's bytes (not checked as UTF-8), valid for the call;
// its error ends the reading.
using IndexLineHandler = std::function<platform::Result<void>(std::string_view line)>;

// Reads the file line by line in large pieces: one trailing line
// feed and then one carriage return are removed from each line (a last line
// may lack its line feed). A line longer than `line_limit` after that, or more
// than `file_limit` bytes in all, fails with the admission text; a failed read
// with the system's text.
platform::Result<void> read_index_lines(const std::string& path, std::size_t line_limit,
                                        std::uint64_t file_limit, const IndexLineHandler& handler);

// The index folder that `path` names: `path` itself when it holds no
// current.txt, else `path` joined with the generation that current.txt names
// (its text, trimmed of White_Space, must be "generations/" and one or more
// ASCII digits: else "invalid current index pointer"). Fails with the
// system's text when the test for current.txt fails, and with the errors of
// read_index_text.
platform::Result<std::string> resolve_index_dir(const std::string& path);

// The rows of postings.tsv in `directory`, checked against `keys`: row r must
// be the line of the key that the map maps to r. Fails with "invalid index
// posting key", "index key and posting table disagree", "empty index
// posting", "index key and posting counts disagree", the integer parser's
// texts, the map reader's corrupt-node message, the admission text (4 MiB a
// line, 512 MiB in all, 16,000,000 rows, 500,000 ordinals a row, 32,000,000
// in all, each row charged to `admission`) and the system's text.
platform::Result<PostingRows> read_keys_and_postings(const std::string& directory,
                                                     const fst::Map& keys,
                                                     ResourceAdmission& admission);

// The track records of tracks.tsv in `directory`, paths resolved under
// `media_root`, provider codes normalised (taken from the file name when the
// row has five fields). Fails with "missing index track header", "invalid
// index track header", "invalid index track row", "invalid index track
// ordinal or media path", "duplicate normalized media path", the errors of
// check_index_field and resolve_index_path, the integer parser's texts, the
// UTF-8 check's message for an artist, title or provider that is not UTF-8,
// the admission text (1 MiB a line, 256 MiB in all, 500,000 rows, 256 MiB of
// row cost, each row charged to `admission`) and the system's text.
platform::Result<TrackTable> read_track_table(const std::string& directory,
                                              std::string_view media_root,
                                              ResourceAdmission& admission);

// Opens the index folder or index root at `path`: admits 64 MiB, reads and
// checks manifest.json, keys.fst, tracks.tsv and postings.tsv, one after
// another and each closed before the next is opened, and keeps no file
// open. The tables' pieces are parsed on `worker_threads` threads beside the
// caller, which reads them (indexer_worker_threads() by default), and fewer
// where the system refuses some; the fault reported is still the first one
// met in the order of the checks and rows, and the charges are made in that
// order. Fails with the first fault met: the
// errors of the readers above, the JSON reader's text, the map reader's, "missing mediaRoot in
// manifest", "invalid index schema", "invalid manifest track count", "manifest track count
// disagrees", "manifest key count disagrees", "index posting references an unknown track", or the
// admission text (a manifest value 33 levels deep, a map of more than 16,000,000 keys, memory). A
// failed open gives back every byte it charged.
platform::Result<OpenIndex> open_index(const std::string& path);
platform::Result<OpenIndex> open_index(const std::string& path, unsigned worker_threads);

}  // namespace kesu::index
