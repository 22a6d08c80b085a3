// Host stand-in declarations for Android's system properties: only what the library uses.
#pragma once

#include "zu_host_noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_VALUE_MAX 92

// Copies the value of property `name` (at most PROP_VALUE_MAX - 1 bytes and a NUL) into
// `value` and returns its length; 0 with an empty value when the property is unset.
// Properties come from the in-process table of zu_host_platform.h, else from the file
// named by ZU_PROPERTIES_FILE, re-read at every call: lines "name=value", the value
// everything after the first '=' up to the line end, nothing trimmed, '#' at the start of
// a line makes a comment, the last line for a name wins. Only a regular file is read; no
// file, any other kind of file or a read error leave every property unset. Uses no heap
// and never throws.
int __system_property_get(const char* name, char* value) ZU_HOST_NOEXCEPT;

#ifdef __cplusplus
}
#endif
