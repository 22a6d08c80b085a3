// Host-only hooks of the platform stand-in, for tests and tools. Never included by the
// library itself.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// In-process property table, consulted before ZU_PROPERTIES_FILE.
// A null value removes the entry.
void ZuHostSetProperty(const char* name, const char* value);
void ZuHostClearProperties(void);

// Receives every log line (message without any added line feed) instead of standard
// error; a null sink restores standard error.
typedef void (*ZuHostLogSink)(int prio, const char* tag, const char* message, void* user);
void ZuHostSetLogSink(ZuHostLogSink sink, void* user);

// Receives every trace event ('B' with the section name, 'E' with a null name) besides
// the ZU_TRACE_FILE output; a null sink removes it.
typedef void (*ZuHostTraceSink)(char kind, const char* name, void* user);
void ZuHostSetTraceSink(ZuHostTraceSink sink, void* user);

// Forgets what atrace_setup read, so that the next begin or end sets it up again.
void ZuHostResetTrace(void);

#ifdef __cplusplus
}
#endif
