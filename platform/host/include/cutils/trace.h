// Host stand-in declarations for the platform's trace facility: only what the library uses.
#pragma once

#include <stdint.h>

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

void atrace_setup(void);
// Appends "B|<pid>|<name>" to the file named by ZU_TRACE_FILE.
void atrace_begin_body(const char* name);
// Appends "E|<pid>" to the file named by ZU_TRACE_FILE.
void atrace_end_body(void);

#ifdef __cplusplus
}
#endif
