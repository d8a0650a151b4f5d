// The module's load-time setup: its own directory appended to PATH once per
// load, checked in fresh child processes with an environment of the test's
// choosing, and the path services it is built from.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search_path.h"
#include "win_services.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct ProbeRun {
    int status = -1; // exit status, or -1 if it did not exit normally
    std::string output;
};

// Runs the probe host with exactly the given PATH (none if unset) and
// nothing else in its environment.
ProbeRun run_probe(const std::vector<std::string> &args, const std::optional<std::string> &path) {
    std::vector<std::string> env_strings;
    if (path) env_strings.push_back("PATH=" + *path);
    std::vector<char *> envp;
    for (std::string &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{TESSARIN_PROBE_PATH};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    ProbeRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned == 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    close(out[0]);
    return run;
}

// A copy of the built module in a directory of its own, away from the
// directory of the probe program that loads it.
class ModuleCopy : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessarin-load-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = fs::canonical(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    // Copies the module into root_/subdir; returns its directory.
    std::string place_module(const std::string &subdir) {
        const fs::path dir = root_ / subdir;
        fs::create_directories(dir);
        fs::copy_file(TESSARIN_MODULE_PATH, dir / "pallisk.auf", fs::copy_options::overwrite_existing);
        return dir.string();
    }

    fs::path root_;
};

TEST_F(ModuleCopy, LoadAppendsTheModulesOwnDirectoryToPath) {
    std::string long_path;
    for (int i = 0; long_path.size() < 100000; ++i) long_path += "/opt/tool" + std::to_string(i) + "/bin:";
    long_path += "/bin";

    struct Case {
        const char *what;
        std::optional<std::string> path;
        const char *subdir;
        bool keeps_old; // old value, then ':', then the directory
    };
    const Case cases[] = {
        {"PATH set", std::string("/usr/local/bin:/usr/bin"), "plugins", true},
        // Unset or empty: an empty entry would put the current directory on the search path.
        {"PATH unset", std::nullopt, "plugins", false},
        {"PATH empty", std::string(""), "plugins", false},
        {"PATH longer than any fixed buffer", long_path, "plugins", true},
        {"directory with spaces", std::string("/usr/bin"), "video plug ins", true},
    };
    const std::string program_dir = fs::path(TESSARIN_PROBE_PATH).parent_path().string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = place_module(c.subdir);
        ASSERT_NE(dir, program_dir);
        const ProbeRun run = run_probe({dir + "/pallisk.auf"}, c.path);
        EXPECT_EQ(run.status, 0) << "loading must never fail";
        const std::string expected = "PATH=" + (c.keeps_old ? *c.path + ":" : std::string()) + dir + "\n";
        EXPECT_EQ(run.output, expected);
    }
}

TEST_F(ModuleCopy, ALoadAfterAnUnloadFindsItsDirectoryListedAndAppendsNothing) {
    // Linux's loader really unmaps the module on its last dlclose (the
    // module binds no unique symbols and is not nodelete), so the second
    // load runs the setup again; PATH, which outlives the module, already
    // names the directory.
    const std::string dir = place_module("plugins");
    const ProbeRun run = run_probe({dir + "/pallisk.auf", "reload"}, std::string("/usr/bin"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "PATH=/usr/bin:" + dir + "\nresident: no\nPATH=/usr/bin:" + dir + "\n");
}

TEST(PathRemoveFileSpecA, CutsTheLastElementAndKeepsARoot) {
    struct Case {
        const char *path;
        const char *left;
        BOOL changed;
    };
    const Case cases[] = {
        {"C:\\pallisk.auf", "C:\\", 1}, // a drive's root keeps its backslash
        {"/pallisk.auf", "/", 1},
        {"\\pallisk.auf", "\\", 1},
        {"C:\\Program Files\\AviUtl\\pallisk.auf", "C:\\Program Files\\AviUtl", 1},
        {"/usr/lib/tessarin/pallisk.auf", "/usr/lib/tessarin", 1},
        {"/usr/lib/", "/usr/lib", 1},
        {"C:pallisk.auf", "C:", 1},
        {"\\\\server\\share\\pallisk.auf", "\\\\server\\share", 1},
        {"pallisk.auf", "", 1},
        {"C:\\", "C:\\", 0}, // nothing left to cut
        {"/", "/", 0},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "%s", c.path);
        EXPECT_EQ(PathRemoveFileSpecA(buffer), c.changed) << c.path;
        EXPECT_STREQ(buffer, c.left) << c.path;
    }
}

// Restores the test process's PATH.
class SavedPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *p = std::getenv("PATH")) saved_ = p;
    }
    void TearDown() override {
        if (saved_)
            setenv("PATH", saved_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    std::optional<std::string> saved_;
};

TEST_F(SavedPath, AModuleWhoseFileCannotBeFoundLeavesPathAlone) {
    // Appending an empty directory would add the current directory.
    int on_stack = 0;
    auto on_heap = std::make_unique<int>(0);
    for (HMODULE module : {static_cast<HMODULE>(&on_stack), static_cast<HMODULE>(on_heap.get())}) {
        char name[16];
        ASSERT_EQ(GetModuleFileNameA(module, name, sizeof name), 0u) << "the address lies in no module file";
        setenv("PATH", "/usr/bin", 1);
        tessarin::extend_search_path(module);
        EXPECT_STREQ(std::getenv("PATH"), "/usr/bin");
        unsetenv("PATH");
        tessarin::extend_search_path(module);
        EXPECT_EQ(std::getenv("PATH"), nullptr);
    }
}

TEST_F(SavedPath, ADirectoryAlreadyListedIsNotAppendedAgain) {
    // This test program's own directory stands in for the module's.
    const HMODULE self = platform_module_of(reinterpret_cast<const void *>(&run_probe));
    char file[4096];
    ASSERT_GT(GetModuleFileNameA(self, file, sizeof file), 0u);
    const std::string dir = fs::path(file).parent_path().string();
    struct Case {
        std::string path;
        bool appended;
    };
    const Case cases[] = {
        {dir, false},
        {"/usr/bin:" + dir, false},
        {dir + ":/usr/bin", false},
        {"/usr/bin:" + dir + ":/bin", false},
        {"/usr/bin:" + dir + "/sub", true},             // an entry below it
        {"/usr/bin:" + dir.substr(0, dir.size() - 1), true}, // a prefix of it
        {"/usr/bin:" + dir + "/", true},                // spelled otherwise: bytes must match
    };
    for (const Case &c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        tessarin::extend_search_path(self);
        EXPECT_EQ(std::getenv("PATH"), c.appended ? c.path + ":" + dir : c.path) << c.path;
    }
}

} // namespace
