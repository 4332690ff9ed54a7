// Unicode character properties beyond White_Space, from the generated UCD
// 17.0.0 tables (scripts/gen_unicode).
#pragma once

namespace kesu::platform {

// False for General_Category Cc, Cf, Cs, Co, Cn (unassigned), Zl, Zp, and Zs
// other than U+0020; true for every other scalar value.
bool is_printable(char32_t c);

// The Grapheme_Extend property.
bool is_grapheme_extend(char32_t c);

}  // namespace kesu::platform
