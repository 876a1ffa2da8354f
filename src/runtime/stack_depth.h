// Native recursion bounded by the thread's real stack, whatever the interpreter's recursion limit.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavrin::rt {

// Py_EnterRecursiveCall that also fails, with the same RecursionError, when the calling thread's
// stack has too little room left for another level of native recursion: a raised recursion limit
// then cannot let native frames overflow the stack. Threads whose stack bounds cannot be read are
// bounded by the recursion limit alone, which native levels count against on every version.
// Returns 0, or -1 with the error pending; a 0 is paired with leave_recursive_call.
int enter_recursive_call(const char *where);

// Ends a level that enter_recursive_call began.
void leave_recursive_call();

} // namespace tavrin::rt
