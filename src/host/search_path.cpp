#include "search_path.h"

#include <cstdlib>
#include <string>

namespace tessarin {

namespace {

#ifdef _WIN32
constexpr char separator = ';';
#else
constexpr char separator = ':';
#endif

// Whether one of PATH's entries is exactly `directory` (no code page 932
// trail byte is a ';' or a ':', so splitting the bytes is safe).
bool lists_directory(const char *path, const std::string &directory) {
    if (path == nullptr) return false;
    const std::string entries = path;
    for (std::size_t start = 0;;) {
        const std::size_t end = entries.find(separator, start);
        if (entries.compare(start, end == std::string::npos ? std::string::npos : end - start, directory) == 0)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

} // namespace

void extend_search_path(HMODULE module) {
    char directory[4096] = {};
    GetModuleFileNameA(module, directory, sizeof directory - 1);
    PathRemoveFileSpecA(directory);
    const char *current = std::getenv("PATH");
    // PATH itself is the mark that survives unloading: a module loaded again
    // in the same process (FFmpeg does so for every filter graph) finds its
    // directory listed and appends nothing.
    if (lists_directory(current, directory)) return;
    std::string assignment = "PATH=";
#ifdef _WIN32
    assignment += current ? current : "";
    assignment += ";";
#else
    // On POSIX an empty entry means the current directory: a module whose
    // file could not be found adds nothing, and with PATH unset or empty the
    // directory stands alone. Entries are ':'-separated.
    if (directory[0] == '\0') return;
    if (current && *current) {
        assignment += current;
        assignment += ":";
    }
#endif
    assignment += directory;
    _putenv(assignment.c_str());
}

} // namespace tessarin
