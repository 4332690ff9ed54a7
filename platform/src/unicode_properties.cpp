// Provisional: C0/C1 controls only, until the generated tables land.
#include "unicode_properties.hpp"

namespace kesu::platform {

bool is_printable(char32_t c) { return !(c < 0x20 || (c >= 0x7F && c <= 0x9F)); }

bool is_grapheme_extend(char32_t) { return false; }

}  // namespace kesu::platform
