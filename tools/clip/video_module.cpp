// zu-facepp-video.so: OpenCV's videoio behind the table of video_module.h.
#include <cstdlib>
#include <exception>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "clip/video_module.h"

// Backs the pointers handed through the table: rgb and message are overwritten by later reads,
// backend lasts until closeReader.
struct ZuVideoReader {
    cv::VideoCapture capture;
    cv::Mat decoded, rgb;
    std::string backend, message;
};

// width and height give Write the shape of the bare pixel pointer it receives; bgr is kept so its
// memory serves every frame.
struct ZuVideoWriter {
    cv::VideoWriter writer;
    int width = 0, height = 0;
    cv::Mat bgr;
};

namespace {

// OpenCV's warnings (a sequence's missing next file is one) and FFmpeg's lines on damaged
// data would reach standard error between the tool's lines; the tool tells the faults.
void SilenceVideoLogs() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);  // AV_LOG_QUIET, unless the caller asks for more
}

ZuVideoReader* OpenReader(const char* path, int sequence) {
    SilenceVideoLogs();
    ZuVideoReader* r = new ZuVideoReader;
    bool opened = false;
    // Exceptions end here, because callers of the C table expect a null pointer for a failed open.
    try {
        if (sequence != 0) {
            opened = r->capture.open(path, cv::CAP_IMAGES);
        } else {
            // "file:" keeps FFmpeg from taking a name for another protocol (pipe:, concat:).
            opened = r->capture.open(std::string("file:") + path, cv::CAP_FFMPEG) ||
                     r->capture.open(path, cv::CAP_OPENCV_MJPEG);
        }
        if (opened) r->backend = r->capture.getBackendName();
    } catch (const std::exception&) {
        opened = false;
    }
    if (!opened) {
        delete r;
        return nullptr;
    }
    return r;
}

int Read(ZuVideoReader* r, int skip, const uint8_t** rgb, int* width, int* height,
         const char** message) {
    try {
        // grab moves on one frame without retrieving its picture; the output arguments stay
        // untouched.
        if (skip != 0) return r->capture.grab() ? 1 : 0;
        // A failed read looks the same as the end of the clip here; the caller weighs it against
        // the stated frame count.
        if (!r->capture.read(r->decoded) || r->decoded.empty()) return 0;
        const cv::Mat& d = r->decoded;
        if (d.depth() != CV_8U || (d.channels() != 1 && d.channels() != 3 && d.channels() != 4)) {
            r->message = "pixels of OpenCV type " + std::to_string(d.type()) +
                         ", not 8-bit grey, BGR or BGRA";
            *message = r->message.c_str();
            return -1;
        }
        const int code = d.channels() == 1   ? cv::COLOR_GRAY2RGB
                         : d.channels() == 3 ? cv::COLOR_BGR2RGB
                                             : cv::COLOR_BGRA2RGB;
        cv::cvtColor(d, r->rgb, code);
        // The caller copies width x height x 3 bytes as one block, so there must be no gaps
        // between rows. clone() gives packed rows.
        if (!r->rgb.isContinuous()) r->rgb = r->rgb.clone();
        *rgb = r->rgb.ptr<uint8_t>(0);
        *width = r->rgb.cols;
        *height = r->rgb.rows;
        return 1;
    } catch (const cv::Exception& e) {
        // Stored in the reader because the exception is gone once this handler returns.
        r->message = e.err;
        *message = r->message.c_str();
        return -1;
    }
}

double FrameCount(ZuVideoReader* r) { return r->capture.get(cv::CAP_PROP_FRAME_COUNT); }
double Fps(ZuVideoReader* r) { return r->capture.get(cv::CAP_PROP_FPS); }
const char* Backend(ZuVideoReader* r) { return r->backend.c_str(); }
void CloseReader(ZuVideoReader* r) { delete r; }

ZuVideoWriter* OpenWriter(const char* path, double fps, int width, int height) {
    SilenceVideoLogs();
    ZuVideoWriter* w = new ZuVideoWriter;
    w->width = width;
    w->height = height;
    // FFmpeg's MJPEG encoder; OpenCV's own one writes JPEGs that libjpeg reads with a
    // warning ("premature end of data segment").
    const int fourcc = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    try {
        if (!w->writer.open(path, cv::CAP_FFMPEG, fourcc, fps, cv::Size(width, height))) {
            w->writer.open(path, cv::CAP_OPENCV_MJPEG, fourcc, fps, cv::Size(width, height));
        }
    } catch (const std::exception&) {
    }
    // Asks the writer itself, which covers two failed opens as well as an exception swallowed
    // above.
    if (!w->writer.isOpened()) {
        delete w;
        return nullptr;
    }
    return w;
}

void Write(ZuVideoWriter* w, const uint8_t* rgb) {
    // Wraps the caller's pixels without copying, so they must be tightly packed rows of width x 3
    // bytes. The const_cast is needed for the Mat constructor only; cvtColor just reads from it.
    const cv::Mat in(w->height, w->width, CV_8UC3, const_cast<uint8_t*>(rgb));
    cv::cvtColor(in, w->bgr, cv::COLOR_RGB2BGR);
    w->writer.write(w->bgr);
}

void CloseWriter(ZuVideoWriter* w) {
    w->writer.release();
    delete w;
}

// Filled by position, so the order must match ZuVideoApi. FrameCount and Fps have the same type:
// swapping them would still compile.
const ZuVideoApi kApi = {ZU_VIDEO_MODULE_VERSION, OpenReader, Read, FrameCount, Fps, Backend,
                         CloseReader, OpenWriter, Write, CloseWriter};

}  // namespace

// C linkage keeps the plain name that VideoModule passes to dlsym, and default visibility keeps it
// exported even when the module is built with hidden symbols. The table is static, so the pointer
// holds while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const ZuVideoApi* ZuFaceppVideoApi(void) {
    return &kApi;
}
