// What both Windows test hosts use beside the checks: values as hex text for
// their messages, and whether an address lies in a loaded module's image.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

inline bool inside_module(HMODULE module, const void *address) {
    HMODULE owner = nullptr;
    return address != nullptr &&
           GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCSTR>(address), &owner) &&
           owner == module;
}
