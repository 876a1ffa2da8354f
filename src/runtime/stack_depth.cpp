// Native recursion bounded by the thread's real stack, whatever the interpreter's recursion limit.
#include "runtime/stack_depth.h"

#include "runtime/compat.h"

#include <pthread.h>

#include <cstdint>

namespace tavrin::rt {

namespace {

// What must stay free below the deepest native frame: room for the interpreter and the libraries
// to run between two checks and for the error to be raised and unwound. Sanitized frames are
// several times larger.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRIN_SANITIZED_STACK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIN_SANITIZED_STACK 1
#endif
#endif
#ifdef TAVRIN_SANITIZED_STACK
constexpr std::uintptr_t kMargin = 2u << 20;
#else
constexpr std::uintptr_t kMargin = 512u << 10;
#endif

// The lowest part of a thread's stack, kept free (stacks grow down on every supported platform).
// Empty when the bounds are unknown. Plain data, so that the per-thread copy needs no guard.
struct ReservedRange {
    std::uintptr_t low;
    std::uintptr_t high;
    bool read; // false until the bounds have been read on this thread

    // An address outside the thread's stack (code running on a coroutine library's stack or on a
    // signal stack) is not judged.
    bool contains(std::uintptr_t address) const { return address >= low && address < high; }
};

// Read once per thread: the bounds of a thread's stack never change.
thread_local ReservedRange reserved_range{};

// The native levels this thread is in, where the interpreter does not count them against its
// recursion limit itself.
thread_local int native_depth = 0;

// Reads the bounds into `range` (this thread's copy) and tells whether it holds `here`. Out of
// line, like the error below, so that the check itself stays a few instructions.
__attribute__((noinline, cold)) bool read_reserved_range(ReservedRange &range,
                                                         std::uintptr_t here) {
    range = {0, 0, true};
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return false;
    }
    void *base = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &base, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!known) {
        return false;
    }
    const auto low = reinterpret_cast<std::uintptr_t>(base);
    // A stack smaller than twice the margin keeps half of itself free instead.
    const std::uintptr_t reserve = size >= 2 * kMargin ? kMargin : size / 2;
    range = {low, low + reserve, true};
    return range.contains(here);
}

__attribute__((noinline, cold)) int recursion_error(const char *where) {
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
    return -1;
}

} // namespace

int enter_recursive_call(const char *where) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    ReservedRange &range = reserved_range;
    const bool exhausted =
        __builtin_expect(range.read, 1) ? range.contains(here) : read_reserved_range(range, here);
    if (exhausted) {
        return recursion_error(where);
    }
    if constexpr (!compat::kNativeCallsCountAgainstLimit) {
        if (native_depth >= Py_GetRecursionLimit()) {
            return recursion_error(where);
        }
        if (Py_EnterRecursiveCall(where) != 0) {
            return -1;
        }
        ++native_depth;
        return 0;
    }
    return Py_EnterRecursiveCall(where);
}

void leave_recursive_call() {
    if constexpr (!compat::kNativeCallsCountAgainstLimit) {
        --native_depth;
    }
    Py_LeaveRecursiveCall();
}

} // namespace tavrin::rt
