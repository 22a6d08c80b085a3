/*
 * A plain C host of the public header under allocation failures. For every set of switches
 * (no property file, all off, the diagnostics on, bypass on; set through a property file)
 * it runs Init, a frame, Reset and DeInit once without faults, then again with the nth
 * allocation of the process failing, and again with the nth and every later one failing,
 * for every n up to the number of allocations the clean run made. No run may die (nothing
 * catches an exception in C), every result must be one the interface documents for it,
 * a frame that succeeds must give the clean run's bytes, and nothing allocated during the
 * sequence may still be live after DeInit (LeakSanitizer checks the same in the asan build).
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ZuFacePreprocess.h"
#include "alloc_fault.h"

enum { kWidth = 64, kHeight = 48, kFaces = 2 };

typedef struct Config {
    const char* name;
    const char* properties; /* null: ZU_PROPERTIES_FILE unset */
    int bypass;
} Config;

static const Config kConfigs[] = {
    {"no property file", NULL, 0},
    {"switches off",
     "vendor.zuFacePreprocess.printlog=0\nvendor.zuFacePreprocess.dumpimg=0\n"
     "vendor.zuFacePreprocess.tracing=0\nvendor.zuFacePreprocess.bypass=0\n",
     0},
    {"printlog, dumpimg and tracing on",
     "# every diagnostic\nvendor.zuFacePreprocess.printlog=1\nvendor.zuFacePreprocess.dumpimg=1\n"
     "vendor.zuFacePreprocess.tracing=1\ndebug.atrace.tags.enableflags=0x400\n",
     0},
    {"bypass on",
     "vendor.zuFacePreprocess.bypass=1\nvendor.zuFacePreprocess.tracing=1\n"
     "vendor.zuFacePreprocess.printlog=1\n",
     1},
};

typedef struct Outcome {
    int init;
    int handleMade;
    int frame;  /* 99: not called */
    int reset;  /* 99: not called */
    int handleCleared;
    int outputSame; /* bytes and results equal the clean run's (bypass: left untouched) */
    long liveAfter;
} Outcome;

static uint8_t g_frame[kWidth * kHeight * 3 / 2];
static uint8_t g_out[kFaces * ZU_FACEPP_RGB_FACE_BYTES];
static uint8_t g_refOut[kFaces * ZU_FACEPP_RGB_FACE_BYTES];
static FacePreProcessFaceResult g_results[kFaces];
static FacePreProcessFaceResult g_refResults[kFaces];
static int g_haveReference = 0;

static int g_report = 2;       /* the real standard error; fd 2 is /dev/null during runs */
static char g_where[256] = ""; /* what runs now, for the abort handler */
static int g_failures = 0;

static void* DummyAlloc(void* user, size_t size) { (void)user; (void)size; return NULL; }
static void DummyFree(void* user, void* mem) { (void)user; (void)mem; }

static void OnAbort(int sig) {
    static const char head[] = "alloc_fault_host: process died in ";
    (void)!write(g_report, head, sizeof(head) - 1);
    (void)!write(g_report, g_where, strlen(g_where));
    (void)!write(g_report, "\n", 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

static void Report(const char* what, const Outcome* o) {
    ++g_failures;
    dprintf(g_report,
            "FAIL %s: %s (init %d, handle %d, frame %d, reset %d, cleared %d, output %d, "
            "live blocks %ld)\n",
            g_where, what, o->init, o->handleMade, o->frame, o->reset, o->handleCleared,
            o->outputSame, o->liveAfter);
}

static void WriteFile(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
        dprintf(g_report, "cannot write %s: %s\n", path, strerror(errno));
        exit(2);
    }
    close(fd);
}

/* One Init / frame / Reset / DeInit sequence, armed as asked. */
static void RunSequence(const Config* c, long n, int mode, Outcome* o, long* allocations) {
    FacePreProcessAllocator allocator = {DummyAlloc, NULL, DummyFree, &allocator};
    FacePreProcessInitParams init;
    memset(&init, 0, sizeof(init));
    init.pAllocator = &allocator;

    FacePreProcessImage in;
    FacePreProcessImage out;
    FacePreProcessParams params;
    memset(&in, 0, sizeof(in));
    memset(&out, 0, sizeof(out));
    memset(&params, 0, sizeof(params));
    in.pData = g_frame;
    in.dataSize = sizeof(g_frame);
    in.width = kWidth;
    in.height = kHeight;
    in.strideWidth = kWidth;
    in.strideHeight = kHeight;
    out.pData = g_out;
    out.dataSize = sizeof(g_out);
    params.pFaceResult = g_results;
    params.inImg = &in;
    params.outImg = &out;
    params.faceRoll = 1;
    params.faceNum = kFaces;
    params.frameID = 42;
    params.faces[0].faceTag = 7;
    params.faces[0].faceRect = (Rect){4, 4, 30, 36};
    params.faces[1].faceTag = 8;
    params.faces[1].faceRect = (Rect){20, 10, 60, 44};
    memset(g_out, 0xA5, sizeof(g_out));
    memset(g_results, 0x5A, sizeof(g_results));

    memset(o, 0, sizeof(*o));
    o->frame = 99;
    o->reset = 99;
    algoHandle* h = NULL;

    ZuFaultArm(n, mode);
    o->init = FacePreprocessInit(&h, &init, sizeof(init));
    o->handleMade = h != NULL;
    if (h != NULL) {
        o->frame = NotFirstFramePreProcess(h, &params, sizeof(params));
        o->reset = FacePreprocessReset(h);
    }
    FacePreprocessDeInit(&h);
    *allocations = ZuFaultDisarm();
    o->handleCleared = h == NULL;
    o->liveAfter = ZuFaultLiveBlocks();

    if (c->bypass) {
        int untouched = 1;
        for (size_t i = 0; i < sizeof(g_out); ++i) untouched &= g_out[i] == 0xA5;
        o->outputSame = untouched;
    } else if (g_haveReference) {
        o->outputSame = memcmp(g_out, g_refOut, sizeof(g_out)) == 0 &&
                        memcmp(g_results, g_refResults, sizeof(g_results)) == 0;
    } else {
        memcpy(g_refOut, g_out, sizeof(g_out));
        memcpy(g_refResults, g_results, sizeof(g_results));
        g_haveReference = 1;
        o->outputSame = 1;
    }
}

/* The results the interface documents, whichever allocation failed. */
static void CheckDocumented(const Config* c, const Outcome* o) {
    if (!o->handleCleared) Report("DeInit left the handle variable set", o);
    if (o->liveAfter != 0) Report("memory allocated during the sequence is still live", o);
    if (c->bypass) {
        if (o->init == 0 && !o->handleMade) Report("Init gave 0 without a placeholder", o);
        if (o->init == -1 && o->handleMade) Report("Init gave -1 with a placeholder", o);
        if (o->init != 0 && o->init != -1) Report("Init result is not 0 or -1 in bypass mode", o);
        if (o->handleMade && (o->frame != 0 || o->reset != 0))
            Report("a bypass frame or Reset did not give 0", o);
        if (!o->outputSame) Report("bypass mode wrote to the output", o);
        return;
    }
    if (o->init == 0 && !o->handleMade) Report("Init gave 0 without a handle", o);
    if (o->init == 2 && o->handleMade) Report("Init gave 2 and left a handle", o);
    if (o->init != 0 && o->init != 2) Report("Init result is not 0 or 2", o);
    if (o->handleMade) {
        if (o->frame != 0 && o->frame != -1) Report("frame result is not 0 or -1", o);
        if (o->frame == 0 && !o->outputSame) Report("frame gave 0 with other bytes", o);
        if (o->reset != 0) Report("Reset did not give 0", o);
    }
}

static int SameOutcome(const Outcome* a, const Outcome* b) {
    return a->init == b->init && a->handleMade == b->handleMade && a->frame == b->frame &&
           a->reset == b->reset && a->handleCleared == b->handleCleared &&
           a->outputSame == b->outputSame && a->liveAfter == b->liveAfter;
}

int main(void) {
    for (size_t i = 0; i < sizeof(g_frame); ++i) g_frame[i] = (uint8_t)(i * 131u + (i >> 7) * 17u);

    const char* tmp = getenv("TMPDIR");
    char dir[512];
    snprintf(dir, sizeof(dir), "%s/zu_fault_XXXXXX", tmp != NULL && *tmp != '\0' ? tmp : "/tmp");
    if (mkdtemp(dir) == NULL) {
        perror("mkdtemp");
        return 2;
    }
    char props[600];
    char trace[600];
    snprintf(props, sizeof(props), "%s/props.txt", dir);
    snprintf(trace, sizeof(trace), "%s/trace.txt", dir);
    setenv("ZU_TRACE_FILE", trace, 1);

    g_report = dup(2);
    const int devnull = open("/dev/null", O_WRONLY);
    if (g_report < 0 || devnull < 0) return 2;
    signal(SIGABRT, OnAbort);

    long runs = 0;
    for (size_t ci = 0; ci < sizeof(kConfigs) / sizeof(kConfigs[0]); ++ci) {
        const Config* c = &kConfigs[ci];
        if (c->properties != NULL) {
            WriteFile(props, c->properties);
            setenv("ZU_PROPERTIES_FILE", props, 1);
        } else {
            unsetenv("ZU_PROPERTIES_FILE");
        }
        dup2(devnull, 2);  /* the log lines go out, into /dev/null */

        Outcome clean;
        long cleanCount = 0;
        snprintf(g_where, sizeof(g_where), "'%s', no fault", c->name);
        RunSequence(c, 0, ZU_FAULT_COUNT, &clean, &cleanCount);
        ++runs;
        CheckDocumented(c, &clean);
        if (clean.init != 0 || clean.frame != 0 || clean.reset != 0 || !clean.outputSame)
            Report("the run without faults failed", &clean);

        int sawOwnFailure = 0;
        for (int mode = ZU_FAULT_ONCE; mode <= ZU_FAULT_FROM; ++mode) {
            for (long n = 1; n <= cleanCount; ++n) {
                snprintf(g_where, sizeof(g_where), "'%s', allocation %ld%s failing", c->name, n,
                         mode == ZU_FAULT_FROM ? " and every later one" : "");
                Outcome o;
                long count = 0;
                RunSequence(c, n, mode, &o, &count);
                ++runs;
                CheckDocumented(c, &o);
                if (count < n && !SameOutcome(&o, &clean))
                    Report("no allocation failed, yet the results differ from the clean run", &o);
                sawOwnFailure |= o.init == (c->bypass ? -1 : 2);
            }
        }
        dup2(g_report, 2);
        if (!sawOwnFailure) {
            ++g_failures;
            dprintf(g_report, "FAIL '%s': no failing allocation made Init report it\n", c->name);
        }
        printf("%-34s %ld allocations per clean run\n", c->name, cleanCount);
    }

    unlink(props);
    unlink(trace);
    rmdir(dir);
    printf("%ld runs, %d failures\n", runs, g_failures);
    return g_failures == 0 ? 0 : 1;
}
