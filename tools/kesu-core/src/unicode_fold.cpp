/*
 * Folds UTF-8 text to a form in which case and canonically equivalent spellings no longer differ,
 * and builds from it the key that matches files sharing a directory and stem. Text passes through
 * lossy decoding, decomposition, case folding, a second decomposition and encoding. The three
 * Unicode tables are parsed from built-in text on first lookup and then shared for the life of the
 * process. Bad table data aborts the program, while ill-formed input text only yields U+FFFD.
 */
#include "unicode_fold.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "console.hpp"
#include "filesystem_path.hpp"
#include "text.hpp"
#include "unicode_fold_tables.hpp"

namespace kesu::core {

namespace {

// These texts are what fatal_internal_error prints before aborting; they name the table or
// guarantee that failed.
constexpr std::string_view PINNED_COMBINING_CLASS = "pinned combining class";
constexpr std::string_view PINNED_UNICODE_MAPPING = "pinned Unicode mapping";
constexpr std::string_view PINNED_CANONICAL_MAPPING = "pinned canonical mapping";
constexpr std::string_view PINNED_SCALAR = "pinned scalar";
constexpr std::string_view VALID_UNICODE_REMAINS_VALID = "valid Unicode remains valid";

constexpr char32_t HANGUL_FIRST = 0xAC00;
constexpr char32_t HANGUL_LAST = 0xD7A3;
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Guards the built-in tables and the encoder; unreachable with the built-in
// texts and valid input.
[[noreturn]] void fatal_internal_error(std::string_view message) {
  (void)platform::write_stderr(std::string(message) + "\n");
  std::abort();
}

std::string_view trim_spaces(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Reads the field as hexadecimal with or without the 0x prefix, so "0x41u" gives 65 and a plain
// "10" gives 16. An empty field, a foreign character or a value above 32 bits is fatal.
std::uint32_t parse_number(std::string_view field, std::string_view table_name) {
  field = trim_spaces(field);
  if (field.starts_with("0x")) field.remove_prefix(2);
  while (!field.empty() && field.back() == 'u') field.remove_suffix(1);
  if (field.empty()) fatal_internal_error(table_name);
  std::uint64_t value = 0;
  for (char c : field) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      fatal_internal_error(table_name);
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Testing after every digit keeps the 64-bit value from wrapping, however long the field is.
    if (value > 0xFFFFFFFFu) fatal_internal_error(table_name);
  }
  return static_cast<std::uint32_t>(value);
}

// Calls `row` with every line of `text` that begins with "{".
template <class F>
void for_each_row(std::string_view text, F row) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is still handled: find gives npos, the line takes all that is
    // left and the loop ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('{')) row(line);
  }
}

// Binary search, so rows must ascend by code_point. The parsers keep the order of the table text
// and do not sort, which makes that order part of the contract. The result points into the table
// and is null when there is no row.
template <class Row>
const Row* find_row(std::span<const Row> rows, char32_t c) {
  const auto it = std::lower_bound(rows.begin(), rows.end(), c,
                                   [](const Row& r, char32_t v) { return r.code_point < v; });
  return it != rows.end() && it->code_point == c ? &*it : nullptr;
}

// Set once each table is parsed, so a test can tell which tables exist.
std::atomic<bool> decompositions_built{false};
std::atomic<bool> classes_built{false};
std::atomic<bool> folds_built{false};

// The function-local static makes the first caller parse while concurrent callers wait, and later
// calls just return the same vector. The flag is set only after parsing has finished.
const std::vector<DecompositionRow>& decomposition_rows() {
  static const std::vector<DecompositionRow> rows = [] {
    auto parsed = parse_decomposition_rows(CANONICAL_DECOMPOSITIONS_TEXT);
    decompositions_built = true;
    return parsed;
  }();
  return rows;
}

const std::vector<CodePointRow>& class_rows() {
  static const std::vector<CodePointRow> rows = [] {
    auto parsed = parse_code_point_rows(COMBINING_CLASSES_TEXT, PINNED_COMBINING_CLASS);
    classes_built = true;
    return parsed;
  }();
  return rows;
}

const std::vector<CodePointRow>& fold_rows() {
  static const std::vector<CodePointRow> rows = [] {
    auto parsed = parse_code_point_rows(SIMPLE_CASE_FOLDS_TEXT, PINNED_UNICODE_MAPPING);
    folds_built = true;
    return parsed;
  }();
  return rows;
}

// Scalar values of `text`; each maximal ill-formed subsequence becomes U+FFFD.
void decode_lossy(std::string_view text, std::vector<char32_t>& out) {
  while (!text.empty()) {
    const auto fault = platform::find_utf8_fault(platform::as_bytes(text));
    const std::string_view valid = fault ? text.substr(0, fault->valid_up_to) : text;
    // The loop has no step of its own; next_code_point moves pos forward.
    for (std::size_t pos = 0; pos < valid.size();)
      out.push_back(platform::next_code_point(valid, pos));
    if (!fault) return;
    out.push_back(REPLACEMENT_CHARACTER);
    // An error_len of 0 drops the rest of the text behind the single U+FFFD. Otherwise the skip
    // covers the valid part and the bad bytes, and decoding resumes right after them.
    const std::size_t skip =
        fault->error_len == 0 ? text.size() : fault->valid_up_to + fault->error_len;
    text.remove_prefix(skip);
  }
}

// The ASCII shortcut returns 0 without touching the table, so it does not cause the table to be
// parsed.
std::uint32_t combining_class(char32_t c) { return c < 0x80 ? 0 : COMBINING_CLASSES.class_of(c); }

// Decomposes `in` into `out` and puts every run of non-starters in canonical
// order (stable by class; starters never move).
void decompose_into(const std::vector<char32_t>& in, std::vector<char32_t>& out) {
  out.clear();
  out.reserve(in.size());
  for (char32_t c : in) {
    if (c < 0x80) {
      out.push_back(c);
    } else if (c >= HANGUL_FIRST && c <= HANGUL_LAST) {
      // Hangul syllables are computed, not looked up. U+D55C gives s = 10588, hence U+1112, U+1161
      // and, as s % 28 is 4, U+11AB. A remainder of 0 means there is no trailing consonant.
      const char32_t s = c - HANGUL_FIRST;
      out.push_back(0x1100 + s / 588);
      out.push_back(0x1161 + (s % 588) / 28);
      if (s % 28 != 0) out.push_back(0x11A7 + s % 28);
    } else if (const DecompositionRow* row = CANONICAL_DECOMPOSITIONS.find(c)) {
      // Zero slots are padding. The mapping is not decomposed again, so each row must already hold
      // the full decomposition, in at most four scalars.
      for (char32_t m : row->mapping)
        if (m != 0) out.push_back(m);
    } else {
      out.push_back(c);
    }
  }

  std::vector<std::pair<std::uint32_t, char32_t>> run;
  for (std::size_t i = 0; i < out.size();) {
    std::uint32_t k = combining_class(out[i]);
    if (k == 0) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    run.clear();
    // Collects neighbours with a non-zero class, leaving i behind the run. U+0301 (class 230)
    // followed by U+0323 (class 220) comes out swapped, while marks of equal class keep their
    // order because it is significant.
    while (i < out.size() && k != 0) {
      run.emplace_back(k, out[i]);
      if (++i < out.size()) k = combining_class(out[i]);
    }
    if (run.size() < 2) continue;
    std::stable_sort(run.begin(), run.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t j = 0; j < run.size(); ++j) out[start + j] = run[j].second;
  }
}

std::string encode(const std::vector<char32_t>& code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    // Table values are checked only for fitting 32 bits, so a surrogate or a value above U+10FFFF
    // from a bad row is caught here.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) fatal_internal_error(PINNED_SCALAR);
    platform::append_utf8(out, c);
  }
  return out;
}

}  // namespace

// Takes the first two fields of each row and ignores further ones: "{0x0041, 0x0061}," becomes 65
// and 97. Whitespace after the closing brace would stop the stripping and leave the brace in the
// number, which is fatal.
std::vector<CodePointRow> parse_code_point_rows(std::string_view text,
                                                std::string_view table_name) {
  std::vector<CodePointRow> rows;
  for_each_row(text, [&](std::string_view line) {
    const auto brace = [](char c) { return c == '{' || c == '}' || c == ','; };
    while (!line.empty() && brace(line.front())) line.remove_prefix(1);
    while (!line.empty() && brace(line.back())) line.remove_suffix(1);
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) fatal_internal_error(table_name);
    const std::string_view rest = line.substr(comma + 1);
    const std::string_view second = rest.substr(0, rest.find(','));
    rows.push_back({static_cast<char32_t>(parse_number(line.substr(0, comma), table_name)),
                    parse_number(second, table_name)});
  });
  return rows;
}

std::vector<DecompositionRow> parse_decomposition_rows(std::string_view text) {
  std::vector<DecompositionRow> rows;
  for_each_row(text, [&](std::string_view line) {
    std::string cleaned;
    // The mapping is a nested brace list, so braces are dropped everywhere, leaving a flat list:
    // the code point, then four slots. Unused slots must be written as 0, since fewer than five
    // fields is fatal.
    for (char c : line)
      if (c != '{' && c != '}') cleaned.push_back(c);
    while (!cleaned.empty() && cleaned.back() == ',') cleaned.pop_back();
    std::vector<std::string_view> fields;
    std::string_view rest = cleaned;
    while (true) {
      const std::size_t comma = rest.find(',');
      fields.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (fields.size() < 5) fatal_internal_error(PINNED_CANONICAL_MAPPING);
    DecompositionRow row;
    row.code_point = parse_number(fields[0], PINNED_CANONICAL_MAPPING);
    for (std::size_t slot = 0; slot < 4; ++slot)
      row.mapping[slot] = parse_number(fields[slot + 1], PINNED_CANONICAL_MAPPING);
    rows.push_back(row);
  });
  return rows;
}

std::span<const DecompositionRow> CanonicalDecompositionTable::rows() const {
  return decomposition_rows();
}
const DecompositionRow* CanonicalDecompositionTable::find(char32_t c) const {
  return find_row(rows(), c);
}
// Reads only the flag and never triggers parsing, unlike rows and find.
bool CanonicalDecompositionTable::built() const { return decompositions_built; }

std::span<const CodePointRow> CombiningClassTable::rows() const { return class_rows(); }
std::uint32_t CombiningClassTable::class_of(char32_t c) const {
  const CodePointRow* row = find_row(rows(), c);
  // A code point without a row counts as a starter, which reordering never moves.
  return row ? row->value : 0;
}
bool CombiningClassTable::built() const { return classes_built; }

std::span<const CodePointRow> SimpleCaseFoldTable::rows() const { return fold_rows(); }
char32_t SimpleCaseFoldTable::fold(char32_t c) const {
  const CodePointRow* row = find_row(rows(), c);
  // A code point without a row folds to itself.
  return row ? static_cast<char32_t>(row->value) : c;
}
bool SimpleCaseFoldTable::built() const { return folds_built; }

std::string decompose_canonical(std::string_view text) {
  std::vector<char32_t> decoded;
  decoded.reserve(text.size());
  decode_lossy(text, decoded);
  std::vector<char32_t> out;
  decompose_into(decoded, out);
  return encode(out);
}

std::string fold_unicode_text(std::string_view text) {
  // ASCII has no decompositions or combining marks, so lowercasing is enough and no table gets
  // parsed. Empty text takes this path too.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return platform::ascii_lower(text);

  std::vector<char32_t> decoded;
  decoded.reserve(text.size());
  decode_lossy(text, decoded);
  std::vector<char32_t> t1;
  decompose_into(decoded, t1);
  // Folding after decomposition lets the base letter fold on its own: U+00C9 is by now E and
  // U+0301, and becomes e and U+0301.
  for (char32_t& c : t1) {
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    } else {
      c = SIMPLE_CASE_FOLDS.fold(c);
    }
  }
  // A folded scalar may itself decompose or have another combining class, so the text is
  // decomposed and reordered once more.
  std::vector<char32_t> t3;
  decompose_into(t1, t3);
  std::string out = encode(t3);
  if (!platform::is_valid_utf8(out)) fatal_internal_error(VALID_UNICODE_REMAINS_VALID);
  return out;
}

// Only the stem is folded; the parent path stays as given. "Clip.MP4" and "clip.srt" in one
// directory get the same key.
platform::Result<CompanionKey> companion_lookup_key(const std::filesystem::path& path) {
  const std::string name = platform::from_filesystem_path(path.filename());
  if (name.empty() || name == "." || name == "..")
    return platform::fail(std::string(INVALID_COMPANION_NAME));
  const std::size_t dot = name.rfind('.');
  // Only the last extension is cut, so "a.tar.gz" gives "a.tar". A name whose only dot comes
  // first, such as ".config", is kept whole.
  const std::string_view stem = dot == std::string::npos || dot == 0
                                    ? std::string_view(name)
                                    : std::string_view(name).substr(0, dot);
  // Must come before folding, which would turn bad bytes into U+FFFD and let different ill-formed
  // names share a key.
  if (!platform::is_valid_utf8(stem)) return platform::fail(std::string(INVALID_COMPANION_NAME));
  return CompanionKey{path.parent_path(), fold_unicode_text(stem)};
}

}  // namespace kesu::core
