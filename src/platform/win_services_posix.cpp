// POSIX stand-in for the Windows services: one copy per process, shared by
// the module and the host that loaded it.
#include "win_services.h"

#include <dlfcn.h>
#include <iconv.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

// The object behind an HWND: platform_create_window allocates it and platform_destroy_window
// deletes it, so a handle is dead after that call.
struct Window {
    std::string title;
};

// Guards the message box pair, the tick pair and the titles read and written through the window
// calls. It is not recursive, so callbacks run with it released.
std::mutex services_mutex;
// Never null: the setter puts this default back when given a null handler, so MessageBoxA calls it
// without a check.
platform_message_box_handler message_box_handler = platform_print_message_box;
void *message_box_context = nullptr;
// Null selects monotonic_ticks; GetTickCount makes that choice on each call.
platform_tick_source tick_source = nullptr;
void *tick_context = nullptr;

// Milliseconds modulo 2^32, so the count wraps after about 49.7 days: 4294968 s gives 4294968000
// ms, which is returned as 704.
DWORD monotonic_ticks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncation to 32 bits wraps like the real counter.
    return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                              static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

} // namespace

extern "C" {

// Converts in one iconv call. Null text gives an empty string and 0; an invalid sequence or a
// buffer that is too small gives -1, with whatever was converted so far left terminated in the
// buffer.
int platform_cp932_to_utf8(const char *text, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    buffer[0] = '\0';
    if (text == nullptr) return 0;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    char *in = const_cast<char *>(text);
    size_t in_left = std::strlen(text);
    char *out = buffer;
    // One byte is held back so that the terminator fits even when the output fills the buffer.
    size_t out_left = size - 1;
    size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
    iconv_close(cd);
    *out = '\0';
    if (rc == static_cast<size_t>(-1)) return -1;
    return static_cast<int>(out - buffer);
}

int platform_print_message_box(HWND, const char *text, const char *caption, UINT, void *) {
    char caption_utf8[1024];
    char text_utf8[16384];
    // Null converts to an empty string with result 0. The fallback prints the raw bytes, cut to
    // the buffer, so a message that cannot be converted still appears.
    if (platform_cp932_to_utf8(caption, caption_utf8, sizeof caption_utf8) < 0)
        std::snprintf(caption_utf8, sizeof caption_utf8, "%s", caption ? caption : "");
    if (platform_cp932_to_utf8(text, text_utf8, sizeof text_utf8) < 0)
        std::snprintf(text_utf8, sizeof text_utf8, "%s", text ? text : "");
    std::fprintf(stderr, "%s: %s\n", caption_utf8, text_utf8);
    return IDOK;
}

void platform_set_message_box_handler(platform_message_box_handler handler, void *context) {
    std::lock_guard<std::mutex> lock(services_mutex);
    message_box_handler = handler ? handler : platform_print_message_box;
    // The context belongs to the handler passed with it, so it is dropped when the default
    // returns.
    message_box_context = handler ? context : nullptr;
}

int MessageBoxA(HWND owner, const char *text, const char *caption, UINT type) {
    platform_message_box_handler handler;
    void *context;
    {
        // Handler and context are copied under one lock, so a concurrent change cannot pair one
        // handler with another's context.
        std::lock_guard<std::mutex> lock(services_mutex);
        handler = message_box_handler;
        context = message_box_context;
    }
    // Called outside the lock: a handler may block like a modal box.
    return handler(owner, text, caption, type, context);
}

HWND platform_create_window(const char *title) {
    auto *window = new Window;
    if (title) window->title = title;
    return window;
}

void platform_destroy_window(HWND window) { delete static_cast<Window *>(window); }

BOOL SetWindowTextA(HWND window, const char *text) {
    if (window == nullptr) return 0;
    std::lock_guard<std::mutex> lock(services_mutex);
    try {
        static_cast<Window *>(window)->title = text ? text : "";
    } catch (const std::bad_alloc &) {
        return 0; // fails like the real call, without throwing into the caller
    }
    return 1;
}

int GetWindowTextA(HWND window, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    if (window == nullptr) return 0;
    std::lock_guard<std::mutex> lock(services_mutex);
    const std::string &title = static_cast<Window *>(window)->title;
    // Leaves room for the terminator: a title of 10 bytes read with size 8 gives 7 bytes and
    // returns 7.
    size_t n = title.size() < static_cast<size_t>(size - 1) ? title.size() : static_cast<size_t>(size - 1);
    std::memcpy(buffer, title.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

void platform_set_tick_source(platform_tick_source source, void *context) {
    std::lock_guard<std::mutex> lock(services_mutex);
    tick_source = source;
    tick_context = context;
}

DWORD GetTickCount(void) {
    platform_tick_source source;
    void *context;
    {
        // The source is called after the lock is released, so it may itself call these services
        // without deadlock.
        std::lock_guard<std::mutex> lock(services_mutex);
        source = tick_source;
        context = tick_context;
    }
    return source ? source(context) : monotonic_ticks();
}

HMODULE platform_module_of(const void *address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
    // The load base lies inside the module, so GetModuleFileNameA can pass it to dladdr again to
    // find the file.
    return info.dli_fbase;
}

DWORD GetModuleFileNameA(HMODULE module, char *buffer, DWORD size) {
    if (buffer == nullptr || size == 0) return 0;
    std::string path;
    if (module == nullptr) {
        char exe[PATH_MAX];
        // readlink does not terminate its result, hence the assignment by length. If it fails, the
        // path stays empty and the function returns 0.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) path.assign(exe, static_cast<size_t>(n));
    } else {
        Dl_info info{};
        if (dladdr(module, &info) != 0 && info.dli_fname != nullptr) {
            char resolved[PATH_MAX];
            path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
        }
    }
    // Like the real call: truncate to size - 1 and terminate; a truncated
    // result reports size.
    size_t n = path.size() < size - 1 ? path.size() : size - 1;
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    // With size 5, a path of 4 bytes fits and returns 4, while one of 5 bytes is cut to 4 and
    // returns 5.
    return path.size() > n ? size : static_cast<DWORD>(n);
}

// Cuts the path in place at its last separator past the root: "/usr/lib/x.so" becomes "/usr/lib".
// Returns 0 when nothing is removed.
BOOL PathRemoveFileSpecA(char *path) {
    if (path == nullptr || path[0] == '\0') return 0;
    size_t length = std::strlen(path);
    size_t root = 0; // characters that belong to the root and are never removed
    // The root is an optional drive plus one separator: 3 characters in "C:\a.txt", 1 in "/usr", 0
    // in "a.txt".
    if (length >= 2 && path[1] == ':') root = 2;
    if (length > root && is_separator(path[root])) ++root;
    size_t last = std::string::npos;
    for (size_t i = root; i < length; ++i)
        if (is_separator(path[i])) last = i;
    if (last == std::string::npos) {
        if (length == root) return 0; // a bare root has no file name
        // The name sits directly under the root, so the root stays: "C:\a.txt" becomes "C:\", and
        // a plain "a.txt" becomes empty.
        path[root] = '\0';
        return 1;
    }
    path[last] = '\0';
    return 1;
}

int _putenv(const char *assignment) {
    if (assignment == nullptr) return -1;
    const char *equals = std::strchr(assignment, '=');
    // The first equals sign splits the text, so "A=b=c" sets A to "b=c". Text without one, or with
    // nothing before it, is refused.
    if (equals == nullptr || equals == assignment) return -1;
    std::string name(assignment, static_cast<size_t>(equals - assignment));
    // An empty value removes the variable, as on Windows.
    if (equals[1] == '\0') return unsetenv(name.c_str());
    return setenv(name.c_str(), equals + 1, 1);
}

} // extern "C"
