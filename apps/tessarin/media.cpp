/*
 * Runs ffmpeg and ffprobe as child processes to probe, decode and encode video, and uses OpenCV
 * for still images. A Child owns one process, its pipes and a memory file that collects stderr;
 * raw BGR frames, three bytes per pixel, pass through the pipes. Probing supplies the size, rate
 * and frame count that reading relies on, since the decoded byte stream is cut into frames by size
 * alone. Stdout must be drained, or stdin closed, before a child is waited for, or both sides can
 * block. A failed frame read or write ends in a HostError that quotes ffmpeg's message if there is
 * one.
 */
#include "media.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "fd_io.h"
#include "module_loader.h"
#include "output_file.h"

extern char **environ;

namespace tessarin::cli {

using host::HostError;

// Standard streams that get no pipe go to /dev/null, except stderr, which goes to err_. With
// merge_stderr and a stdout pipe, stderr shares that pipe instead, so both arrive in the order
// written and err_ stays empty. argv[0] is looked up in PATH and no shell is involved, so
// arguments need no shell quoting.
Child::Child(const std::vector<std::string> &argv, bool pipe_stdin, bool pipe_stdout, bool merge_stderr) {
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    // Close-on-exec everywhere, so no program holds another's pipe open.
    if (pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) throw HostError("cannot create a pipe");
    if (pipe_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) throw HostError("cannot create a pipe");
    // A memory file instead of a pipe: the child cannot stall on messages nobody reads, and they
    // stay readable after it exits. If it cannot be created, err_ is negative and stderr goes to
    // /dev/null.
    err_ = memfd_create("stderr", MFD_CLOEXEC);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made on 0, 1 and 2 lose the close-on-exec flag, so they are what survives
    // into the new program.
    posix_spawn_file_actions_adddup2(&actions, pipe_stdin ? in_pipe[0] : null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_stdout ? out_pipe[1] : null_fd, 1);
    if (merge_stderr && pipe_stdout)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
    else
        posix_spawn_file_actions_adddup2(&actions, err_ >= 0 ? err_ : null_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A signal that is ignored here would stay ignored across exec, so these three are put back to
    // their default action in the child.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    // execve wants a null-terminated array of mutable pointers; they point into argv, which
    // outlives the spawn call.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (null_fd >= 0) close(null_fd);
    // The parent gives up its copies of the child's ends. While it held the write end of the
    // output pipe, reading out_ would never reach end of file.
    if (pipe_stdin) close(in_pipe[0]);
    if (pipe_stdout) close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    // posix_spawnp returns the error number itself rather than setting errno, so rc is what gets
    // translated.
    if (rc != 0) {
        pid_ = -1;
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        in_ = out_ = -1;
        throw HostError("cannot run " + argv[0] + ": " + std::strerror(rc) +
                        (rc == ENOENT ? " (install Debian's ffmpeg package)" : ""));
    }
    // Only a process that really started is registered; wait() takes it off again once it has been
    // reaped.
    register_child(pid_);
}

// A child that has not been waited for is killed and reaped, so abandoning a reader or writer
// halfway leaves neither a running process nor a zombie.
Child::~Child() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        wait();
    }
    if (err_ >= 0) close(err_);
}

bool Child::write_all(const void *data, std::size_t size) { return write_exact(in_, data, size); }

// Pipes deliver data in pieces, so this loops until size bytes are there. A result below size
// means end of file or a read error, which callers take as the end of the stream.
std::size_t Child::read_full(void *data, std::size_t size) {
    auto *p = static_cast<std::uint8_t *>(data);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(out_, p + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void Child::close_stdin() {
    if (in_ >= 0) close(in_);
    // Marked as closed so that the destructor does not close a descriptor number that may since
    // belong to something else.
    in_ = -1;
}

// Reaps the child once and remembers the result, so later calls return the same status without
// touching a pid the system may have reused.
int Child::wait() {
    if (status_ >= 0 || pid_ <= 0) return status_;
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {}
    unregister_child(pid_);
    // Death by signal is reported the way shells do, as 128 plus the signal number: SIGKILL, 9,
    // gives 137. It therefore never looks like success.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    return status_;
}

// The end offset of the memory file is its size, so this can be asked while the child is still
// running. It is 0 when stderr was merged into the pipe.
long Child::error_bytes() const { return err_ < 0 ? 0 : static_cast<long>(lseek(err_, 0, SEEK_END)); }

namespace {

// "[h264 @ 0x55d0...] message": the address means nothing to a user.
std::string without_address(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // For "[h264 @ 0x55d0] bad data", at is 5, so substr(1, 4) yields "h264" and the result is
    // "h264: bad data". Lines without such a prefix pass unchanged.
    if (auto at = line.find(" @ 0x"); line.rfind('[', 0) == 0 && at != std::string::npos) {
        auto close = line.find("] ", at);
        if (close != std::string::npos) line = line.substr(1, at - 1) + ": " + line.substr(close + 2);
    }
    return line;
}

} // namespace

// Returns the first or last non-empty line of stderr, or an empty string if there is none. At most
// 4096 bytes are looked at, from the start or the end: for the last line of 10000 bytes, reading
// begins at 5904.
std::string Child::error_line(bool first) const {
    if (err_ < 0) return "";
    off_t size = lseek(err_, 0, SEEK_END);
    if (size <= 0) return "";
    off_t from = first || size <= 4096 ? 0 : size - 4096;
    std::string text(static_cast<std::size_t>(std::min<off_t>(size - from, 4096)), '\0');
    // pread leaves the file offset alone, which matters because the child writes through the same
    // open file and shares that offset.
    if (pread(err_, text.data(), text.size(), from) <= 0) return "";
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // A carriage return also ends a line, and empty pieces are dropped, so "\r\n" does not
        // produce a blank line.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty()) return "";
    return without_address(first ? lines.front() : lines.back());
}

// The match is exact: the extension needs its leading dot and lower case, so ".PNG" is not
// recognised here.
bool is_image_extension(const std::string &ext) {
    for (const char *e : {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp"})
        if (ext == e) return true;
    return false;
}

bool is_video_extension(const std::string &ext) {
    for (const char *e : {".mp4", ".m4v", ".mkv", ".mov", ".avi", ".webm"})
        if (ext == e) return true;
    return false;
}

// Reads stdout to its end before waiting, because a child with more output than the pipe holds
// would otherwise never exit. A non-zero exit is not an exception but is left in status for the
// caller; failure to start the program does throw.
std::string run_capture(const std::vector<std::string> &argv, int &status, std::string &first_error) {
    Child child(argv, false, true);
    std::string out;
    char buffer[4096];
    for (;;) {
        std::size_t n = child.read_full(buffer, sizeof buffer);
        out.append(buffer, n);
        // read_full stops short only at the end of the stream, so a partly filled buffer is the
        // last one.
        if (n < sizeof buffer) break;
    }
    status = child.wait();
    first_error = child.first_error_line();
    return out;
}

namespace {

// "30000/1001" gives {30000, 1001}. A zero or negative part, as in "0/0" for an unknown rate, is
// refused and leaves r untouched, so the caller can try another source.
bool parse_rational(const std::string &text, Rational &r) {
    long num = 0, den = 0;
    if (std::sscanf(text.c_str(), "%ld/%ld", &num, &den) != 2 || num <= 0 || den <= 0) return false;
    r = {num, den};
    return true;
}

// "key=value|key=value" lines of ffprobe's compact writer.
std::vector<std::vector<std::pair<std::string, std::string>>> parse_compact(const std::string &text) {
    std::vector<std::vector<std::pair<std::string, std::string>>> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<std::pair<std::string, std::string>> record;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            auto eq = field.find('=');
            // Only the first '=' separates key from value, so a value may itself contain one.
            if (eq != std::string::npos) record.emplace_back(field.substr(0, eq), field.substr(eq + 1));
        }
        records.push_back(std::move(record));
    }
    return records;
}

// A missing key and an empty value look the same; atoi and atol then turn either into 0.
std::string field_of(const std::vector<std::pair<std::string, std::string>> &record, const std::string &key) {
    for (const auto &[k, v] : record)
        if (k == key) return v;
    return "";
}

AudioStream audio_stream_of(const std::vector<std::pair<std::string, std::string>> &record) {
    return {field_of(record, "codec_name"), std::atoi(field_of(record, "sample_rate").c_str()),
            std::atoi(field_of(record, "channels").c_str())};
}

} // namespace

// Appends to streams without clearing it. A file with no audio is a success that adds nothing, and
// why is overwritten even on success, so it only matters when false is returned.
bool probe_audio(const std::string &path, std::vector<AudioStream> &streams, std::string &why) {
    int status = 0;
    const std::string out = run_capture({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                         "stream=codec_name,sample_rate,channels", "-of", "compact=p=0", path},
                                        status, why);
    if (status != 0) return false;
    for (const auto &record : parse_compact(out)) streams.push_back(audio_stream_of(record));
    return true;
}

// Takes the first real video stream and every audio stream, in the order ffprobe lists them. True
// guarantees a positive width, height, frame count and rate; on false, info may be partly filled.
bool probe_video(const std::string &path, VideoInfo &info, std::string &why) {
    int status = 0;
    std::string error;
    std::string out = run_capture({"ffprobe", "-v", "error", "-show_entries",
                                   "stream=codec_type,codec_name,width,height,avg_frame_rate,r_frame_rate,nb_frames,"
                                   "sample_rate,channels,disposition",
                                   "-of", "compact=p=0", path},
                                  status, error);
    if (status != 0) {
        why = error;
        return false;
    }
    bool have_video = false;
    for (const auto &record : parse_compact(out)) {
        std::string type = field_of(record, "codec_type");
        if (type == "audio") info.audio.push_back(audio_stream_of(record));
        // A cover picture is not the video.
        if (type != "video" || have_video || field_of(record, "disposition:attached_pic") == "1") continue;
        have_video = true;
        info.width = std::atoi(field_of(record, "width").c_str());
        info.height = std::atoi(field_of(record, "height").c_str());
        info.codec = field_of(record, "codec_name");
        // The average rate is preferred, then r_frame_rate, and 25 frames per second if neither is
        // usable, so the rate never has a zero denominator.
        if (!parse_rational(field_of(record, "avg_frame_rate"), info.rate) &&
            !parse_rational(field_of(record, "r_frame_rate"), info.rate))
            info.rate = {25, 1};
        // A count that is not a number, such as "N/A", becomes 0 and triggers the packet count
        // below.
        info.frames = std::atol(field_of(record, "nb_frames").c_str());
    }
    if (!have_video || info.width <= 0 || info.height <= 0) {
        why = "no video stream";
        return false;
    }
    if (info.frames <= 0) {
        // Containers without a frame count in their headers: count packets.
        out = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                           "stream=nb_read_packets", "-of", "csv=p=0", path},
                          status, error);
        info.frames = status == 0 ? std::atol(out.c_str()) : 0;
    }
    if (info.frames <= 0) {
        why = "no frames";
        return false;
    }
    return true;
}

// Delivers count frames starting at index first: 100 and 50 give frames 100 to 149. ffmpeg is
// started right here and decodes ahead until the pipe is full.
VideoReader::VideoReader(const std::string &path, const VideoInfo &info, long first, long count)
    : path_(path), info_(info), first_(first), count_(count),
      child_(
          [&] {
              std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-xerror",
                                               "-noautorotate", "-i", path, "-map", "0:v:0"};
              // Frames are skipped by index after decoding from the beginning, which is exact
              // where a time seek might not be. The backslash keeps the filter parser from taking
              // the comma as the end of the filter.
              if (first > 0)
                  args.insert(args.end(), {"-vf", "select=gte(n\\," + std::to_string(first) + ")"});
              // Passthrough keeps ffmpeg from duplicating or dropping frames to even out the rate,
              // which would shift the frame numbers.
              args.insert(args.end(), {"-fps_mode", "passthrough", "-frames:v", std::to_string(count), "-f",
                                       "rawvideo", "-pix_fmt", "bgr24", "pipe:1"});
              return args;
          }(),
          false, true) {}

namespace {

// The frame at which decoding `path` first reports an error. A filter that
// logs every frame it receives runs in the decoding thread, so its lines and
// the decoder's errors come out in order; the frames before the first error
// are the good ones.
long first_bad_frame(const std::string &path, long fallback, std::string &message) {
    try {
        // The whole file is decoded again from frame 0, so the count is an absolute index. The
        // null output writes nothing to stdout, which leaves only log lines in the pipe.
        Child child({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "level+info", "-threads", "1", "-noautorotate",
                     "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf", "showinfo", "-f", "null", "-"},
                    false, true, true);
        long frames = 0;
        std::string line;
        char c;
        while (child.read_full(&c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            for (const char *level : {"[error] ", "[fatal] "})
                if (auto at = line.find(level); at != std::string::npos) {
                    message = line.substr(at + std::strlen(level));
                    // Who said it: "[h264 @ 0x55d0...] [error] ..." gives "h264".
                    if (line.rfind('[', 0) == 0 && line.find(" @ ") != std::string::npos)
                        message = line.substr(1, line.find(" @ ") - 1) + ": " + message;
                    // Leaving early is fine: the Child destructor kills the ffmpeg still running.
                    return frames;
                }
            if (line.find("Parsed_showinfo") != std::string::npos && line.find(" n:") != std::string::npos) ++frames;
            line.clear();
        }
        if (child.wait() != 0) return frames;
    } catch (const HostError &) {
    }
    // No error turned up in the second pass, or ffmpeg could not be started, so the caller's own
    // position stands and message keeps its text.
    return fallback;
}

} // namespace

// Always throws. The second decoding pass costs time, but only on this path.
void VideoReader::fail(const std::string &ffmpeg_says) {
    const long reached = first_ + done_;
    std::string message = ffmpeg_says;
    // The second pass also sees errors before the requested part. With first_ at 100 and an error
    // after 40 good frames, frame 100 is reported, the earliest one this reader was asked for.
    const long frame = std::max(first_, first_bad_frame(path_, reached, message));
    throw HostError("input " + path_ + " is corrupt at frame " + std::to_string(frame) +
                    (message.empty() ? "" : " (ffmpeg: " + message + ")"));
}

// Fills bgr, which must hold width * height * 3 bytes, with the next frame. Returns false once
// count_ frames were delivered; running out earlier throws instead.
bool VideoReader::read(std::uint8_t *bgr) {
    if (done_ >= count_) return false;
    const std::size_t bytes = static_cast<std::size_t>(info_.width) * static_cast<std::size_t>(info_.height) * 3;
    std::size_t got = child_.read_full(bgr, bytes);
    // Any error the decoder reports marks the input corrupt, even one it
    // conceals: a damaged frame is not passed on as if it were good.
    if (got == bytes && child_.error_bytes() == 0) {
        ++done_;
        return true;
    }
    // After a short read the output has ended, so waiting yields the exit status. After a full
    // frame ffmpeg may still be blocked writing the next one, and waiting could hang.
    int status = got == bytes ? 0 : child_.wait();
    std::string why = child_.last_error_line();
    // ffmpeg finished without complaint but too soon: with 300 frames announced and 290 delivered
    // from frame 0, the message says it ends at frame 290.
    if (got != bytes && status == 0 && why.empty())
        throw HostError("input " + path_ + " ends at frame " + std::to_string(first_ + done_) + " but announces " +
                        std::to_string(info_.frames) + " frames (truncated or corrupt)");
    fail(why);
}

// Order matters throughout: ffmpeg applies options to the next input or output named after them.
// Input 0 is the raw video on stdin, input 1 the file that audio comes from.
std::vector<std::string> encoder_arguments(const std::string &path, const VideoWriterOptions &o) {
    // A negative audio_duration means the audio is taken whole, without an offset or a cut.
    const bool trim = !o.audio_from.empty() && o.audio_duration >= 0;
    char start[32], duration[32];
    std::snprintf(start, sizeof start, "%.6f", o.audio_start);
    std::snprintf(duration, sizeof duration, "%.6f", o.audio_duration);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
    // A part of a video: the frames are placed at their time in the source
    // and the output starts there, so that copied audio packets before the
    // part are dropped (a seek on the audio input would start at the video's
    // key frame instead) and the picture starts at time zero.
    if (trim) args.insert(args.end(), {"-itsoffset", start});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "bgr24",
                             "-s", std::to_string(o.width) + "x" + std::to_string(o.height),
                             "-framerate", o.rate.text(), "-i", "pipe:0"});
    if (!o.audio_from.empty()) {
        // The question mark makes the audio mapping optional, so a source without audio is no
        // error.
        args.insert(args.end(), {"-i", o.audio_from, "-map", "0:v:0", "-map", "1:a?"});
        // Also true for an empty list, in which case whatever audio exists is copied.
        if (std::all_of(o.audio.begin(), o.audio.end(), [](const AudioChoice &a) { return a.copy; })) {
            args.insert(args.end(), {"-c:a", "copy"});
        } else {
            // A stream given no encoder gets the container's default one,
            // as in the trial that chose its rate and channel count.
            for (std::size_t k = 0; k < o.audio.size(); ++k) {
                const std::string stream = ":a:" + std::to_string(k);
                if (o.audio[k].copy)
                    args.insert(args.end(), {"-c" + stream, "copy"});
                else
                    args.insert(args.end(), {"-ar" + stream, std::to_string(o.audio[k].encoded.sample_rate),
                                             "-ac" + stream, std::to_string(o.audio[k].encoded.channels)});
            }
        }
    }
    // Placed after the inputs, these cut the output rather than seek in an input.
    if (trim) args.insert(args.end(), {"-ss", start, "-t", duration});
    const std::string ext = extension_of(path);
    std::string codec = o.codec;
    // WebM does not accept H.264, hence the separate default. A codec named by the caller is used
    // as it is, and one not handled below gets ffmpeg's own pixel format and quality settings.
    if (codec.empty()) codec = ext == ".webm" ? "libvpx-vp9" : "libx264";
    args.insert(args.end(), {"-c:v", codec});
    if (codec == "libx264" || codec == "libx265") {
        // 4:2:0 needs even sizes; an odd-sized frame keeps its size in 4:4:4.
        bool even = o.width % 2 == 0 && o.height % 2 == 0;
        args.insert(args.end(), {"-pix_fmt", even ? "yuv420p" : "yuv444p", "-crf", "16", "-preset", "medium"});
    } else if (codec == "libvpx-vp9") {
        // For VP9, a bit rate of 0 makes crf a pure quality target instead of a cap on quality
        // within a bit rate.
        args.insert(args.end(), {"-pix_fmt", "yuv420p", "-crf", "20", "-b:v", "0"});
    }
    // Moves the index to the front of the file, so playback can begin before all of it has
    // arrived.
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(path);
    return args;
}

// The cast comes first so that the product is computed in size_t; a 1920 by 1080 frame is 6220800
// bytes.
VideoWriter::VideoWriter(const std::string &path, const VideoWriterOptions &options)
    : target_(path), frame_bytes_(static_cast<std::size_t>(options.width) * options.height * 3),
      child_(encoder_arguments(path, options), true, false) {}

void VideoWriter::write(const std::uint8_t *bgr) {
    if (!child_.write_all(bgr, frame_bytes_)) {
        // Stdin is closed before waiting so that an ffmpeg still reading sees the end of its input
        // and exits, which also completes its messages.
        child_.close_stdin();
        child_.wait();
        // ffmpeg names the cause first and its consequences after it.
        std::string why = child_.first_error_line();
        throw HostError("encoding failed" + (why.empty() ? std::string() : " (ffmpeg: " + why + ")"));
    }
}

// Must be called after the last frame: end of input is what makes ffmpeg flush its delayed frames
// and complete the file, and only the exit status tells whether that worked. A writer destroyed
// without it kills the encoder.
void VideoWriter::finish() {
    child_.close_stdin();
    if (child_.wait() != 0) {
        std::string why = child_.first_error_line();
        throw HostError("encoding failed" + (why.empty() ? std::string() : " (ffmpeg: " + why + ")"));
    }
}

// Gives 8-bit BGR with three channels whatever the file holds. OpenCV reports failure by an empty
// image or an exception, and both end in the same error.
cv::Mat read_image(const std::string &path) {
    cv::Mat image;
    try {
        image = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception &) {
    }
    if (image.empty()) throw HostError("input " + path + " cannot be decoded as an image");
    return image;
}

// Encodes into memory first, so a failed encoding leaves fd untouched. The extension, with its
// dot, selects the format, and fd stays open for the caller.
void write_image(int fd, const std::string &ext, const cv::Mat &bgr, const std::string &target) {
    std::vector<uchar> bytes;
    std::vector<int> params;
    if (ext == ".jpg" || ext == ".jpeg") params = {cv::IMWRITE_JPEG_QUALITY, 95};
    bool ok = false;
    try {
        ok = cv::imencode(ext, bgr, bytes, params);
    } catch (const cv::Exception &) {
    }
    if (!ok) throw HostError("cannot encode " + target + " as " + ext);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may accept only part of the data, so the loop goes on from what was taken; an
        // interrupted call is simply repeated.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw HostError("cannot write output " + target + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

} // namespace tessarin::cli
