// Wine-style checks for the Windows test hosts: ok(condition, "expected ...,
// got ...") counts a pass or prints "file:line: Test failed: ..."; the host
// ends with report(), whose last line is "NAME: N passed, M failed".
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace checks {

inline int passed = 0;
inline int failed = 0;

inline void ok_at(const char *file, int line, bool condition, const char *format, ...) {
    if (condition) {
        ++passed;
        return;
    }
    ++failed;
    const char *base = std::strrchr(file, '/');
    std::printf("%s:%d: Test failed: ", base ? base + 1 : file, line);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

// The exit code: 0 only when nothing failed.
inline int report(const char *host) {
    std::printf("%s: %d passed, %d failed\n", host, passed, failed);
    return failed ? 1 : 0;
}

} // namespace checks

#define ok(condition, ...) checks::ok_at(__FILE__, __LINE__, (condition), __VA_ARGS__)
