/*
 * Converts between JPEG bytes held in memory and packed RGB through TurboJPEG. Decoding is a chain
 * of refusals, from the signature through the header's colour space and size, so the pixel buffer
 * is sized only after the header has passed. Both directions keep their TurboJPEG handle in a
 * scoped owner, which lets them return early at any step. Each call makes its own handle, so
 * nothing is shared between calls.
 */
#include "formats/jpeg_io.h"

#include <turbojpeg.h>

#include <climits>
#include <cstring>

namespace zu {
namespace tool {

namespace {

class TjHandle {
 public:
    explicit TjHandle(tjhandle h) : h_(h) {}
    ~TjHandle() {
        if (h_ != nullptr) tjDestroy(h_);
    }
    // A copy would hold the same handle and destroy it a second time.
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    tjhandle get() const { return h_; }

 private:
    tjhandle h_;
};

// Copies the text into a string, so the message no longer depends on the handle it came from.
std::string TjError(tjhandle h) {
    const char* s = tjGetErrorStr2(h);
    return s != nullptr && *s != '\0' ? s : "unknown TurboJPEG error";
}

}  // namespace

bool IsJpeg(const uint8_t* data, size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool DecodeJpeg(const uint8_t* data, size_t size, RgbImage* out, std::string* error,
                uint64_t maxPixels, JpegSizeRefusal* refused) {
    // Reset before the first check, so a struct reused from an earlier photo cannot report that
    // photo's refusal.
    if (refused != nullptr) *refused = JpegSizeRefusal();
    if (!IsJpeg(data, size)) {
        *error = "not a JPEG file";
        return false;
    }
    // TurboJPEG takes the length as unsigned long, which is 32 bits on some platforms; without
    // this check the casts below could cut it short.
    if (size > ULONG_MAX) {
        *error = "JPEG file too large";
        return false;
    }
    TjHandle tj(tjInitDecompress());
    if (tj.get() == nullptr) {
        *error = "cannot start the JPEG decoder";
        return false;
    }
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), data, static_cast<unsigned long>(size), &w, &h, &subsamp,
                            &colorspace) != 0) {
        *error = "bad JPEG header: " + TjError(tj.get());
        return false;
    }
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        *error = "CMYK JPEG files are not supported";
        return false;
    }
    // Multiplied in 64 bits because the product can exceed an int. With the default limit of
    // 268435456, a 20000x15000 header (300000000 pixels) is refused here, before the resize below.
    if (w < 1 || h < 1 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > maxPixels) {
        *error = "JPEG size " + std::to_string(w) + "x" + std::to_string(h) +
                 " not supported (more than " + std::to_string(maxPixels) + " pixels)";
        if (refused != nullptr) *refused = {true, w, h};
        return false;
    }
    // Straight into *out: a buffer that already has the room (a worker's image of the last
    // photo) is reused without clearing, since the decoder writes every byte.
    out->pixels.resize(static_cast<size_t>(w) * h * 3);
    out->width = w;
    out->height = h;
    // flags 0: accurate integer IDCT, fancy upsampling, go on after warnings.
    if (tjDecompress2(tj.get(), data, static_cast<unsigned long>(size), out->pixels.data(), w, w * 3,
                      h, TJPF_RGB, 0) != 0) {
        // A nonzero result covers warnings as well as errors, so the error code decides: a warning
        // other than a premature end falls through to success.
        const std::string why = TjError(tj.get());
        // libjpeg reports a file that ends before its last scan only as a warning (and fills
        // the rest with grey); the picture is incomplete, so it is an error here.
        if (tjGetErrorCode(tj.get()) != TJERR_WARNING ||
            why.find("Premature end") != std::string::npos) {
            *error = (why.find("Premature end") != std::string::npos ? "truncated JPEG file: "
                                                                     : "bad JPEG data: ") +
                     why;
            // A failed decode may have written some rows already; emptying the image keeps them
            // from being taken for a photo.
            out->width = out->height = 0;
            out->pixels.clear();
            return false;
        }
    }
    return true;
}

bool EncodeJpeg(const RgbImage& rgb, int quality, JpegSubsampling subsampling, bool progressive,
                std::vector<uint8_t>* out, std::string* error) {
    TjHandle tj(tjInitCompress());
    if (tj.get() == nullptr) {
        *error = "cannot start the JPEG encoder";
        return false;
    }
    int samp = TJSAMP_420;
    switch (subsampling) {
        case JpegSubsampling::k444: samp = TJSAMP_444; break;
        case JpegSubsampling::k422: samp = TJSAMP_422; break;
        case JpegSubsampling::k420: samp = TJSAMP_420; break;
        case JpegSubsampling::kGrey: samp = TJSAMP_GRAY; break;
    }
    // Starting from a null buffer makes TurboJPEG allocate one itself and set len to the JPEG's
    // size; it has to be released with tjFree.
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    if (tjCompress2(tj.get(), rgb.pixels.data(), rgb.width, rgb.width * 3, rgb.height, TJPF_RGB,
                    &buf, &len, samp, quality, flags) != 0) {
        *error = "JPEG encoding failed: " + TjError(tj.get());
        tjFree(buf);
        return false;
    }
    out->assign(buf, buf + len);
    tjFree(buf);
    return true;
}

}  // namespace tool
}  // namespace zu
