/* The public headers compile as plain C, layout checks included. The diagnostics header
 * comes first: it must stand on its own. */
#include "ZuFacePreprocessDiagnostics.h"
#include "ZuFacePreprocess.h"

int32_t ZuHeaderCheckVersion(void) { return ZU_FACEPP_INTERFACE_VERSION; }

/* The diagnostic texts as a C consumer sees them, in a fixed order, ending in NULL. */
const char* const* ZuHeaderCheckDiagnosticTexts(void) {
    static const char* const texts[] = {
        ZU_FACEPP_PROP_TRACING,
        ZU_FACEPP_PROP_BYPASS,
        ZU_FACEPP_PROP_DUMPIMG,
        ZU_FACEPP_PROP_PRINTLOG,
        ZU_FACEPP_LOG_TAG,
        ZU_FACEPP_LOG_HEAD("I"),
        ZU_FACEPP_LOG_HEAD("W"),
        ZU_FACEPP_LOG_HEAD("E"),
        ZU_FACEPP_DEVICE_DUMP_DIR,
        ZU_FACEPP_WIDE_FRAME_PREFIX,
        ZU_FACEPP_INPUT_DUMP_OPERATION,
        ZU_FACEPP_INPUT_DUMP_MARKER,
        ZU_FACEPP_INPUT_DUMP_FRAME_HEAD,
        ZU_FACEPP_INPUT_DUMP_FACE_HEAD,
        ZU_FACEPP_INPUT_DUMP_FRAME_FORMAT,
        ZU_FACEPP_INPUT_DUMP_FACE_FORMAT,
        NULL,
    };
    return texts;
}
