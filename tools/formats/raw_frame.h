// Raw NV12 frame files. A file holds one frame, or a sequence of equal frames, of
// stride x strideHeight x 3 / 2 bytes each (the size the library's frame test counts).
// The library reads the chroma plane right after `height` luma rows; camera buffers whose
// rows are padded to strideHeight often store it after strideHeight rows instead. Such a
// frame is repacked into the library's layout.
#pragma once

#include <cstdint>
#include <string>

#include "image/rgb_image.h"

namespace zu {
namespace tool {

enum class ChromaPlacement {
    kAfterHeight,        // "packed": where the library reads it
    kAfterStrideHeight,  // "padded": after the padded luma rows
};

struct RawFrameLayout {
    std::string path;
    int width = 0;
    int height = 0;
    int stride = 0;
    int strideHeight = 0;
    ChromaPlacement chroma = ChromaPlacement::kAfterHeight;
    int64_t index = -1;  // the frame of a sequence, from 0; -1: the file holds exactly one
};

// "512x512 NV12 frame (stride 576, stride height 528)"
std::string DescribeGeometry(const RawFrameLayout& layout);

// Reads one frame of a regular file, never more bytes than the frame has, into the
// library's layout (data of exactly stride x strideHeight x 3 / 2 bytes). Fails with a
// ToolError naming the expected and actual sizes when the file holds no whole frame, several
// frames but no index, or fewer frames than the index needs.
Nv12Frame ReadRawFrame(const RawFrameLayout& layout);

// The frame with its chroma plane moved from after strideHeight rows to right after the
// height rows; the luma rows stay, every byte the library does not read is 0.
Nv12Frame RepackPaddedChroma(const Nv12Frame& padded);

}  // namespace tool
}  // namespace zu
