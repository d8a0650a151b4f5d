/*
 * Gives libavformat custom I/O over plain descriptors. Its buffered reads, writes and seeks call
 * back into a FileIo, which does the system call and keeps the first errno. Nested opens pass
 * through a filter that admits at most one url, and a file opened that way is owned by its
 * AVIOContext until the matching close deletes it.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessarin::cli {

using host::HostError;

namespace {
constexpr int buffer_size = 1 << 16;
}

FileIo::FileIo(int fd, bool owned, bool write) : fd_(fd), owned_(owned) {
    // Allocated with av_malloc because libavformat may free or replace the buffer.
    auto *buffer = static_cast<std::uint8_t *>(av_malloc(buffer_size));
    if (buffer) {
        context_ = avio_alloc_context(buffer, buffer_size, write ? 1 : 0, this, write ? nullptr : read_packet,
                                      write ? write_packet : nullptr, seek);
        if (!context_) av_free(buffer);
    }
    // A constructor that throws gets no destructor call, so an owned descriptor is closed here.
    if (!context_) {
        if (owned_) close(fd_);
        throw_out_of_memory("opening a file");
    }
    context_->seekable = AVIO_SEEKABLE_NORMAL;
}

std::unique_ptr<FileIo> FileIo::reading(int fd, bool owned) {
    return std::unique_ptr<FileIo>(new FileIo(fd, owned, false));
}

std::unique_ptr<FileIo> FileIo::writing(int fd) { return std::unique_ptr<FileIo>(new FileIo(fd, false, true)); }

FileIo::~FileIo() {
    if (context_) {
        // Frees the context's current buffer, which may not be the one first allocated;
        // avio_context_free leaves it alone.
        av_freep(&context_->buffer);
        avio_context_free(&context_);
    }
    if (owned_) close(fd_);
}

int FileIo::read_packet(void *opaque, std::uint8_t *buffer, int size) {
    auto *self = static_cast<FileIo *>(opaque);
    for (;;) {
        ssize_t n = ::read(self->fd_, buffer, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        // libavformat expects AVERROR_EOF at the end, not a count of 0.
        if (n == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        if (self->failure_ == 0) self->failure_ = errno;
        return AVERROR(errno);
    }
}

int FileIo::write_packet(void *opaque, std::uint8_t *buffer, int size) {
    auto *self = static_cast<FileIo *>(opaque);
    int done = 0;
    while (done < size) {
        ssize_t n = ::write(self->fd_, buffer + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in and the loop cannot spin.
            const int e = n < 0 ? errno : EIO;
            if (self->failure_ == 0) self->failure_ = e;
            return AVERROR(e);
        }
        done += static_cast<int>(n);
        self->written_ += n;
    }
    return size;
}

std::int64_t FileIo::seek(void *opaque, std::int64_t offset, int whence) {
    auto *self = static_cast<FileIo *>(opaque);
    // A question about the size, not a move: the offset stays where it is.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (fstat(self->fd_, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    off_t at = lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
    if (at < 0) {
        if (self->failure_ == 0) self->failure_ = errno;
        return AVERROR(errno);
    }
    return at;
}

int open_regular_file(const std::string &path, const std::string &what) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw HostError(what + " " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw HostError(what + " " + path + " is a directory");
    if (!S_ISREG(st.st_mode)) throw HostError(what + " " + path + " is not a regular file");
    // Not blocking on a name swapped for a FIFO since the check.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw HostError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    // Checked again on the descriptor, since the path may name something else by now.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw HostError(what + " " + path + " is not a regular file");
    }
    // O_NONBLOCK served the open alone; later reads should block as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

// Refuses with EPERM unless the url equals the allowed one and is opened for reading. A null
// opaque allows nothing.
int open_nested(AVFormatContext *s, AVIOContext **pb, const char *url, int flags, AVDictionary **) {
    const char *allowed = static_cast<const char *>(s->opaque);
    if (!allowed || std::strcmp(url, allowed) != 0 || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
    int fd = open(url, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return AVERROR(errno);
    // The exception must not pass through C code. On success the FileIo is released to the
    // context, whose opaque leads close_nested back to it.
    try {
        *pb = FileIo::reading(fd, true).release()->context();
    } catch (const HostError &) {
        return AVERROR(ENOMEM);
    }
    return 0;
}

int close_nested(AVFormatContext *, AVIOContext *pb) {
    if (pb) delete static_cast<FileIo *>(pb->opaque);
    return 0;
}

} // namespace

// Keeps a pointer to the context's url, not a copy, so the url must be set before this call and
// not be replaced afterwards.
void restrict_nested_opens(AVFormatContext *context, bool own_file) {
    context->opaque = own_file ? context->url : nullptr;
    context->io_open = open_nested;
    context->io_close2 = close_nested;
}

} // namespace tessarin::cli
