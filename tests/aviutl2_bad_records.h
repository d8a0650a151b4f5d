// Objects tessarin.auf2 must refuse or leave alone without reading or handing
// back the image, with the result func_proc_video gives for each. Shared by
// the Linux test of the binding and the Windows test host of tessarin.auf2,
// so that the DLL is held to the same answers.
#ifndef TESSARIN_TESTS_AVIUTL2_BAD_RECORDS_H
#define TESSARIN_TESTS_AVIUTL2_BAD_RECORDS_H

namespace bad_records {

struct Case {
    const char *what;
    int w, h;
    bool get, set; // whether the record holds get_image_data, set_image_data
    bool result;
};

inline constexpr Case cases[] = {
    {"zero width", 0, 10, true, true, true},          {"zero height", 10, 0, true, true, true},
    {"negative size", -4, -4, true, true, true},      {"no get_image_data", 10, 10, false, true, false},
    {"no set_image_data", 10, 10, true, false, false}, {"wider than the host's largest", 16385, 1, true, true, false},
    {"taller than the host's largest", 1, 16385, true, true, false},
};

} // namespace bad_records

#endif
