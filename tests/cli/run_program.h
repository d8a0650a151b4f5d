// Running a program as a user would, and the files of one test.
#pragma once

#include <string>
#include <vector>

namespace cli_test {

struct Result {
    int code = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs argv[0] (searched in PATH) with `env` added to the environment
// ("NAME=VALUE"; "NAME=" removes NAME); waits for it.
Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

// Starts it without waiting; its output is discarded.
int start(const std::vector<std::string> &argv);
// Waits for a started program; its exit status (128 + signal if killed).
int wait_for(int pid);

// A fresh directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const; // names, hidden ones too
    static std::vector<std::string> names_in(const std::string &directory);

private:
    std::string path_;
};

bool exists(const std::string &path);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

} // namespace cli_test
