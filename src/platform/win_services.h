/* The few Windows services the module and our hosts use.
 *
 * On Windows these are the real API. Elsewhere a small stand-in library
 * provides them; the module and the host link the same copy, so a title the
 * module sets is the title the host reads, and a host decides what a message
 * box does (show, print, record).
 */
#ifndef TESSARIN_WIN_SERVICES_H
#define TESSARIN_WIN_SERVICES_H

#include <stdint.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#include <shlwapi.h>
#else

#ifdef __cplusplus
extern "C" {
#endif

#define TESSARIN_PLATFORM_API __attribute__((visibility("default")))

typedef void *HWND;
typedef void *HMODULE; /* stand-in: any address inside the module, or null for the program */
typedef HMODULE HINSTANCE;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef int BOOL;

#define MB_OK 0u
#define IDOK 1

TESSARIN_PLATFORM_API int MessageBoxA(HWND owner, const char *text, const char *caption, UINT type);
TESSARIN_PLATFORM_API BOOL SetWindowTextA(HWND window, const char *text);
TESSARIN_PLATFORM_API int GetWindowTextA(HWND window, char *buffer, int size);
TESSARIN_PLATFORM_API DWORD GetTickCount(void);
TESSARIN_PLATFORM_API DWORD GetModuleFileNameA(HMODULE module, char *buffer, DWORD size);
TESSARIN_PLATFORM_API BOOL PathRemoveFileSpecA(char *path);
TESSARIN_PLATFORM_API int _putenv(const char *assignment);

/* Host-side controls of the stand-in. */
TESSARIN_PLATFORM_API HWND platform_create_window(const char *title);
TESSARIN_PLATFORM_API void platform_destroy_window(HWND window);

/* What a message box does: the handler's result is the box's result. A null
 * handler restores the default, which prints "caption: text" as UTF-8 on
 * standard error and answers IDOK. */
typedef int (*platform_message_box_handler)(HWND owner, const char *text, const char *caption, UINT type,
                                            void *context);
TESSARIN_PLATFORM_API void platform_set_message_box_handler(platform_message_box_handler handler, void *context);
/* Prints a message box's texts as UTF-8 on standard error (the default). */
TESSARIN_PLATFORM_API int platform_print_message_box(HWND owner, const char *text, const char *caption, UINT type,
                                                    void *context);

/* The millisecond tick source; null restores the monotonic clock. */
typedef DWORD (*platform_tick_source)(void *context);
TESSARIN_PLATFORM_API void platform_set_tick_source(platform_tick_source source, void *context);

/* The handle of the module that contains an address. */
TESSARIN_PLATFORM_API HMODULE platform_module_of(const void *address);

/* Converts code page 932 text to UTF-8 into buffer (always terminated);
 * returns the length written, or -1 if the text cannot be converted. */
TESSARIN_PLATFORM_API int platform_cp932_to_utf8(const char *text, char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif
