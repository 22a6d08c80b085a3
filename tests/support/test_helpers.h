// Small helpers shared by the interface suites.
#pragma once

#include <string>

#include "ZuFacePreprocess.h"

namespace zutest {

// Init parameters with a valid allocator record (entries 1, 3, 4 set); the library only
// stores the entries and never calls them.
struct InitArgs {
    FacePreProcessAllocator allocator;
    FacePreProcessInitParams params;
    InitArgs();
    InitArgs(const InitArgs&) = delete;
    InitArgs& operator=(const InitArgs&) = delete;
};

// A pointer as %p prints it.
std::string Ptr(const void* p);

// "[TIMECOST]===<label padded to 35>=== cost: ", the head of a timing line's body.
std::string TimingHead(const std::string& label);

}  // namespace zutest
