// Whole reads and writes on file descriptors, retried across signals.
#pragma once

#include <cstddef>

namespace tessarin::cli {

// Reads exactly `size` bytes; false on end of file or error.
bool read_exact(int fd, void *data, std::size_t size);

// Writes all `size` bytes; false on error.
bool write_exact(int fd, const void *data, std::size_t size);

} // namespace tessarin::cli
