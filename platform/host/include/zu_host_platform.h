// Host-only hooks of the platform stand-in, for tests and tools. Never included by the
// library itself. None of them throws or allocates.
#pragma once

#include "zu_host_noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

// In-process property table, consulted before ZU_PROPERTIES_FILE: up to
// ZU_HOST_MAX_PROPERTIES names of at most ZU_HOST_PROPERTY_NAME_MAX - 1 bytes, values cut
// to 91 bytes as a lookup would. A null value removes the entry. Returns 0, or -1 when
// the name is null or too long or the table is full (nothing is changed then).
#define ZU_HOST_MAX_PROPERTIES 64
#define ZU_HOST_PROPERTY_NAME_MAX 256
int ZuHostSetProperty(const char* name, const char* value) ZU_HOST_NOEXCEPT;
void ZuHostClearProperties(void) ZU_HOST_NOEXCEPT;

// Receives every log line (message without any added line feed, cut as on the device)
// instead of standard error; a null sink restores standard error. The sink runs in the
// thread that logs, one line at a time (the lines of other threads wait), so it must not
// log itself; once ZuHostSetLogSink returns, the sink it replaced runs no more. An
// exception thrown by the sink is caught and the line counts as dropped.
typedef void (*ZuHostLogSink)(int prio, const char* tag, const char* message, void* user);
void ZuHostSetLogSink(ZuHostLogSink sink, void* user) ZU_HOST_NOEXCEPT;

// Receives every trace event ('B' with the section name, 'E' with a null name) besides
// the ZU_TRACE_FILE output; a null sink removes it. Exceptions of the sink are caught.
typedef void (*ZuHostTraceSink)(char kind, const char* name, void* user);
void ZuHostSetTraceSink(ZuHostTraceSink sink, void* user) ZU_HOST_NOEXCEPT;

// Forgets what atrace_setup read, so that the next begin or end sets it up again.
void ZuHostResetTrace(void) ZU_HOST_NOEXCEPT;

#ifdef __cplusplus
}
#endif
