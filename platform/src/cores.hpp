// How many processors this process may run on.
#pragma once

namespace kesu::platform {

// The processors the process's affinity allows (at least 1): fewer than the
// machine has when it was pinned to some of them.
unsigned usable_cores();

}  // namespace kesu::platform
