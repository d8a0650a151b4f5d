/* Records shared between the editor host and the filter module.
 *
 * On a 32-bit target these are the host's fixed little-endian layouts (every
 * int, pointer and handle 4 bytes, no gaps); the static_asserts below hold
 * them there. On 64-bit the same declarations give the natural layout, which
 * hosts built for the same machine share through this header.
 *
 * Plain C so that a host written in C or C++ can include it. Fields that the
 * module neither reads nor fills are named by their byte offset.
 */
#ifndef TESSARIN_FILTER_RECORDS_H
#define TESSARIN_FILTER_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Callbacks in both directions use the platform's C calling convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define TESSARIN_CDECL __cdecl
#else
#define TESSARIN_CDECL
#endif

/* Host flags used by the filter table. */
#define FILTER_FLAG_EX_INFORMATION 0x00040000
#define FILTER_FLAG_MAIN_MESSAGE 0x40000000

typedef struct PIXEL_YC {
    short y;  /* nominally 0..4096 */
    short cb; /* nominally -2048..2048 */
    short cr; /* nominally -2048..2048 */
} PIXEL_YC;

/* The host's table of services; the module calls is_saving only. */
typedef struct EXFUNC {
    void *reserved_0[5];
    int(TESSARIN_CDECL *is_saving)(void *editp); /* nonzero while saving output */
} EXFUNC;

typedef struct FILTER_PROC_INFO {
    int reserved_0;
    PIXEL_YC *ycp_edit; /* frame pixels, rewritten in place */
    void *reserved_8;
    int w;              /* visible width in pixels */
    int h;              /* visible height in pixels */
    int max_w;          /* row stride in pixels */
    int reserved_24;
    int frame;          /* zero-based index of the frame */
    int reserved_32[7];
    void *editp;        /* the host's edit handle */
} FILTER_PROC_INFO;

struct FILTER;

typedef int(TESSARIN_CDECL *FILTER_PROC_FUNC)(struct FILTER *fp, FILTER_PROC_INFO *fpip);
typedef int(TESSARIN_CDECL *FILTER_INIT_FUNC)(struct FILTER *fp);
typedef int(TESSARIN_CDECL *FILTER_EXIT_FUNC)(struct FILTER *fp);
typedef int(TESSARIN_CDECL *FILTER_UPDATE_FUNC)(struct FILTER *fp, int status);
typedef int(TESSARIN_CDECL *FILTER_WNDPROC_FUNC)(void *hwnd, unsigned int message, uintptr_t wparam,
                                                  intptr_t lparam, void *editp, struct FILTER *fp);

/* Fields 0..87 shared by the module's table and the host's filter record. */
#define TESSARIN_FILTER_COMMON_FIELDS \
    int flag;                         \
    int x;                            \
    int y;                            \
    char *name;                       \
    int track_n;                      \
    char **track_name;                \
    int *track_default;               \
    int *track_s;                     \
    int *track_e;                     \
    int check_n;                      \
    char **check_name;                \
    int *check_default;               \
    FILTER_PROC_FUNC func_proc;       \
    FILTER_INIT_FUNC func_init;       \
    FILTER_EXIT_FUNC func_exit;       \
    FILTER_UPDATE_FUNC func_update;   \
    FILTER_WNDPROC_FUNC func_WndProc; \
    int *track;                       \
    int *check;                       \
    void *ex_data_ptr;                \
    int ex_data_size;                 \
    char *information;

/* The table the module hands to the host. */
typedef struct FILTER_DLL {
    TESSARIN_FILTER_COMMON_FIELDS
    void *reserved_88[13]; /* zero in the module's table */
} FILTER_DLL;

/* The host's record of the filter, passed to every callback. */
typedef struct FILTER {
    TESSARIN_FILTER_COMMON_FIELDS
    void *reserved_88[2];
    EXFUNC *exfunc; /* the host's services */
    void *hwnd;     /* the filter's settings window */
} FILTER;

#undef TESSARIN_FILTER_COMMON_FIELDS

#if defined(__cplusplus)
#define TESSARIN_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TESSARIN_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* The host's layouts are fixed on 32-bit targets. */
#if UINTPTR_MAX == 0xFFFFFFFFu
TESSARIN_STATIC_ASSERT(sizeof(PIXEL_YC) == 6, "PIXEL_YC is 6 bytes");
TESSARIN_STATIC_ASSERT(offsetof(PIXEL_YC, cb) == 2 && offsetof(PIXEL_YC, cr) == 4, "PIXEL_YC order");
TESSARIN_STATIC_ASSERT(offsetof(EXFUNC, is_saving) == 20, "EXFUNC.is_saving at 20");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PROC_INFO, ycp_edit) == 4, "ycp_edit at 4");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PROC_INFO, w) == 12, "w at 12");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PROC_INFO, h) == 16, "h at 16");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PROC_INFO, max_w) == 20, "max_w at 20");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PROC_INFO, frame) == 28, "frame at 28");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_PROC_INFO, editp) == 60, "editp at 60");
TESSARIN_STATIC_ASSERT(sizeof(FILTER_DLL) == 140, "FILTER_DLL is 140 bytes");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, x) == 4 && offsetof(FILTER_DLL, y) == 8, "x, y");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, name) == 12, "name at 12");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, track_n) == 16, "track_n at 16");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, track_name) == 20, "track_name at 20");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, track_default) == 24, "track_default at 24");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, track_s) == 28, "track_s at 28");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, track_e) == 32, "track_e at 32");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, check_n) == 36, "check_n at 36");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, check_name) == 40, "check_name at 40");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, check_default) == 44, "check_default at 44");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, func_proc) == 48, "func_proc at 48");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, func_init) == 52, "func_init at 52");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, func_exit) == 56, "func_exit at 56");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, func_update) == 60, "func_update at 60");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, func_WndProc) == 64, "func_WndProc at 64");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, track) == 68, "track at 68");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, check) == 72, "check at 72");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, ex_data_ptr) == 76, "ex_data_ptr at 76");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, ex_data_size) == 80, "ex_data_size at 80");
TESSARIN_STATIC_ASSERT(offsetof(FILTER_DLL, information) == 84, "information at 84");
TESSARIN_STATIC_ASSERT(offsetof(FILTER, track) == 68, "FILTER.track at 68");
TESSARIN_STATIC_ASSERT(offsetof(FILTER, check) == 72, "FILTER.check at 72");
TESSARIN_STATIC_ASSERT(offsetof(FILTER, exfunc) == 96, "FILTER.exfunc at 96");
TESSARIN_STATIC_ASSERT(offsetof(FILTER, hwnd) == 100, "FILTER.hwnd at 100");
#endif

#undef TESSARIN_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif
