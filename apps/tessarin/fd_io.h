// Whole reads and writes on file descriptors, retried across signals.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tessarin::cli {

// Reads exactly `size` bytes; false on end of file or error.
bool read_exact(int fd, void *data, std::size_t size);

// Writes all `size` bytes; false on error.
bool write_exact(int fd, const void *data, std::size_t size);

// Runs `work` with standard error going to memory, and returns what was
// written there: for libraries that print to it themselves (libjpeg's
// warnings, x264's failed allocations) when one line of ours should say it.
// Only while no other thread of ours writes to standard error.
std::string capture_standard_error(const std::function<void()> &work);

} // namespace tessarin::cli
