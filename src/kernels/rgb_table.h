// 256-entry lookup tables that map an 8-bit colour value through a gamma curve and then
// through the per-channel normalisation and requantisation of the NV12 to RGB conversion.
#pragma once

#include <cstdint>

namespace zu {

// Fills the R, G and B tables (256 bytes each) for channels 0, 1 and 2 with mean[n] and
// std[n]. Returns 0, or -1 with an error line and no table written when a table pointer
// (checked first) or mean / std is missing.
int32_t BuildRGBTable(uint8_t* pRTable, uint8_t* pGTable, uint8_t* pBTable, const float* mean,
                      const float* std, float gamma, float normMin, float normSpan,
                      float quantMax);

// Fills one 256-byte table by the same entry rule with a single mean and std. A null
// pTable writes nothing.
void BuildChannelTable(uint8_t* pTable, float gamma, float mean, float std, float normMin,
                       float normSpan, float quantMax);

}  // namespace zu
