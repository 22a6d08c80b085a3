// NotFirstFramePreProcess on random parameter records, frame geometries, data sizes, face
// rectangles (sometimes anywhere in the 32-bit range), face counts and rolls.
//
// The frame is held in exactly dataSize bytes and the output in exactly faceNum x 37632,
// so ASan reports any read or write outside what the host described. Oracles: the result
// is a documented code, the trace section is closed, a refused call writes nothing, a
// successful one fills every result record, and for coordinates away from the 32-bit
// limits a face whose crop has a canvas destination reads only inside the frame.
//
// A quarter of the calls go to a handle with dumpimg on. Its dumps land in a folder of
// this process's own (see OwnDumpFolder), are counted and removed after the call, and the
// same call on a handle without dumps must give the same result, output slots and result
// records. For a quarter of those calls the folder is taken away first, so that the dumps
// fail at their open and leave nothing.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "ZuFacePreprocess.h"
#include "dump/dump_files.h"
#include "interface/driver.h"
#include "interface/face_crop.h"
#include "interface/handle.h"
#include "support/nv12_frame.h"
#include "zu_host_platform.h"

namespace {

constexpr size_t kSlot = ZU_FACEPP_RGB_FACE_BYTES;
constexpr uint64_t kMaxData = 1u << 18;
constexpr uint8_t kSentinel = 0xA7;

// Takes values from the front of the input; zeros once it runs out.
class Producer {
 public:
    Producer(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t U8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | U8();
        return v;
    }
    // lo .. hi inclusive.
    int32_t Range(int32_t lo, int32_t hi) {
        const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1u;
        const uint32_t raw = span <= 256 ? U8() : (static_cast<uint32_t>(U8()) << 8 | U8());
        return static_cast<int32_t>(static_cast<uint32_t>(lo) + raw % span);
    }

 private:
    const uint8_t* p_;
    size_t n_;
};

// Each fuzzer process dumps into a folder of its own, so that the processes of -jobs,
// -workers or -fork never remove each other's dumps. The library takes its dump folder from
// ZU_DUMP_DIR once, at load, so the process makes the folder (mkdtemp) and executes itself
// again with ZU_DUMP_DIR naming it; ZU_FUZZ_DUMP_OWNER marks the folder as that process's
// (the pid stays the same across the exec), and the folder is removed at exit. The folders
// are made in ZU_DUMP_DIR when it was given (made if missing), else in TMPDIR or /tmp;
// ZU_FUZZ_DUMP_BASE carries that choice to the processes that libFuzzer starts.
constexpr char kOwnerVar[] = "ZU_FUZZ_DUMP_OWNER";
constexpr char kBaseVar[] = "ZU_FUZZ_DUMP_BASE";

// Makes `dir` and its parents.
void MakeFolders(const std::string& dir) {
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
        mkdir(dir.substr(0, at).c_str(), 0755);
    }
    mkdir(dir.c_str(), 0755);
}

size_t RemoveDumps();

void RemoveOwnDumpFolder() {
    RemoveDumps();
    rmdir(zu::dumpDir.c_str());
}

void OwnDumpFolder(char** argv) {
    const char* owner = std::getenv(kOwnerVar);
    if (owner != nullptr && std::strtol(owner, nullptr, 10) == static_cast<long>(getpid())) {
        std::atexit(RemoveOwnDumpFolder);  // zu::dumpDir is the folder made before the exec
        return;
    }
    std::string base;
    for (const char* var : {kBaseVar, "ZU_DUMP_DIR", "TMPDIR"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') {
            base = value;
            break;
        }
    }
    if (base.empty()) base = "/tmp";
    MakeFolders(base);
    std::string folder = base + "/zu-fuzz-dumps-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        std::fprintf(stderr, "fuzz_preprocess: cannot make a dump folder in %s\n", base.c_str());
        std::exit(1);
    }
    setenv(kBaseVar, base.c_str(), 1);
    setenv("ZU_DUMP_DIR", folder.c_str(), 1);
    setenv(kOwnerVar, std::to_string(getpid()).c_str(), 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "fuzz_preprocess: cannot execute itself again\n");
    rmdir(folder.c_str());
    std::exit(1);
}

int g_traceDepth = 0;
volatile uint32_t g_sink;
void TraceSink(char kind, const char*, void*) { g_traceDepth += kind == 'B' ? 1 : -1; }
void QuietLog(int, const char*, const char*, void*) {}

struct Handles {
    algoHandle* quiet = nullptr;
    algoHandle* verbose = nullptr;
    algoHandle* quietDumps = nullptr;    // dumpimg on
    algoHandle* verboseDumps = nullptr;  // printlog and dumpimg on
    bool dumpFolder = false;             // ZU_DUMP_DIR given and the folder there
    algoHandle* placeholder = nullptr;
    algoHandle bare{};
    Handles() {
        ZuHostSetLogSink(QuietLog, nullptr);
        ZuHostSetTraceSink(TraceSink, nullptr);
        ZuHostSetProperty("vendor.zuFacePreprocess.tracing", "1");
        ZuHostSetProperty("debug.atrace.tags.enableflags", "1024");
        static int user;
        static FacePreProcessAllocator allocator{
            [](void*, size_t) -> void* { return nullptr; }, nullptr, [](void*, void*) {}, &user};
        FacePreProcessInitParams init{};
        init.pAllocator = &allocator;
        FUZZ_CHECK(FacePreprocessInit(&quiet, &init, 32) == 0);
        ZuHostSetProperty("vendor.zuFacePreprocess.printlog", "1");
        FUZZ_CHECK(FacePreprocessInit(&verbose, &init, 32) == 0);
        ZuHostSetProperty("vendor.zuFacePreprocess.dumpimg", "1");
        FUZZ_CHECK(FacePreprocessInit(&verboseDumps, &init, 32) == 0);
        ZuHostSetProperty("vendor.zuFacePreprocess.printlog", "0");
        FUZZ_CHECK(FacePreprocessInit(&quietDumps, &init, 32) == 0);
        // The replay of the corpus (fuzz/replay_main.cpp) starts no fuzzer: it dumps into
        // the ZU_DUMP_DIR it was given, made here if missing.
        const char* env = std::getenv("ZU_DUMP_DIR");
        if (env != nullptr && *env != '\0') {
            MakeFolders(zu::dumpDir);
            struct stat st;
            dumpFolder = stat(zu::dumpDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        placeholder = zu::NewPlaceholder();
        FUZZ_CHECK(placeholder != nullptr);
    }
};

// Removes the dump files of the folder; returns how many there were.
size_t RemoveDumps() {
    DIR* d = opendir(zu::dumpDir.c_str());
    if (d == nullptr) return 0;
    size_t n = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const bool yuv = name.size() > 4 && name.compare(name.size() - 4, 4, ".yuv") == 0;
        const bool bmp = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
        if (!yuv && !bmp) continue;
        FUZZ_CHECK(std::remove((zu::dumpDir + name).c_str()) == 0);
        ++n;
    }
    closedir(d);
    return n;
}

bool Moderate(const Rect& r) {
    const int32_t lim = 1 << 24;
    return r.left > -lim && r.left < lim && r.top > -lim && r.top < lim && r.right > -lim &&
           r.right < lim && r.bottom > -lim && r.bottom < lim;
}

Rect FuzzRect(Producer* in, int32_t w, int32_t h) {
    Rect r;
    if ((in->U8() & 7) == 0) {
        r = {static_cast<int32_t>(in->U32()), static_cast<int32_t>(in->U32()),
             static_cast<int32_t>(in->U32()), static_cast<int32_t>(in->U32())};
        return r;
    }
    const int32_t mw = w > 0 && w < 4096 ? w : 256;
    const int32_t mh = h > 0 && h < 4096 ? h : 256;
    r.left = in->Range(-mw / 2, mw + mw / 4);
    r.top = in->Range(-mh / 2, mh + mh / 4);
    r.right = r.left + in->Range(-2, mw + 2);
    r.bottom = r.top + in->Range(-2, mh + 2);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    OwnDumpFolder(*argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Handles handles;
    Producer in(data, size);

    const uint8_t mode = in.U8();
    // Frame geometry: mostly sane and small, sometimes anything.
    int32_t w, h, sw, sh;
    if ((mode & 0x30) == 0x30) {
        w = static_cast<int32_t>(in.U32());
        h = static_cast<int32_t>(in.U32());
        sw = static_cast<int32_t>(in.U32());
        sh = static_cast<int32_t>(in.U32());
    } else {
        w = in.Range(-2, 256);
        h = in.Range(-2, 256);
        sw = w + in.Range(-2, 20);
        sh = h + in.Range(-2, 20);
    }
    const uint32_t announced =
        (static_cast<uint32_t>(sw) * static_cast<uint32_t>(sh) * 3u) >> 1;
    uint64_t dataSize = static_cast<uint64_t>(announced) + static_cast<uint64_t>(in.Range(-3, 3));
    if ((mode & 0x40) != 0) dataSize = static_cast<uint64_t>(in.Range(0, 65535));
    if (dataSize > kMaxData) dataSize = in.U32() % kMaxData;

    zutest::Nv12Frame frame = zutest::Nv12Frame::WithDataSize(w, h, sw, sh, dataSize);
    frame.FillPattern(in.U8(), 4096);

    int32_t faceNum = in.Range(-2, 12);
    if ((mode & 0x80) != 0 && (mode & 0x0C) == 0x0C) faceNum = static_cast<int32_t>(in.U32());
    const size_t faces = faceNum > 0 && faceNum <= 12 ? static_cast<size_t>(faceNum) : 0;
    std::unique_ptr<uint8_t[]> out(new uint8_t[faces * kSlot]);
    std::memset(out.get(), kSentinel, faces * kSlot);
    std::unique_ptr<FacePreProcessFaceResult[]> results(new FacePreProcessFaceResult[faces]);
    std::memset(static_cast<void*>(results.get()), kSentinel,
                sizeof(FacePreProcessFaceResult) * faces);

    const FacePreProcessImage& inImg = frame.img;
    FacePreProcessImage outImg{out.get(), faces * kSlot, 0, 0, 0, 0};
    FacePreProcessParams params;
    std::memset(&params, 0x5C, sizeof(params));
    params.pFaceResult = results.get();
    for (int i = 0; i < ZU_FACEPP_MAX_FACES; ++i) {
        params.faces[i].faceTag = 0xF00D0000u + static_cast<uint32_t>(i);
        params.faces[i].faceRect = FuzzRect(&in, w, h);
    }
    params.inImg = &frame.img;
    params.outImg = &outImg;
    params.faceRoll = (mode & 0x08) != 0 ? static_cast<int32_t>(in.U32()) : in.Range(-2, 6);
    params.faceNum = faceNum;
    params.frameID = static_cast<int64_t>(in.U32());

    uint64_t paramSize = 336;
    const uint8_t kind = in.U8();
    if ((kind & 0x1F) == 1) paramSize = in.Range(0, 400);
    const bool dumps = (kind & 0x18) == 0x18;
    algoHandle* handle = (kind & 0x20) != 0 ? (dumps ? handles.verboseDumps : handles.verbose)
                                            : (dumps ? handles.quietDumps : handles.quiet);
    if ((kind & 0xC0) == 0x40 && (kind & 0x03) == 0) handle = handles.placeholder;
    if ((kind & 0xC0) == 0x80 && (kind & 0x03) == 0) handle = &handles.bare;
    if ((kind & 0xC0) == 0xC0 && (kind & 0x03) == 0) handle = nullptr;

    // Faces away from the 32-bit limits either have no canvas destination (nothing read)
    // or a crop inside the frame.
    if (zu::FrameIsUsable(inImg)) {
        for (int i = 0; i < ZU_FACEPP_MAX_FACES; ++i) {
            const Rect& r = params.faces[i].faceRect;
            if (!Moderate(r) || !zu::FaceFitsFrame(r, w, h)) continue;
            const zu::FaceCrop crop = zu::DeriveFaceCrop(r, w, h);
            FUZZ_CHECK(!zu::CropHasDestination(crop) || zu::CropSourceInsideFrame(crop, w, h));
        }
    }

    const bool dumpHandle =
        dumps && (handle == handles.quietDumps || handle == handles.verboseDumps);
    // The folder is empty between calls, so it can be taken away and made again.
    const bool noFolder = dumpHandle && handles.dumpFolder && (mode & 0x03) == 0x03 &&
                          rmdir(zu::dumpDir.c_str()) == 0;

    g_traceDepth = 0;
    const int32_t result = NotFirstFramePreProcess(handle, &params, paramSize);
    FUZZ_CHECK(result == 0 || result == 1 || result == 3 || result == -1);
    FUZZ_CHECK(g_traceDepth == 0);

    if (dumpHandle) {
        // A successful call has made the raw frame, its picture and three per face (the
        // fuzzed frames are far below the 32-bit limits of both); without the folder it
        // has made nothing.
        if (noFolder) FUZZ_CHECK(mkdir(zu::dumpDir.c_str(), 0755) == 0);
        const size_t files = RemoveDumps();
        if (noFolder) {
            FUZZ_CHECK(files == 0);
        } else if (handles.dumpFolder && result == 0 && paramSize == 336) {
            FUZZ_CHECK(files == 2 + 3 * faces);
        }
        std::unique_ptr<uint8_t[]> plainOut(new uint8_t[faces * kSlot]);
        std::memset(plainOut.get(), kSentinel, faces * kSlot);
        std::unique_ptr<FacePreProcessFaceResult[]> plainResults(
            new FacePreProcessFaceResult[faces]);
        std::memset(static_cast<void*>(plainResults.get()), kSentinel,
                    sizeof(FacePreProcessFaceResult) * faces);
        FacePreProcessImage plainImg = outImg;
        plainImg.pData = plainOut.get();
        FacePreProcessParams plain = params;
        plain.outImg = &plainImg;
        plain.pFaceResult = plainResults.get();
        FUZZ_CHECK(NotFirstFramePreProcess(handles.quiet, &plain, paramSize) == result);
        FUZZ_CHECK(std::memcmp(plainOut.get(), out.get(), faces * kSlot) == 0);
        FUZZ_CHECK(std::memcmp(plainResults.get(), results.get(),
                               sizeof(FacePreProcessFaceResult) * faces) == 0);
    }

    // Every output byte is read, so the sanitizers see what was written: by memcmp against
    // the sentinel (ASan checks the whole range of both), which keeps a per-byte loop and
    // its comparison hooks out of this function.
    static const std::vector<uint8_t> sentinel(12 * kSlot, kSentinel);
    const bool outUntouched = std::memcmp(out.get(), sentinel.data(), faces * kSlot) == 0;
    const bool resultsUntouched =
        std::memcmp(results.get(), sentinel.data(), faces * sizeof(FacePreProcessFaceResult)) == 0;
    if (result == 1) {
        FUZZ_CHECK(resultsUntouched);
        FUZZ_CHECK(outUntouched);
    }
    if (result == 0 && faceNum >= 1) {
        for (int32_t i = 0; i < faceNum; ++i) {
            FUZZ_CHECK(results[i].faceTag == 0xF00D0000u + static_cast<uint32_t>(i));
        }
    }
    g_sink = static_cast<uint32_t>(outUntouched) + static_cast<uint32_t>(resultsUntouched);
    return 0;
}
