#pragma once

// The sanitizers the tests are built with: what they change of the program
// (its memory, its allocator) is not the program's.

namespace zemo::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool addressSanitized = true;
#else
inline constexpr bool addressSanitized = false;
#endif
#else
inline constexpr bool addressSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool threadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool threadSanitized = true;
#else
inline constexpr bool threadSanitized = false;
#endif
#else
inline constexpr bool threadSanitized = false;
#endif

// ThreadSanitizer's allocator lets a block be freed twice without a word, so
// a library's double free cannot be seen to end the child it runs in.
inline constexpr bool doubleFreeEndsAProgram = !threadSanitized;

}  // namespace zemo::test
