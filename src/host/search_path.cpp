#include "search_path.h"

#include <cstdlib>
#include <string>

namespace tessarin {

void extend_search_path(HMODULE module) {
    char directory[4096] = {};
    GetModuleFileNameA(module, directory, sizeof directory - 1);
    PathRemoveFileSpecA(directory);
    const char *current = std::getenv("PATH");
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
