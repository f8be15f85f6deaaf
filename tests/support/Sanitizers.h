#pragma once

namespace orvo::test
{
// Sanitizer builds run several times slower and keep shadow memory beside
// every page a program touches: bounds on time and memory that hold a plain
// build to account are stretched by this factor there. ThreadSanitizer's
// shadow and its per-thread history cost the most (5 to 10 times the memory).
#if defined(__SANITIZE_THREAD__)
constexpr int sanitizerSlack = 4;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int sanitizerSlack = 2;
#else
constexpr int sanitizerSlack = 1;
#endif
} // namespace orvo::test
