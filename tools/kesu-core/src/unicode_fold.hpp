// The Unicode fold of file and member names: canonical decomposition (NFD)
// with simple case folding over the built-in Unicode 17.0.0 tables, and the
// key that pairs a media file with its CD+G companion in the same folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace kesu::core {

// The fold policy written into the index manifest.
inline constexpr std::string_view COMPANION_POLICY = "unicode17-nfd-simple-unique-v1";

inline constexpr std::string_view INVALID_COMPANION_NAME = "invalid UTF-8 companion name";

// One decomposition row: a code point and its full canonical decomposition,
// 1 to 4 code points, unused slots 0 and last.
struct DecompositionRow {
  char32_t code_point = 0;
  std::array<char32_t, 4> mapping{};
};

// One row of a two-column table: a code point and its value.
struct CodePointRow {
  char32_t code_point = 0;
  std::uint32_t value = 0;
};

// The built-in tables. Each is parsed from its text on first use, once per
// process even under concurrent first uses, and only read afterwards. Rows
// are sorted by code point; lookups are binary searches.
class CanonicalDecompositionTable {
 public:
  std::span<const DecompositionRow> rows() const;
  // The row of `c`, or nullptr when `c` has no canonical decomposition
  // (Hangul syllables are decomposed arithmetically and are not listed).
  const DecompositionRow* find(char32_t c) const;
  // Whether the table has been parsed yet.
  bool built() const;
};

class CombiningClassTable {
 public:
  std::span<const CodePointRow> rows() const;
  // The canonical combining class of `c`; 0 (a starter) when not listed.
  std::uint32_t class_of(char32_t c) const;
  bool built() const;
};

class SimpleCaseFoldTable {
 public:
  std::span<const CodePointRow> rows() const;
  // The simple (status C or S) case fold of `c`; `c` itself when not listed.
  char32_t fold(char32_t c) const;
  bool built() const;
};

// 2,081 rows: every canonical decomposition of Unicode 17.0.0, Hangul excluded.
inline constexpr CanonicalDecompositionTable CANONICAL_DECOMPOSITIONS{};
// 968 rows: every code point whose canonical combining class is not 0.
inline constexpr CombiningClassTable COMBINING_CLASSES{};
// 1,512 rows: every CaseFolding entry of status C or S.
inline constexpr SimpleCaseFoldTable SIMPLE_CASE_FOLDS{};

// Row parsers behind the tables. Lines that are empty or do not begin with
// "{" are skipped; numbers are "0x", hexadecimal digits and trailing "u"s, at
// most 32 bits. A malformed row is a fatal internal error: `table_name` (for
// the decompositions "pinned canonical mapping") on standard error, then abort.
std::vector<CodePointRow> parse_code_point_rows(std::string_view text, std::string_view table_name);
std::vector<DecompositionRow> parse_decomposition_rows(std::string_view text);

// Full canonical decomposition with canonical ordering (NFD without
// composition) of valid UTF-8 text; ill-formed bytes become U+FFFD.
std::string decompose_canonical(std::string_view text);

// The fold of valid UTF-8 text (ill-formed bytes become U+FFFD): NFD, simple
// case folding, NFD again. An all-ASCII text is only lower-cased (A to Z) and
// builds no table. The result stays decomposed.
std::string fold_unicode_text(std::string_view text);

// The key under which a media file and a CD+G file of one folder pair: the
// parent folder as listed, and the folded stem (the file name without its
// last extension; ".cdg" is its own stem).
struct CompanionKey {
  std::filesystem::path folder;
  std::string stem;

  friend bool operator==(const CompanionKey& a, const CompanionKey& b) {
    return a.folder == b.folder && a.stem == b.stem;
  }
  // By folder, component by component, then by stem bytes.
  friend bool operator<(const CompanionKey& a, const CompanionKey& b) {
    const int folder = a.folder.compare(b.folder);
    return folder != 0 ? folder < 0 : a.stem < b.stem;
  }
};

// The companion key of a listed media or CD+G file. Fails with "invalid UTF-8
// companion name" when the path has no file name or its stem is not UTF-8.
platform::Result<CompanionKey> companion_lookup_key(const std::filesystem::path& path);

}  // namespace kesu::core
