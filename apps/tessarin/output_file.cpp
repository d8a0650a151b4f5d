/*
 * Writes an output under a hidden temporary name in the target's own directory and gives it the
 * target's name only on commit. The OutputFile constructor clears leftovers, creates and locks its
 * file, then arms the signal handler with the name; commit() syncs, closes and moves the file, and
 * the destructor removes one that was not committed. The handler shares the table of child pids
 * and the armed name with the normal code, through atomics and fixed storage.
 * check_output_target() is the early test of a target, which commit() repeats through link() when
 * overwriting is off.
 */
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "module_loader.h"

namespace tessarin::cli {

using host::HostError;

namespace {

// Read by the signal handler: plain fixed storage, no allocation.
constexpr int max_children = 256;
// Zero marks a free slot. Entries change by compare-and-exchange alone, so the handler can read
// the table at any moment without a lock.
std::atomic<pid_t> children[max_children];
// temp_armed is set only after the whole path and its terminator are copied here, so the handler
// cannot unlink half a name.
char temp_for_signal[4096];
std::atomic<bool> temp_armed{false};
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Parallel to cleanup_signals, and meaningful only once dispositions_known is true.
bool ignored_at_start[std::size(cleanup_signals)];
bool dispositions_known = false;

void on_interrupt(int sig) {
    for (auto &slot : children) {
        pid_t pid = slot.load();
        // Free slots must be skipped: kill() with pid 0 would signal the whole process group.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // After the children are gone nothing can write the file again.
    if (temp_armed.load()) unlink(temp_for_signal);
    // With the default action back in place the raised signal ends the process, and its parent
    // sees a death by signal. The signal is blocked while its handler runs, so the raised one
    // takes effect on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

// "clip.mp4" gives ".", "/clip.mp4" gives "/" and "out/clip.mp4" gives "out". The temporary file
// has to share the target's directory because rename() and link() cannot cross file systems.
std::string directory_of(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.tessarin-" and EXT around six characters of mkstemps.
bool is_temp_of(const std::string &name, const std::string &prefix, const std::string &ext) {
    // For clip.mp4 the prefix has 19 characters, so a match has 19 + 6 + 4 = 29. The length is
    // tested first, which keeps the offset of the last compare from wrapping below zero.
    return name.size() == prefix.size() + 6 + ext.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

// Temporary files of `target` that no running render holds: a render holds
// a lock on its own for its whole life, and the lock goes with the process.
void remove_stale_temps(const std::string &dir, const std::string &prefix, const std::string &ext) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    // Names are gathered first and removed after closedir(), so the directory does not change
    // while it is being read.
    std::vector<std::string> stale;
    while (dirent *e = readdir(d))
        if (is_temp_of(e->d_name, prefix, ext)) stale.emplace_back(e->d_name);
    closedir(d);
    for (const std::string &name : stale) {
        const std::string path = dir + "/" + name;
        // O_NONBLOCK keeps a FIFO of such a name from stalling the open, and O_NOFOLLOW refuses a
        // symbolic link.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat held {}, named {};
        // Getting the lock shows that no render holds the file. The inode and device are then
        // compared because the name may have passed to another file between open() and flock().
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            unlink(path.c_str());
        close(fd);
    }
}

} // namespace

std::string extension_of(const std::string &path) {
    std::string base = base_of(path);
    auto dot = base.rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".profile" gives "", "a.tar.GZ"
    // gives ".gz".
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = base.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

void check_output_target(const std::string &input, const std::string &output, bool overwrite) {
    struct stat in {}, out {};
    if (stat(output.c_str(), &out) != 0) return;
    // This test comes before the one on overwrite, so permission to overwrite does not extend to
    // the input itself.
    if (!input.empty() && stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw HostError("output " + output + " is the input file; choose another output");
    if (S_ISDIR(out.st_mode)) throw HostError("output " + output + " is a directory");
    if (!overwrite) throw HostError("output " + output + " already exists (use -y to overwrite)");
}

OutputFile::OutputFile(std::string target, bool overwrite) : target_(std::move(target)), overwrite_(overwrite) {
    const std::string ext = extension_of(target_), dir = directory_of(target_);
    const std::string prefix = std::string(".").append(base_of(target_)).append(".tessarin-");
    remove_stale_temps(dir, prefix, ext);
    for (;;) {
        std::string pattern = dir + "/" + prefix + "XXXXXX" + ext;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkstemps() fills in the six X's in place, hence the writable, terminated copy; the
        // second argument says how many characters follow them.
        fd_ = mkstemps(name.data(), static_cast<int>(ext.size()));
        if (fd_ < 0) throw HostError("cannot write output " + target_ + ": " + std::strerror(errno));
        temp_.assign(name.data());
        // Ours, unless another render took it for stale in the instant
        // before the lock: then another name.
        struct stat held {}, named {};
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && fstat(fd_, &held) == 0 && stat(temp_.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            break;
        close(fd_);
    }
    // mkstemps makes the file private; give it the mode a new file gets.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once.
    umask(mask);
    // A mask of 022 gives 0644.
    fchmod(fd_, 0666 & ~mask);
    if (temp_.size() < sizeof temp_for_signal) {
        std::memcpy(temp_for_signal, temp_.c_str(), temp_.size() + 1);
        temp_armed.store(true);
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) {
        // Disarmed before the unlink, so a later signal does not act on a name this object has
        // given up.
        temp_armed.store(false);
        unlink(temp_.c_str());
    }
}

void OutputFile::commit() {
    if (fd_ >= 0) {
        // Errors of the writes the system still held back show here.
        if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
            throw HostError("cannot write output " + target_ + ": " + std::strerror(errno));
        // fd_ is cleared before close(), so if this throws the destructor does not close the same
        // number again, yet still removes the temporary file.
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0 && errno != EINTR)
            throw HostError("cannot write output " + target_ + ": " + std::strerror(errno));
    }
    if (overwrite_) {
        if (rename(temp_.c_str(), target_.c_str()) != 0)
            throw HostError("cannot move output into place at " + target_ + ": " + std::strerror(errno));
    } else {
        // link() refuses an existing target where rename() would replace it.
        if (link(temp_.c_str(), target_.c_str()) != 0) {
            if (errno == EEXIST) throw HostError("output " + target_ + " already exists (use -y to overwrite)");
            throw HostError("cannot move output into place at " + target_ + ": " + std::strerror(errno));
        }
        // After link() the file has two names; this drops the temporary one.
        unlink(temp_.c_str());
    }
    temp_armed.store(false);
    committed_ = true;
}

void install_interrupt_cleanup() {
    // Only the first call records the starting dispositions; a later one could find on_interrupt
    // in their place.
    if (!dispositions_known) {
        for (std::size_t i = 0; i < std::size(cleanup_signals); ++i) {
            struct sigaction old {};
            sigaction(cleanup_signals[i], nullptr, &old);
            ignored_at_start[i] = old.sa_handler == SIG_IGN;
        }
        dispositions_known = true;
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // All three signals are held back while the handler runs, so a second one cannot cut into its
    // killing and unlinking.
    for (int sig : cleanup_signals) sigaddset(&action.sa_mask, sig);
    for (std::size_t i = 0; i < std::size(cleanup_signals); ++i)
        if (!ignored_at_start[i]) sigaction(cleanup_signals[i], &action, nullptr);
    // A writer that fails is noticed by its error, not by a signal.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void restore_start_signals() {
    for (std::size_t i = 0; i < std::size(cleanup_signals); ++i)
        signal(cleanup_signals[i], dispositions_known && ignored_at_start[i] ? SIG_IGN : SIG_DFL);
}

void register_child(pid_t pid) {
    for (auto &slot : children) {
        // A failed exchange overwrites `empty` with the slot's pid, so it must be zero again for
        // the next slot.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void unregister_child(pid_t pid) {
    // A pid left in the table would be killed by the handler even if the system had since given
    // the number to another process.
    for (auto &slot : children) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

} // namespace tessarin::cli
