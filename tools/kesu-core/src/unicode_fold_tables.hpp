// The built-in Unicode 17.0.0 tables of the fold, as text rows: written by
// scripts/gen_unicode into unicode_fold_tables.cpp and parsed by unicode_fold
// on first use. Each text begins with "//" comment lines; one row a line.
#pragma once

#include <string_view>

namespace kesu::core {

// Rows "{0xC0u,{0x41u,0x300u,0x0u,0x0u}},": a code point and its full
// canonical decomposition in four slots, unused slots 0 and last.
extern const std::string_view CANONICAL_DECOMPOSITIONS_TEXT;

// Rows "{0x300u,0xE6u},": a code point and its nonzero combining class.
extern const std::string_view COMBINING_CLASSES_TEXT;

// Rows "{0x41u,0x61u},": a code point and its simple case fold (C and S).
extern const std::string_view SIMPLE_CASE_FOLDS_TEXT;

}  // namespace kesu::core
