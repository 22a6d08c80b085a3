// Reads the host trace file as Perfetto's systrace importer does: "# tracer: nop", then
// per marker "<task>-<tid> (<tgid>) [<cpu>] <flags> <s>.<us>: tracing_mark_write: B|pid|name"
// or "...: tracing_mark_write: E|pid".
#pragma once

#include <string>
#include <vector>

namespace zutest {

struct TraceMarker {
    std::string comm;
    int tid = 0;
    int tgid = 0;
    long long micros = 0;
    char kind = '?';  // 'B' begin, 'E' end
    int pid = 0;
    std::string name;  // begins only
};

// One marker line in the field layout the systrace parser expects; *why says what is off.
bool ParseTraceMarker(const std::string& line, TraceMarker* m, std::string* why);

// A whole trace file: the header line, then only marker lines whose time never goes back
// and whose begins and ends pair up per thread. Returns "" or what is wrong; the
// markers go to *markers.
std::string CheckTraceText(const std::string& text, std::vector<TraceMarker>* markers);

}  // namespace zutest
