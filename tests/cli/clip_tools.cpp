/*
 * Runs tessarin, ffmpeg and ffprobe through run() and turns what they print into values a test can
 * compare. A failed ffmpeg or ffprobe run is recorded as a failure of the current test with its
 * stderr as the message, whereas tessarin() hands its Result back unchecked for the test to judge.
 */
#include "clip_tools.h"

#include <sstream>

#include <gtest/gtest.h>

namespace cli_test {

Result tessarin(std::vector<std::string> args, const std::vector<std::string> &env) {
    args.insert(args.begin(), TESSARIN_BIN);
    return run(args, env);
}

void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    Result r = run(args);
    // ASSERT_ returns from this function alone, so the calling test runs on after a failure.
    ASSERT_EQ(r.code, 0) << r.err;
}

std::vector<std::string> decode_frames(const std::string &path, size_t frame_bytes, const std::string &filter) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-noautorotate", "-i", path, "-map", "0:v:0",
                                     "-fps_mode", "passthrough"};
    if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "bgr24", "pipe:1"});
    Result r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> frames;
    // frame_bytes must be above zero, or `at` would never advance. A trailing part of a frame is
    // left out here and reported by the check below.
    for (size_t at = 0; at + frame_bytes <= r.out.size(); at += frame_bytes) frames.push_back(r.out.substr(at, frame_bytes));
    EXPECT_EQ(r.out.size() % frame_bytes, 0u);
    return frames;
}

std::vector<Record> probe(const std::string &path, const std::string &entries, const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-show_entries", entries, "-of", "compact=p=0", path});
    Result r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<Record> records;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        Record s;
        std::istringstream fields(line);
        std::string f;
        // Each field is cut at its first '=', so a=b=c gives key a with value b=c; a repeated key
        // keeps its last value.
        while (std::getline(fields, f, '|'))
            if (auto eq = f.find('='); eq != std::string::npos) s[f.substr(0, eq)] = f.substr(eq + 1);
        if (!s.empty()) records.push_back(s);
    }
    return records;
}

bool leaves_no_temporary(const TempDir &dir) {
    for (const std::string &name : dir.entries())
        if (name.find(".tessarin-") != std::string::npos) return false;
    return true;
}

} // namespace cli_test
