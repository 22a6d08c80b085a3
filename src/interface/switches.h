// Runtime switches read from system properties.
#pragma once

#include "ZuFacePreprocessDiagnostics.h"

namespace zu {

constexpr const char* kPropPrintlog = ZU_FACEPP_PROP_PRINTLOG;
constexpr const char* kPropDumpimg = ZU_FACEPP_PROP_DUMPIMG;
constexpr const char* kPropTracing = ZU_FACEPP_PROP_TRACING;
constexpr const char* kPropBypass = ZU_FACEPP_PROP_BYPASS;

// A switch is on when the property has a value whose first character is "1".
bool ReadSwitch(const char* property);

// Re-reads the process-wide tracing and then bypass switch (every FacePreprocessInit).
void ReadProcessSwitches();

// Current values of the process-wide switches; off until the first FacePreprocessInit.
bool TracingOn();
bool BypassOn();

}  // namespace zu
