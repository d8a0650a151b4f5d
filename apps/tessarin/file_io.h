// Files for libavformat through I/O contexts of our own over file
// descriptors, never through its protocols: a name such as "a:b.avi",
// "concat:x.avi" or "pipe:0.avi" is a file like any other, and every read,
// write and seek error keeps its errno for the message.
#pragma once

#include <memory>
#include <string>

#include "av_support.h"

namespace tessarin::cli {

class FileIo {
public:
    // Reads the open file `fd`, closed with this object if `owned`.
    static std::unique_ptr<FileIo> reading(int fd, bool owned);
    // Writes into the open file `fd`, which stays open.
    static std::unique_ptr<FileIo> writing(int fd);
    ~FileIo();
    FileIo(const FileIo &) = delete;
    FileIo &operator=(const FileIo &) = delete;

    AVIOContext *context() const { return context_; }
    // The errno of the first read, write or seek that failed, else 0.
    int failure() const { return failure_; }
    // Bytes written so far.
    long long written() const { return written_; }

private:
    FileIo(int fd, bool owned, bool write);
    static int read_packet(void *opaque, std::uint8_t *buffer, int size);
    static int write_packet(void *opaque, std::uint8_t *buffer, int size);
    static std::int64_t seek(void *opaque, std::int64_t offset, int whence);

    int fd_;
    bool owned_;
    int failure_ = 0;
    long long written_ = 0;
    AVIOContext *context_ = nullptr;
};

// Opens `path` for reading, at once and without waiting on it: throws
// HostError ("input PATH: No such file or directory", "... is a
// directory", "... is not a regular file", "cannot read input ...")
// unless it is a regular file that can be read. The descriptor is the
// caller's. `what` names the file in messages ("input", "part").
int open_regular_file(const std::string &path, const std::string &what = "input");

// What a demuxer or muxer opens by itself: with `own_file`, its own url
// for reading, as a file (the MP4 muxer reads its output back to move the
// index to the front); nothing else (a playlist or a reference in a clip
// opens no file or URL).
void restrict_nested_opens(AVFormatContext *context, bool own_file = false);

} // namespace tessarin::cli
