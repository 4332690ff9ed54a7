/*
 * Keeps one set of options for each thread, built with the defaults on first use, so setting or
 * resetting them never affects another thread.
 */
#include "media/package_options.hpp"

namespace kesu::media {

namespace {

PackageGlobalOptions& thread_options() {
  thread_local PackageGlobalOptions options;
  return options;
}

}  // namespace

const PackageGlobalOptions& package_global_options() { return thread_options(); }

void set_package_global_options(const PackageGlobalOptions& options) { thread_options() = options; }

void reset_package_global_options() { thread_options() = PackageGlobalOptions{}; }

}  // namespace kesu::media
