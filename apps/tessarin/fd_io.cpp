/*
 * Moves whole buffers through file descriptors, continuing after short transfers and signals, and
 * captures standard error by pointing descriptor 2 at a memory file while a callback runs.
 */
#include "fd_io.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tessarin::cli {

bool read_exact(int fd, void *data, std::size_t size) {
    auto *p = static_cast<char *>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file. Bytes read before a failure stay in `data`.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_exact(int fd, const void *data, std::size_t size) {
    const auto *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string capture_standard_error(const std::function<void()> &work) {
    std::fflush(stderr);
    const int saved = dup(2), caught = memfd_create("stderr", MFD_CLOEXEC);
    if (saved < 0 || caught < 0 || dup2(caught, 2) < 0) {
        // Without a capture the work must still run, so its messages go to the real standard
        // error.
        if (saved >= 0) close(saved);
        if (caught >= 0) close(caught);
        work();
        return "";
    }
    auto restore = [&] {
        // Flushed while descriptor 2 is still the memory file, or buffered text would escape the
        // capture.
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
    };
    try {
        work();
    } catch (...) {
        restore();
        close(caught);
        throw;
    }
    restore();
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Both descriptors share one offset, which the writes left at the end.
    lseek(caught, 0, SEEK_SET);
    while ((n = ::read(caught, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(caught);
    return text;
}

} // namespace tessarin::cli
