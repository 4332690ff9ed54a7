// tracks.tsv of an open index: a header, then one row a track in ordinal
// order, its stored paths resolved under the media root and its provider
// code normalised. Read in pieces that the workers parse, and put together
// in row order with the charges, the duplicate test and the first fault of a
// reading line by line.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/resource_limits.hpp"
#include "result.hpp"
#include "tables/index_build.hpp"
#include "tables/table_reading.hpp"
#include "walk/media_walk.hpp"

namespace kesu::index {

inline constexpr std::uint64_t MAX_TRACKS_FILE_BYTES = 256 * 1024 * 1024;
inline constexpr std::size_t MAX_TRACKS_LINE_BYTES = 1024 * 1024;
// What a kept track costs the admission: twice the row's text bytes plus 400.
inline constexpr std::uint64_t TRACK_ROW_ADMISSION_BYTES = 400;

// The two accepted first lines of tracks.tsv (without their line feed): the
// one a build writes, and the same without the provider column.
inline constexpr std::string_view TRACKS_HEADER_SIX =
    TRACKS_HEADER.substr(0, TRACKS_HEADER.size() - 1);
inline constexpr std::string_view TRACKS_HEADER_FIVE =
    TRACKS_HEADER_SIX.substr(0, TRACKS_HEADER_SIX.rfind('\t'));

inline constexpr std::string_view MISSING_TRACK_HEADER = "missing index track header";
inline constexpr std::string_view INVALID_TRACK_HEADER = "invalid index track header";
inline constexpr std::string_view INVALID_TRACK_ROW = "invalid index track row";
inline constexpr std::string_view INVALID_TRACK_ORDINAL =
    "invalid index track ordinal or media path";
inline constexpr std::string_view DUPLICATE_MEDIA_PATH = "duplicate normalized media path";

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

// A text field of tracks.tsv with its escapes undone: backslash and one more
// byte give backslash (\\), tab (\t), line feed (\n), carriage return (\r), or
// both bytes unchanged for any other byte; a last lone backslash stays.
std::string unescape_tsv_field(std::string_view text);

// The track records of tracks.tsv in `directory`, paths resolved under
// `media_root`, provider codes normalised (taken from the file name when the
// row has five fields). Fails with "missing index track header", "invalid
// index track header", "invalid index track row", "invalid index track
// ordinal or media path", "duplicate normalized media path", the errors of
// check_index_field and resolve_index_path, the integer parser's texts, the
// UTF-8 check's message for an artist, title or provider that is not UTF-8,
// the admission text (1 MiB a line, 256 MiB in all, 500,000 rows, 256 MiB of
// row cost, each row charged to `admission`) and the system's text. Its
// pieces are parsed on `worker_threads` threads beside the caller.
platform::Result<TrackTable> read_track_table(const std::string& directory,
                                              std::string_view media_root,
                                              ResourceAdmission& admission,
                                              unsigned worker_threads);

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

// Parses `piece` with the scratch texts of the thread it runs on, its paths
// resolved under `media_root`.
void parse_track_piece(TrackPiece& piece, std::string_view media_root, TrackScratch& scratch);

// tracks.tsv of a folder read in pieces on `workers` (read()), then put
// together in row order (finish(), once every piece read has been handed on).
class TracksReading {
 public:
  TracksReading(PieceWork& workers, std::string media_root);
  void read(const IndexFolder& directory);
  platform::Result<TrackTable> finish(ResourceAdmission& admission);

 private:
  const std::string media_root_;
  TableReading<TrackPiece, TrackScratch> reading_;
};

}  // namespace kesu::index
