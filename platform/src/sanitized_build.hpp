// Whether the program runs under AddressSanitizer or ThreadSanitizer. Their
// runtimes bring an allocator of their own, make every stack frame several
// times larger and reserve far more address space than a plain build.
#pragma once

namespace kesu::platform {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SANITIZED_BUILD = true;
#else
inline constexpr bool SANITIZED_BUILD = false;
#endif
#else
inline constexpr bool SANITIZED_BUILD = false;
#endif

}  // namespace kesu::platform
