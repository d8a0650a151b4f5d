/*
 * Starts child programs, collects their exit codes and output, and manages the files a test works
 * on. run() chains the steps: spawn() sets up the environment and redirections, wait_for() reaps
 * the child, and slurp() reads back the in-memory files it wrote to. start() uses the same spawn()
 * without capture, and its caller passes the returned pid to wait_for().
 */
#include "run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace cli_test {

namespace {

std::vector<std::string> environment_with(const std::vector<std::string> &changes) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string &change : changes) {
        // `name` keeps its '=', so a change to A leaves an entry such as AB=1 alone. A=1 replaces
        // the old entry, while A= is no longer than its name and only removes. Each change needs
        // an '=', since an empty prefix would match every entry.
        std::string name = change.substr(0, change.find('=') + 1);
        std::erase_if(env, [&](const std::string &v) { return v.rfind(name, 0) == 0; });
        if (change.size() > name.size()) env.push_back(change);
    }
    return env;
}

// The result points into `strings`, which must outlive it unchanged; the closing null marks the
// end of the list for the spawn call.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (std::string &s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

int spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env_changes, int out_fd,
          int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = argv, env = environment_with(env_changes);
    auto arg_p = pointers(args), env_p = pointers(env);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, arg_p[0], &actions, nullptr, arg_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

std::string slurp(int fd) {
    std::string text;
    // The child wrote through a duplicate of this descriptor, which shares its file offset, so
    // reading would otherwise begin where the writing ended.
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

} // namespace

int wait_for(int pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by signal 9 gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    // Files, not pipes: nothing can fill up and stall the program.
    int out = memfd_create("out", 0), err = memfd_create("err", 0);
    Result r;
    r.code = wait_for(spawn(argv, env, out, err));
    r.out = slurp(out);
    r.err = slurp(err);
    close(out);
    close(err);
    return r;
}

int start(const std::vector<std::string> &argv) { return spawn(argv, {}, -1, -1); }

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessarin-cli-test-XXXXXX";
    // mkdtemp replaces the X's in `pattern` itself, so the path is known only after the call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() { run({"rm", "-rf", path_}); }

std::vector<std::string> TempDir::entries() const { return names_in(path_); }

std::vector<std::string> TempDir::names_in(const std::string &directory) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, just like an empty one.
    if (DIR *d = opendir(directory.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool exists(const std::string &path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace cli_test
