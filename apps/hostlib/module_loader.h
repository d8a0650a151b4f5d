// Finding and loading pallisk.auf, as a host does.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "filter_records.h"

namespace tessarin::host {

// A failure the user can act on; what() is one line.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where the module is looked for: an explicit path (for example --module),
// else $TESSARIN_MODULE, else next to the running program (or in the
// installed lib/tessarin/ beside its bin/).
std::vector<std::string> module_candidates(const std::string &explicit_path);

// The loaded module; unloads on destruction.
class Module {
public:
    // Loads the first existing candidate; throws HostError naming every place
    // looked at if none loads or it has no GetFilterTable.
    explicit Module(const std::string &explicit_path = "");
    // The same over a host's own list of places; `hint` ends the not-found
    // message (what the user can do about it).
    Module(const std::vector<std::string> &candidates, const std::string &hint);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    FILTER_DLL *table() const { return table_; }
    const std::string &path() const { return path_; }
    // Calls GetFilterTable again (the module rebuilds its name maps).
    FILTER_DLL *refresh_table();

private:
    void *handle_ = nullptr;
    FILTER_DLL *(TESSARIN_CDECL *get_table_)(void) = nullptr;
    FILTER_DLL *table_ = nullptr;
    std::string path_;
};

// The directory of the running program.
std::string program_directory();

} // namespace tessarin::host
