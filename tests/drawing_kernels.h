// The selections of the drawing's fast kernels and their plain twins that
// the tests run: every fast kernel, each plain twin on its own, and every
// plain twin at once.
#pragma once

#include <ostream>
#include <string>

#include "polygon_drawing.h"

namespace drawing_kernels {

struct Choice {
    const char *name;
    tessarin::DrawingKernels kernels;
};

// skip_overwritten, simd, narrow, avx2, reuse_plan, avx512
inline const Choice choices[] = {
    {"fast", {true, true, true, true, true, true}},     {"in_order", {false, true, true, true, true, true}},
    {"sse2", {true, true, true, false, true, true}},    {"scalar", {true, false, true, false, true, true}},
    {"wide", {true, true, false, true, true, true}},    {"afresh", {true, true, true, true, false, true}},
    {"avx2_marks", {true, true, true, true, true, false}}, {"plain", {false, false, false, false, false, false}},
};

// The choices that change how one polygon is drawn (the batch plays no part).
inline const Choice polygon_choices[] = {
    {"fast", {true, true, true, true}},
    {"sse2", {true, true, true, false}},
    {"scalar", {true, false, true, false}},
    {"wide", {true, true, false, true}},
    {"scalar_wide", {true, false, false, false}},
};

// Selects kernels for its lifetime.
class Selected {
public:
    explicit Selected(const tessarin::DrawingKernels &k) : saved_(tessarin::drawing_kernels) {
        tessarin::drawing_kernels = k;
    }
    ~Selected() { tessarin::drawing_kernels = saved_; }
    Selected(const Selected &) = delete;
    Selected &operator=(const Selected &) = delete;

private:
    tessarin::DrawingKernels saved_;
};

// Names a choice in test output.
inline void PrintTo(const Choice &c, std::ostream *os) { *os << c.name; }

// The painting's two ways: the batch that leaves out overwritten work, and
// each facet painted as the walk meets it.
inline const Choice painting_choices[] = {
    {"skipping", {true, true, true, true}},
    {"in_order", {false, true, true, true}},
};

inline std::string name_of(const tessarin::DrawingKernels &k) {
    return std::string(k.skip_overwritten ? "skipping" : "in order") + (k.simd ? (k.avx2 ? (k.avx512 ? ", AVX2 and AVX-512 marks" : ", AVX2") : ", SSE2") : ", scalar") +
           (k.narrow ? ", 32-bit" : ", 64-bit") + (k.skip_overwritten && !k.reuse_plan ? ", planned afresh" : "");
}

} // namespace drawing_kernels
