/*
 * Plays the host's side of the filter interface for one filter. The constructor copies the
 * module's table into a FILTER record and points that record at value arrays owned here, so a
 * value stored by set_slider or set_by_name is what func_proc finds at the next process call. The
 * is_saving callback finds its way back through editp, which process sets to this object. The
 * table and the module behind it must outlive the instance.
 */
#include "filter_instance.h"

namespace tessarin::host {

std::string cp932_to_utf8(const char *text) {
    if (text == nullptr) return {};
    // One byte can grow to three, as half-width katakana do, so a 4-byte name gets 13 bytes
    // including the spare one.
    std::string out(std::string(text).size() * 3 + 1, '\0');
    int n = platform_cp932_to_utf8(text, out.data(), out.size());
    if (n < 0) return text;
    out.resize(static_cast<size_t>(n));
    return out;
}

// The display name serves set_by_name; the raw bytes serve the bridge, which matches them against
// its own parameter table.
std::vector<SliderInfo> sliders_of(const FILTER_DLL &table) {
    std::vector<SliderInfo> list;
    for (int i = 0; i < table.track_n; ++i)
        list.push_back({cp932_to_utf8(table.track_name[i]), table.track_name[i], table.track_default[i],
                        table.track_s[i], table.track_e[i]});
    return list;
}

std::vector<CheckboxInfo> checkboxes_of(const FILTER_DLL &table) {
    std::vector<CheckboxInfo> list;
    for (int i = 0; i < table.check_n; ++i)
        list.push_back({cp932_to_utf8(table.check_name[i]), table.check_name[i], table.check_default[i]});
    return list;
}

FilterInstance::FilterInstance(const FILTER_DLL &table)
    : table_(table), sliders_(sliders_of(table)), checkboxes_(checkboxes_of(table)) {
    for (const SliderInfo &s : sliders_) track_.push_back(s.default_value);
    for (const CheckboxInfo &c : checkboxes_) check_.push_back(c.default_value);
    // The host's record starts as a copy of the module's table.
    static_assert(sizeof(FILTER_DLL) >= offsetof(FILTER, reserved_88), "common prefix");
    // Names, ranges and functions stay in the module's memory; only the pointers to them are
    // copied, and func_init is not called.
    record_.flag = table.flag;
    record_.name = table.name;
    record_.track_n = table.track_n;
    record_.track_name = table.track_name;
    record_.track_default = table.track_default;
    record_.track_s = table.track_s;
    record_.track_e = table.track_e;
    record_.check_n = table.check_n;
    record_.check_name = table.check_name;
    record_.check_default = table.check_default;
    record_.func_proc = table.func_proc;
    record_.func_init = table.func_init;
    record_.func_exit = table.func_exit;
    record_.func_update = table.func_update;
    record_.func_WndProc = table.func_WndProc;
    // These point into the vectors' own storage, so track_ and check_ must not be resized from
    // here on, or the record could be left pointing at freed memory.
    record_.track = track_.empty() ? nullptr : track_.data();
    record_.check = check_.empty() ? nullptr : check_.data();
    record_.information = table.information;
    exfunc_.is_saving = answer_is_saving;
    record_.exfunc = &exfunc_;
    window_ = platform_create_window(table.name);
    record_.hwnd = window_;
}

// func_exit is not run here; a caller that wants it calls exit() first.
FilterInstance::~FilterInstance() { platform_destroy_window(window_); }

int FilterInstance::slider_index(const std::string &name) const {
    for (size_t i = 0; i < sliders_.size(); ++i)
        if (sliders_[i].name == name) return static_cast<int>(i);
    return -1;
}

int FilterInstance::checkbox_index(const std::string &name) const {
    for (size_t i = 0; i < checkboxes_.size(); ++i)
        if (checkboxes_[i].name == name) return static_cast<int>(i);
    return -1;
}

bool FilterInstance::set_by_name(const std::string &name, int value, std::string &error) {
    // Sliders are searched first, so a name used by both kinds reaches the slider. When the call
    // fails, no value has changed.
    if (int i = slider_index(name); i >= 0) {
        const SliderInfo &s = sliders_[static_cast<size_t>(i)];
        if (value < s.minimum || value > s.maximum) {
            error = "setting " + name + " must be between " + std::to_string(s.minimum) + " and " +
                    std::to_string(s.maximum) + " (got " + std::to_string(value) + ")";
            return false;
        }
        set_slider(i, value);
        return true;
    }
    if (int i = checkbox_index(name); i >= 0) {
        if (value != 0 && value != 1) {
            error = "setting " + name + " is a checkbox: 0 or 1 (got " + std::to_string(value) + ")";
            return false;
        }
        set_checkbox(i, value);
        return true;
    }
    std::string known;
    for (const SliderInfo &s : sliders_) known += (known.empty() ? "" : ", ") + s.name;
    for (const CheckboxInfo &c : checkboxes_) known += (known.empty() ? "" : ", ") + c.name;
    error = "unknown setting " + name + " (known: " + known + ")";
    return false;
}

std::string FilterInstance::window_title() const {
    char title[256];
    GetWindowTextA(window_, title, sizeof title);
    return title;
}

int TESSARIN_CDECL FilterInstance::answer_is_saving(void *editp) {
    // editp must be the pointer that process put into the frame's info, since it is cast back
    // without a check.
    return static_cast<FilterInstance *>(editp)->saving_ ? 1 : 0;
}

int FilterInstance::process(YcFrame &frame, int frame_index) {
    FILTER_PROC_INFO info = frame.proc_info(frame_index);
    info.editp = this;
    // The module gets the frame's own pixels through info, not a copy. The bridge takes only a
    // result of 1 as a processed frame.
    return record_.func_proc(&record_, &info);
}

// Without a func_exit there is nothing to run, and the call returns 1.
int FilterInstance::exit() { return record_.func_exit ? record_.func_exit(&record_) : 1; }

} // namespace tessarin::host
