// Host stand-in declarations for Android's system properties: only what the library uses.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_VALUE_MAX 92

// Copies the value of property `name` (at most PROP_VALUE_MAX - 1 bytes and a NUL) into
// `value` and returns its length; 0 with an empty value when the property is unset.
// Properties come from the file named by ZU_PROPERTIES_FILE, re-read at every call
// (lines "name=value", '#' starts a comment line), or from the in-process table of
// zu_host_platform.h, which takes precedence.
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}
#endif
