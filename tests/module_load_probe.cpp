// A minimal host for the load-time tests: loads the module given on the
// command line as a host does and prints PATH after each load, so that a
// test can run it in a fresh process with an environment of its choice.
//
//   module_load_probe MODULE          load once
//   module_load_probe MODULE reload   load, unload, load again
//
// Output: "PATH=<value>" or "PATH unset" after each load, and after an
// unload "resident: yes" or "resident: no".
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module_loader.h"

namespace {

void print_path() {
    const char *path = std::getenv("PATH");
    if (path)
        std::printf("PATH=%s\n", path);
    else
        std::printf("PATH unset\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "reload") != 0)) {
        std::fprintf(stderr, "usage: module_load_probe MODULE [reload]\n");
        return 2;
    }
    const bool reload = argc == 3;
    try {
        {
            tessarin::host::Module module(argv[1]);
            print_path();
        }
        if (reload) {
            void *left = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
            std::printf("resident: %s\n", left ? "yes" : "no");
            if (left) dlclose(left);
            tessarin::host::Module module(argv[1]);
            print_path();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "module_load_probe: %s\n", e.what());
        return 1;
    }
    return 0;
}
