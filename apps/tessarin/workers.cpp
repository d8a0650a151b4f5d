/*
 * Renders frames in forked processes, each with its own instance of the module and its own slot of
 * shared memory. The slot holds the BGR pixels; start() sends the frame number down a pipe, the
 * worker renders in place, and finish() waits for the reply and turns a failure into HostError.
 * For one worker the two calls must alternate, and its slot belongs to the worker between them.
 * Closing the command pipe is what tells a worker to quit.
 */
#include "workers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"
#include "output_file.h"
#include "yc_frame.h"

namespace tessarin::cli {

using host::HostError;

namespace {

struct Command {
    std::int64_t frame; // the real frame number of the slot's contents
};

// Sent as raw bytes, which works because both ends are the same program after a fork. The fixed
// size lets the reader ask for exactly one message.
struct Reply {
    std::int64_t frame;  // -1 for the ready message
    std::int32_t status; // 1 rendered, 0 the module failed, -1 could not start
    char text[500];
};

// How a worker ended, as the user can act on it.
std::string death_of(int raw) {
    if (!WIFSIGNALED(raw)) return "exit status " + std::to_string(WEXITSTATUS(raw));
    const int sig = WTERMSIG(raw);
    const char *name = sigabbrev_np(sig);
    std::string how = "killed by " + (name ? "SIG" + std::string(name) + ", " : std::string()) + "signal " +
                      std::to_string(sig);
    // The kernel's out-of-memory killer sends SIGKILL, and so does a user.
    if (sig == SIGKILL) how += ": by the user, or by the system for lack of memory";
    return how;
}

Reply make_reply(std::int64_t frame, std::int32_t status, const std::string &text = "") {
    Reply r{};
    r.frame = frame;
    r.status = status;
    // Copies at most 499 characters; the zeroed struct supplies the terminator for longer texts.
    std::strncpy(r.text, text.c_str(), sizeof r.text - 1);
    return r;
}

} // namespace

WorkerPool::WorkerPool(int count, int width, int height, const std::string &module_path, const Settings &settings)
    : width_(width), height_(height), slot_bytes_(frame_buffer_bytes(width, height)) {
    memory_bytes_ = slot_bytes_ * static_cast<std::size_t>(count);
    // MAP_SHARED makes a worker's pixels visible to the parent; a private mapping would be copied
    // on the first write after fork(). Worker i owns the bytes from i * slot_bytes_.
    void *memory = mmap(nullptr, memory_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw HostError(errno == ENOMEM ? "out of memory for the workers' frames (the system or a limit such as "
                                          "ulimit -v has no more for them)"
                                        : std::string("cannot map frame memory for the workers: ") + std::strerror(errno));
    memory_ = static_cast<std::uint8_t *>(memory);
    try {
        for (int i = 0; i < count; ++i) {
            int command[2], reply[2];
            if (pipe2(command, O_CLOEXEC) != 0)
                throw HostError(std::string("cannot create a pipe for a worker: ") + std::strerror(errno));
            if (pipe2(reply, O_CLOEXEC) != 0) {
                // Saved first, as close() may overwrite errno.
                const int e = errno;
                close(command[0]);
                close(command[1]);
                throw HostError(std::string("cannot create a pipe for a worker: ") + std::strerror(e));
            }
            pid_t pid = fork();
            if (pid < 0) {
                const int e = errno;
                close(command[0]);
                close(command[1]);
                close(reply[0]);
                close(reply[1]);
                throw HostError(std::string("cannot start a worker: ") + std::strerror(e));
            }
            // Does not return: the child leaves through _exit(), so the lines below run in the
            // parent alone.
            if (pid == 0) run_worker(command[0], reply[1], i, module_path, settings);
            // The parent must drop the child's ends. If it kept the write end of the reply pipe, a
            // worker's death would not show as end of file and read_reply() would hang.
            close(command[0]);
            close(reply[1]);
            register_child(pid);
            workers_.push_back({pid, command[1], reply[0], -1});
        }
        // Waited for only after all are forked, so that the workers load their modules side by
        // side.
        for (Worker &w : workers_) read_reply(w, -1);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the workers already started are
        // ended here.
        shutdown();
        throw;
    }
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::shutdown() {
    // All command pipes are closed before the first wait, so the workers wind down together. Each
    // handle is reset once released, which makes a second call harmless.
    for (Worker &w : workers_) {
        if (w.command >= 0) close(w.command);
        w.command = -1;
    }
    for (Worker &w : workers_) {
        if (w.reply >= 0) close(w.reply);
        w.reply = -1;
        if (w.pid > 0) {
            while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {}
            unregister_child(w.pid);
            w.pid = -1;
        }
    }
    workers_.clear();
    if (memory_) munmap(memory_, memory_bytes_);
    memory_ = nullptr;
}

void WorkerPool::run_worker(int command, int reply, int index, const std::string &module_path,
                            const Settings &settings) {
    restore_start_signals();
    // Keep only this worker's own pipes, as descriptors 3 and 4: a copy of
    // another worker's would keep that pipe from ever closing. Both move
    // above 4 first (the lowest free ones, so a low open-file limit is no
    // obstacle), so that neither is overwritten by the other's move.
    const int c = fcntl(command, F_DUPFD_CLOEXEC, 5), r = fcntl(reply, F_DUPFD_CLOEXEC, 5);
    if (c < 0 || r < 0) {
        Reply failed = make_reply(-1, -1, std::string("cannot start a worker: ") + std::strerror(errno));
        write_exact(reply, &failed, sizeof failed);
        _exit(1);
    }
    if (dup2(c, 3) < 0 || dup2(r, 4) < 0) _exit(1);
    // Closes everything else inherited, including the temporary copies c and r.
    close_range(5, ~0U, 0);
    command = 3;
    reply = 4;
    std::uint8_t *slot = memory_ + static_cast<std::size_t>(index) * slot_bytes_;
    int code = 0;
    try {
        // Loaded after the fork, so a crash in the module ends this process and not the parent.
        host::Module module(module_path);
        host::FilterInstance filter(*module.table());
        apply_settings(filter, settings);
        filter.set_saving(true);
        host::YcFrame frame(width_, height_);
        Reply ready = make_reply(-1, 1);
        if (!write_exact(reply, &ready, sizeof ready)) _exit(1);
        Command job{};
        // Ends when the parent closes its end of the command pipe.
        while (read_exact(command, &job, sizeof job)) {
            frame.from_bgr(slot, static_cast<std::size_t>(width_) * 3);
            errno = 0;
            const int result = filter.process(frame, static_cast<int>(job.frame));
            // Kept before to_bgr() can change it, for the failure text.
            const int error_number = errno;
            // Written back before the reply goes out: once the parent has the reply, the pixels
            // are in place.
            frame.to_bgr(slot, static_cast<std::size_t>(width_) * 3);
            Reply done = make_reply(job.frame, result == 1 ? 1 : 0,
                                    result == 1 ? "" : module_failure(job.frame, error_number));
            if (!write_exact(reply, &done, sizeof done)) break;
        }
        filter.exit();
    } catch (const std::exception &e) {
        // Also reached when rendering throws, so this reply carries frame -1 whichever frame was
        // asked for.
        Reply failed = make_reply(-1, -1, e.what());
        write_exact(reply, &failed, sizeof failed);
        code = 1;
    }
    // No destructors or exit handlers of the parent's copy run here.
    _exit(code);
}

void WorkerPool::read_reply(Worker &w, long expected) {
    Reply r{};
    // End of file here means the worker is gone. It is reaped at once to learn how it ended, and
    // pid becomes -1 so that shutdown() does not wait for it again.
    if (!read_exact(w.reply, &r, sizeof r)) {
        int raw = 0;
        waitpid(w.pid, &raw, 0);
        unregister_child(w.pid);
        w.pid = -1;
        throw HostError(expected < 0 ? "a worker died while starting (" + death_of(raw) + ")"
                                     : "the worker rendering frame " + std::to_string(expected) + " died (" +
                                           death_of(raw) + ")");
    }
    // The status comes before the frame check, or a failure sent with frame -1 would be reported
    // as a mismatch and its text lost.
    if (r.status < 0) throw HostError(r.text);
    if (r.status == 0) throw HostError(r.text);
    if (r.frame != expected) throw HostError("a worker answered for frame " + std::to_string(r.frame) +
                                             " instead of " + std::to_string(expected));
}

// Returns without waiting for the rendering, so several workers can be busy at once. The slot must
// be filled before this call.
void WorkerPool::start(int worker, long frame) {
    Worker &w = workers_[static_cast<std::size_t>(worker)];
    Command c{frame};
    w.frame = frame;
    if (!write_exact(w.command, &c, sizeof c)) read_reply(w, frame); // reports how it died
}

// Blocks until the worker answers; w.frame, set by start(), is the number the reply must carry.
void WorkerPool::finish(int worker) {
    Worker &w = workers_[static_cast<std::size_t>(worker)];
    read_reply(w, w.frame);
    w.frame = -1;
}

} // namespace tessarin::cli
