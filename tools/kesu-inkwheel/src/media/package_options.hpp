// The options of the audio-metadata package: the read options of every probe
// and read the adapter makes, and the package's per-thread global options,
// which each adapter request resets before anything else.
#pragma once

#include <cstdint>

namespace kesu::media {

// How the package reads one file.
struct PackageReadOptions {
  // Bytes of junk the probe skips before giving up on a file's start.
  std::uint64_t max_junk_bytes = 1024;
  // Audio properties are not needed: only tags and pictures.
  bool read_properties = false;
};

// The read options of every probe and read the media adapter makes.
inline constexpr PackageReadOptions MEDIA_READ_OPTIONS{};

// The package's global switches, held per thread.
struct PackageGlobalOptions {
  // Largest single allocation the package makes for one item or buffer.
  std::uint64_t allocation_limit = 16 * 1024 * 1024;
  // File types may be resolved by registered custom resolvers.
  bool use_custom_resolvers = true;
  // Format-specific items are kept when tags are converted.
  bool preserve_format_specific_items = true;
};

// The calling thread's global options (the defaults until set).
const PackageGlobalOptions& package_global_options();

// Replaces the calling thread's global options.
void set_package_global_options(const PackageGlobalOptions& options);

// Puts the calling thread's global options back to the defaults; every
// adapter request calls it first, so nothing carries over between requests.
void reset_package_global_options();

}  // namespace kesu::media
