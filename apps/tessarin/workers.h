// Frame-parallel rendering in worker processes. The parent decodes each frame
// once straight into a slot of shared memory; worker k % N renders frame k in
// its slot with its own module instance and answers on its pipe; the parent
// writes the slots out in frame order.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render.h"

namespace tessarin::cli {

class WorkerPool {
public:
    // Forks `count` workers; each loads the module and applies the settings,
    // then reports ready (or the one-line reason it could not).
    WorkerPool(int count, int width, int height, const std::string &module_path, const Settings &settings);
    ~WorkerPool(); // stops and reaps every worker
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int size() const { return static_cast<int>(workers_.size()); }
    std::uint8_t *slot(int worker) { return memory_ + static_cast<std::size_t>(worker) * slot_bytes_; }
    // Asks the worker to render its slot as frame `frame`.
    void start(int worker, long frame);
    // Waits until the worker is done with its slot; throws HostError if the
    // module failed on the frame or the worker died.
    void finish(int worker);

private:
    struct Worker {
        pid_t pid = -1;
        int command = -1, reply = -1;
        long frame = -1;
    };
    [[noreturn]] void run_worker(int command, int reply, int index, const std::string &module_path,
                                 const Settings &settings);
    void read_reply(Worker &w, long expected);
    void shutdown();

    int width_, height_;
    std::size_t slot_bytes_;
    std::uint8_t *memory_ = nullptr;
    std::size_t memory_bytes_ = 0;
    std::vector<Worker> workers_;
};

} // namespace tessarin::cli
