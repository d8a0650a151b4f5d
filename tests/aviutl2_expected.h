// What tessarin.auf2 must give the 64-bit editor: the items of its table as
// declared, and the objects it must refuse or leave alone without reading or
// handing back the image, with the result func_proc_video gives for each.
// Shared by the Linux test of the binding and the Windows test host of
// tessarin.auf2, so that the DLL is held to the same answers.
#ifndef TESSARIN_TESTS_AVIUTL2_EXPECTED_H
#define TESSARIN_TESTS_AVIUTL2_EXPECTED_H

namespace expected {

// The sliders in the table's order, each with step 1; the names are the
// classic module's, in UTF-16.
struct Slider {
    const wchar_t *name;
    double value, min, max;
};

inline constexpr Slider sliders[] = {{L"\u5206\u5272\u6570", 2000, 1, 20000},
                                     {L"\u7DDA\u660E\u5EA6", 0, 0, 255},
                                     {L"\u5747\u7B49\u5EA6", 50, 0, 100},
                                     {L"\u66F4\u65B0\u9593\u9694", 1, 0, 600},
                                     {L"\u4E71\u6570\uFF7C\uFF70\uFF84\uFF9E", 0, 0, 65535}};

// The checkboxes after them, both off.
inline constexpr const wchar_t *checkboxes[] = {L"\u5883\u754C\u7DDA", L"\u5747\u7B49\u5206\u5272"};

struct BadRecord {
    const char *what;
    int w, h;
    bool get, set; // whether the record holds get_image_data, set_image_data
    bool result;
};

inline constexpr BadRecord bad_records[] = {
    {"zero width", 0, 10, true, true, true},          {"zero height", 10, 0, true, true, true},
    {"negative size", -4, -4, true, true, true},      {"no get_image_data", 10, 10, false, true, false},
    {"no set_image_data", 10, 10, true, false, false}, {"wider than the host's largest", 16385, 1, true, true, false},
    {"taller than the host's largest", 1, 16385, true, true, false},
};

} // namespace expected

#endif
