// The host's FILTER record for one filter: current slider and checkbox
// values, the services table, the settings window, and per-frame calls.
#pragma once

#include <string>
#include <vector>

#include "filter_records.h"
#include "win_services.h"
#include "yc_frame.h"

namespace tessarin::host {

struct SliderInfo {
    std::string name;      // UTF-8, converted from code page 932
    std::string raw_name;  // as the table holds it
    int default_value, minimum, maximum;
};

struct CheckboxInfo {
    std::string name;
    std::string raw_name;
    int default_value;
};

// Names and ranges as the module's table gives them.
std::vector<SliderInfo> sliders_of(const FILTER_DLL &table);
std::vector<CheckboxInfo> checkboxes_of(const FILTER_DLL &table);
// A code page 932 text as UTF-8 (bytes kept as they are if not convertible).
std::string cp932_to_utf8(const char *text);

class FilterInstance {
public:
    // Starts with every setting at the table's default.
    explicit FilterInstance(const FILTER_DLL &table);
    ~FilterInstance();
    FilterInstance(const FilterInstance &) = delete;
    FilterInstance &operator=(const FilterInstance &) = delete;

    const std::vector<SliderInfo> &sliders() const { return sliders_; }
    const std::vector<CheckboxInfo> &checkboxes() const { return checkboxes_; }

    // Index by UTF-8 display name, or -1.
    int slider_index(const std::string &name) const;
    int checkbox_index(const std::string &name) const;

    // Sets a value exactly as given (the host may hold out-of-range values).
    void set_slider(int index, int value) { track_[static_cast<size_t>(index)] = value; }
    void set_checkbox(int index, int value) { check_[static_cast<size_t>(index)] = value; }
    int slider(int index) const { return track_[static_cast<size_t>(index)]; }
    int checkbox(int index) const { return check_[static_cast<size_t>(index)]; }

    // Sets a slider or checkbox by display name, checking the table's range
    // (0 or 1 for a checkbox); false with a one-line reason otherwise.
    bool set_by_name(const std::string &name, int value, std::string &error);

    // What is_saving answers while frames are processed.
    void set_saving(bool saving) { saving_ = saving; }

    FILTER *record() { return &record_; }
    HWND window() const { return window_; }
    std::string window_title() const;

    // Runs func_proc on a frame with its real frame index; the module's result.
    int process(YcFrame &frame, int frame_index);
    // Runs func_exit.
    int exit();

private:
    static int TESSARIN_CDECL answer_is_saving(void *editp);

    const FILTER_DLL &table_;
    std::vector<SliderInfo> sliders_;
    std::vector<CheckboxInfo> checkboxes_;
    std::vector<int> track_;
    std::vector<int> check_;
    EXFUNC exfunc_{};
    FILTER record_{};
    HWND window_ = nullptr;
    bool saving_ = false;
};

} // namespace tessarin::host
