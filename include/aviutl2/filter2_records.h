/* Records of the 64-bit editor's filter plug-in interface, as far as a
 * video filter with sliders and checkboxes needs them.
 *
 * x64 layouts: pointers and 64-bit values 8 bytes, natural alignment; the
 * static_asserts below hold the offsets the host reads and writes. Texts are
 * UTF-16 (wchar_t on Windows). Fields the filter neither reads nor fills are
 * named by their byte offset; records the host allocates may be longer than
 * declared here (newer hosts append fields), so only what is declared is read.
 *
 * Plain C so that a host written in C or C++ can include it.
 */
#ifndef TESSARIN_FILTER2_RECORDS_H
#define TESSARIN_FILTER2_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The table's flags. */
#define FILTER_PLUGIN_FLAG_VIDEO 1
#define FILTER_PLUGIN_FLAG_AUDIO 2
#define FILTER_PLUGIN_FLAG_MEDIA_OBJECT 4  /* usable on a media object */
#define FILTER_PLUGIN_FLAG_FILTER_OBJECT 8 /* usable as a filter object on the layers below; size fixed */

/* Item kinds, told apart by their type text. */
#define FILTER_ITEM_TYPE_TRACK L"track"
#define FILTER_ITEM_TYPE_CHECK L"check"

/* A slider. The host writes the current value into `value` before each call;
 * it is a double whatever the step. */
typedef struct FILTER_ITEM_TRACK {
    const wchar_t *type; /* L"track" */
    const wchar_t *name; /* also the key of the value in saved projects */
    double value;        /* the default as declared; then the current value */
    double min;
    double max;
    double step; /* 1, 0.1, 0.01 or 0.001 */
} FILTER_ITEM_TRACK;

/* A checkbox. */
typedef struct FILTER_ITEM_CHECK {
    const wchar_t *type; /* L"check" */
    const wchar_t *name;
    bool value;
} FILTER_ITEM_CHECK;

/* One pixel of an object's image: straight (not premultiplied) alpha. */
typedef struct PIXEL_RGBA {
    uint8_t r, g, b, a;
} PIXEL_RGBA;

typedef struct SCENE_INFO {
    int width, height;
    int rate, scale;
    int sample_rate;
} SCENE_INFO;

typedef struct OBJECT_INFO {
    int64_t id;
    int frame;       /* the frame within the object, from 0 */
    int frame_total;
    double time;
    double time_total;
    int width;       /* the image's size */
    int height;
    int64_t reserved_40[3]; /* audio sample fields */
    int64_t effect_id; /* unique per effect for this run of the editor, not saved */
    int flag;
    int layer;
    int index;       /* the sub-object the call is for, of num */
    int num;
} OBJECT_INFO;

/* One video call; the host allocates it. */
typedef struct FILTER_PROC_VIDEO {
    const SCENE_INFO *scene;
    const OBJECT_INFO *object;
    /* Copies the object's current image (width x height pixels, rows packed,
     * top row first) into buffer. */
    void (*get_image_data)(PIXEL_RGBA *buffer);
    /* Hands an image back; a filter object may not change the size. */
    void (*set_image_data)(PIXEL_RGBA *buffer, int width, int height);
    /* Direct3D texture getters follow. */
} FILTER_PROC_VIDEO;

struct FILTER_PROC_AUDIO;

/* The table the plug-in hands to the host. */
typedef struct FILTER_PLUGIN_TABLE {
    int flag;
    const wchar_t *name;        /* also its key in saved projects */
    const wchar_t *label;       /* the initial category; null for the default */
    const wchar_t *information; /* "name version by author" */
    void **items;               /* null-terminated list of item records */
    bool (*func_proc_video)(FILTER_PROC_VIDEO *video);
    bool (*func_proc_audio)(struct FILTER_PROC_AUDIO *audio);
} FILTER_PLUGIN_TABLE;

#if defined(__cplusplus)
#define TESSARIN_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TESSARIN_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
TESSARIN_STATIC_ASSERT(sizeof(FILTER_ITEM_TRACK) == 48, "a slider is 48 bytes");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_ITEM_TRACK, value) == 16 && offsetof(FILTER_ITEM_TRACK, min) == 24 &&
                           offsetof(FILTER_ITEM_TRACK, max) == 32 && offsetof(FILTER_ITEM_TRACK, step) == 40,
                       "slider fields");
TESSARIN_STATIC_ASSERT(sizeof(FILTER_ITEM_CHECK) == 24 && offsetof(FILTER_ITEM_CHECK, value) == 16,
                       "a checkbox is 24 bytes, value at 16");
TESSARIN_STATIC_ASSERT(sizeof(bool) == 1, "bool is one byte");
TESSARIN_STATIC_ASSERT(sizeof(PIXEL_RGBA) == 4, "PIXEL_RGBA is 4 bytes");
TESSARIN_STATIC_ASSERT(sizeof(SCENE_INFO) == 20, "scene info is 20 bytes");
TESSARIN_STATIC_ASSERT(offsetof(OBJECT_INFO, frame) == 8 && offsetof(OBJECT_INFO, frame_total) == 12,
                       "frame at 8");
TESSARIN_STATIC_ASSERT(offsetof(OBJECT_INFO, time) == 16 && offsetof(OBJECT_INFO, time_total) == 24, "times");
TESSARIN_STATIC_ASSERT(offsetof(OBJECT_INFO, width) == 32 && offsetof(OBJECT_INFO, height) == 36, "size at 32");
TESSARIN_STATIC_ASSERT(offsetof(OBJECT_INFO, effect_id) == 64, "effect_id at 64");
TESSARIN_STATIC_ASSERT(offsetof(OBJECT_INFO, flag) == 72 && offsetof(OBJECT_INFO, layer) == 76, "flag, layer");
TESSARIN_STATIC_ASSERT(offsetof(OBJECT_INFO, index) == 80 && offsetof(OBJECT_INFO, num) == 84, "index at 80");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PROC_VIDEO, object) == 8, "object info at 8");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PROC_VIDEO, get_image_data) == 16, "get_image_data at 16");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PROC_VIDEO, set_image_data) == 24, "set_image_data at 24");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PLUGIN_TABLE, name) == 8 && offsetof(FILTER_PLUGIN_TABLE, label) == 16,
                       "name at 8, label at 16");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PLUGIN_TABLE, information) == 24 && offsetof(FILTER_PLUGIN_TABLE, items) == 32,
                       "information at 24, items at 32");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PLUGIN_TABLE, func_proc_video) == 40 &&
                           offsetof(FILTER_PLUGIN_TABLE, func_proc_audio) == 48 && sizeof(FILTER_PLUGIN_TABLE) == 56,
                       "callbacks at 40 and 48");
#endif

#undef TESSARIN_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif
