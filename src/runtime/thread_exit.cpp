// Where a thread that the interpreter ends at exit stops for good (see into_python).
#include "runtime/calls.h"

#include <unistd.h>

namespace tavrin::rt {

void park_exiting_thread() {
    // The catch that called this never ends: ending it would resume the unwinding, and leaving it
    // without rethrowing would abort the process.
    for (;;) {
        pause();
    }
}

} // namespace tavrin::rt
