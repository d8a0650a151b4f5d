// End-to-end tests of the tessarin program: real files in, real files out.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <functional>
#include <sstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "clip_tools.h"
#include "run_program.h"

namespace cli_test {
namespace {

// A clip of testsrc2 with a sine tone, `frames` frames at 25 fps.
void make_clip(const std::string &path, int frames, const std::string &size, const std::vector<std::string> &codec) {
    // Neither source has an end of its own: -frames:v stops the picture after `frames` frames, and
    // -shortest then ends the tone with it. Without -shortest the sound would run on and ffmpeg
    // would not finish.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                     "-frames:v", std::to_string(frames), "-shortest"};
    // The codec options stand after both inputs and before the output path, because ffmpeg applies
    // options to the next file named. Ahead of an -i they would choose decoders instead.
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(path);
    ffmpeg(args);
}

// FFV1 gives back exactly the pixels it was given, so frames decoded from such files can be
// compared byte for byte.
const std::vector<std::string> lossless = {"-c:v", "ffv1", "-c:a", "pcm_s16le"};

// `codec` serves twice: it is handed to ffmpeg as the encoder's name and later compared with the
// codec_name ffprobe reports. It therefore has to be a name both use alike, such as flac, aac or
// pcm_s16le.
struct Tone {
    std::string codec;
    int sample_rate, channels;
};

// A 64x48 clip at 25 fps with one audio stream per tone, each channel a sine
// whose loudness grows with the time (amplitude t at t seconds), so that a
// stretch of the sound can be told from another.
void make_clip_with_tones(const std::string &path, int frames, const std::vector<std::string> &video_codec,
                          const std::vector<Tone> &tones) {
    // The sound is made exactly as long as the picture at the fixed 25 fps: 10 frames give 0.4
    // seconds, 25 frames give 1 second.
    const std::string seconds = std::to_string(frames / 25.0);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25"};
    for (const Tone &t : tones) {
        std::string source = "aevalsrc=";
        // Channels are separated by "|" in an aevalsrc expression, and each gets its own pitch:
        // 300 Hz for the first, 410 for the second, 520 for the third. Swapped or merged channels
        // would thus differ in content.
        for (int c = 0; c < t.channels; ++c) {
            if (c > 0) source += "|";
            source += "t*sin(2*PI*" + std::to_string(300 + 110 * c) + "*t)";
        }
        source += ":s=" + std::to_string(t.sample_rate) + ":d=" + seconds;
        // Three channels get their layout by name, as 2.1. The failure case
        // audio_neither_copied_nor_reencoded depends on that layout being one the Opus encoder
        // refuses.
        if (t.channels == 3) source += ":c=2.1";
        args.insert(args.end(), {"-f", "lavfi", "-i", source});
    }
    // One -map switches off ffmpeg's own choice of streams, so whatever should be in the file has
    // to be mapped. The picture goes first, which makes it stream 0 of the clip.
    args.insert(args.end(), {"-frames:v", std::to_string(frames), "-map", "0:v"});
    for (size_t k = 0; k < tones.size(); ++k) {
        // Input 0 is the picture, so tone k is input k + 1, while the codec option counts audio
        // streams of the output from 0. The second of two tones gives "-map 2:a -c:a:1".
        args.insert(args.end(), {"-map", std::to_string(k + 1) + ":a", "-c:a:" + std::to_string(k), tones[k].codec});
    }
    args.insert(args.end(), video_codec.begin(), video_codec.end());
    args.push_back(path);
    ffmpeg(args);
}

// The packets of audio stream `k`, hashed: equal only if copied unchanged.
std::string audio_packets_md5(const std::string &path, size_t k) {
    // With "-c copy" nothing is decoded, so a re-encoded stream gives another hash even if it
    // sounds the same. The md5 output covers the packets' data but not their times, which have to
    // be compared separately.
    Result m = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:" + std::to_string(k), "-c", "copy",
                    "-f", "md5", "-"});
    // EXPECT rather than ASSERT, since a failing ASSERT does a plain return, which a function with
    // a result does not allow. The same holds for the other helpers and lambdas that return a
    // value.
    EXPECT_EQ(m.code, 0) << m.err;
    return m.out;
}

// Mean loudness of the first audio stream, decoded: about 0.637 x the middle
// of the stretch of time it holds, for the tones above.
double mean_loudness(const std::string &path) {
    // All channels are mixed to one and written as bare 16-bit little-endian samples, without a
    // header, so standard output holds two bytes per sample from its first byte on.
    Result r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-f", "s16le",
                    "-acodec", "pcm_s16le", "-"});
    EXPECT_EQ(r.code, 0) << r.err;
    const size_t n = r.out.size() / 2;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        int16_t v;
        // The bytes are copied into an int16_t because a string's buffer may not be read through a
        // pointer to another type. This takes the host to be little-endian like the s16le data.
        std::memcpy(&v, r.out.data() + 2 * i, 2);
        sum += std::abs(v / 32768.0);
    }
    // A stream without samples gives 0 instead of a division by zero, so a test comparing loudness
    // fails with a plain number and not with NaN.
    return n ? sum / static_cast<double>(n) : 0;
}

// ffprobe's view of each stream, its frames counted.
std::vector<Record> probe_streams(const std::string &path) {
    // nb_read_frames is filled in only when ffprobe counts frames with -count_frames. It then goes
    // through the whole file, so the number is of frames really there and not one noted in the
    // container.
    return probe(path, "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,channels",
                 {"-count_frames"});
}

class CliTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so tests do not share this directory
    // object, and neither do the cases of a parameterised test.
    TempDir dir;
};

// ---- info and help -------------------------------------------------------

TEST_F(CliTest, InfoListsEverySettingWithItsRangeFromTheTable) {
    Result r = tessarin({"info"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Tessarin0.01"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x40040000"), std::string::npos) << r.out;
    // Each entry is searched for as a piece of the output, with the two spaces before "default"
    // included. The order of the settings and the text around them are left open.
    for (const char *line : {"分割数  default 2000, range 1 to 20000", "線明度  default 0, range 0 to 255",
                             "均等度  default 50, range 0 to 100", "更新間隔  default 1, range 0 to 600",
                             "乱数ｼｰﾄﾞ  default 0, range 0 to 65535", "境界線  default 0", "均等分割  default 0"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(CliTest, HelpOfEveryCommandSucceeds) {
    // The first element spells out its type so that the type of the list can be deduced; the
    // braced lists after it are then converted to the same type. With bare braces throughout this
    // would not compile.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"info", "--help"},
                                          {"render", "--help"}, {"demo", "--help"}, {"parts", "--help"},
                                          {"join", "--help"}}) {
        Result r = tessarin(args);
        EXPECT_EQ(r.code, 0) << args[0];
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
    }
}

// ---- images --------------------------------------------------------------

TEST_F(CliTest, ImageRenderIsAMosaicOfTheInput) {
    const std::string in = dir / "in.png", out = dir / "out.png";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", in});
    const int cells = 40;
    Result r = tessarin({"render", in, "-o", out, "--cells", std::to_string(cells)});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("1 frame"), std::string::npos) << r.out;

    cv::Mat source = cv::imread(in), mosaic = cv::imread(out);
    ASSERT_EQ(mosaic.size(), source.size());
    // A sum of differences above 0 shows that the program did not merely copy the picture. The
    // colour counts below then tell a mosaic from other changes.
    EXPECT_GT(cv::norm(source, mosaic, cv::NORM_L1), 0.0);
    // Flat cells: the colours covering more than a few pixels are about one
    // per cell (edge blends are thin), far fewer than the source has.
    auto large_colours = [](const cv::Mat &image) {
        // The key packs the three 8-bit channels into one int, so different colours cannot share a
        // key: (1, 2, 3) becomes 1 << 16 | 2 << 8 | 3 = 66051. imread gives three 8-bit channels
        // by default, which at<cv::Vec3b> needs.
        std::map<int, int> count;
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                cv::Vec3b p = image.at<cv::Vec3b>(y, x);
                ++count[p[0] << 16 | p[1] << 8 | p[2]];
            }
        int large = 0;
        // The comparison adds 0 or 1. The 76800 pixels shared by 40 cells make 1920 for an average
        // cell, so a limit of 30 lets cells through and drops colours that appear in a few blended
        // edge pixels.
        for (const auto &[colour, n] : count) large += n >= 30;
        return large;
    };
    // This is an upper bound only, since two cells may come out in the same colour and small ones
    // may stay below 30 pixels. The 5 spare colours leave room for blends that happen to be
    // frequent: at most 45 here, against more than 120 wanted of the source.
    EXPECT_LE(large_colours(mosaic), cells + 5);
    EXPECT_GT(large_colours(source), 3 * cells);
}

TEST_F(CliTest, ImageRendersAgreeAcrossLosslessFormatsAndSettingsApply) {
    const std::string in = dir / "in.bmp";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64", "-frames:v", "1", in});
    ASSERT_EQ(tessarin({"render", in, "-o", dir / "a.png"}).code, 0);
    ASSERT_EQ(tessarin({"render", in, "-o", dir / "b.tif"}).code, 0);
    ASSERT_EQ(tessarin({"render", in, "-o", dir / "c.webp"}).code, 0);
    // The same setting by friendly option and by displayed name.
    ASSERT_EQ(tessarin({"render", in, "-o", dir / "seed1.png", "--seed", "7"}).code, 0);
    ASSERT_EQ(tessarin({"render", in, "-o", dir / "seed2.png", "--set", "乱数ｼｰﾄﾞ=7"}).code, 0);
    cv::Mat a = cv::imread(dir / "a.png"), b = cv::imread(dir / "b.tif"), c = cv::imread(dir / "c.webp");
    cv::Mat s1 = cv::imread(dir / "seed1.png"), s2 = cv::imread(dir / "seed2.png");
    // NORM_INF is the greatest difference in any channel of any pixel, so 0 means the pictures are
    // identical. A lossy WebP would fail here.
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(a, c, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(s1, s2, cv::NORM_INF), 0.0);
    // Without this check the comparison of s1 and s2 would also pass if both ways of giving the
    // seed were ignored. The default seed is 0, so 7 has to show.
    EXPECT_GT(cv::norm(a, s1, cv::NORM_L1), 0.0) << "the seed changes the pattern";
}

TEST_F(CliTest, ImageToVideoOnlyWithSeveralFramesEachWithItsFrameNumber) {
    const std::string in = dir / "in.png";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", in});
    // No --frames is given here, so a still picture has no length to offer a video. The error has
    // to name the option that supplies it, and no output may be left.
    Result refused = tessarin({"render", in, "-o", dir / "one.mkv"});
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.err.find("--frames"), std::string::npos) << refused.err;
    EXPECT_FALSE(exists(dir / "one.mkv"));

    // Both ends of the range count: 3:5 stands for frames 3, 4 and 5. FFV1 keeps them exact for
    // the comparison with the PNG below.
    ASSERT_EQ(tessarin({"render", in, "-o", dir / "clip.mkv", "--codec", "ffv1", "--frames", "3:5"}).code, 0);
    ASSERT_EQ(tessarin({"render", in, "-o", dir / "f4.png", "--frames", "4"}).code, 0);
    auto frames = decode_frames(dir / "clip.mkv", 64 * 48 * 3);
    ASSERT_EQ(frames.size(), 3u);
    cv::Mat f4 = cv::imread(dir / "f4.png");
    // Index 0 is frame 3, so frames[1] is frame 4, the number f4.png was rendered with. An image
    // fresh from imread has its rows without gaps, so total() * 3 = 9216 bytes from `data` are the
    // whole picture, in the blue, green, red order the decoded frames must share.
    EXPECT_EQ(frames[1], std::string(reinterpret_cast<const char *>(f4.data), f4.total() * 3));
    EXPECT_NE(frames[0], frames[1]) << "frame numbers move the pattern";
}

// ---- video ---------------------------------------------------------------

TEST_F(CliTest, VideoWithAudioToMp4KeepsFramesRateSizeAndAudio) {
    const std::string in = dir / "in.mkv", out = dir / "out.mp4";
    // AAC is a codec MP4 holds, so the sound can be copied, which the comparison of hashes at the
    // end relies on.
    make_clip(in, 20, "176x144", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    Result r = tessarin({"render", in, "-o", out, "--jobs", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("20 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(out), std::string::npos) << r.out;

    auto streams = probe_streams(out);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["codec_type"], "video");
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["width"], "176");
    EXPECT_EQ(streams[0]["height"], "144");
    EXPECT_EQ(streams[0]["r_frame_rate"], "25/1");
    EXPECT_EQ(streams[0]["nb_read_frames"], "20");
    EXPECT_EQ(streams[1]["codec_type"], "audio");
    EXPECT_EQ(streams[1]["codec_name"], "aac");
    EXPECT_EQ(streams[1]["sample_rate"], "48000");
    // Copied, not re-encoded: the same packets as the input's audio.
    auto audio_md5 = [](const std::string &path) {
        Result m = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
        return m.out;
    };
    EXPECT_EQ(audio_md5(out), audio_md5(in));
}

// Odd sizes are the hard case for H.264 because its usual 4:2:0 layout halves the colour planes
// both ways. Rounding to even numbers would show here as 160x120 or 162x122. The input has no
// sound, so one stream is expected.
TEST_F(CliTest, OddFrameSizeIsKept) {
    const std::string in = dir / "in.mkv", out = dir / "out.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=161x121:rate=30", "-frames:v", "6", "-c:v", "ffv1", in});
    Result r = tessarin({"render", in, "-o", out, "--jobs", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto streams = probe_streams(out);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["width"], "161");
    EXPECT_EQ(streams[0]["height"], "121");
    EXPECT_EQ(streams[0]["r_frame_rate"], "30/1");
    EXPECT_EQ(streams[0]["nb_read_frames"], "6");
}

// `name` becomes the last part of the test's name, which GoogleTest allows only letters, digits
// and, by these tables' use, underscores. `settings` are options passed to each render of the case
// alike.
struct FrameCase {
    const char *name;
    std::vector<std::string> settings;
};

// GoogleTest finds this by the argument's type and uses it to print the parameter. Without it a
// failure would show the bytes of the struct.
void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class SameFramesTest : public CliTest, public ::testing::WithParamInterface<FrameCase> {};

// A part rendered alone, and the whole rendered by several workers, give the
// frames of a whole render in one process, bit for bit.
TEST_P(SameFramesTest, PartsAndJobsMatchTheFullRender) {
    const std::string in = dir / "in.mkv";
    constexpr int frames = 16;
    make_clip(in, frames, "120x90", lossless);
    // The case's settings come before the options of the single call, and FFV1 output makes the
    // decoded frames exact. Each call needs its own file name, because render refuses an existing
    // output when -y is not given.
    auto render = [&](const std::string &name, std::vector<std::string> extra) {
        std::vector<std::string> args = {"render", in, "-o", dir / name, "--codec", "ffv1"};
        args.insert(args.end(), GetParam().settings.begin(), GetParam().settings.end());
        args.insert(args.end(), extra.begin(), extra.end());
        Result r = tessarin(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return decode_frames(dir / name, 120 * 90 * 3);
    };
    auto full = render("full.mkv", {"--jobs", "1"});
    ASSERT_EQ(full.size(), size_t(frames));
    // Frames 5 to 11 are seven, and part[i] must equal full[5 + i]. As 5 is no multiple of the
    // interval 4 in held_pattern, a render that counted from the start of its part would change
    // the pattern at other frames than the full one.
    auto part = render("part.mkv", {"--jobs", "1", "--frames", "5:11"});
    ASSERT_EQ(part.size(), 7u);
    for (size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i], full[5 + i]) << "frame " << 5 + i;
    auto parallel = render("jobs.mkv", {"--jobs", "4"});
    ASSERT_EQ(parallel.size(), size_t(frames));
    for (size_t i = 0; i < full.size(); ++i) EXPECT_EQ(parallel[i], full[i]) << "frame " << i;
    // An open end means up to the last frame, so "9:" is 9 to 15, seven frames. Three workers
    // cannot share seven evenly, which tests uneven shares together with a start other than 0.
    auto parallel_part = render("jobs-part.mkv", {"--jobs", "3", "--frames", "9:"});
    ASSERT_EQ(parallel_part.size(), size_t(frames - 9));
    for (size_t i = 0; i < parallel_part.size(); ++i) EXPECT_EQ(parallel_part[i], full[9 + i]) << "frame " << 9 + i;
}

// The lambda takes the case's own name for the test in place of a running number, so names must
// differ within the table. The three cases vary how the pattern is built and how long it is held.
INSTANTIATE_TEST_SUITE_P(Settings, SameFramesTest,
                         ::testing::Values(FrameCase{"defaults", {"--cells", "60"}},
                                           FrameCase{"held_pattern", {"--cells", "60", "--interval", "4", "--borders",
                                                                     "--line", "200"}},
                                           FrameCase{"grid_forever", {"--grid", "--evenness", "80", "--interval", "0"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// `expected` needs one entry for each of `tones`, in the same order, because the test reads both
// at index k. For a copied stream the rate is not looked at, hence the 0 beside the empty codec.
struct AudioCase {
    const char *name;
    std::string input;                    // file name; its extension picks the container
    std::vector<std::string> video_codec; // of the input
    std::vector<Tone> tones;
    std::string output;
    // Per stream: "" copied packet for packet, else the codec and rate it
    // is re-encoded to, with its channels kept.
    std::vector<std::pair<std::string, int>> expected;
};

void PrintTo(const AudioCase &c, std::ostream *os) { *os << c.name; }

class AudioTest : public CliTest, public ::testing::WithParamInterface<AudioCase> {};

// Each stream is copied where the container takes it and re-encoded to the
// container's own codec where not, with one line on standard error each.
TEST_P(AudioTest, EachStreamCopiedWhereTheContainerHoldsItElseReencoded) {
    const AudioCase &c = GetParam();
    const std::string in = dir / c.input, out = dir / c.output;
    // Ten frames at 25 fps make 0.4 seconds of picture and sound, enough for packets in each
    // stream while encoding stays quick.
    make_clip_with_tones(in, 10, c.video_codec, c.tones);
    Result r = tessarin({"render", in, "-o", out, "--cells", "30", "--jobs", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("10 frames"), std::string::npos) << r.out;

    auto streams = probe_streams(out);
    ASSERT_EQ(streams.size(), 1 + c.tones.size()) << r.err;
    EXPECT_EQ(streams[0]["codec_type"], "video");
    size_t notices = 0;
    for (size_t k = 0; k < c.tones.size(); ++k) {
        // The picture is stream 0, so tone k is stream 1 + k. Being const, the record is read with
        // at(), which throws for an absent key where [] would have to insert one.
        const auto &s = streams[1 + k];
        const auto &[codec, rate] = c.expected[k];
        EXPECT_EQ(s.at("codec_type"), "audio");
        EXPECT_EQ(s.at("channels"), std::to_string(c.tones[k].channels)) << k;
        if (codec.empty()) {
            EXPECT_EQ(s.at("codec_name"), c.tones[k].codec) << k;
            // The codec's name alone would also match after decoding and encoding again with the
            // same codec; equal packets rule that out.
            EXPECT_EQ(audio_packets_md5(out, k), audio_packets_md5(in, k)) << "stream " << k << " copied unchanged";
            continue;
        }
        ++notices;
        EXPECT_EQ(s.at("codec_name"), codec) << k;
        EXPECT_EQ(s.at("sample_rate"), std::to_string(rate)) << k;
        // For the first stream of flac_mkv_to_mp4 this is "tessarin: audio stream a:0 (flac". The
        // text stops after the codec, so the rest of the notice may be reworded without touching
        // the test.
        const std::string notice = "tessarin: audio stream a:" + std::to_string(k) + " (" + c.tones[k].codec;
        EXPECT_NE(r.err.find(notice), std::string::npos) << r.err;
    }
    // One line for each re-encoded stream and nothing else: a copied stream has to stay silent,
    // and a stray message from a library would fail here. two_codecs_to_mov expects one line,
    // two_codecs_to_webm two.
    EXPECT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), notices) << r.err;
}

// two_codecs_to_mov holds one stream to re-encode and one to copy, so the choice has to be made
// for each stream apart and not once for the file.
INSTANTIATE_TEST_SUITE_P(
    Render, AudioTest,
    ::testing::Values(
        AudioCase{"flac_mkv_to_mp4", "in.mkv", {"-c:v", "ffv1"}, {{"flac", 48000, 2}}, "out.mp4", {{"aac", 48000}}},
        AudioCase{"pcm_mkv_to_mp4", "in.mkv", {"-c:v", "ffv1"}, {{"pcm_s24le", 44100, 2}}, "out.mp4",
                  {{"aac", 44100}}},
        // MOV has a place for PCM: it stays as it is.
        AudioCase{"pcm_mkv_to_mov", "in.mkv", {"-c:v", "ffv1"}, {{"pcm_s16le", 48000, 1}}, "out.mov", {{"", 0}}},
        AudioCase{"aac_mp4_to_mkv", "in.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, {{"aac", 48000, 1}},
                  "out.mkv", {{"", 0}}},
        AudioCase{"two_codecs_to_mov", "in.mkv", {"-c:v", "ffv1"}, {{"flac", 44100, 2}, {"pcm_s16le", 22050, 1}},
                  "out.mov", {{"aac", 44100}, {"", 0}}},
        // Opus runs at 48000 Hz and a few lower rates, not 44100 or 22050.
        AudioCase{"two_codecs_to_webm", "in.mkv", {"-c:v", "ffv1"}, {{"flac", 44100, 2}, {"pcm_s16le", 22050, 1}},
                  "out.webm", {{"opus", 48000}, {"opus", 48000}}}),
    [](const auto &info) { return std::string(info.param.name); });

// --frames: the part's audio is that of the same stretch of time, starting
// with the picture, whether copied (MKV) or re-encoded (PCM into MP4).
TEST_F(CliTest, PartOfAVideoKeepsTheSoundOfThatStretch) {
    const std::string in = dir / "in.mkv";
    make_clip_with_tones(in, 25, {"-c:v", "ffv1"}, {{"pcm_s16le", 48000, 1}});
    for (const char *name : {"part.mkv", "part.mp4"}) {
        const std::string out = dir / name;
        Result r = tessarin({"render", in, "-o", out, "--frames", "10:19", "--jobs", "1"});
        ASSERT_EQ(r.code, 0) << r.err;
        // This prints the start time of each audio packet on a line of its own, in seconds and
        // without a section name, so that std::stod can read the lines directly.
        Result a = run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pts_time", "-of",
                        "csv=p=0", out});
        ASSERT_FALSE(a.out.empty()) << name;
        EXPECT_NEAR(std::stod(a.out), 0.0, 0.05) << name << ": audio starts with the picture: " << a.out.substr(0, 40);
        double last = 0;
        std::istringstream lines(a.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) last = std::stod(line);
        // `last` is when the final packet starts, a little before the sound ends. The tolerance of
        // 0.05 covers the packet's length: an AAC packet of 1024 samples at 48000 Hz lasts about
        // 0.021 seconds.
        EXPECT_NEAR(last, 0.4, 0.05) << name << ": ten frames at 25 fps";
        // Seconds 0.4 to 0.8 of the tone, whose loudness is the time.
        EXPECT_NEAR(mean_loudness(out), 0.6 * 2 / M_PI, 0.03) << name;
    }
}

// Frames depend only on their numbers: parts rendered apart by GNU parallel
// (the command of docs/cli.md, on this machine alone) and joined give the
// whole render, frame for frame, with the same audio packets at the same
// times, and an update interval running across part boundaries.
TEST_F(CliTest, PartsRenderedByParallelAndJoinedAreTheWholeRender) {
    make_clip_with_tones(dir / "clip.mkv", 30, {"-c:v", "ffv1"}, {{"pcm_s16le", 48000, 1}});
    const std::vector<std::string> settings = {"--codec", "ffv1", "--interval", "4", "--cells", "50", "--borders"};
    std::vector<std::string> whole = {"render", dir / "clip.mkv", "-o", dir / "whole.mkv"};
    whole.insert(whole.end(), settings.begin(), settings.end());
    ASSERT_EQ(tessarin(whole).code, 0);

    std::string bin = TESSARIN_BIN;
    // The program's directory is put first in PATH because the commands below, and the jobs
    // parallel starts, call tessarin by its bare name.
    const std::vector<std::string> path = {"PATH=" + bin.substr(0, bin.rfind('/')) + ":" + std::getenv("PATH")};
    Result parts = run({"bash", "-c", "cd " + dir.path() + " && tessarin parts 4 clip.mkv"}, path);
    ASSERT_EQ(parts.code, 0) << parts.err;
    // Thirty frames do not divide by four, so the parts hold 7, 8, 7 and 8 frames: the cuts at
    // 7.5, 15 and 22.5 are rounded down. Each part starts right after the end of the one before.
    EXPECT_EQ(parts.out, "part-1 0:6\npart-2 7:14\npart-3 15:21\npart-4 22:29\n") << "even, in order, all frames";

    // --colsep splits a line such as "part-1 0:6" so that {1} is the file's stem and {2} the range
    // for --frames. The login ":" is this machine without ssh, and "1/" counts it as having one
    // processor.
    std::string command = "cd " + dir.path() + " && tessarin parts 4 clip.mkv >parts.txt && "
                          "parallel --colsep ' ' --sshlogin 1/: --basefile clip.mkv --return {1}.mkv --cleanup "
                          "tessarin render clip.mkv -o {1}.mkv --frames {2}";
    // The settings go into the shell command unquoted, which works because none of them holds a
    // space or a character special to the shell.
    for (const std::string &s : settings) command += " " + s;
    // "::::" makes parallel read its arguments from the file. The shell sorts what part-*.mkv
    // expands to, so the four parts reach join in the order of their frames.
    command += " :::: parts.txt && tessarin join part-*.mkv -o mosaic.mkv";
    Result farm = run({"bash", "-c", command}, path);
    ASSERT_EQ(farm.code, 0) << farm.err;
    EXPECT_NE(farm.out.find("4 parts, 30 frames -> mosaic.mkv"), std::string::npos) << farm.out;
    // The clip is named as a base file and --cleanup removes transferred files, so this makes sure
    // the command does not delete the original when the work is done in place.
    EXPECT_TRUE(exists(dir / "clip.mkv")) << "the input stays";

    const auto expected = decode_frames(dir / "whole.mkv", 64 * 48 * 3);
    ASSERT_EQ(expected.size(), 30u);
    EXPECT_EQ(decode_frames(dir / "mosaic.mkv", 64 * 48 * 3), expected);
    EXPECT_EQ(audio_packets_md5(dir / "mosaic.mkv", 0), audio_packets_md5(dir / "whole.mkv", 0));
    // Packet hashes say nothing about times. Listing each packet's stream and time in file order
    // also compares how picture and sound are interleaved.
    auto timestamps = [](const std::string &file) {
        Result r = run({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts_time", "-of", "csv=p=0",
                        file});
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(timestamps(dir / "mosaic.mkv"), timestamps(dir / "whole.mkv"));

    // More parts than frames: one frame each.
    Result many = tessarin({"parts", "50", dir / "clip.mkv"});
    EXPECT_EQ(many.code, 0);
    EXPECT_EQ(std::count(many.out.begin(), many.out.end(), '\n'), 30) << many.out;
    EXPECT_NE(many.out.find("part-30 29:29\n"), std::string::npos) << many.out;
}

// ---- failures ------------------------------------------------------------

struct FailureCase {
    const char *name;
    // Prepares files in dir and returns the arguments (after "render").
    std::function<std::vector<std::string>(const TempDir &)> setup;
    // Searched for anywhere in standard error, so a case can leave out the parts that vary, such
    // as the path of the temporary directory.
    std::string message;   // part of the one-line error
    std::string untouched; // a file in dir that must keep its bytes, if any
    // Members are initialised in order, so a case that sets `command` has to write {} here first.
    std::vector<std::string> env = {};
    // The test puts this in front of the arguments that `setup` returns; the cases for join and
    // parts replace it.
    std::string command = "render";
};

void small_png(const TempDir &dir, const std::string &name) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", dir / name});
}

// The files are made by lambdas and not in the table itself, because the table exists before any
// test has a directory. A case leaves `untouched` empty when it has no file whose bytes need
// comparing.
const FailureCase failure_cases[] = {
    {"missing_input", [](const TempDir &d) { return std::vector<std::string>{d / "absent.png", "-o", d / "out.png"}; },
     "absent.png: No such file or directory", ""},
    {"directory_input", [](const TempDir &d) { return std::vector<std::string>{d.path(), "-o", d / "out.png"}; },
     "is a directory", ""},
    {"not_media",
     [](const TempDir &d) {
         write_file(d / "notes.mp4", "just some text\n");
         return std::vector<std::string>{d / "notes.mp4", "-o", d / "out.mp4"};
     },
     "neither an image nor a video", ""},
    {"output_is_input",
     [](const TempDir &d) {
         small_png(d, "in.png");
         // -y is given on purpose: without it the refusal could come from the check for an
         // existing output, and the one for input and output being the same file would go
         // untested.
         return std::vector<std::string>{d / "in.png", "-o", d / "in.png", "-y"};
     },
     "is the input file", "in.png"},
    {"output_is_input_through_symlink",
     [](const TempDir &d) {
         small_png(d, "in.png");
         // The two names differ, so comparing paths as text would not notice that writing to
         // link.png means writing to in.png.
         symlink((d / "in.png").c_str(), (d / "link.png").c_str());
         return std::vector<std::string>{d / "in.png", "-o", d / "link.png", "-y"};
     },
     "is the input file", "in.png"},
    {"existing_output",
     [](const TempDir &d) {
         small_png(d, "in.png");
         write_file(d / "out.png", "keep me");
         return std::vector<std::string>{d / "in.png", "-o", d / "out.png"};
     },
     "already exists (use -y to overwrite)", "out.png"},
    {"unknown_setting",
     [](const TempDir &d) {
         // --set takes the displayed names, so "cells" is unknown to it although --cells is a
         // valid option. The message has to list the names that are known.
         small_png(d, "in.png");
         return std::vector<std::string>{d / "in.png", "-o", d / "out.png", "--set", "cells=5"};
     },
     "unknown setting cells (known: 分割数, 線明度", ""},
    {"setting_out_of_range",
     [](const TempDir &d) {
         small_png(d, "in.png");
         return std::vector<std::string>{d / "in.png", "-o", d / "out.png", "--cells", "20001"};
     },
     "分割数 must be between 1 and 20000 (got 20001)", ""},
    {"checkbox_by_name_out_of_range",
     [](const TempDir &d) {
         small_png(d, "in.png");
         return std::vector<std::string>{d / "in.png", "-o", d / "out.png", "--set", "境界線=2"};
     },
     "境界線 is a checkbox: 0 or 1 (got 2)", ""},
    {"frames_beyond_the_video",
     [](const TempDir &d) {
         // Frames count from 0, so a clip of five ends at frame 4, and the 5 in "2:5" is the first
         // one beyond it.
         make_clip(d / "in.mkv", 5, "64x48", lossless);
         return std::vector<std::string>{d / "in.mkv", "-o", d / "out.mkv", "--frames", "2:5"};
     },
     "the video has 5 frames (0 to 4)", ""},
    {"several_frames_into_an_image",
     [](const TempDir &d) {
         make_clip(d / "in.mkv", 5, "64x48", lossless);
         return std::vector<std::string>{d / "in.mkv", "-o", d / "out.png"};
     },
     "an image output holds one frame", ""},
    {"unknown_output_kind",
     [](const TempDir &d) {
         small_png(d, "in.png");
         return std::vector<std::string>{d / "in.png", "-o", d / "out.xyz"};
     },
     "unknown kind .xyz", ""},
    {"audio_neither_copied_nor_reencoded",
     [](const TempDir &d) {
         // WebM takes no FLAC, and its Opus encoder no 2.1 layout.
         make_clip_with_tones(d / "in.mkv", 5, {"-c:v", "ffv1"}, {{"flac", 48000, 3}});
         return std::vector<std::string>{d / "in.mkv", "-o", d / "out.webm"};
     },
     "audio stream a:0 (flac) cannot go into " , ""},
    {"unknown_encoder",
     [](const TempDir &d) {
         // The wording is that of FFmpeg, yet the test still wants it as a single line beginning
         // with "tessarin: ", as for the program's own errors.
         make_clip(d / "in.mkv", 5, "64x48", lossless);
         return std::vector<std::string>{d / "in.mkv", "-o", d / "out.mkv", "--codec", "no-such-encoder"};
     },
     "Unknown encoder 'no-such-encoder'", ""},
    {"module_path_missing",
     [](const TempDir &d) {
         small_png(d, "in.png");
         return std::vector<std::string>{d / "in.png", "-o", d / "out.png", "--module", d / "nowhere/pallisk.auf"};
     },
     "not found (looked at: ", ""},
    {"module_without_entry",
     [](const TempDir &d) {
         // This is a real shared library, so loading succeeds and the failure comes from looking
         // up the entry point, unlike the missing path in the case above.
         small_png(d, "in.png");
         return std::vector<std::string>{d / "in.png", "-o", d / "out.png", "--module", TESSARIN_PLATFORM_LIB};
     },
     "has no GetFilterTable", ""},
    // Joining parts: they must match, and neither they nor an existing
    // output are replaced.
    {"join_parts_that_differ",
     [](const TempDir &d) {
         make_clip(d / "part-1.mkv", 3, "64x48", lossless);
         // Only the width differs from part 1. The expected message gives the traits of the part
         // that does not fit: codec, size, frame rate and the format of the sound.
         make_clip(d / "part-2.mkv", 3, "80x48", lossless);
         return std::vector<std::string>{d / "part-1.mkv", d / "part-2.mkv", "-o", d / "out.mkv"};
     },
     "part-2.mkv (ffv1 80x48 at 25/1 fps, pcm_s16le 48000 Hz 1 ch) does not match ", "", {}, "join"},
    {"join_output_is_a_part",
     [](const TempDir &d) {
         make_clip(d / "part-1.mkv", 3, "64x48", lossless);
         make_clip(d / "part-2.mkv", 3, "64x48", lossless);
         // The output is the second part and not the first, so the check for overwriting an input
         // has to cover each part. Again -y keeps the existing-file check out of the way.
         return std::vector<std::string>{d / "part-1.mkv", d / "part-2.mkv", "-o", d / "part-2.mkv", "-y"};
     },
     "part-2.mkv is the input file", "part-2.mkv", {}, "join"},
    {"join_existing_output",
     [](const TempDir &d) {
         make_clip(d / "part-1.mkv", 3, "64x48", lossless);
         write_file(d / "out.mkv", "keep me");
         return std::vector<std::string>{d / "part-1.mkv", "-o", d / "out.mkv"};
     },
     "already exists (use -y to overwrite)", "out.mkv", {}, "join"},
    {"join_missing_part",
     [](const TempDir &d) {
         make_clip(d / "part-1.mkv", 3, "64x48", lossless);
         return std::vector<std::string>{d / "part-1.mkv", d / "part-2.mkv", "-o", d / "out.mkv"};
     },
     "part-2.mkv: No such file or directory", "", {}, "join"},
    {"join_into_an_image",
     [](const TempDir &d) {
         make_clip(d / "part-1.mkv", 3, "64x48", lossless);
         return std::vector<std::string>{d / "part-1.mkv", "-o", d / "out.png"};
     },
     "use .mp4 .mkv .mov .avi .webm .ts for the joined video", "", {}, "join"},
    {"parts_of_not_a_video",
     [](const TempDir &d) {
         write_file(d / "notes.mkv", "just some text\n");
         return std::vector<std::string>{"3", d / "notes.mkv"};
     },
     "notes.mkv is not a video", "", {}, "parts"},
    // Out of range: the range in plain numbers.
    {"no_jobs",
     [](const TempDir &d) {
         small_png(d, "in.png");
         return std::vector<std::string>{d / "in.png", "-o", d / "out.png", "--jobs", "0"};
     },
     "--jobs must be 1 or more (got 0)", ""},
    {"no_parts",
     [](const TempDir &d) {
         make_clip(d / "in.mkv", 3, "64x48", lossless);
         return std::vector<std::string>{"0", d / "in.mkv"};
     },
     "N must be 1 or more (got 0)", "", {}, "parts"},
    {"frames_ending_before_they_start",
     [](const TempDir &d) {
         make_clip(d / "in.mkv", 5, "64x48", lossless);
         return std::vector<std::string>{d / "in.mkv", "-o", d / "out.mkv", "--frames", "3:-1"};
     },
     "--frames 3:-1: expected FIRST:LAST with 0 <= FIRST <= LAST", ""},
    // A FIFO would block the render until someone writes to it.
    {"fifo_input",
     [](const TempDir &d) {
         mkfifo((d / "in.mkv").c_str(), 0600);
         return std::vector<std::string>{d / "in.mkv", "-o", d / "out.mkv"};
     },
     "in.mkv is not a regular file", ""},
    {"device_input", [](const TempDir &d) { return std::vector<std::string>{"/dev/zero", "-o", d / "out.mkv"}; },
     "input /dev/zero is not a regular file", ""},
    // libjpeg paints what is missing grey and says so on standard error.
    {"truncated_jpeg",
     [](const TempDir &d) {
         ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", d / "full.jpg"});
         // The start of the file is kept, so it is still recognised as a JPEG. The full picture
         // has to be larger than 5000 bytes for the cut to remove anything.
         write_file(d / "cut.jpg", read_file(d / "full.jpg").substr(0, 5000));
         return std::vector<std::string>{d / "cut.jpg", "-o", d / "out.png"};
     },
     "cut.jpg is truncated or damaged (Premature end of JPEG file)", "cut.jpg"},
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class FailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

// The order matters: `setup` makes its files first, then the directory's entries and the protected
// file's bytes are recorded, and only then does the program run. Files made by `setup` are thus
// part of the state that must come out unchanged.
TEST_P(FailureTest, OneLineErrorNonZeroExitNothingLeftBehind) {
    const FailureCase &c = GetParam();
    std::vector<std::string> args = c.setup(dir);
    args.insert(args.begin(), c.command);
    std::string before = c.untouched.empty() ? "" : read_file(dir / c.untouched);
    auto entries_before = dir.entries();

    Result r = tessarin(args, c.env);
    EXPECT_NE(r.code, 0);
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the prefix.
    EXPECT_EQ(r.err.rfind("tessarin: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Exactly one line: this also catches messages that libraries or child processes write to
    // standard error beside the program's own.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    auto entries_after = dir.entries();
    // A directory lists its names in no fixed order, so both lists are sorted before they are
    // compared.
    std::sort(entries_before.begin(), entries_before.end());
    std::sort(entries_after.begin(), entries_after.end());
    EXPECT_EQ(entries_after, entries_before) << "no output and no temporary file";
    if (!c.untouched.empty()) {
        EXPECT_EQ(read_file(dir / c.untouched), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Render, FailureTest, ::testing::ValuesIn(failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliTest, UnreadableInputIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    small_png(dir, "in.png");
    chmod((dir / "in.png").c_str(), 0);
    Result r = tessarin({"render", dir / "in.png", "-o", dir / "out.png"});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("cannot read input"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "out.png"));
}

TEST_F(CliTest, ModuleMissingNextToTheProgramNamesThatPlace) {
    // A copy of the program (with the platform library it links) alone.
    TempDir bin;
    // pallisk.auf is deliberately not copied, so looking beside the program has to fail, and the
    // message must give the path in this new directory.
    ASSERT_EQ(run({"cp", TESSARIN_BIN, TESSARIN_PLATFORM_LIB, bin.path()}).code, 0);
    Result r = run({bin / "tessarin", "info"}, {"TESSARIN_MODULE="});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("looked at: " + bin.path() + "/pallisk.auf"), std::string::npos) << r.err;
}

TEST_F(CliTest, ModuleNamedInTheEnvironmentIsTheOnlyOneTried) {
    // A module sits next to the program, but the user named another.
    Result r = run({TESSARIN_BIN, "info"}, {"TESSARIN_MODULE=/nonexistent/pallisk.auf"});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("looked at: /nonexistent/pallisk.auf;"), std::string::npos) << r.err;
}

// A video that turns corrupt midway: the error names the frame, and neither
// output nor temporary file stays behind, with one job or several.
TEST_F(CliTest, CorruptVideoNamesTheFrameAndLeavesNothing) {
    const std::string clean = dir / "clean.mkv";
    // MJPEG codes each picture by itself, so damage to frame 12 cannot spread to other frames. The
    // last check, which renders 0 to 11, depends on that.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25", "-frames:v", "40", "-c:v", "mjpeg", "-q:v", "3", clean});
    // Scramble the middle of frame 12's picture data, container left intact.
    Result packets = run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pos,size",
                          "-of", "compact=p=0", clean});
    std::istringstream lines(packets.out);
    std::string line;
    // Thirteen lines are read and the last one stays in `line`: packets count from 0, and MJPEG
    // has one packet per frame, so this is the packet of frame 12.
    for (int i = 0; i <= 12; ++i) std::getline(lines, line);
    // Takes a number out of a line such as "pos=5000|size=4000": it skips the key and the equals
    // sign, and std::stol stops at the bar.
    auto value = [&](const std::string &key) {
        auto at = line.find(key + "=");
        return std::stol(line.substr(at + key.size() + 1));
    };
    const long pos = value("pos"), size = value("size");
    std::string bytes = read_file(clean);
    // The middle half of the packet is overwritten: with pos 5000 and size 4000, bytes 6000 to
    // 7999. No byte is added or removed, so the container's sizes and offsets still hold, and the
    // start of the picture with its headers stays readable.
    for (long i = pos + size / 4; i < pos + size * 3 / 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(0x5a ^ (i & 255));
    write_file(dir / "broken.mkv", bytes);

    for (const char *jobs : {"1", "3"}) {
        Result r = tessarin({"render", dir / "broken.mkv", "-o", dir / "out.mp4", "--jobs", jobs});
        EXPECT_NE(r.code, 0) << jobs;
        // The space after 12 keeps a number such as 120 from matching. With three workers the
        // number must still be that of the frame in the video and not its place in a worker's
        // share.
        EXPECT_NE(r.err.find("broken.mkv is corrupt at frame 12 "), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists(dir / "out.mp4"));
        EXPECT_TRUE(leaves_no_temporary(dir));
    }
    // Frames before the damage still render.
    Result part = tessarin({"render", dir / "broken.mkv", "-o", dir / "part.mp4", "--frames", "0:11", "--jobs", "2"});
    // The damaged frame comes right after this range, so reading ahead into it must not make the
    // render fail.
    EXPECT_EQ(part.code, 0) << part.err;
}

TEST_F(CliTest, InterruptRemovesTheTemporaryFile) {
    const std::string in = dir / "in.png";
    small_png(dir, "in.png");
    // SIGHUP: the terminal closed, the ssh session lost.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // Far more frames than finish before the signal.
        int pid = start({TESSARIN_BIN, "render", in, "-o", dir / "long.mkv", "--frames", "0:100000000",
                         "--codec", "ffv1", "--jobs", "2"});
        bool seen = false;
        // Waits up to 2400 times 25 ms, a minute, for the temporary file to appear. A fixed sleep
        // might send the signal before there is anything to remove.
        for (int i = 0; i < 2400 && !seen; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            seen = !leaves_no_temporary(dir);
        }
        EXPECT_TRUE(seen) << "the render writes beside its target";
        // Let the render get under way: workers and encoder running.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, sig);
        // This is the shell's convention for a program ended by a signal: 130 for SIGINT, 143 for
        // SIGTERM and 129 for SIGHUP.
        EXPECT_EQ(wait_for(pid), 128 + sig);
        // The next round writes to the same target, so a file left here would also make it believe
        // at once that its own render had started.
        EXPECT_TRUE(leaves_no_temporary(dir));
        EXPECT_FALSE(exists(dir / "long.mkv"));
    }
}

// The process ids of `parent`'s children.
std::vector<int> children_of(int parent) {
    std::vector<int> pids;
    for (const std::string &name : TempDir::names_in("/proc")) {
        // /proc also holds entries such as "meminfo"; those named entirely in digits are
        // processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file("/proc/" + name + "/stat");
        // "pid (name) state ppid ...": the name may hold spaces.
        auto close = stat.rfind(')');
        // Without a closing parenthesis there is nothing to parse, as when the text is empty; a
        // process can end between the listing and the read.
        if (close == std::string::npos) continue;
        // Searching from the end copes with a parenthesis inside the name, and + 2 skips ") ".
        // From "812 (my prog) S 700 ..." this leaves "S 700 ...", so the parent is 700.
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) pids.push_back(std::stoi(name));
    }
    return pids;
}

// Starts a long render of a picture (`extra` added), standard error into
// `err`; returns once its temporary file exists.
int start_long_render(const TempDir &dir, const std::string &err, const std::vector<std::string> &extra = {},
                      const std::string &prefix = "") {
    small_png(dir, "in.png");
    // exec replaces the shell with the program under the same process id, so signals sent to the
    // returned pid reach the render itself and children_of(pid) finds its workers. $0 is the
    // program and $@ its arguments; `prefix` runs in the shell before that.
    std::string command = prefix + "exec \"$0\" \"$@\" 2>" + err;
    std::vector<std::string> args = {"bash", "-c", command, TESSARIN_BIN, "render", dir / "in.png", "-o",
                                     dir / "long.mkv", "--frames", "0:100000000", "--codec", "ffv1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const int pid = start(args);
    for (int i = 0; i < 2400 && leaves_no_temporary(dir); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return pid;
}

// A signal ignored when the render starts (a background job's SIGINT) stays
// ignored, in the workers too.
TEST_F(CliTest, IgnoredSignalStaysIgnored) {
    // The log goes into a directory of its own so that `dir` holds nothing but the render's files.
    TempDir logs;
    // A signal that the shell ignores stays ignored across exec, whereas a handler would be reset.
    // That is how the render comes to start with SIGINT ignored.
    const int pid = start_long_render(dir, logs / "err", {"--jobs", "2"}, "trap '' INT; ");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    // Ctrl-C in a terminal reaches the whole process group, so the workers get the signal as well.
    // One worker ending would make the render fail.
    for (int worker : children_of(pid)) kill(worker, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(leaves_no_temporary(dir)) << "still rendering";
    // SIGTERM was not ignored, so it still has to end the render and clean up; ignoring one signal
    // must not switch off the handling of the others.
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_for(pid), 128 + SIGTERM) << read_file(logs / "err");
    EXPECT_TRUE(leaves_no_temporary(dir));
}

// A worker that dies is reported as what happened to it.
TEST_F(CliTest, KilledWorkerIsNamedSo) {
    TempDir logs;
    const int pid = start_long_render(dir, logs / "err", {"--jobs", "2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto workers = children_of(pid);
    ASSERT_FALSE(workers.empty());
    // SIGKILL cannot be caught, so the worker has no chance to report anything. The parent has to
    // learn the cause from how its child ended.
    kill(workers.front(), SIGKILL);
    // The render fails by itself with 1; it does not pass on the 137 that would stand for its own
    // death by SIGKILL.
    EXPECT_EQ(wait_for(pid), 1);
    const std::string err = read_file(logs / "err");
    EXPECT_NE(err.find("died (killed by SIGKILL, signal 9: by the user, or by the system for lack of memory)"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(leaves_no_temporary(dir));
    EXPECT_FALSE(exists(dir / "long.mkv"));
}

// Under a limit on memory a 4K clip fails for lack of memory, and says so,
// wherever the limit bites (decoder, encoder, frame buffers); never as a
// corrupt input.
TEST_F(CliTest, LackOfMemoryIsNotCalledCorruptInput) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under a limit on memory";
#endif
    // A plain red picture makes a small file, but decoded it takes 3840 * 2160 * 3 bytes, nearly
    // 25 MB per frame in 8-bit colour, so memory runs short in handling frames and not in reading
    // the file.
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=3840x2160:rate=25", "-frames:v", "2", "-c:v", "mjpeg", "-q:v", "31",
            dir / "big.mkv"});
    int short_of_memory = 0;
    for (int megabytes : {250, 350, 450, 600, 800, 1100, 1500}) {
        // ulimit -v counts in units of 1024 bytes, so 250 MB becomes 256000.
        const std::string limit = std::to_string(megabytes * 1024);
        Result r = run({"bash", "-c", "ulimit -v " + limit + " && exec \"$0\" \"$@\"", TESSARIN_BIN, "render",
                        dir / "big.mkv", "-o", dir / "out.mkv", "--codec", "ffv1", "--cells", "10", "--jobs", "1", "-y"});
        if (r.code == 0 || r.code == 127) continue; // rendered, or the program itself could not load
        EXPECT_NE(r.err.find("out of memory"), std::string::npos) << megabytes << " MB: " << r.err;
        EXPECT_EQ(r.err.find("corrupt"), std::string::npos) << megabytes << " MB: " << r.err;
        short_of_memory += r.err.find("out of memory") != std::string::npos;
    }
    // Limits under which the render succeeds or the program does not load are skipped, so without
    // this count the loop could pass without having tested anything.
    EXPECT_GT(short_of_memory, 0) << "some limit is too low for a 4K frame";
    EXPECT_TRUE(leaves_no_temporary(dir));
}

// Workers under a low limit of open files (descriptors are not moved
// beyond it).
TEST_F(CliTest, JobsWorkUnderAHundredOpenFiles) {
    small_png(dir, "in.png");
    Result r = run({"bash", "-c", "ulimit -n 100 && exec \"$0\" \"$@\"", TESSARIN_BIN, "render", dir / "in.png", "-o",
                    dir / "out.mkv", "--frames", "0:40", "--codec", "ffv1", "--jobs", "4"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Both ends of 0:40 are included, which makes 41 frames. Counting them shows that no worker's
    // share was lost under the limit.
    EXPECT_EQ(decode_frames(dir / "out.mkv", 64 * 48 * 3).size(), 41u);
}

// A run that was killed leaves its temporary file; the next render of the
// same output removes it, but not one that a running render holds, nor
// one of another output.
TEST_F(CliTest, StaleTemporaryFilesOfAKilledRunAreRemoved) {
    small_png(dir, "in.png");
    write_file(dir / ".out.mkv.tessarin-AbCdEf.mkv", "left by a killed run");
    write_file(dir / ".out.mkv.tessarin-GhIjKl.mkv", "being written");
    write_file(dir / ".other.mkv.tessarin-MnOpQr.mkv", "another output's");
    // flock holds a lock on the second file for as long as it runs, standing in for a render that
    // is still writing it.
    const int holder = start({"flock", dir / ".out.mkv.tessarin-GhIjKl.mkv", "sleep", "30"});
    // flock starts its command only after it has the lock, so a child process shows that the file
    // is locked. Rendering earlier could find it free and remove it.
    for (int i = 0; i < 100 && children_of(holder).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Result r = tessarin({"render", dir / "in.png", "-o", dir / "out.mkv", "--frames", "0:3", "--codec", "ffv1"});
    kill(holder, SIGTERM);
    wait_for(holder);
    // Checked after the holder is stopped and waited for, because a failing ASSERT leaves the test
    // at once and would leave that process running.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(exists(dir / ".out.mkv.tessarin-AbCdEf.mkv"));
    EXPECT_TRUE(exists(dir / ".out.mkv.tessarin-GhIjKl.mkv"));
    EXPECT_TRUE(exists(dir / ".other.mkv.tessarin-MnOpQr.mkv"));
    EXPECT_TRUE(exists(dir / "out.mkv"));
}

// Every name is a file, never a protocol of FFmpeg's, and every name render
// writes join reads: here a colon before the name, "concat:", "pipe:0" and
// a newline.
TEST_F(CliTest, NamesAreFilesNeverProtocols) {
    make_clip(dir / "in.mkv", 10, "64x48", lossless);
    // The clip is made under a plain name and renamed afterwards, since ffmpeg itself would take
    // "concat:in.mkv" for a protocol.
    ASSERT_EQ(rename((dir / "in.mkv").c_str(), (dir / "concat:in.mkv").c_str()), 0);
    std::string bin = TESSARIN_BIN;
    const std::vector<std::string> path = {"PATH=" + bin.substr(0, bin.rfind('/')) + ":" + std::getenv("PATH")};
    // The directory is passed as $0 and entered first, so that the names can be relative: a full
    // path starts with a slash, and a prefix such as "concat:" would no longer stand at the front.
    // Inside $'...' bash keeps the newline as part of the name.
    Result r = run({"bash", "-c",
                    "cd \"$0\" && tessarin render concat:in.mkv -o pipe:0.mkv --codec ffv1 --cells 30 && "
                    "tessarin parts 2 pipe:0.mkv >parts.txt && "
                    "tessarin render concat:in.mkv -o $'part\n1.mkv' --frames 0:4 --codec ffv1 --cells 30 && "
                    "tessarin render concat:in.mkv -o a:b.mkv --frames 5: --codec ffv1 --cells 30 && "
                    "tessarin join $'part\n1.mkv' a:b.mkv -o c:joined.mkv",
                    dir.path()},
                   path);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "parts.txt"), "part-1 0:4\npart-2 5:9\n");
    const auto whole = decode_frames(dir / "pipe:0.mkv", 64 * 48 * 3);
    ASSERT_EQ(whole.size(), 10u);
    // The two parts use the same settings as the whole and cover frames 0 to 4 and 5 to 9, so
    // joined in that order they must give the same ten frames.
    EXPECT_EQ(decode_frames(dir / "c:joined.mkv", 64 * 48 * 3), whole);
}

TEST_F(CliTest, OverwriteReplacesAnExistingOutput) {
    small_png(dir, "in.png");
    write_file(dir / "out.png", "old");
    Result r = tessarin({"render", dir / "in.png", "-o", dir / "out.png", "-y"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The old content was not a picture, so an image that can be read proves that the file was
    // replaced.
    EXPECT_FALSE(cv::imread(dir / "out.png").empty());
    EXPECT_TRUE(leaves_no_temporary(dir));
}

} // namespace
} // namespace cli_test
