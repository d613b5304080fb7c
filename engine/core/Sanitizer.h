// ENG_ASAN: 1 when AddressSanitizer instruments this build (GCC and clang
// say so differently), else 0. Memory that code keeps for reuse goes back
// to the heap under it, so that a use after free is still reported.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ENG_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENG_ASAN 1
#endif
#endif
#ifndef ENG_ASAN
#define ENG_ASAN 0
#endif
