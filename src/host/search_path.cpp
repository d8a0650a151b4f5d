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
    // POSIX lists are ':'-separated, and an empty entry would mean the
    // current directory: with PATH unset the directory stands alone.
    if (current && *current) {
        assignment += current;
        assignment += ":";
    }
#endif
    assignment += directory;
    _putenv(assignment.c_str());
}

} // namespace tessarin
