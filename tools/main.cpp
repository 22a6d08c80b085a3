// zu-facepp: runs libZuFacePreprocess on a raw NV12 frame or a photo (run), or on the
// bundled demo frame (demo), and writes the faces as PNG and the result records as JSON.
//
// Exit codes: 0 success; 1 the library returned a non-zero result (reported with its
// meaning); 2 bad arguments or a file that cannot be read or written.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_scene.h"
#include "facepp_session.h"
#include "nv12_image.h"
#include "report.h"

#ifndef ZU_FACEPP_EXAMPLES_DIR
// DefaultPhoto looks for the sample photo in this folder first and falls back to places relative
// to the executable.
#define ZU_FACEPP_EXAMPLES_DIR ""
#endif

namespace zu {
namespace tool {
namespace {

// Limits width, height, stride and stride height separately. At the limit in both directions a
// frame takes 16384 x 16384 x 3 / 2 = 402653184 bytes, which still fits a signed 32-bit integer.
constexpr int kMaxEdge = 16384;  // frame sizes beyond any camera's, refused

// An error that ends the program with exit code 2 after one line on stderr.
struct UsageError {
    std::string message;
};

// The exception unwinds through Main, so locals such as the PropertyFile are destroyed before main
// catches it and returns 2. Being noreturn, it lets DefaultPhoto end here without a return value.
[[noreturn]] void Fail(const std::string& message) { throw UsageError{message}; }

// Accepts the string only if the whole of it is one number; *out is written on success alone, so a
// caller's preset value survives a failure.
bool ParseInt64(const std::string& s, int64_t* out) {
    if (s.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this one.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the radix from the prefix: 0x10 is 16, 010 is octal 8 and 10 is ten.
    long long v = std::strtoll(s.c_str(), &end, 0);
    // Three separate failures: a value outside 64 bits, no digits at all ("abc"), and text left
    // after the number ("12px").
    if (errno != 0 || end == s.c_str() || *end != '\0') return false;
    *out = v;
    return true;
}

int32_t ParseInt32(const std::string& s, const std::string& what) {
    int64_t v = 0;
    // The 64-bit detour makes an oversized value visible: 4294967296 parses, fails the range test
    // and is refused instead of being cut down to 0.
    if (!ParseInt64(s, &v) || v < INT32_MIN || v > INT32_MAX) {
        Fail(what + ": '" + s + "' is not a 32-bit integer");
    }
    return static_cast<int32_t>(v);
}

// Keeps empty fields, so that callers can count them: "1,,3" gives three parts. An empty string
// gives no parts.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) parts.push_back(cur);
    // getline does not report an empty field after a final separator, so it is added here. Thus
    // "1,2,3,4," has five parts, and ParseFace refuses it for its empty tag instead of taking it
    // as four numbers.
    if (!s.empty() && s.back() == sep) parts.push_back("");
    return parts;
}

// Checks the syntax and the integer ranges only. Whether the edges are in order or inside the
// frame is not tested here; CmdDemo does that itself for the photo face.
FaceSpec ParseFace(const std::string& text) {
    std::vector<std::string> p = Split(text, ',');
    if (p.size() != 4 && p.size() != 5) Fail("--face '" + text + "': expected L,T,R,B or L,T,R,B,TAG");
    FaceSpec f;
    f.rect.left = ParseInt32(p[0], "--face left");
    f.rect.top = ParseInt32(p[1], "--face top");
    f.rect.right = ParseInt32(p[2], "--face right");
    f.rect.bottom = ParseInt32(p[3], "--face bottom");
    if (p.size() == 5) {
        int64_t tag = 0;
        // The tag is parsed as 64 bits so that the whole unsigned range up to 4294967295 is
        // accepted, while a negative number is refused instead of wrapping round.
        if (!ParseInt64(p[4], &tag) || tag < 0 || tag > UINT32_MAX) {
            Fail("--face tag: '" + p[4] + "' is not a 32-bit unsigned integer");
        }
        f.tag = static_cast<uint32_t>(tag);
    }
    return f;
}

void ParseSize(const std::string& text, int* w, int* h) {
    // The first x ends the width, so a hexadecimal width cannot be given: 0x780 splits into width
    // 0 and height 780 and fails the range test below.
    size_t x = text.find_first_of("xX");
    if (x == std::string::npos) Fail("--size '" + text + "': expected WxH, e.g. 1920x1080");
    *w = ParseInt32(text.substr(0, x), "--size width");
    *h = ParseInt32(text.substr(x + 1), "--size height");
    if (*w < 1 || *h < 1 || *w > kMaxEdge || *h > kMaxEdge) {
        Fail("--size '" + text + "': width and height must be 1 to " + std::to_string(kMaxEdge));
    }
}

// Creates each level in turn, as mkdir makes only one: for a/b/c it tries a, then a/b, then a/b/c.
// It throws UsageError when a level cannot be created.
void MakeDirs(const std::string& dir) {
    std::string path;
    for (const std::string& part : Split(dir, '/')) {
        path += part;
        // An absolute path starts with an empty part, for which there is nothing to create; the
        // slash added below then makes it the root. Levels that exist already are fine, so a
        // second run into the same folder works.
        if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            Fail("cannot create directory '" + path + "': " + std::strerror(errno));
        }
        path += '/';
    }
    struct stat st;
    // EEXIST is also what mkdir reports for a regular file of that name, so the final path still
    // has to be confirmed as a folder.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail("'" + dir + "' is not a directory");
}

// Lets callers append a file name directly. An empty string turns into the root folder, which is
// why CmdRun tests o.out before it builds paths from it.
std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// A path that cannot be opened gives an empty string with *ok false, an empty file gives an empty
// string with *ok true. Callers therefore have to look at *ok, not at the text.
std::string ReadFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    if (!*ok) return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    *ok = !in.bad();
    return ss.str();
}

// ---- Switches through the host property file -------------------------------------------

struct Switches {
    bool printlog = false;
    bool dumpimg = false;
    bool bypass = false;
    bool tracing = false;
    std::string dumpDir;
};

// A temporary property file holding the lines of the caller's ZU_PROPERTIES_FILE followed
// by the switches set on the command line (the last definition of a name wins). Removed
// when the program ends.
class PropertyFile {
 public:
    // path_ is empty until Apply has created its file, so without switches nothing is removed. The
    // object has to outlive the command that runs the library, hence its place in Main.
    ~PropertyFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }

    // Must run before the command creates its Session, since it passes the switches on through
    // environment variables. outDir is used only to choose a place for the trace file.
    void Apply(const Switches& sw, const std::string& outDir) {
        // With no switch set the caller's own ZU_PROPERTIES_FILE stays in force untouched. dumpDir
        // needs no test, because Main has already turned it into dumpimg.
        if (!sw.printlog && !sw.dumpimg && !sw.bypass && !sw.tracing) return;
        std::string text;
        if (const char* old = std::getenv("ZU_PROPERTIES_FILE"); old != nullptr && *old != '\0') {
            bool ok = false;
            text = ReadFile(old, &ok);
            if (!ok) Fail(std::string("cannot read ZU_PROPERTIES_FILE '") + old + "'");
            // Without the line break the first appended switch would be glued to the caller's last
            // line, and both definitions would be spoilt.
            if (!text.empty() && text.back() != '\n') text += '\n';
        }
        if (sw.printlog) text += "vendor.zuFacePreprocess.printlog=1\n";
        if (sw.dumpimg) text += "vendor.zuFacePreprocess.dumpimg=1\n";
        if (sw.bypass) text += "vendor.zuFacePreprocess.bypass=1\n";
        if (sw.tracing) {
            text += "vendor.zuFacePreprocess.tracing=1\n";
            // The camera tag (bit 10) on top of whatever tags the caller enabled.
            uint64_t tags = 0;
            // The line appended below overrides the caller's definition, so the caller's bits have
            // to be carried over into it.
            const std::string key = "debug.atrace.tags.enableflags=";
            for (const std::string& line : Split(text, '\n')) {
                // There is no break on a match, so the last definition counts, as it does for the
                // file as a whole. Lines shorter than the key simply compare unequal.
                if (line.compare(0, key.size(), key) == 0) {
                    tags = std::strtoull(line.c_str() + key.size(), nullptr, 0);
                }
            }
            char buf[64];
            // With a caller's value of 0x2 this writes 0x402; with no earlier definition it writes
            // 0x400.
            std::snprintf(buf, sizeof buf, "0x%" PRIx64, tags | 0x400u);
            text += key + buf + "\n";
            const char* traceFile = std::getenv("ZU_TRACE_FILE");
            // A ZU_TRACE_FILE set by the caller takes precedence over the output folder. That
            // folder may not exist yet: CmdRun and CmdDemo create it before they start the
            // session.
            if ((traceFile == nullptr || *traceFile == '\0') && !outDir.empty()) {
                std::string t = WithSlash(outDir) + "trace.txt";
                setenv("ZU_TRACE_FILE", t.c_str(), 1);
            } else if (traceFile == nullptr || *traceFile == '\0') {
                // Reached by a run without --out; demo has a default output folder. It is only a
                // note, and the run goes on with tracing switched on.
                std::fprintf(stderr, "zu-facepp: note: trace sections are not stored without "
                                     "--out or ZU_TRACE_FILE\n");
            }
        }
        // mkstemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/zu-facepp-props-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) Fail(std::string("cannot create a property file: ") + std::strerror(errno));
        // Stored before the write, so that the destructor removes the file even if the write fails
        // and Fail throws.
        path_ = tmpl;
        // A short write counts as a failure too, since a cut-off file could lose the switches,
        // which stand at its end.
        bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        if (!ok) Fail("cannot write the property file '" + path_ + "'");
        setenv("ZU_PROPERTIES_FILE", path_.c_str(), 1);
    }

 private:
    std::string path_;
};

// The library takes its dump folder from ZU_DUMP_DIR when it is loaded, so a new folder
// needs a fresh process: set the variable and execute this program again.
void SelectDumpDir(const std::string& dir, char** argv) {
    // Returns in the process that may go on, and otherwise replaces the program. In the usual case
    // the first pass sets ZU_DUMP_DIR and the marker and executes itself; the second pass finds
    // the folder already in place and returns.
    if (dir.empty()) return;
    MakeDirs(dir);
    const std::string want = WithSlash(dir);
    const char* have = std::getenv("ZU_DUMP_DIR");
    // The marker tells the second pass from the first. It is read before it is cleared, and
    // cleared so that it does not stay in the environment.
    const bool again = std::getenv("ZU_FACEPP_REEXEC") != nullptr;
    unsetenv("ZU_FACEPP_REEXEC");
    // Both sides get their trailing slash, so /tmp/d and /tmp/d/ count as the same folder. A
    // caller who exported the right folder beforehand needs no second process.
    if (have != nullptr && WithSlash(have) == want) return;
    // Already executed again and the variable still differs: stopping here prevents an endless
    // chain of restarts.
    if (again) Fail("cannot hand the dump folder to the library (ZU_DUMP_DIR)");
    setenv("ZU_DUMP_DIR", want.c_str(), 1);
    setenv("ZU_FACEPP_REEXEC", "1", 1);
    // execv discards the stdio buffers of the old process, so pending output has to go out first.
    std::fflush(stdout);
    execv("/proc/self/exe", argv);
    // execv comes back only when it has failed, so no test of its result is needed.
    Fail(std::string("cannot re-execute for --dump-dir: ") + std::strerror(errno));
}

// CLI11 keeps references to the fields of *sw and fills them during parse, so the object must live
// until then. Both subcommands bind the same one, as only one of them can be given.
void AddSwitchOptions(CLI::App* app, Switches* sw) {
    app->add_flag("--printlog", sw->printlog, "detail and timing log lines (on standard error)");
    app->add_flag("--dumpimg", sw->dumpimg, "image dumps of the frame and every face");
    app->add_option("--dump-dir", sw->dumpDir, "folder for the dumps (created; implies --dumpimg)");
    app->add_flag("--bypass", sw->bypass, "bypass mode: the library skips its work");
    app->add_flag("--tracing", sw->tracing,
                  "trace sections, to $ZU_TRACE_FILE or else OUT/trace.txt");
}

// ---- Output --------------------------------------------------------------------------------

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so an error such as a full disk shows in the stream state before
    // it is tested.
    out.close();
    if (!out) Fail("cannot write '" + path + "'");
}

void WritePng(const std::string& path, const uint8_t* rgb, int w, int h) {
    std::string error;
    if (!WriteRgbPng(path, rgb, w, h, &error)) Fail(error);
}

// Runs the calls, fills the report; faces get their slot pointers into `calls`.
void RunCalls(Session* session, Nv12Frame* frame, const std::vector<DemoCall>& plan,
              std::vector<FrameCall>* calls, RunReport* report) {
    int32_t init = session->Init();
    if (init != 0) {
        std::fprintf(stderr, "zu-facepp: FacePreprocessInit returned %d: %s\n", init,
                     InitResultMeaning(init));
        std::exit(1);
    }
    // Faces keep raw pointers into the slots of earlier entries. With the room reserved, push_back
    // does not move those entries while the loop runs.
    calls->reserve(plan.size());
    int index = 0;
    for (size_t c = 0; c < plan.size(); ++c) {
        std::vector<FaceSpec> faces;
        for (const DemoFace& f : plan[c].faces) faces.push_back(f.spec);
        // A non-zero result does not end the loop: later calls still run, and ReportResult looks
        // at the results afterwards.
        calls->push_back(session->Run(*frame, faces, plan[c].faceRoll, plan[c].frameId));
        const FrameCall& fc = calls->back();
        CallReport cr;
        cr.frameId = plan[c].frameId;
        cr.faceRoll = plan[c].faceRoll;
        cr.faceNum = static_cast<int>(faces.size());
        cr.result = fc.result;
        cr.facesDone = fc.facesDone;
        report->calls.push_back(cr);
        for (size_t i = 0; i < faces.size(); ++i) {
            FaceReport fr;
            // The index runs on across calls, so it is unique in the report and can name the PNG.
            // If call 0 has two faces, the first face of call 1 gets index 2.
            fr.index = index++;
            fr.call = static_cast<int>(c);
            fr.faceRoll = plan[c].faceRoll;
            fr.face = faces[i];
            fr.what = plan[c].faces[i].what;
            // facesDone counts from the front of the list. With three faces and facesDone 1, only
            // face 0 has a record and pixels; faces 1 and 2 keep the defaults of FaceReport.
            fr.done = static_cast<int>(i) < fc.facesDone;
            if (fr.done) {
                fr.result = fc.records[i];
                // One buffer holds the faces of a call back to back, so face i starts i whole face
                // sizes in. The pointer is borrowed from *calls, which must live as long as the
                // report's pixels are used.
                fr.rgb = fc.slots.data() + i * ZU_FACEPP_RGB_FACE_BYTES;
            }
            report->faces.push_back(fr);
        }
    }
}

// Also stores each file name in the report, so it has to run before ToJson and before the listing
// that CmdDemo prints.
void WriteFaces(const std::string& outDir, RunReport* report) {
    for (FaceReport& f : report->faces) {
        if (!f.done) continue;
        f.png = "face_" + std::to_string(f.index) + ".png";
        WritePng(WithSlash(outDir) + f.png, f.rgb, ZU_FACEPP_CANVAS_EDGE, ZU_FACEPP_CANVAS_EDGE);
    }
}

// One line on stderr for a non-zero library result; the exit code.
int ReportResult(const RunReport& report) {
    // Only the first call with a non-zero result is reported, even if others follow.
    for (size_t c = 0; c < report.calls.size(); ++c) {
        const CallReport& cr = report.calls[c];
        if (cr.result == 0) continue;
        std::string where;
        // For these two codes the first face of the call that was not done is named. With
        // facesDone 1 that is the second face of the call; if every face was done, no face is
        // named.
        if (cr.result == ZU_FACEPP_BAD_FACE_RECT || cr.result == ZU_FACEPP_FAILURE) {
            for (const FaceReport& f : report.faces) {
                if (f.call == static_cast<int>(c) && !f.done) {
                    const Rect& r = f.face.rect;
                    where = " (face " + std::to_string(f.index) + ": " + std::to_string(r.left) +
                            "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                            std::to_string(r.bottom) + ")";
                    break;
                }
            }
        }
        std::fprintf(stderr, "zu-facepp: NotFirstFramePreProcess returned %d: %s%s\n", cr.result,
                     FrameResultMeaning(cr.result), where.c_str());
        return 1;
    }
    return 0;
}

// ---- Commands --------------------------------------------------------------------------------

struct RunOptions {
    std::string nv12;
    std::string size;
    int32_t stride = 0;
    int32_t strideHeight = 0;
    std::string image;
    std::vector<std::string> faces;
    int32_t roll = 0;
    int64_t frameId = 0;
    std::string out;
};

Nv12Frame LoadFrame(const RunOptions& o, std::string* source) {
    // The two tests are equal when both options are missing and when both are given, so one
    // comparison refuses both cases.
    if (o.nv12.empty() == o.image.empty()) Fail("give exactly one of --nv12 FILE and --image FILE");
    Nv12Frame frame;
    if (!o.image.empty()) {
        if (!o.size.empty() || o.stride != 0 || o.strideHeight != 0) {
            Fail("--size, --stride and --stride-height belong to --nv12");
        }
        RgbImage rgb;
        std::string error;
        if (!LoadRgbImage(o.image, &rgb, &error)) Fail(error);
        // RgbToNv12 rounds both sizes down to even numbers, so a side of 1 pixel would leave a
        // frame without any pixels.
        if (rgb.width < 2 || rgb.height < 2 || rgb.width > kMaxEdge || rgb.height > kMaxEdge) {
            Fail("image '" + o.image + "': size " + std::to_string(rgb.width) + "x" +
                 std::to_string(rgb.height) + " not supported");
        }
        *source = o.image;
        return RgbToNv12(rgb);
    }
    if (o.size.empty()) Fail("--nv12 needs --size WxH");
    ParseSize(o.size, &frame.width, &frame.height);
    // Zero means the option was not given. A negative value does not count as missing and fails
    // the range test below.
    frame.stride = o.stride != 0 ? o.stride : frame.width;
    frame.strideHeight = o.strideHeight != 0 ? o.strideHeight : frame.height;
    if (frame.stride < frame.width || frame.stride > kMaxEdge) {
        Fail("--stride " + std::to_string(frame.stride) + ": must be from the width (" +
             std::to_string(frame.width) + ") to " + std::to_string(kMaxEdge));
    }
    if (frame.strideHeight < frame.height || frame.strideHeight > kMaxEdge) {
        Fail("--stride-height " + std::to_string(frame.strideHeight) +
             ": must be from the height (" + std::to_string(frame.height) + ") to " +
             std::to_string(kMaxEdge));
    }
    bool ok = false;
    std::string bytes = ReadFile(o.nv12, &ok);
    if (!ok) Fail("cannot read '" + o.nv12 + "': " + std::strerror(errno));
    // The size follows the strides, not the visible size: 1920x1080 with stride 2048 and stride
    // height 1088 needs 2048 x 1088 x 3 / 2 = 3342336 bytes. A longer file is accepted and its
    // extra bytes are kept.
    const uint64_t need = Nv12Bytes(frame.stride, frame.strideHeight);
    if (bytes.size() < need) {
        Fail("'" + o.nv12 + "' holds " + std::to_string(bytes.size()) + " bytes, an NV12 frame of " +
             std::to_string(frame.stride) + "x" + std::to_string(frame.strideHeight) +
             " needs " + std::to_string(need));
    }
    frame.data.assign(bytes.begin(), bytes.end());
    *source = o.nv12;
    return frame;
}

int CmdRun(const RunOptions& o) {
    // The single frame is expressed as a plan with one call, so that run and demo share RunCalls.
    // Without --face that call has an empty face list.
    std::vector<DemoCall> plan(1);
    plan[0].faceRoll = o.roll;
    plan[0].frameId = o.frameId;
    if (o.faces.size() > ZU_FACEPP_MAX_FACES) {
        Fail("at most " + std::to_string(ZU_FACEPP_MAX_FACES) + " faces per frame, got " +
             std::to_string(o.faces.size()));
    }
    for (const std::string& text : o.faces) plan[0].faces.push_back(DemoFace{ParseFace(text), ""});
    RunReport report;
    report.command = "run";
    Nv12Frame frame = LoadFrame(o, &report.source);
    report.width = frame.width;
    report.height = frame.height;
    report.stride = frame.stride;
    report.strideHeight = frame.strideHeight;
    // Done before the library starts, so an unusable folder is found before the work and not after
    // it.
    if (!o.out.empty()) MakeDirs(o.out);

    Session session;
    std::vector<FrameCall> calls;
    RunCalls(&session, &frame, plan, &calls, &report);
    if (!o.out.empty()) WriteFaces(o.out, &report);
    std::string json = ToJson(report);
    if (!o.out.empty()) WriteText(WithSlash(o.out) + "results.json", json);
    std::fwrite(json.data(), 1, json.size(), stdout);
    // Comes last, so the images and the JSON are written and printed even when the exit code is 1.
    return ReportResult(report);
}

struct DemoOptions {
    std::string image;
    std::string photoFace;
    std::string out = "out";
};

std::string DefaultPhoto() {
    std::string p = std::string(ZU_FACEPP_EXAMPLES_DIR) + "/astronaut.png";
    if (access(p.c_str(), R_OK) == 0) return p;
    char exe[4096];
    // readlink does not terminate the string, so one byte is held back for the zero added below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        // Cuts off the program name: /opt/bin/tool gives /opt/bin, and the second candidate then
        // lies under /opt/bin/../share.
        dir = dir.substr(0, dir.rfind('/'));
        for (const char* rel : {"/astronaut.png", "/../share/ZuFacePreprocess/astronaut.png",
                                "/../../../examples/astronaut.png"}) {
            if (access((dir + rel).c_str(), R_OK) == 0) return dir + rel;
        }
    }
    Fail("cannot find the sample photo astronaut.png; give it with --image FILE");
}

int CmdDemo(const DemoOptions& o) {
    const std::string photoPath = o.image.empty() ? DefaultPhoto() : o.image;
    RgbImage photo;
    std::string error;
    if (!LoadRgbImage(photoPath, &photo, &error)) Fail(error);
    Rect face = kAstronautFace;
    if (!o.photoFace.empty()) {
        face = ParseFace(o.photoFace).rect;
    } else if (photo.width != 512 || photo.height != 512) {
        // Another photo: assume its face where the astronaut's is, relative to the size.
        face = {kAstronautFace.left * photo.width / 512, kAstronautFace.top * photo.height / 512,
                kAstronautFace.right * photo.width / 512, kAstronautFace.bottom * photo.height / 512};
    }
    // Edges are inclusive, so right may be at most width - 1, and a difference of 8 means 9
    // pixels: columns 10 to 18.
    if (face.left < 0 || face.top < 0 || face.right >= photo.width || face.bottom >= photo.height ||
        face.right - face.left < 8 || face.bottom - face.top < 8) {
        Fail("--photo-face: the face must lie inside the photo and be at least 9 px");
    }
    MakeDirs(o.out);
    DemoScene scene = BuildDemoScene(photo, face);

    RunReport report;
    report.command = "demo";
    report.source = photoPath;
    report.width = scene.frame.width;
    report.height = scene.frame.height;
    report.stride = scene.frame.stride;
    report.strideHeight = scene.frame.strideHeight;
    Session session;
    std::vector<FrameCall> calls;
    RunCalls(&session, &scene.frame, scene.calls, &calls, &report);
    WriteFaces(o.out, &report);
    const std::string dir = WithSlash(o.out);
    WriteText(dir + "results.json", ToJson(report));
    RgbImage sheet = ContactSheet(Nv12ToRgb(scene.frame), 2, report.faces,
                                  "zu-facepp demo: " + std::to_string(report.faces.size()) +
                                      " faces, " + std::to_string(report.calls.size()) +
                                      " frame calls (one per roll)");
    WritePng(dir + "contact_sheet.png", sheet.pixels.data(), sheet.width, sheet.height);
    WritePng(dir + "frame.png", scene.rgb.pixels.data(), scene.rgb.width, scene.rgb.height);

    std::printf("zu-facepp demo: %dx%d NV12 frame from %s, %zu faces in %zu frame calls\n",
                report.width, report.height, photoPath.c_str(), report.faces.size(),
                report.calls.size());
    for (const FaceReport& f : report.faces) {
        const Rect& r = f.face.rect;
        if (!f.done) {
            std::printf("  face %d  roll %d  rect %d,%d,%d,%d  not processed\n", f.index, f.faceRoll,
                        r.left, r.top, r.right, r.bottom);
            continue;
        }
        const Rect& e = f.result.rectExpand;
        std::printf("  face %d  roll %d  rect %d,%d,%d,%d  rectExpand %d,%d,%d,%d  scale %.4f x %.4f"
                    "  %s%s  (%s)\n",
                    f.index, f.faceRoll, r.left, r.top, r.right, r.bottom, e.left, e.top, e.right,
                    e.bottom, static_cast<double>(f.result.scaleW),
                    static_cast<double>(f.result.scaleH), dir.c_str(), f.png.c_str(), f.what.c_str());
    }
    std::printf("results:       %sresults.json\n", dir.c_str());
    std::printf("contact sheet: %scontact_sheet.png\n", dir.c_str());
    std::printf("frame:         %sframe.png\n", dir.c_str());
    return ReportResult(report);
}

int Main(int argc, char** argv) {
    CLI::App app{"zu-facepp: runs libZuFacePreprocess on a frame and writes the faces"};
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 success; 1 the library returned a non-zero result; 2 bad arguments or "
        "unreadable files.");
    Switches sw;

    RunOptions ro;
    CLI::App* run = app.add_subcommand("run", "process one frame (raw NV12 or a photo)");
    run->add_option("--nv12", ro.nv12, "raw NV12 frame file (luma plane, then interleaved U,V)");
    run->add_option("--size", ro.size, "frame size WxH of --nv12");
    run->add_option("--stride", ro.stride, "row step in bytes of both planes (default: width)");
    run->add_option("--stride-height", ro.strideHeight,
                    "rows the luma plane occupies (default: height)");
    run->add_option("--image", ro.image, "PNG or JPEG photo, converted to NV12 (BT.601 limited range)");
    // Values are not split at commas, so each rectangle arrives as one string for ParseFace.
    // Without the limit on extra arguments, one --face would also take the words that follow it.
    run->add_option("--face", ro.faces, "face rectangle L,T,R,B[,TAG], inclusive edges; repeatable")
        ->allow_extra_args(false);
    run->add_option("--roll", ro.roll, "face roll in quarter turns (1, 2, 3: 90, 180, 270 deg)");
    run->add_option("--frame-id", ro.frameId, "frame identifier (log lines, dump names)");
    run->add_option("--out", ro.out, "folder for face_<i>.png and results.json");
    AddSwitchOptions(run, &sw);

    DemoOptions dopt;
    CLI::App* demo = app.add_subcommand("demo", "process the bundled sample frame, write a contact sheet");
    demo->add_option("--image", dopt.image, "photo to build the frame from (default: the sample)");
    demo->add_option("--photo-face", dopt.photoFace, "face of that photo, L,T,R,B");
    demo->add_option("--out", dopt.out, "output folder (default: out)");
    AddSwitchOptions(demo, &sw);

    // Checked ahead of the parser to give a message that lists the commands. Words starting with a
    // dash, such as --help, are left to CLI11.
    if (argc > 1 && argv[1][0] != '-' && std::strcmp(argv[1], "run") != 0 &&
        std::strcmp(argv[1], "demo") != 0) {
        Fail(std::string("unknown command '") + argv[1] + "' (commands: run, demo)");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as a ParseError, with exit code 0; app.exit prints the
        // text. Real errors have CLI11's own codes, which are replaced by 2 below.
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "zu-facepp: %s (see zu-facepp --help)\n", e.what());
        return 2;
    }
    // Has to come before the next test and before Apply, which looks only at dumpimg.
    if (!sw.dumpDir.empty()) sw.dumpimg = true;
    if (sw.dumpimg && sw.dumpDir.empty()) {
        const char* env = std::getenv("ZU_DUMP_DIR");
        std::string dir = env != nullptr && *env != '\0' ? env : "/data/vendor/camera/img/";
        if (access(dir.c_str(), W_OK) != 0) {
            std::fprintf(stderr, "zu-facepp: note: the dump folder %s is not writable; give one "
                                 "with --dump-dir\n", dir.c_str());
        }
    }
    // Comes before the property file is made: execv runs no destructors, so a file created earlier
    // would be left behind in /tmp.
    SelectDumpDir(sw.dumpDir, argv);
    PropertyFile props;
    props.Apply(sw, run->parsed() ? ro.out : dopt.out);
    if (run->parsed()) return CmdRun(ro);
    return CmdDemo(dopt);
}

}  // namespace
}  // namespace tool
}  // namespace zu

int main(int argc, char** argv) {
    try {
        return zu::tool::Main(argc, argv);
    } catch (const zu::tool::UsageError& e) {
        std::fprintf(stderr, "zu-facepp: %s\n", e.message.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zu-facepp: %s\n", e.what());
        return 2;
    }
}
