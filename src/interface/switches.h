// Runtime switches read from system properties.
#pragma once

namespace zu {

constexpr const char* kPropPrintlog = "vendor.zuFacePreprocess.printlog";
constexpr const char* kPropDumpimg = "vendor.zuFacePreprocess.dumpimg";
constexpr const char* kPropTracing = "vendor.zuFacePreprocess.tracing";
constexpr const char* kPropBypass = "vendor.zuFacePreprocess.bypass";

// A switch is on when the property has a value whose first character is "1".
bool ReadSwitch(const char* property);

// Re-reads the process-wide tracing and then bypass switch (every FacePreprocessInit).
void ReadProcessSwitches();

// Current values of the process-wide switches; off until the first FacePreprocessInit.
bool TracingOn();
bool BypassOn();

}  // namespace zu
