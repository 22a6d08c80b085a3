// 24-bit BMP dumps and their YUV converters; layout, arithmetic and memory contract in
// bmp_writer.h. Sizes and offsets are formed in 64 bits.
#include "dump/bmp_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "bounded/bounded_mem.h"
#include "common/log.h"
#include "dump/dump_files.h"

namespace zu {

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kPixelOffset = kFileHeaderBytes + kInfoHeaderBytes;  // 54

// Stores the low byte first by shifting, so the file is little-endian on every host and p needs no
// alignment; the size field at offset 2 of the file header is not on a multiple of 4.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 3 x width rounded up to a multiple of 4.
uint64_t RowSize(int32_t width) { return (static_cast<uint64_t>(width) * 3u + 3u) & ~3ull; }

// One file row from source row r: width pixels of blue, green, red.
void FillRow(const uint8_t* buf, int32_t width, int32_t height, int32_t channel,
             uint32_t type, int32_t r, uint8_t* row) {
    const size_t w = static_cast<size_t>(width);
    // Tested before type, so grey input takes this path for type 0 and type 1 alike.
    if (channel == 1) {
        const uint8_t* src = buf + static_cast<size_t>(r) * w;
        for (size_t x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = src[x];
    } else if (type == 0) {
        const uint8_t* src = buf + static_cast<size_t>(r) * 3 * w;
        for (size_t x = 0; x < w; ++x) {
            row[3 * x] = src[3 * x + 2];
            row[3 * x + 1] = src[3 * x + 1];
            row[3 * x + 2] = src[3 * x];
        }
    } else {
        // The red pointer already stands at row r, so adding one or two whole planes lands on the
        // same row of green and blue.
        const size_t plane = w * static_cast<size_t>(height);
        const uint8_t* red = buf + static_cast<size_t>(r) * w;
        for (size_t x = 0; x < w; ++x) {
            row[3 * x] = red[2 * plane + x];
            row[3 * x + 1] = red[plane + x];
            row[3 * x + 2] = red[x];
        }
    }
}

// Clamping comes before the shift: 262143 is 2^18 - 1, which shifts down to 255, so the result
// fits a byte and a negative sum gives 0. Luma 255 without chroma gives 1192 x 255 - 19072 =
// 284888, clamped to 255.
uint8_t Channel(int32_t v) { return static_cast<uint8_t>(std::min(std::max(v, 0), 262143) >> 10); }

// Both converters; uFirst tells the pair order. chromaRows is how many chroma rows may be
// read (at most ceil(height / 2)).
void ConvertSemiPlanar(const uint8_t* yuv, uint8_t* rgb, int32_t width, int32_t height,
                       int64_t chromaRows, bool uFirst) {
    // A negative width would become a huge size_t in the casts below.
    if (width < 1 || height < 1) return;
    const size_t w = static_cast<size_t>(width);
    const uint8_t* chroma = yuv + w * static_cast<size_t>(height);
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* y = yuv + static_cast<size_t>(i) * w;
        // Picks the chroma row, held at the last readable one. With chromaRows 0 this is -1, so c
        // stays null and the row comes out grey.
        const int64_t cr = std::min<int64_t>(i / 2, chromaRows - 1);
        const uint8_t* c = cr >= 0 ? chroma + static_cast<size_t>(cr) * w : nullptr;
        uint8_t* out = rgb + static_cast<size_t>(i) * 3 * w;
        // Reset for each row but kept across columns: an odd column reuses the pair loaded at the
        // even column before it.
        int32_t u = 0;
        int32_t v = 0;
        for (size_t j = 0; j < w; ++j) {
            // A pair whose second byte would lie past the row is not read: the last
            // column of an odd width keeps the pair before it.
            if ((j & 1) == 0 && j + 1 < w && c != nullptr) {
                const int32_t first = static_cast<int32_t>(c[j]) - 128;
                const int32_t second = static_cast<int32_t>(c[j + 1]) - 128;
                u = uFirst ? first : second;
                v = uFirst ? second : first;
            }
            const int32_t luma = std::max<int32_t>(y[j], 16);
            const int32_t t = 1192 * luma - 19072;
            // Worked example: Y 128, U 128, V 228 give t = 133504, u = 0, v = 100. Red is 296904,
            // clamped to 255; green is 50204 >> 10 = 49; blue is 133504 >> 10 = 130.
            out[3 * j] = Channel(t + 1634 * v);
            out[3 * j + 1] = Channel(t - 833 * v - 400 * u);
            out[3 * j + 2] = Channel(t + 2066 * u);
        }
    }
}

// Rounds up, so height 5 has 3 chroma rows; the 64-bit sum keeps height INT32_MAX from
// overflowing.
int64_t WholeChromaRows(int32_t height) { return (static_cast<int64_t>(height) + 1) / 2; }

}  // namespace

int32_t SaveBMPfile(const std::string& pathPrefix, const uint8_t* buf, int32_t width,
                    int32_t height, int32_t channel, uint32_t type, uint64_t reqId) {
    static constexpr char kOp[] = "SaveBMPfile";
    // Negative sizes count as 0 here and are refused below. For the largest int32 width and height
    // the product still fits in 64 bits, so the comparison with UINT32_MAX sees the true size.
    const uint64_t rowSize = width >= 0 ? RowSize(width) : 0;
    const uint64_t imageSize = height >= 0 ? rowSize * static_cast<uint64_t>(height) : 0;
    // Negative sizes, and sizes the 32-bit header fields cannot hold, would make a file
    // whose headers lie; they are refused like a bad channel.
    if (type > 1 || buf == nullptr || (channel != 1 && channel != 3) || width < 0 ||
        height < 0 || imageSize + kPixelOffset > UINT32_MAX) {
        ZU_LOGE(kOp, "%s %d: input error buf=%p, width=%d, height=%d, channel=%d, type=%d!\n",
                kOp, __LINE__, static_cast<const void*>(buf), width, height, channel,
                static_cast<int32_t>(type));
        return -1;
    }

    const std::string path = BmpFileName(pathPrefix, width, height, reqId);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        ZU_LOGE(kOp, "save_bmp_image() create the bmp file error! %s\n", path.c_str());
        return -1;
    }

    uint8_t fileHeader[kFileHeaderBytes];
    uint8_t infoHeader[kInfoHeaderBytes];
    // Zeroing first matters because the fields not set below, among them the reserved words,
    // compression and colour counts, must be 0 in the file.
    if (memset_s(fileHeader, sizeof(fileHeader), 0, sizeof(fileHeader)) != BOUNDED_OK ||
        memset_s(infoHeader, sizeof(infoHeader), 0, sizeof(infoHeader)) != BOUNDED_OK) {
        std::fclose(f);
        return -1;
    }
    Put16(fileHeader + 0, 0x4D42);  // "BM"
    // The narrowing loses nothing, since the argument test has already limited this sum to
    // UINT32_MAX.
    Put32(fileHeader + 2, static_cast<uint32_t>(kPixelOffset + imageSize));
    Put32(fileHeader + 10, kPixelOffset);
    Put32(infoHeader + 0, kInfoHeaderBytes);
    Put32(infoHeader + 4, static_cast<uint32_t>(width));
    Put32(infoHeader + 8, static_cast<uint32_t>(height));
    Put16(infoHeader + 12, 1);   // planes
    Put16(infoHeader + 14, 24);  // bits per pixel
    Put32(infoHeader + 20, static_cast<uint32_t>(imageSize));
    (void)std::fwrite(fileHeader, sizeof(fileHeader), 1, f);
    (void)std::fwrite(infoHeader, sizeof(infoHeader), 1, f);

    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // Between 0 and 3 bytes: width 5 has 15 pixel bytes in a row of 16, so 1 byte of padding.
    const size_t pad = static_cast<size_t>(rowSize) - rowBytes;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[std::max<size_t>(rowBytes, 1)]);
    if (!row) {
        ZU_LOGE(kOp, "no memory for a row of %d pixels: %s holds the headers only\n", width,
                path.c_str());
        std::fclose(f);
        return -1;
    }
    // Counts down because the file stores the bottom row first; r is signed so that the loop can
    // end at -1. Height 0 writes no rows and still returns 0.
    for (int32_t r = height - 1; r >= 0; --r) {
        FillRow(buf, width, height, channel, type, r, row.get());
        (void)std::fwrite(row.get(), 1, rowBytes, f);
        // Padding is written separately because the row buffer holds pixel bytes only.
        for (size_t p = 0; p < pad; ++p) std::fputc(0, f);
    }
    row.reset();
    std::fclose(f);
    return 0;
}

// Assumes the whole chroma plane is readable; a shorter buffer has to go through SaveYuvBMPfile
// with its yuvBytes.
void CvtNV12ToRGB(const uint8_t* yuv, uint8_t* rgb, int32_t width, int32_t height) {
    ConvertSemiPlanar(yuv, rgb, width, height, WholeChromaRows(height), true);
}

void CvtNV21ToRGB(const uint8_t* yuv, uint8_t* rgb, int32_t width, int32_t height) {
    ConvertSemiPlanar(yuv, rgb, width, height, WholeChromaRows(height), false);
}

int32_t SaveYuvBMPfile(const std::string& pathPrefix, const uint8_t* yuv, int32_t width,
                       int32_t height, int32_t format, uint64_t reqId, uint64_t yuvBytes) {
    if (format != 1 && format != 2) return -1;
    if (yuv == nullptr || width < 0 || height < 0) return -1;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t rgbBytes = pixels * 3;
    if (rgbBytes > INT32_MAX) return -1;
    int64_t chromaRows = WholeChromaRows(height);
    if (yuvBytes != kWholeYuvImage) {
        // Also keeps the subtraction below from wrapping under zero.
        if (yuvBytes < static_cast<uint64_t>(pixels)) return -1;
        // Guards the division. Only complete chroma rows count: a 4 x 4 picture with 20 readable
        // bytes has (20 - 16) / 4 = 1 row instead of 2, so luma rows 2 and 3 reuse chroma row 0.
        if (width > 0) {
            const uint64_t rows = (yuvBytes - static_cast<uint64_t>(pixels)) /
                                  static_cast<uint64_t>(width);
            chromaRows = static_cast<int64_t>(
                std::min<uint64_t>(static_cast<uint64_t>(chromaRows), rows));
        }
    }
    std::unique_ptr<uint8_t[]> rgb(
        new (std::nothrow) uint8_t[std::max<size_t>(static_cast<size_t>(rgbBytes), 1)]);
    if (!rgb) return -1;
    // Format 1 is NV12, hence U first; the format test at the top leaves only NV21 for the false
    // case.
    ConvertSemiPlanar(yuv, rgb.get(), width, height, chromaRows, format == 1);
    (void)SaveBMPfile(pathPrefix, rgb.get(), width, height, 3, 0, reqId);
    return 0;
}

int32_t DumpYuvImage(const std::string& dir, const std::string& label, const uint8_t* yuv,
                     int32_t width, int32_t height, int32_t format, uint64_t reqId,
                     uint64_t yuvBytes) {
    // The parts are joined without a separator, so dir must already end in '/' for the file to
    // land inside that directory.
    return SaveYuvBMPfile(dir + label + "_faceId_", yuv, width, height, format, reqId,
                          yuvBytes);
}

}  // namespace zu
