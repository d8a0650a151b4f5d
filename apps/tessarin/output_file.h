// Output written beside its target under a temporary name and moved into
// place only when complete, and the clean-up that runs on SIGINT, SIGTERM
// and SIGHUP.
#pragma once

#include <sys/types.h>

#include <string>

namespace tessarin::cli {

// Lower-case extension with its dot (".mp4"), or "" if none.
std::string extension_of(const std::string &path);

// Throws HostError if `output` names the same file as `input` (also through
// links), or exists and `overwrite` is false.
void check_output_target(const std::string &input, const std::string &output, bool overwrite);

class OutputFile {
public:
    // Creates the temporary file beside `target`, keeping its extension so
    // that the writer picks the format from it, and holds a lock on it for
    // as long as it lives. Temporary files of the same target that nobody
    // holds (left by a run that was killed) are removed first.
    OutputFile(std::string target, bool overwrite);
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const std::string &temp_path() const { return temp_; }
    const std::string &target() const { return target_; }
    int fd() const { return fd_; }
    // Moves the finished file into place. Without overwrite an output that
    // appeared in the meantime is still not replaced.
    void commit();

private:
    std::string target_, temp_;
    int fd_ = -1;
    bool overwrite_, committed_ = false;
};

// SIGINT, SIGTERM and SIGHUP kill the registered children and remove the
// current temporary file before the program dies of the signal; one that
// was ignored when the program started (a background job's SIGINT) stays
// ignored. SIGPIPE and SIGXFSZ are ignored: a write that fails is an error
// with its reason, and a file-size limit is reported like a full disk.
void install_interrupt_cleanup();
// In a worker process: the dispositions the program started with.
void restore_start_signals();
void register_child(pid_t pid);
void unregister_child(pid_t pid);

} // namespace tessarin::cli
