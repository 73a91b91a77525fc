// Whether a process of this build can run under an address-space limit (RLIMIT_AS, as set by
// setrlimit or prlimit --as): one answer for every test that lowers the limit.
#pragma once

namespace testing_support {

// The sanitizers reserve terabytes of shadow memory up front: an address-space limit cannot work.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kAddressSpaceLimitWorks = false;
#else
inline constexpr bool kAddressSpaceLimitWorks = true;
#endif
#else
inline constexpr bool kAddressSpaceLimitWorks = true;
#endif

}  // namespace testing_support
