/*
 * Supplies init parameters with placeholder allocator callbacks, and builds strings that tests
 * compare with log text.
 */
#include "support/test_helpers.h"

#include <cstdio>

namespace zutest {

namespace {
void* NeverAlloc(void*, size_t) { return nullptr; }
void NeverFree(void*, void*) {}
int g_user;
}  // namespace

InitArgs::InitArgs() : allocator{NeverAlloc, nullptr, NeverFree, &g_user}, params{} {
    params.pAllocator = &allocator;
}

std::string Ptr(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

std::string TimingHead(const std::string& label) {
    // The label may have at most 35 characters, as the subtraction is unsigned; "Init" gets 31
    // spaces.
    return "[TIMECOST]===" + label + std::string(35 - label.size(), ' ') + "=== cost: ";
}

}  // namespace zutest
