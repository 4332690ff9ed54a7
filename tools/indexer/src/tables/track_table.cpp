#include "tables/track_table.hpp"

#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/file_names.hpp"
#include "common/index_paths.hpp"
#include "tables/stored_paths.hpp"
#include "tags/providers.hpp"
#include "text.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

constexpr std::size_t MAX_TRACK_FIELDS = 6;
constexpr std::size_t MIN_TRACK_FIELDS = 5;

platform::Error admission_exceeded() { return fail(std::string(ADMISSION_EXCEEDED)); }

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

// What a track costs the table's running total: its texts and the media
// file's extension.
std::uint64_t track_cost(const TrackView& track) {
  const auto extension = file_extension_of(file_name_of(track.media_rel));
  return track.media_rel.size() + track.artist.size() + track.title.size() +
         (extension ? extension->size() : 0) + track.provider.size() + track.cdg_rel.size();
}

// A tracks.tsv line as one pass over it sees it: where its fields end, and
// what its bytes hold that the checks of its fields need to know.
struct TrackLineShape {
  std::array<const char*, MAX_TRACK_FIELDS> ends;  // the first six fields' ends
  std::size_t fields = 0;                          // all of them, beyond six too
  const char* text_end = nullptr;  // the line without its line feed and carriage return
  const char* next = nullptr;      // the next line
  bool ascii = true;
  bool escapes = false;  // a backslash: texts to unescape
  bool zero = false;     // a zero byte: a field to refuse
};

// The shape of the line at the cursor, sixteen or eight bytes at a time
// where it can.
void scan_track_line(const PieceLines& lines, TrackLineShape& shape) {
  const char* const line = lines.cursor();
  const char* const end = lines.end();
  const char* at = line;
  std::size_t tabs = 0;
  const auto add_tab = [&](const char* tab) {
    if (tabs < MAX_TRACK_FIELDS) shape.ends[tabs] = tab;
    ++tabs;
  };
  const char* feed = nullptr;
#if defined(__SSE2__)
  {
    // A byte mask for each kind of byte the checks need, of the bytes
    // before the line feed.
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i zero = _mm_setzero_si128();
    unsigned high = 0;
    unsigned zeros = 0;
    unsigned slashes = 0;
    for (; end - at >= 16; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      auto found_tabs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, tab)));
      const auto stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)));
      unsigned within = 0xFFFF;
      if (stop != 0) {
        const int bit = std::countr_zero(stop);
        feed = at + bit;
        within = (1u << bit) - 1;
      }
      found_tabs &= within;
      zeros |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) & within;
      slashes |=
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash))) & within;
      high |= static_cast<unsigned>(_mm_movemask_epi8(bytes)) & within;
      for (; found_tabs != 0; found_tabs &= found_tabs - 1)
        add_tab(at + std::countr_zero(found_tabs));
      if (feed != nullptr) break;
    }
    shape.ascii = high == 0;
    shape.zero = zeros != 0;
    shape.escapes = slashes != 0;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t HIGHS = 0x8080808080808080;
    std::uint64_t high = 0;
    std::uint64_t zeros = 0;
    std::uint64_t slashes = 0;
    for (; feed == nullptr && end - at >= 8; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, 8);
      // Most words hold no byte below 11 (a tab, a line feed, a zero byte):
      // then only whether they hold a backslash counts, and the quicker
      // test, exact for the lowest byte it flags, tells that.
      if ((((word - ONES * 11) & ~word) & HIGHS) == 0) {
        const std::uint64_t backslash = word ^ (ONES * '\\');
        slashes |= (backslash - ONES) & ~backslash & HIGHS;
        high |= word;
        continue;
      }
      std::uint64_t found_tabs = zero_bytes_exact(word ^ (ONES * '\t'));
      const std::uint64_t stop = zero_bytes_exact(word ^ (ONES * '\n'));
      std::uint64_t within = ~std::uint64_t{0};
      if (stop != 0) {
        const int bit = std::countr_zero(stop);
        feed = at + bit / 8;
        within = bit == 0 ? 0 : (std::uint64_t{1} << bit) - 1;
      }
      found_tabs &= within;
      zeros |= zero_bytes_exact(word) & within;
      slashes |= zero_bytes_exact(word ^ (ONES * '\\')) & within;
      high |= word & within;
      for (; found_tabs != 0; found_tabs &= found_tabs - 1)
        add_tab(at + std::countr_zero(found_tabs) / 8);
    }
    shape.ascii = shape.ascii && (high & HIGHS) == 0;
    shape.zero = shape.zero || zeros != 0;
    shape.escapes = shape.escapes || slashes != 0;
  }
  if (feed == nullptr) {
    for (; at < end && *at != '\n'; ++at) {
      const char c = *at;
      if (c == '\0') shape.zero = true;
      if (c == '\\') shape.escapes = true;
      if (c == '\t') add_tab(at);
      if (static_cast<unsigned char>(c) >= 0x80) shape.ascii = false;
    }
    feed = at;
  }
  shape.next = feed == end ? end : feed + 1;
  shape.text_end = feed != line && feed[-1] == '\r' ? feed - 1 : feed;
  if (tabs < MAX_TRACK_FIELDS) shape.ends[tabs] = shape.text_end;
  shape.fields = tabs + 1;
}

// Where the last '/' of `path` lies (npos where none does): eight bytes at a
// time from the end, as file names are some dozens of bytes long.
std::size_t last_separator(std::string_view path) {
  std::size_t n = path.size();
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    for (; n >= 8; n -= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, path.data() + n - 8, 8);
      const std::uint64_t found = zero_bytes_exact(word ^ (ONES * '/'));
      if (found != 0) return n - 8 + static_cast<std::size_t>(63 - std::countl_zero(found)) / 8;
    }
  }
  while (n != 0 && path[n - 1] != '/') --n;
  return n == 0 ? std::string_view::npos : n - 1;
}

// A row number of at most nine digits, which cannot overflow; any other
// text goes to the integer parser, for its message.
bool short_ordinal(std::string_view digits, std::uint32_t& value) {
  if (digits.empty() || digits.size() > 9) return false;
  std::uint32_t sum = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    sum = sum * 10 + static_cast<std::uint32_t>(c - '0');
  }
  value = sum;
  return true;
}

}  // namespace

void parse_track_piece(TrackPiece& piece, std::string_view media_root, TrackScratch& scratch) {
  // The rows of a table that a build wrote keep fewer bytes than its lines.
  TrackTable::Segment& rows = piece.rows;
  rows.text.reserve(piece.text.size);
  const auto fault = [&](TrackStep step, std::string_view message) {
    piece.fault_step = step;
    piece.fault = message;
  };
  PieceLines lines(piece.text, MAX_TRACKS_LINE_BYTES, MAX_TRACKS_FILE_BYTES);
  if (piece.text.offset == 0 && !lines.done()) {
    std::string_view header;
    if (!lines.next(header)) return fault(TrackStep::kLine, ADMISSION_EXCEEDED);
    if (header != TRACKS_HEADER_FIVE && header != TRACKS_HEADER_SIX)
      return fault(TrackStep::kLine, INVALID_TRACK_HEADER);
  }
  // A row in the form a build writes (no escapes, paths in normal form)
  // keeps its texts where they lie in the piece until they go into the
  // arena; only the others are copied, unescaped and resolved.
  while (!lines.done()) {
    TrackLineShape shape;
    scan_track_line(lines, shape);
    const char* const line = lines.cursor();
    if (!lines.fits(shape.next, static_cast<std::size_t>(shape.text_end - line)))
      return fault(TrackStep::kLine, ADMISSION_EXCEEDED);
    lines.skip_to(shape.next);

    const std::size_t row = rows.ends.size();
    std::array<std::string_view, MAX_TRACK_FIELDS> fields;
    const std::size_t count = std::min(shape.fields, MAX_TRACK_FIELDS);
    for (std::size_t f = 0; f < count; ++f) {
      const char* const from = f == 0 ? line : shape.ends[f - 1] + 1;
      fields[f] = {from, static_cast<std::size_t>(shape.ends[f] - from)};
      if (!shape.zero && fields[f].size() <= MAX_INDEX_FIELD_BYTES) continue;
      if (const Result<void> checked = check_index_field(fields[f]); !checked.ok())
        return fault(TrackStep::kFields, checked.error());
    }
    if (shape.fields > MAX_TRACK_FIELDS || count < MIN_TRACK_FIELDS)
      return fault(TrackStep::kFields, INVALID_TRACK_ROW);

    std::uint32_t ordinal = 0;
    if (!short_ordinal(fields[0], ordinal)) {
      const Result<std::uint32_t> parsed = parse_decimal_u32(fields[0]);
      if (!parsed.ok()) return fault(TrackStep::kFields, parsed.error());
      ordinal = *parsed;
    }
    if (row == 0) {
      piece.first_found = true;
      piece.first_ordinal = ordinal;
    }
    if (std::uint64_t{ordinal} != std::uint64_t{piece.first_ordinal} + row || fields[1].empty())
      return fault(TrackStep::kOrdinal, INVALID_TRACK_ORDINAL);

    // A text without escapes is its field; undoing the escapes of ASCII
    // text leaves ASCII, which is UTF-8.
    const auto text = [&](std::string_view field, std::string& out) -> std::string_view {
      if (!shape.escapes) return field;
      out.clear();
      unescape_tsv_field_into(field, out);
      return out;
    };
    const auto utf8 = [&](std::string_view value) -> Result<void> {
      if (shape.ascii || platform::is_valid_utf8(value)) return {};
      return platform::validate_utf8(platform::as_bytes(value));
    };
    // A path in normal form is its own resolution and passes the field
    // check, as it is no longer than its field.
    bool media_normal = false;
    const auto path = [&](std::string_view field, std::string& out, std::string_view& resolved,
                          bool& normal) -> Result<void> {
      resolved = text(field, out);
      normal = !resolved.empty() && is_normal_stored_path(resolved) &&
               (shape.ascii || platform::is_valid_utf8(resolved));
      if (normal || resolved.empty()) return {};
      if (resolved.data() != out.data()) out.assign(resolved);
      KESU_RETURN_IF_ERROR(resolve_stored_path(media_root, out, shape.ascii));
      resolved = out;
      return {};
    };
    std::string_view media_rel, cdg_rel, artist, title;
    const auto texts = [&]() -> Result<void> {
      KESU_RETURN_IF_ERROR(path(fields[1], scratch.media_rel, media_rel, media_normal));
      bool cdg_normal = false;
      KESU_RETURN_IF_ERROR(path(fields[2], scratch.cdg_rel, cdg_rel, cdg_normal));
      artist = text(fields[3], scratch.artist);
      title = text(fields[4], scratch.title);
      KESU_RETURN_IF_ERROR(utf8(artist));
      KESU_RETURN_IF_ERROR(utf8(title));
      if (count == MAX_TRACK_FIELDS) {
        const std::string_view provider = text(fields[5], scratch.provider);
        KESU_RETURN_IF_ERROR(utf8(provider));
        scratch.provider = tags::normalize_provider_code(provider).value_or(std::string());
      } else {
        scratch.provider = provider_from_stem(media_rel);
      }
      return {};
    };
    if (const Result<void> made = texts(); !made.ok())
      return fault(TrackStep::kTexts, made.error());

    // The file name of a path in normal form follows its last separator.
    const std::uint64_t cost =
        media_normal ? media_rel.size() + artist.size() + title.size() + scratch.provider.size() +
                           cdg_rel.size() +
                           file_extension_of(media_rel.substr(last_separator(media_rel) + 1))
                               .value_or(std::string_view())
                               .size()
                     : track_cost({media_rel, cdg_rel, artist, title, scratch.provider, 0});
    if (cost > MAX_TRACK_TABLE_BYTES) return fault(TrackStep::kTotal, ADMISSION_EXCEEDED);
    if (row != 0 && !(rows[row - 1].media_rel < media_rel)) piece.ascending = false;
    piece.cost += cost;
    rows.append(media_rel, cdg_rel, artist, title, scratch.provider);
  }
}

namespace {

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

TracksReading::TracksReading(PieceWork& workers, std::string media_root)
    : media_root_(std::move(media_root)),
      reading_(
          workers,
          [this](TrackPiece& piece, TrackScratch& scratch) {
            parse_track_piece(piece, media_root_, scratch);
          },
          TrackScratch()) {}

void TracksReading::read(const IndexFolder& directory) {
  reading_.read(directory.file(TRACKS_FILE), MAX_TRACKS_LINE_BYTES, MAX_TRACKS_FILE_BYTES);
}

Result<TrackTable> TracksReading::finish(ResourceAdmission& admission) {
  TrackTable tracks;
  TracksSoFar so_far;
  KESU_RETURN_IF_ERROR(reading_.add_pieces(
      [&](TrackPiece& piece) { return add_track_piece(piece, so_far, admission, tracks); }));
  KESU_RETURN_IF_ERROR(reading_.read_result());
  if (reading_.empty()) return fail(std::string(MISSING_TRACK_HEADER));
  return tracks;
}

Result<TrackTable> read_track_table(const std::string& directory, std::string_view media_root,
                                    ResourceAdmission& admission, unsigned worker_threads) {
  try {
    WorkerPool pool(worker_threads);
    PieceWork workers(pool);
    TracksReading tracks(workers, std::string(media_root));
    tracks.read(directory);
    return tracks.finish(admission);
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
}

}  // namespace kesu::index
