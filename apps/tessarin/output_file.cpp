#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "module_loader.h"

namespace tessarin::cli {

using host::HostError;

namespace {

// Read by the signal handler: plain fixed storage, no allocation.
constexpr int max_children = 256;
std::atomic<pid_t> children[max_children];
char temp_for_signal[4096];
std::atomic<bool> temp_armed{false};

void on_interrupt(int sig) {
    for (auto &slot : children) {
        pid_t pid = slot.load();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // After the children are gone nothing can write the file again.
    if (temp_armed.load()) unlink(temp_for_signal);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string directory_of(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string extension_of(const std::string &path) {
    std::string base = base_of(path);
    auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = base.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

void check_output_target(const std::string &input, const std::string &output, bool overwrite) {
    struct stat in {}, out {};
    if (stat(output.c_str(), &out) != 0) return;
    if (!input.empty() && stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw HostError("output " + output + " is the input file; choose another output");
    if (S_ISDIR(out.st_mode)) throw HostError("output " + output + " is a directory");
    if (!overwrite) throw HostError("output " + output + " already exists (use -y to overwrite)");
}

OutputFile::OutputFile(std::string target, bool overwrite) : target_(std::move(target)), overwrite_(overwrite) {
    std::string ext = extension_of(target_);
    std::string pattern = directory_of(target_) + "/." + base_of(target_) + ".tessarin-XXXXXX" + ext;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemps(name.data(), static_cast<int>(ext.size()));
    if (fd_ < 0)
        throw HostError("cannot write output " + target_ + ": " + std::strerror(errno));
    temp_.assign(name.data());
    // mkstemps makes the file private; give it the mode a new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    if (temp_.size() < sizeof temp_for_signal) {
        std::memcpy(temp_for_signal, temp_.c_str(), temp_.size() + 1);
        temp_armed.store(true);
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) {
        temp_armed.store(false);
        unlink(temp_.c_str());
    }
}

void OutputFile::commit() {
    if (fd_ >= 0) {
        if (fsync(fd_) != 0 && errno != EINVAL) {
            int e = errno;
            throw HostError("cannot write output " + target_ + ": " + std::strerror(e));
        }
        close(fd_);
        fd_ = -1;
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
        unlink(temp_.c_str());
    }
    temp_armed.store(false);
    committed_ = true;
}

void install_interrupt_cleanup() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A writer that dies is noticed by its exit status, not by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
}

void register_child(pid_t pid) {
    for (auto &slot : children) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void unregister_child(pid_t pid) {
    for (auto &slot : children) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

} // namespace tessarin::cli
