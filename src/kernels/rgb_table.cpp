// RGB lookup tables: gamma curve, then normalisation and requantisation.
//
// Entry v of the table of a channel with mean m and standard deviation s:
//   x = double(float(v)) / 255.0               double
//   p = pow(x, double(gamma))                  double
//   q = float(p x 255.0)                       double product, rounded to float
//   t = q - m; t = t / s; t = t - normMin; t = t / normSpan; t = t x quantMax
//                                              single precision, in this order
//   entry = trunc(t held to 0..255)            NaN gives 0
// Each table is written in full (256 bytes) and nothing else; BuildRGBTable writes no table
// when it reports a missing pointer.
// With gamma 1 and the driver's normalisation (mean 127.5, std 128, normMin -1,
// normSpan 1.9921875, quantMax 255) t is v + 0.5 and the table is the identity.
#include "kernels/rgb_table.h"

#include <cmath>

#include "common/log.h"

namespace zu {

namespace {

// Steps 1 to 3 of the entry rule: the gamma curve, the same for every channel.
float GammaValue(int32_t v, double gamma) {
    const double x = static_cast<double>(static_cast<float>(v)) / 255.0;
    const double p = std::pow(x, gamma);
    return static_cast<float>(p * 255.0);
}

// Steps 4 and 5: normalisation, requantisation, clamp and truncation.
uint8_t Requantise(float q, float mean, float std, float normMin, float normSpan,
                   float quantMax) {
    float t = q - mean;
    t = t / std;
    t = t - normMin;
    t = t / normSpan;
    t = t * quantMax;
    if (!(t > 0.0f)) return 0;  // below 0, or NaN
    if (t >= 255.0f) return 255;
    return static_cast<uint8_t>(t);
}

}  // namespace

void BuildChannelTable(uint8_t* pTable, float gamma, float mean, float std, float normMin,
                       float normSpan, float quantMax) {
    if (pTable == nullptr) return;
    const double g = static_cast<double>(gamma);
    for (int32_t v = 0; v < 256; ++v) {
        pTable[v] = Requantise(GammaValue(v, g), mean, std, normMin, normSpan, quantMax);
    }
}

int32_t BuildRGBTable(uint8_t* pRTable, uint8_t* pGTable, uint8_t* pBTable, const float* mean,
                      const float* std, float gamma, float normMin, float normSpan,
                      float quantMax) {
    if (pRTable == nullptr || pGTable == nullptr || pBTable == nullptr) {
        ZU_LOGE("BuildRGBTable", "invalid param: pRTable(%p), pGTable(%p), pBTable(%p)",
                static_cast<void*>(pRTable), static_cast<void*>(pGTable),
                static_cast<void*>(pBTable));
        return -1;
    }
    if (mean == nullptr || std == nullptr) {
        ZU_LOGE("BuildRGBTable", "invalid param: mean(%p), std(%p)",
                static_cast<const void*>(mean), static_cast<const void*>(std));
        return -1;
    }
    // The curve is computed once per entry and serves the three channels.
    const double g = static_cast<double>(gamma);
    for (int32_t v = 0; v < 256; ++v) {
        const float q = GammaValue(v, g);
        pRTable[v] = Requantise(q, mean[0], std[0], normMin, normSpan, quantMax);
        pGTable[v] = Requantise(q, mean[1], std[1], normMin, normSpan, quantMax);
        pBTable[v] = Requantise(q, mean[2], std[2], normMin, normSpan, quantMax);
    }
    return 0;
}

}  // namespace zu
