// The fold of arbitrary bytes: valid UTF-8 out, the ASCII path equal to plain
// lower-casing, and decomposition already complete in every result.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text.hpp"
#include "unicode_fold.hpp"

using namespace kesu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string folded = core::fold_unicode_text(text);
  if (!platform::is_valid_utf8(folded)) std::abort();
  if (core::decompose_canonical(folded) != folded) std::abort();
  const std::string decomposed = core::decompose_canonical(text);
  if (!platform::is_valid_utf8(decomposed)) std::abort();
  if (core::decompose_canonical(decomposed) != decomposed) std::abort();
  if (platform::is_valid_utf8(text)) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && folded != platform::ascii_lower(text)) std::abort();
    // Folding the decomposed text changes nothing: the fold decomposes first.
    if (core::fold_unicode_text(decomposed) != folded) std::abort();
  }
  return 0;
}
