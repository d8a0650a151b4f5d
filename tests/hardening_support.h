// Shared by the soak, load/unload and fault tests: the module loaded as a
// host loads it, resident memory, and frames with marked padding.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "filter_records.h"
#include "yc_frame.h"

namespace hardening {

// AddressSanitizer holds freed memory in quarantine and valgrind keeps its
// own heap and translations, so resident memory is no measure of leaks
// there; their leak checkers take over.
#if defined(__SANITIZE_ADDRESS__)
#define HARDENING_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARDENING_UNDER_ASAN 1
#endif
#endif

inline bool resident_memory_meaningful() {
#if defined(HARDENING_UNDER_ASAN)
    return false;
#elif __has_include(<valgrind/valgrind.h>)
    return RUNNING_ON_VALGRIND == 0;
#else
    return true;
#endif
}

// Resident set size of this process in bytes (0 if unreadable).
inline std::int64_t resident_bytes() {
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long size = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<std::int64_t>(resident) * sysconf(_SC_PAGESIZE) : 0;
}

inline double mib(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// A count from the environment (for short runs under valgrind), else the default.
inline int count_from_env(const char *name, int fallback) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

constexpr short padding_mark = 0x5A5A;

// A picture with structure in both directions; padding columns marked.
inline void fill_picture(tessarin::host::YcFrame &frame, unsigned salt) {
    for (int r = 0; r < frame.height(); ++r) {
        PIXEL_YC *row = frame.row(r);
        for (int c = 0; c < frame.width(); ++c) {
            const unsigned v = static_cast<unsigned>(c) * 7u + static_cast<unsigned>(r) * 13u + salt;
            row[c] = {static_cast<short>(v % 4097u), static_cast<short>(static_cast<int>((v * 3u) % 4097u) - 2048),
                      static_cast<short>(static_cast<int>((v * 5u + r) % 4097u) - 2048)};
        }
        for (int c = frame.width(); c < frame.stride(); ++c) row[c] = {padding_mark, padding_mark, padding_mark};
    }
}

inline bool padding_intact(const tessarin::host::YcFrame &frame) {
    for (int r = 0; r < frame.height(); ++r)
        for (int c = frame.width(); c < frame.stride(); ++c) {
            const PIXEL_YC &p = frame.row(r)[c];
            if (p.y != padding_mark || p.cb != padding_mark || p.cr != padding_mark) return false;
        }
    return true;
}

// Every pixel of the buffer, padding included.
inline std::vector<PIXEL_YC> all_pixels(const tessarin::host::YcFrame &frame) {
    std::vector<PIXEL_YC> out;
    for (int r = 0; r < frame.height(); ++r) out.insert(out.end(), frame.row(r), frame.row(r) + frame.stride());
    return out;
}

inline bool same_pixels(const std::vector<PIXEL_YC> &a, const std::vector<PIXEL_YC> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PIXEL_YC)) == 0;
}

} // namespace hardening
