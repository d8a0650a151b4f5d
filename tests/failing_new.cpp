/*
 * Serves operator new through malloc and posix_memalign and makes one chosen call come back empty.
 * The throwing and nothrow forms share allocate(), so they advance one counter and the failure
 * lands on whichever form makes that call. arm() starts a count, the code under test advances it,
 * and disarm() ends it and reports the failures.
 */
#include "failing_new.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Calls of operator new while armed; the one numbered fail_at fails.
bool armed = false;
long calls_while_armed = 0;
long fail_at = 0;
long failures = 0;

void *allocate(std::size_t size, std::size_t alignment) {
    // The && keeps the counter still while disarmed. Equality makes a single call fail: after
    // arm(3), calls 1 and 2 succeed, 3 returns null and 4 succeeds again.
    if (armed && ++calls_while_armed == fail_at) {
        ++failures;
        return nullptr;
    }
    // malloc(0) may return null, which would pass for a failed allocation.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void *p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void *allocate_or_throw(std::size_t size, std::size_t alignment) {
    if (void *p = allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

} // namespace

namespace failing_new {

void arm(long n) {
    calls_while_armed = 0;
    failures = 0;
    fail_at = n;
    armed = true;
}

// Zero means fewer calls were made than the number given to arm(), so a test can tell it has
// passed the last allocation.
long disarm() {
    armed = false;
    return failures;
}

} // namespace failing_new

void *operator new(std::size_t n) { return allocate_or_throw(n, alignof(std::max_align_t)); }
void *operator new[](std::size_t n) { return allocate_or_throw(n, alignof(std::max_align_t)); }
void *operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void *operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return allocate(n, alignof(std::max_align_t)); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return allocate(n, alignof(std::max_align_t)); }
void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
// Memory from malloc and posix_memalign alike goes back through free, so the forms below can
// ignore size and alignment.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }

