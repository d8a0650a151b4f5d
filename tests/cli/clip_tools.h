// What the command-line tests share: running tessarin and the ffmpeg
// program, and reading back with ffprobe and ffmpeg what a file holds.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "run_program.h"

namespace cli_test {

Result tessarin(std::vector<std::string> args, const std::vector<std::string> &env = {});

// Runs ffmpeg quietly with `args`; a failure fails the test.
void ffmpeg(std::vector<std::string> args);

// Every frame of the first video stream as raw bgr24, in presentation
// order, exactly as decoded (not turned); `filter` (a -vf chain) applied
// first if given.
std::vector<std::string> decode_frames(const std::string &path, size_t frame_bytes, const std::string &filter = "");

// ffprobe's "key=value" records for -show_entries `entries`, one map each.
using Record = std::map<std::string, std::string>;
std::vector<Record> probe(const std::string &path, const std::string &entries, const std::vector<std::string> &extra = {});

// Whether the directory holds no temporary file of a render.
bool leaves_no_temporary(const TempDir &dir);

} // namespace cli_test
