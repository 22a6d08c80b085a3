// Host stand-in declarations for the platform's trace facility: only what the library uses.
#pragma once

#include <stdint.h>

#include "zu_host_noexcept.h"

#ifdef __cplusplus
#include <atomic>
#define ZU_ATOMIC_BOOL std::atomic_bool
#else
#include <stdatomic.h>
#define ZU_ATOMIC_BOOL atomic_bool
#endif

#define ATRACE_TAG_CAMERA (1 << 10)

#ifdef __cplusplus
extern "C" {
#endif

// Set once atrace_setup has read the enabled tags; read it with acquire ordering.
extern ZU_ATOMIC_BOOL atrace_is_ready;
// Bit set of enabled trace tags, from "debug.atrace.tags.enableflags".
extern uint64_t atrace_enabled_tags;

void atrace_setup(void) ZU_HOST_NOEXCEPT;
// Append one marker to the file named by ZU_TRACE_FILE, in the ftrace text form that
// Perfetto and systrace open: "# tracer: nop" first when the file is empty, then
// "<comm>-<tid> (<pid>) [000] ..... <s>.<us>: tracing_mark_write: B|<pid>|<name>" (begin)
// or "...: tracing_mark_write: E|<pid>" (end), CLOCK_MONOTONIC time. A marker that cannot
// be written is dropped.
void atrace_begin_body(const char* name) ZU_HOST_NOEXCEPT;
void atrace_end_body(void) ZU_HOST_NOEXCEPT;

#ifdef __cplusplus
}
#endif
