/*
 * ZuFacePreprocess diagnostics: the texts through which the library's diagnostic side is
 * reached from outside, for hosts and tools that switch it on or read what it leaves.
 *
 *   - the system properties of the four runtime switches;
 *   - the log tag and the head of every log line;
 *   - the device folder of the image dumps;
 *   - the "Input Dump" lines that a frame call logs while its dump switch is on.
 *
 * The library itself is built from these macros, so what stands here is what it reads and
 * writes. Only macros: the header declares nothing, exports nothing and needs no other
 * header; it is plain C and may be included on its own.
 */
#ifndef ZU_FACE_PREPROCESS_DIAGNOSTICS_H
#define ZU_FACE_PREPROCESS_DIAGNOSTICS_H

/* ---- Runtime switches ---------------------------------------------------------------- */

/* A switch is on when its property's value begins with "1". tracing and bypass are read
 * at every FacePreprocessInit and hold for the whole process; dumpimg and printlog are
 * read once per handle, when FacePreprocessInit makes it. */

/** Trace sections of the exported operations (camera trace tag, bit 10). */
#define ZU_FACEPP_PROP_TRACING "vendor.zuFacePreprocess.tracing"
/** Bypass mode: every operation returns at once without doing its work. */
#define ZU_FACEPP_PROP_BYPASS "vendor.zuFacePreprocess.bypass"
/** Image dumps of every frame and face, and the "Input Dump" lines below. */
#define ZU_FACEPP_PROP_DUMPIMG "vendor.zuFacePreprocess.dumpimg"
/** Detail and timing lines of the frame calls. */
#define ZU_FACEPP_PROP_PRINTLOG "vendor.zuFacePreprocess.printlog"

/* ---- Log lines ----------------------------------------------------------------------- */

/** Tag of every line the library writes to the platform log. */
#define ZU_FACEPP_LOG_TAG "FacePreProcess"

/** printf head of every log line: level "I", "W" or "E" in brackets, then the reporting
 *  operation (%-35s) and the source line (%-5d). "[I]" and "[W]" lines are written at the
 *  information priority, "[E]" lines at the error priority. level must be a string
 *  literal. */
#define ZU_FACEPP_LOG_HEAD(level) "[" level "] %-35s : %-5d "

/* ---- Image dumps --------------------------------------------------------------------- */

/** Folder of the image dumps on a device; it must exist and be writable. */
#define ZU_FACEPP_DEVICE_DUMP_DIR "/data/vendor/camera/img/"

/** Prefix of every dump name of a frame whose strideWidth is above 640, and of its
 *  "Input Dump" lines. */
#define ZU_FACEPP_WIDE_FRAME_PREFIX "PP_DVQ_"

/* The "Input Dump" lines: with the dump switch on, every frame call that passes the image
 * test writes one frame line and then one face line per face, faces 0 to faceNum - 1
 * (at most ZU_FACEPP_MAX_FACES), all at the information priority under the operation
 * ZU_FACEPP_INPUT_DUMP_OPERATION, whatever the printlog switch says. A whole line is
 * ZU_FACEPP_LOG_HEAD("I") followed by one of the two formats. */

/** The operation named in the head of the "Input Dump" lines. */
#define ZU_FACEPP_INPUT_DUMP_OPERATION "NotFirstFramePreProcess"
/** The text both lines carry right after the frame's prefix. */
#define ZU_FACEPP_INPUT_DUMP_MARKER "Facepreprocess Input Dump,"
/** Where the frame line's fields begin. */
#define ZU_FACEPP_INPUT_DUMP_FRAME_HEAD ZU_FACEPP_INPUT_DUMP_MARKER "frameID:"
/** Where a face line's fields begin. */
#define ZU_FACEPP_INPUT_DUMP_FACE_HEAD ZU_FACEPP_INPUT_DUMP_MARKER "faceId:"

/** printf format of the frame line's message: the prefix ("" or
 *  ZU_FACEPP_WIDE_FRAME_PREFIX, %s), frameID (long long), faceNum, and inImg's width,
 *  height, strideWidth and strideHeight, then faceRoll (all int). */
#define ZU_FACEPP_INPUT_DUMP_FRAME_FORMAT                                                     \
    "%s" ZU_FACEPP_INPUT_DUMP_FRAME_HEAD "%lld, faceNum:%d, witdh:%d, height:%d, "            \
    "strideWidth:%d, strideHeight:%d, faceRoll:%d"

/** printf format of a face line's message: the prefix (%s), the face index, and left, top,
 *  right and bottom of the face's faceRect (all int). */
#define ZU_FACEPP_INPUT_DUMP_FACE_FORMAT \
    "%s" ZU_FACEPP_INPUT_DUMP_FACE_HEAD "%d, faceRect:(%d,%d,%d,%d)"

#endif /* ZU_FACE_PREPROCESS_DIAGNOSTICS_H */
