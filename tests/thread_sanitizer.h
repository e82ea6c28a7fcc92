// KSV_THREAD_SANITIZER is defined when the build runs under ThreadSanitizer
// (clang and gcc say so differently).
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KSV_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KSV_THREAD_SANITIZER 1
#endif
