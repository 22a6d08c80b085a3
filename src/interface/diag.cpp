#include "interface/diag.h"

#include <cutils/trace.h>

#include "interface/switches.h"

namespace zu {

namespace {
// Sets the trace facility up if needed and tells whether the camera tag is enabled.
bool CameraTagEnabled() {
    if (!atrace_is_ready.load(std::memory_order_acquire)) atrace_setup();
    return (atrace_enabled_tags & ATRACE_TAG_CAMERA) != 0;
}
}  // namespace

TraceSection::TraceSection(const char* name) {
    if (TracingOn() && CameraTagEnabled()) {
        atrace_begin_body(name);
        open_ = true;
    }
}

void TraceSection::End() {
    if (open_) {
        atrace_end_body();
        open_ = false;
    }
}

}  // namespace zu
