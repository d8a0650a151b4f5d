/*
 * Builds the list of places where the module may lie, then opens the first that is a regular file
 * and asks it for its filter table. A missing file moves the search on, but a file that fails to
 * load ends it with a HostError. The table comes from the loaded library, so whatever uses it,
 * such as a FilterInstance, must be gone before the Module is destroyed.
 */
#include "module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tessarin::host {

std::string program_directory() {
    char exe[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    std::string path(exe, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    // A program at /prog gives "/", because cutting at position 0 would leave an empty string.
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::vector<std::string> module_candidates(const std::string &explicit_path) {
    if (!explicit_path.empty()) return {explicit_path};
    // A module named by the user is the one meant: a typo must not quietly
    // load another.
    if (const char *env = std::getenv("TESSARIN_MODULE"); env && *env) return {env};
    std::vector<std::string> places;
    const std::string dir = program_directory();
    places.push_back(dir + "/pallisk.auf");
    // Installed layout: bin/ beside lib/tessarin/.
    places.push_back(dir + "/../lib/tessarin/pallisk.auf");
    return places;
}

namespace {
bool is_file(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

Module::Module(const std::string &explicit_path)
    : Module(module_candidates(explicit_path), "use --module PATH or set TESSARIN_MODULE") {}

Module::Module(const std::vector<std::string> &candidates, const std::string &hint) {
    std::string looked;
    for (const std::string &candidate : candidates) {
        if (!looked.empty()) looked += ", ";
        looked += candidate;
        if (!is_file(candidate)) continue;
        // A path with a slash is opened as a file, never searched for.
        std::string open_path = candidate.find('/') == std::string::npos ? "./" + candidate : candidate;
        // RTLD_NOW makes an unresolved function fail here and not in the middle of a render;
        // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
        void *handle = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char *why = dlerror();
            throw HostError("cannot load module " + candidate + ": " + (why ? why : "unknown error"));
        }
        auto entry = reinterpret_cast<FILTER_DLL *(TESSARIN_CDECL *)(void)>(dlsym(handle, "GetFilterTable"));
        if (entry == nullptr) {
            // The destructor does not run when the constructor throws, so the handle is closed by
            // hand.
            dlclose(handle);
            throw HostError("module " + candidate + " has no GetFilterTable");
        }
        FILTER_DLL *table = entry();
        if (table == nullptr) {
            dlclose(handle);
            throw HostError("module " + candidate + " returned no filter table");
        }
        handle_ = handle;
        get_table_ = entry;
        table_ = table;
        path_ = candidate;
        return;
    }
    throw HostError("module pallisk.auf not found (looked at: " + looked + "; " + hint + ")");
}

Module::~Module() {
    if (handle_) dlclose(handle_);
}

// A FilterInstance built earlier keeps the table it was given and does not follow the change.
FILTER_DLL *Module::refresh_table() {
    table_ = get_table_();
    return table_;
}

} // namespace tessarin::host
