// Long runs through the loaded module: tens of thousands of frames with
// settings and sizes changing at random must keep resident memory flat,
// and every frame must still come out as a fresh process would render it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter_instance.h"
#include "hardening_support.h"
#include "module_loader.h"
#include "win_services.h"
#include "yc_frame.h"

namespace {

using tessarin::host::FilterInstance;
using tessarin::host::Module;
using tessarin::host::YcFrame;

int count_message_box(HWND, const char *, const char *, UINT, void *context) {
    ++*static_cast<int *>(context);
    return IDOK;
}

struct Size {
    int w, h, padding;
};

// Mostly the nominal size; the others force the images to be re-created.
const Size nominal{640, 480, 32};
const Size other_sizes[] = {{320, 240, 0}, {641, 479, 7}, {64, 48, 1}, {1, 1, 0}, {2, 480, 3}, {640, 1, 0}, {17, 5, 9}};

struct Settings {
    int cells = 60, line = 0, uniformity = 50, interval = 1, seed = 0, borders = 0, grid = 0;
};

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        platform_set_message_box_handler(count_message_box, &message_boxes_);
        module_ = std::make_unique<Module>(TESSARIN_MODULE_PATH);
        filter_ = std::make_unique<FilterInstance>(*module_->table());
        filter_->set_saving(false);
        for (const char *name : {"分割数", "線明度", "均等度", "更新間隔", "乱数ｼｰﾄﾞ"}) {
            sliders_.push_back(filter_->slider_index(name));
            ASSERT_GE(sliders_.back(), 0) << name;
        }
        for (const char *name : {"境界線", "均等分割"}) {
            checks_.push_back(filter_->checkbox_index(name));
            ASSERT_GE(checks_.back(), 0) << name;
        }
    }

    void TearDown() override {
        filter_.reset();
        module_.reset();
        platform_set_message_box_handler(nullptr, nullptr);
        EXPECT_EQ(message_boxes_, 0) << "a setting name was missing from the table";
    }

    void apply(const Settings &s) {
        filter_->set_slider(sliders_[0], s.cells);
        filter_->set_slider(sliders_[1], s.line);
        filter_->set_slider(sliders_[2], s.uniformity);
        filter_->set_slider(sliders_[3], s.interval);
        filter_->set_slider(sliders_[4], s.seed);
        filter_->set_checkbox(checks_[0], s.borders);
        filter_->set_checkbox(checks_[1], s.grid);
    }

    std::unique_ptr<Module> module_;
    std::unique_ptr<FilterInstance> filter_;
    std::vector<int> sliders_, checks_;
    int message_boxes_ = 0;
};

// Frames, the warm-up after which memory must stay flat, and the bound.
constexpr int default_frames = 20000;
constexpr int warm_up_frames = 2000;
constexpr std::int64_t allowed_growth = 4 * 1024 * 1024;
// The largest cell count the soak uses; reached during the warm-up. Every
// cell is painted once per edge over the whole frame, so at 640x480 small
// counts are what keep twenty thousand frames to about a minute.
constexpr int most_cells = 300;

TEST_F(Soak, ChangingSettingsAndSizesKeepMemoryFlatAndFramesReproducible) {
    const int frames = hardening::count_from_env("TESSARIN_SOAK_FRAMES", default_frames);
    const int warm_up = std::min(warm_up_frames, frames / 2);
    const int reproduce_every = std::max(1, std::min(997, frames / 4));
    std::mt19937 random(20261222u);
    auto chance = [&](int one_in) { return std::uniform_int_distribution<int>(0, one_in - 1)(random) == 0; };
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

    // One buffer per size, refilled from its own picture before every frame.
    std::vector<std::unique_ptr<YcFrame>> buffers;
    buffers.push_back(std::make_unique<YcFrame>(nominal.w, nominal.h, nominal.padding));
    for (const Size &s : other_sizes) buffers.push_back(std::make_unique<YcFrame>(s.w, s.h, s.padding));
    std::vector<std::vector<PIXEL_YC>> pictures;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        hardening::fill_picture(*buffers[i], static_cast<unsigned>(i));
        pictures.push_back(hardening::all_pixels(*buffers[i]));
    }
    auto refill = [&](std::size_t i) {
        YcFrame &f = *buffers[i];
        for (int r = 0; r < f.height(); ++r)
            std::memcpy(f.row(r), pictures[i].data() + static_cast<std::size_t>(r) * f.stride(),
                        sizeof(PIXEL_YC) * static_cast<std::size_t>(f.stride()));
    };

    Settings settings;
    int frame_index = 0;
    std::size_t current = 0;
    std::int64_t after_warm_up = 0, highest = 0;
    int rendered_at_nominal = 0, checked = 0;

    for (int n = 0; n < frames; ++n) {
        // The warm-up first meets every size with the most cells in both
        // layouts, so that later frames ask for nothing larger.
        if (n < 2 * static_cast<int>(buffers.size())) {
            current = static_cast<std::size_t>(n / 2);
            settings.cells = most_cells;
            settings.grid = n % 2;
            settings.borders = 1;
        } else {
            if (chance(400)) current = static_cast<std::size_t>(between(1, static_cast<int>(buffers.size()) - 1));
            else if (current != 0 && chance(8)) current = 0;
            if (chance(40)) {
                const int pick = between(0, 99);
                settings.cells = pick < 4 ? between(-3, 0)
                                 : pick < 80 ? between(1, 12)
                                 : pick < 97 ? between(13, 48)
                                             : between(49, most_cells);
            }
            if (chance(30)) settings.line = between(0, 255);
            if (chance(60)) settings.uniformity = between(0, 100);
            if (chance(50)) settings.interval = chance(3) ? 0 : between(1, 600);
            if (chance(50)) settings.seed = between(0, 65535);
            if (chance(25)) settings.borders = between(0, 2);
            if (chance(80)) settings.grid = between(0, 1);
        }
        // Mostly in order; now and then a jump or a repeat, as when scrubbing.
        if (chance(100)) frame_index = between(0, 1 << 20);
        else if (!chance(20)) ++frame_index;
        if (chance(700)) {
            EXPECT_EQ(filter_->exit(), 1);
        }

        apply(settings);
        YcFrame &frame = *buffers[current];
        refill(current);
        ASSERT_EQ(filter_->process(frame, frame_index), 1) << "frame " << n;
        ASSERT_TRUE(hardening::padding_intact(frame)) << "frame " << n << " wrote beyond the picture";
        if (current == 0) ++rendered_at_nominal;

        // Now and then: the same frame after the working state was dropped
        // must come out identical, however long the run has been going.
        if (n % reproduce_every == reproduce_every / 2) {
            const std::vector<PIXEL_YC> long_run = hardening::all_pixels(frame);
            EXPECT_EQ(filter_->exit(), 1);
            refill(current);
            ASSERT_EQ(filter_->process(frame, frame_index), 1);
            EXPECT_TRUE(hardening::same_pixels(hardening::all_pixels(frame), long_run)) << "frame " << n;
            ++checked;
        }

        if (n + 1 == warm_up) after_warm_up = hardening::resident_bytes();
        if (n + 1 > warm_up) highest = std::max(highest, hardening::resident_bytes());
    }
    const std::int64_t at_end = hardening::resident_bytes();

    std::printf("soak: %d frames (%d at %dx%d), %d reproduced; RSS after frame %d: %.1f MiB, "
                "highest after: %.1f MiB, at end: %.1f MiB, growth %+.2f MiB (%s)\n",
                frames, rendered_at_nominal, nominal.w, nominal.h, checked, warm_up, hardening::mib(after_warm_up),
                hardening::mib(highest), hardening::mib(at_end), hardening::mib(at_end - after_warm_up),
                hardening::resident_memory_meaningful() ? "allowed below 4 MiB" : "not bounded under this tool");
    RecordProperty("rss_after_warm_up_kib", std::to_string(after_warm_up / 1024));
    RecordProperty("rss_highest_kib", std::to_string(highest / 1024));
    RecordProperty("rss_end_kib", std::to_string(at_end / 1024));
    ASSERT_GT(after_warm_up, 0) << "resident memory could not be read";
    if (hardening::resident_memory_meaningful()) {
        EXPECT_LT(highest - after_warm_up, allowed_growth) << "resident memory grew after the warm-up";
        EXPECT_LT(at_end - after_warm_up, allowed_growth);
    }
}

} // namespace
