// TraceSection: begin and end markers of the platform trace under the camera tag.
#include "interface/trace_section.h"

#include <cutils/trace.h>

#include "interface/switches.h"

// Android's <cutils/trace.h> declares these two only at block scope, inside its inline
// atrace_begin and atrace_end; the sections here call them directly (the camera tag is
// tested above them), so they are declared here as libcutils exports them. The host
// stand-in's header declares them itself (noexcept, marked by ZU_HOST_NOEXCEPT).
#ifndef ZU_HOST_NOEXCEPT
extern "C" void atrace_begin_body(const char* name);
extern "C" void atrace_end_body(void);
#endif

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
