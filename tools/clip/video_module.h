// The video side of zu-facepp in a module of its own (zu-facepp-video.so), loaded only when
// a clip is a video: OpenCV's videoio brings some 200 libraries (FFmpeg, GStreamer, ...),
// whose loading would cost every run of the tool a fifth of a second. The module reads
// frames through videoio as RGB and writes MJPEG AVIs; the tool converts and checks them.
// Tool and module are built together: the table's version guards a stale module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

typedef struct ZuVideoReader ZuVideoReader;
typedef struct ZuVideoWriter ZuVideoWriter;

enum { ZU_VIDEO_MODULE_VERSION = 1 };

typedef struct ZuVideoApi {
    int version;
    // A video file through OpenCV's FFmpeg reader, else its MJPEG reader; with sequence
    // set, an image-sequence pattern through its image-sequence reader. Null when none
    // opens it. OpenCV's and FFmpeg's own log lines are silenced.
    ZuVideoReader* (*openReader)(const char* path, int sequence);
    // The next frame: 1 and its RGB pixels (width x height x 3 bytes, valid until the
    // next call), or with skip set 1 and nothing decoded into RGB; 0 at the end; -1 and a
    // message when the frame cannot be taken (pixels of a depth other than 8 bits).
    int (*read)(ZuVideoReader* reader, int skip, const uint8_t** rgb, int* width, int* height,
                const char** message);
    double (*frameCount)(ZuVideoReader* reader);  // as OpenCV gives it; may be an estimate
    double (*fps)(ZuVideoReader* reader);
    const char* (*backend)(ZuVideoReader* reader);  // "FFMPEG", "CV_MJPEG", "CV_IMAGES"
    void (*closeReader)(ZuVideoReader* reader);
    // An MJPEG AVI of width x height frames through OpenCV's FFmpeg writer (else its own
    // MJPEG writer); null when it does not open.
    ZuVideoWriter* (*openWriter)(const char* path, double fps, int width, int height);
    void (*write)(ZuVideoWriter* writer, const uint8_t* rgb);
    void (*closeWriter)(ZuVideoWriter* writer);
} ZuVideoApi;

// The module's one export.
const ZuVideoApi* ZuFaceppVideoApi(void);
typedef const ZuVideoApi* (*ZuFaceppVideoApiFn)(void);

}  // extern "C"

namespace zu {
namespace tool {

// The module's table, loaded on the first call: from the tool's own folder (the build
// tree), else from where it is installed. Null and *error (why, and where it looked) when
// it cannot be loaded, or the tool was built without OpenCV's videoio.
const ZuVideoApi* VideoModule(std::string* error);

}  // namespace tool
}  // namespace zu
