/*
 * Turns ftrace text into TraceMarker records and checks them as a sequence. CheckTraceText takes
 * the header line, then hands each further line to ParseTraceMarker, whose reason for refusal it
 * returns with the line attached. What survives parsing is checked for time order and for
 * begin/end balance per thread, and the first failure ends the read.
 */
#include "support/ftrace_text.h"

#include <map>
#include <regex>
#include <sstream>

namespace zutest {

bool ParseTraceMarker(const std::string& line, TraceMarker* m, std::string* why) {
    // The task name is matched greedily and may hold hyphens: "my-app-12" gives "my-app" and tid
    // 12. The tgid and flags groups are optional here so that a line lacking them gets its own
    // message below.
    static const std::regex kLine(
        R"(^\s*(.+)-(\d+)\s+(?:\(\s*(\d+|-+)\)\s+)?\[(\d+)\]\s+(?:([dX.][Nnp.][Hhs.][0-9a-f.]{1,2})\s+)?(\d+)\.(\d+):\s+(\S+):\s+(.*)$)");
    static const std::regex kBegin(R"(^B\|(\d+)\|(.+)$)");
    static const std::regex kEnd(R"(^E\|(\d+)$)");
    std::smatch f;
    if (!std::regex_match(line, f, kLine)) return *why = "not an ftrace text line", false;
    if (!f[3].matched || !f[5].matched) return *why = "no (tgid) or no flags", false;
    if (f[4].str() != "000") return *why = "cpu field", false;
    if (f[7].length() != 6) return *why = "microseconds not 6 digits", false;
    if (f[8].str() != "tracing_mark_write") return *why = "not tracing_mark_write", false;
    m->comm = f[1].str();
    m->tid = std::stoi(f[2].str());
    m->tgid = std::stoi(f[3].str());
    // Six fraction digits are ensured above, so 12.000345 becomes 12000345.
    m->micros = std::stoll(f[6].str()) * 1000000 + std::stoll(f[7].str());
    const std::string payload = f[9].str();
    std::smatch p;
    if (std::regex_match(payload, p, kBegin)) {
        m->kind = 'B';
        m->name = p[2].str();
    } else if (std::regex_match(payload, p, kEnd)) {
        m->kind = 'E';
    } else {
        return *why = "payload is neither B|pid|name nor E|pid", false;
    }
    m->pid = std::stoi(p[1].str());
    return true;
}

std::string CheckTraceText(const std::string& text, std::vector<TraceMarker>* markers) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "# tracer: nop") return "no '# tracer: nop' header";
    std::map<int, int> depth;  // per thread: sections open
    long long last = 0;
    while (std::getline(in, line)) {
        TraceMarker m;
        std::string why;
        if (!ParseTraceMarker(line, &m, &why)) return why + ": " + line;
        if (m.micros < last) return "time went back: " + line;
        last = m.micros;
        if (m.kind == 'B') {
            ++depth[m.tid];
        } else if (depth[m.tid]-- == 0) {
            // The decrement tests the old depth, so B, E, E fails at the second E.
            return "end without begin: " + line;
        }
        // After a failure the caller still finds the markers accepted before it.
        markers->push_back(m);
    }
    for (const auto& [tid, open] : depth) {
        if (open != 0) return "begin without end on thread " + std::to_string(tid);
    }
    return "";
}

}  // namespace zutest
