// The parts of a file name the indexer looks at: the last component of a
// path, its extension and its stem, with the rule that a name whose only dot
// is its first character (".hidden") has no extension.
#pragma once

#include <optional>
#include <string_view>

#include "common/index_paths.hpp"

namespace kesu::index {

// The last component of `path` (trailing separators ignored); empty for an
// empty path, a bare root, or a last component "." or "..".
std::string_view file_name_of(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

// The text after the last '.' of `name` (possibly empty: "song."), or
// nothing when `name` holds no '.' or its only '.' is its first character.
std::optional<std::string_view> file_extension_of(std::string_view name);

// `name` without its last extension (see file_extension_of): "a.b.mp3" gives
// "a.b", ".cdg" gives ".cdg".
std::string_view file_stem_of(std::string_view name);

// Whether `a` equals `b` with the ASCII letters A to Z folded to lower case.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

}  // namespace kesu::index
