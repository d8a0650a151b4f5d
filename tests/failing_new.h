// A replacement of the global operator new that fails on the Nth call while
// armed, for tests that force allocation failures. Link failing_new.cpp into
// the test program; it then serves every allocation of the process, those of
// a module loaded with dlopen included.
#pragma once

namespace failing_new {

// From now on, the call numbered fail_at (1 for the next) fails.
void arm(long fail_at);
// Stops failing; returns how many calls failed since arm().
long disarm();

} // namespace failing_new
