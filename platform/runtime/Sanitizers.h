#pragma once
// VT_ASAN is 1 in a build with AddressSanitizer and its leak checker: gcc
// names such a build by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define VT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_ASAN 1
#endif
#endif
#ifndef VT_ASAN
#define VT_ASAN 0
#endif
