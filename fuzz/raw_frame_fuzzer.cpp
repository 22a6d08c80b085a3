// The raw NV12 frame reader of zu-facepp run --nv12 (ReadRawFrame, RepackPaddedChroma) on
// any file and geometry the command line lets through.
//
// Input: six bytes of layout (width 1 to 64, height 1 to 64, stride and stride height up
// to 15 beyond them, the chroma placement, the frame index: none or 0 to 6), then the
// file's bytes.
// Checks: no crash, overflow or read beyond the file; a refusal is a ToolError naming the
// file; a frame read holds exactly stride x strideHeight x 3 / 2 bytes: the chosen frame
// of the file as it stands, or for a padded layout its luma rows followed by the chroma
// rows stored after strideHeight rows, every other byte 0.
#include <cstdint>
#include <string>
#include <vector>

#include "common/files.h"
#include "formats/raw_frame.h"
#include "fuzz_support.h"

namespace {

using zu::tool::ChromaPlacement;
using zu::tool::Nv12Frame;
using zu::tool::RawFrameLayout;

// The frame the reader must give: frame `index` of the file, repacked where asked.
std::vector<uint8_t> Expected(const RawFrameLayout& l, const uint8_t* file, uint64_t index) {
    const size_t bytes = static_cast<size_t>(zu::tool::Nv12Bytes(l.stride, l.strideHeight));
    const uint8_t* frame = file + index * bytes;
    std::vector<uint8_t> v(frame, frame + bytes);
    const size_t stride = static_cast<size_t>(l.stride);
    const size_t luma = stride * static_cast<size_t>(l.height);
    const size_t chroma = stride * static_cast<size_t>((l.height + 1) / 2);
    const size_t from = stride * static_cast<size_t>(l.strideHeight);
    if (l.chroma == ChromaPlacement::kAfterStrideHeight && l.strideHeight > l.height &&
        from + chroma <= bytes) {
        std::vector<uint8_t> packed(bytes, 0);
        for (size_t i = 0; i < luma; ++i) packed[i] = frame[i];
        for (size_t i = 0; i < chroma; ++i) packed[luma + i] = frame[from + i];
        return packed;
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    RawFrameLayout layout;
    layout.width = 1 + data[0] % 64;
    layout.height = 1 + data[1] % 64;
    layout.stride = layout.width + data[2] % 16;
    layout.strideHeight = layout.height + data[3] % 16;
    layout.chroma = data[4] & 1 ? ChromaPlacement::kAfterStrideHeight : ChromaPlacement::kAfterHeight;
    layout.index = data[5] % 8 == 7 ? -1 : data[5] % 8;
    const uint8_t* file = data + 6;
    const size_t fileBytes = size - 6;
    layout.path = zufuzz::InputFile::Get().Hold(file, fileBytes);

    const uint64_t frameBytes = zu::tool::Nv12Bytes(layout.stride, layout.strideHeight);
    const uint64_t frames = fileBytes / frameBytes;
    const bool whole = fileBytes > 0 && fileBytes % frameBytes == 0;
    const bool readable =
        whole && (layout.index < 0 ? frames == 1 : static_cast<uint64_t>(layout.index) < frames);
    try {
        const Nv12Frame frame = zu::tool::ReadRawFrame(layout);
        FUZZ_CHECK(readable);
        FUZZ_CHECK(frame.width == layout.width && frame.height == layout.height);
        FUZZ_CHECK(frame.stride == layout.stride && frame.strideHeight == layout.strideHeight);
        const uint64_t index = layout.index < 0 ? 0 : static_cast<uint64_t>(layout.index);
        FUZZ_CHECK(frame.data == Expected(layout, file, index));
    } catch (const zu::tool::ToolError& e) {
        FUZZ_CHECK(!readable);
        FUZZ_CHECK(std::string(e.what()).find(layout.path) != std::string::npos);
    }
    return 0;
}
