/* A host program built against an installed ZuFacePreprocess: the version, one handle made
 * and released. Built with ZU_WITH_HOOKS it also counts the library's log lines, those under
 * the tag of the installed diagnostics header, through the stand-in's hooks
 * (ZuFacePreprocess::ZuHostPlatform). */
#include <stdio.h>
#include <string.h>

#include "ZuFacePreprocess.h"
#include "ZuFacePreprocessDiagnostics.h"
#ifdef ZU_WITH_HOOKS
#include "zu_host_platform.h"

static int g_lines = 0;
static void CountLine(int prio, const char* tag, const char* message, void* user) {
    (void)prio; (void)message; (void)user;
    g_lines += strcmp(tag, ZU_FACEPP_LOG_TAG) == 0;
}
#endif

static void* NeverAlloc(void* user, size_t size) { (void)user; (void)size; return NULL; }
static void NeverFree(void* user, void* mem) { (void)user; (void)mem; }

int main(void) {
#ifdef ZU_WITH_HOOKS
    ZuHostSetLogSink(CountLine, NULL);
#endif
    int user = 0;
    FacePreProcessAllocator allocator = {NeverAlloc, NULL, NeverFree, &user};
    FacePreProcessInitParams init;
    memset(&init, 0, sizeof(init));
    init.pAllocator = &allocator;
    algoHandle* handle = NULL;
    const int rc = FacePreprocessInit(&handle, &init, sizeof(init));
    const int made = handle != NULL;
    FacePreprocessDeInit(&handle);
    printf("version %d, init %d, handle %d, released %d\n", (int)GetVersion(), rc, made,
           handle == NULL);
#ifdef ZU_WITH_HOOKS
    printf("log lines %d\n", g_lines);
#endif
    return 0;
}
