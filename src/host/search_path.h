// Load-time extension of the process's PATH with the module's directory.
#pragma once

#include "win_services.h"

namespace tessarin {

// Appends the directory of the module file that contains `module` to PATH,
// unless PATH already lists it (so once per process, however often the
// module is loaded).
void extend_search_path(HMODULE module);

} // namespace tessarin
