#include "image/nv12_convert.h"

#include <algorithm>
#include <cmath>

namespace zu {
namespace tool {

namespace {

// The conversion of RGB to NV12 below keeps the pixel loop's IEEE double operations, in its
// order, per pixel; only the rounding is written so that row loops vectorise. Every value
// rounded lies in [16.5, 240.5] before truncation (a little more or less by rounding
// errors): Y's products are >= 0 and sum to at most 219 x 255 (65.481 + 128.553 + 24.966 =
// 219), Cb's and Cr's weighted sums lie within +-112 x 255 (37.797 + 74.203 = 112 and
// 93.786 + 18.214 = 112). So floor(v + 0.5) is (v + 0.5) truncated, and the clamp to 0..255
// never acts.
#if defined(__GNUC__)
#define ZU_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ZU_ALWAYS_INLINE inline
#endif

ZU_ALWAYS_INLINE uint8_t RoundHalfUp(double v) {
    return static_cast<uint8_t>(static_cast<int>(v + 0.5));
}

// One row of luma: Y = 16 + (65.481 R + 128.553 G + 24.966 B) / 255.
ZU_ALWAYS_INLINE void LumaRow(const uint8_t* __restrict rgb, int width, uint8_t* __restrict y) {
    for (int c = 0; c < width; ++c) {
        const uint8_t* p = rgb + 3 * c;
        const double v = 16.0 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0;
        y[c] = RoundHalfUp(v);
    }
}

// One chroma row from two RGB rows: per 2 x 2 block the mean R, G, B (an exact integer
// sum / 4.0), then Cb and Cr of the matrix, written U, V. The sums are gathered first, a
// chunk of blocks at a time, so that the double arithmetic runs over plain arrays.
ZU_ALWAYS_INLINE void ChromaRow(const uint8_t* __restrict top, const uint8_t* __restrict bottom,
                                int blocks, uint8_t* __restrict uv) {
    constexpr int kChunk = 256;
    int32_t sr[kChunk], sg[kChunk], sb[kChunk];
    for (int b0 = 0; b0 < blocks; b0 += kChunk) {
        const int n = std::min(kChunk, blocks - b0);
        const uint8_t* p = top + 6 * b0;
        const uint8_t* q = bottom + 6 * b0;
        for (int b = 0; b < n; ++b) {
            sr[b] = p[6 * b] + p[6 * b + 3] + q[6 * b] + q[6 * b + 3];
            sg[b] = p[6 * b + 1] + p[6 * b + 4] + q[6 * b + 1] + q[6 * b + 4];
            sb[b] = p[6 * b + 2] + p[6 * b + 5] + q[6 * b + 2] + q[6 * b + 5];
        }
        uint8_t* o = uv + 2 * b0;
        for (int b = 0; b < n; ++b) {
            const double m0 = sr[b] / 4.0;
            const double m1 = sg[b] / 4.0;
            const double m2 = sb[b] / 4.0;
            const double cb = 128.0 + (-37.797 * m0 - 74.203 * m1 + 112.0 * m2) / 255.0;
            const double cr = 128.0 + (112.0 * m0 - 93.786 * m1 - 18.214 * m2) / 255.0;
            o[2 * b] = RoundHalfUp(cb);
            o[2 * b + 1] = RoundHalfUp(cr);
        }
    }
}

// The planes of f (its geometry and buffer set) from rgb.
ZU_ALWAYS_INLINE void ConvertRows(const RgbImage& rgb, Nv12Frame* f) {
    uint8_t* y = f->data.data();
    uint8_t* uv = y + static_cast<size_t>(f->stride) * f->height;
    const size_t rowBytes = static_cast<size_t>(rgb.width) * 3;
    const uint8_t* src = rgb.pixels.data();
    for (int r = 0; r < f->height; r += 2) {
        const uint8_t* top = src + static_cast<size_t>(r) * rowBytes;
        const uint8_t* bottom = top + rowBytes;
        uint8_t* yTop = y + static_cast<size_t>(r) * f->stride;
        LumaRow(top, f->width, yTop);
        LumaRow(bottom, f->width, yTop + f->stride);
        ChromaRow(top, bottom, f->width / 2, uv + static_cast<size_t>(r / 2) * f->stride);
    }
}

void ConvertBaseline(const RgbImage& rgb, Nv12Frame* f) { ConvertRows(rgb, f); }

// On x86-64 the same loops are also compiled for AVX2 and AVX-512 (twice and four times the
// doubles per instruction; the operations, and so the bytes, stay the same), picked by what
// the processor has.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZU_NV12_WIDE 1
__attribute__((target("avx2"))) void ConvertAvx2(const RgbImage& rgb, Nv12Frame* f) {
    ConvertRows(rgb, f);
}
__attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl"))) void ConvertAvx512(
    const RgbImage& rgb, Nv12Frame* f) {
    ConvertRows(rgb, f);
}
#endif

using ConvertFn = void (*)(const RgbImage&, Nv12Frame*);

ConvertFn ConvertFor(Nv12Isa isa) {
    switch (isa) {
#if defined(ZU_NV12_WIDE)
        case Nv12Isa::kAvx512: return ConvertAvx512;
        case Nv12Isa::kAvx2: return ConvertAvx2;
#else
        case Nv12Isa::kAvx512:
        case Nv12Isa::kAvx2: return nullptr;
#endif
        case Nv12Isa::kBaseline: return ConvertBaseline;
    }
    return nullptr;
}

ConvertFn BestConvert() {
    for (Nv12Isa isa : {Nv12Isa::kAvx512, Nv12Isa::kAvx2}) {
        if (Nv12IsaAvailable(isa)) return ConvertFor(isa);
    }
    return ConvertBaseline;
}

void SetGeometry(const RgbImage& rgb, Nv12Frame* f) {
    f->width = rgb.width & ~1;
    f->height = rgb.height & ~1;
    f->stride = f->width;
    f->strideHeight = f->height;
    // Every byte is written by the conversion: a frame of the same size keeps its buffer.
    f->data.resize(Nv12Bytes(f->stride, f->strideHeight));
}

}  // namespace

bool Nv12IsaAvailable(Nv12Isa isa) {
    switch (isa) {
        case Nv12Isa::kBaseline: return true;
#if defined(ZU_NV12_WIDE)
        case Nv12Isa::kAvx2: return __builtin_cpu_supports("avx2");
        case Nv12Isa::kAvx512:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl");
#else
        case Nv12Isa::kAvx2:
        case Nv12Isa::kAvx512: return false;
#endif
    }
    return false;
}

void RgbToNv12(const RgbImage& rgb, Nv12Frame* f) {
    static const ConvertFn convert = BestConvert();
    SetGeometry(rgb, f);
    convert(rgb, f);
}

bool RgbToNv12With(Nv12Isa isa, const RgbImage& rgb, Nv12Frame* f) {
    if (!Nv12IsaAvailable(isa)) return false;
    SetGeometry(rgb, f);
    ConvertFor(isa)(rgb, f);
    return true;
}

Nv12Frame RgbToNv12(const RgbImage& rgb) {
    Nv12Frame f;
    RgbToNv12(rgb, &f);
    return f;
}

RgbImage Nv12ToRgb(const Nv12Frame& frame) {
    RgbImage out(frame.width, frame.height);
    const uint8_t* y = frame.data.data();
    const uint8_t* uv = y + static_cast<size_t>(frame.stride) * frame.strideHeight;
    for (int r = 0; r < frame.height; ++r) {
        for (int c = 0; c < frame.width; ++c) {
            double yy = 1.164 * (y[static_cast<size_t>(r) * frame.stride + c] - 16);
            const uint8_t* q = uv + static_cast<size_t>(r / 2) * frame.stride + (c & ~1);
            double u = q[0] - 128.0;
            double v = q[1] - 128.0;
            uint8_t* p = out.At(c, r);
            p[0] = RoundClamp(yy + 1.596 * v);
            p[1] = RoundClamp(yy - 0.392 * u - 0.813 * v);
            p[2] = RoundClamp(yy + 2.017 * u);
        }
    }
    return out;
}

}  // namespace tool
}  // namespace zu
