// Shared pieces of the engine tests: a message box recorder and a host frame
// with its filter record, as a host would hand them to the filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter_records.h"
#include "win_services.h"

namespace tessarin_test {

// The displayed names as the host's code page 932 bytes, written out here so
// that a wrong byte in the module's own constants shows up.
inline const std::string cp932_cell_count = "\x95\xaa\x8a\x84\x90\x94";            // 分割数
inline const std::string cp932_line_level = "\x90\xfc\x96\xbe\x93\x78";            // 線明度
inline const std::string cp932_uniformity = "\x8b\xcf\x93\x99\x93\x78";            // 均等度
inline const std::string cp932_update_interval = "\x8d\x58\x90\x56\x8a\xd4\x8a\x75"; // 更新間隔
inline const std::string cp932_seed = "\x97\x90\x90\x94\xbc\xb0\xc4\xde";          // 乱数ｼｰﾄﾞ
inline const std::string cp932_draw_borders = "\x8b\xab\x8a\x45\x90\xfc";          // 境界線
inline const std::string cp932_even_grid = "\x8b\xcf\x93\x99\x95\xaa\x8a\x84";     // 均等分割
inline const std::string cp932_error = "\x83\x47\x83\x89\x81\x5b";                 // エラー
inline const std::string cp932_does_not_exist = " \x82\xcd\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1"; // " は存在しません"

struct MessageBoxCall {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

// Installs itself as the platform's message box for its lifetime.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int answer = IDOK) : answer_(answer) {
        platform_set_message_box_handler(&MessageBoxRecorder::record, this);
    }
    ~MessageBoxRecorder() { platform_set_message_box_handler(nullptr, nullptr); }
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;

    std::vector<MessageBoxCall> calls;

private:
    static int record(HWND owner, const char *text, const char *caption, UINT type, void *context) {
        auto *self = static_cast<MessageBoxRecorder *>(context);
        self->calls.push_back({owner, text ? text : "", caption ? caption : "", type});
        return self->answer_;
    }
    int answer_;
};

// Slider and checkbox values as the host holds them, in table order.
struct HostSettings {
    int cell_count = 2000;
    int line_level = 0;
    int uniformity = 50;
    int update_interval = 1;
    int seed = 0;
    int draw_borders = 0;
    int even_grid = 0;
};

// A host frame of w by h pixels in rows of max_w, plus the filter record.
class HostFrame {
public:
    HostFrame(int w, int h, int max_w, int frame = 0) { reshape(w, h, max_w, frame); }

    void reshape(int w, int h, int max_w, int frame) {
        // One spare pixel past the last row shows a write beyond the frame.
        pixels.assign(static_cast<std::size_t>(max_w > 0 ? max_w : 0) * (h > 0 ? h : 0) + 1, PIXEL_YC{});
        fill_pattern();
        info = FILTER_PROC_INFO{};
        info.ycp_edit = pixels.data();
        info.w = w;
        info.h = h;
        info.max_w = max_w;
        info.frame = frame;
    }

    // A frame whose every pixel, padding included, differs from its neighbours.
    void fill_pattern() {
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = PIXEL_YC{static_cast<short>(i * 37 % 4097), static_cast<short>(i * 11 % 4097 - 2048),
                                 static_cast<short>(i * 29 % 4097 - 2048)};
    }

    FILTER *filter(const HostSettings &s) {
        tracks[0] = s.cell_count;
        tracks[1] = s.line_level;
        tracks[2] = s.uniformity;
        tracks[3] = s.update_interval;
        tracks[4] = s.seed;
        checks[0] = s.draw_borders;
        checks[1] = s.even_grid;
        record = FILTER{};
        record.track = tracks;
        record.check = checks;
        record.hwnd = window();
        return &record;
    }

    static HWND window() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5eed0)); }

    PIXEL_YC &at(int row, int column) { return pixels[static_cast<std::size_t>(row) * info.max_w + column]; }

    std::vector<PIXEL_YC> pixels;
    FILTER_PROC_INFO info{};
    FILTER record{};
    int tracks[5] = {};
    int checks[2] = {};
};

inline bool same_pixels(const std::vector<PIXEL_YC> &a, const std::vector<PIXEL_YC> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].y != b[i].y || a[i].cb != b[i].cb || a[i].cr != b[i].cr) return false;
    return true;
}

} // namespace tessarin_test
