#include "interface/switches.h"

#include <strings.h>
#include <sys/system_properties.h>

#include <atomic>

namespace zu {

namespace {
// Written by every FacePreprocessInit, read by every operation on any thread: relaxed
// atomics keep the plain-variable behaviour without a data race.
std::atomic<bool> g_tracing{false};
std::atomic<bool> g_bypass{false};
}  // namespace

bool ReadSwitch(const char* property) {
    char value[PROP_VALUE_MAX] = {};
    const int length = __system_property_get(property, value);
    return length >= 1 && strncasecmp(value, "1", 1) == 0;
}

void ReadProcessSwitches() {
    g_tracing.store(ReadSwitch(kPropTracing), std::memory_order_relaxed);
    g_bypass.store(ReadSwitch(kPropBypass), std::memory_order_relaxed);
}

bool TracingOn() { return g_tracing.load(std::memory_order_relaxed); }
bool BypassOn() { return g_bypass.load(std::memory_order_relaxed); }

}  // namespace zu
