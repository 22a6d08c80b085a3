/*
 * Builds CLI11 options whose callbacks turn parsed text into the commands' own values. CLI11
 * splits the argument, runs the check on each piece, converts the pieces and then calls the
 * lambda, which does the checks that need several values at once and writes through the caller's
 * pointer. A refusal is thrown as CLI::ValidationError with the option's name. The caller's
 * targets must outlive the parse, since the lambdas hold bare pointers to them.
 */
#include "cli/options.h"

#include <cstdlib>

#include "common/files.h"
#include "formats/photo_io.h"

namespace zu {
namespace tool {

namespace {

const char* const kEdgeNames[] = {"left", "top", "right", "bottom"};

// Every value of the list is an integer (the conversion itself is CLI11's).
const CLI::Validator kInteger(
    [](std::string& value) {
        // Parsed as 64 bits, so a number just past 32 bits gets through here and ToFace can name
        // the edge that is too large.
        int64_t v = 0;
        return CLI::detail::lexical_cast(value, v) ? std::string()
                                                   : "'" + value + "' is not an integer";
    },
    "", "INTEGER");

// Takes four values, or five when withTag is set. The first check settles the count, so a size of
// 5 further down already implies withTag.
FaceRequest ToFace(const std::string& name, const std::vector<int64_t>& v, bool withTag) {
    if (v.size() != 4 && !(withTag && v.size() == 5)) {
        throw CLI::ValidationError(name, "got " + std::to_string(v.size()) +
                                             " values, expected " +
                                             (withTag ? "L,T,R,B or L,T,R,B,TAG" : "L,T,R,B"));
    }
    int32_t edge[4];
    for (int i = 0; i < 4; ++i) {
        // Compared while still 64-bit: a cast first would wrap 2147483648 to a negative edge and
        // hide the error.
        if (v[i] < INT32_MIN || v[i] > INT32_MAX) {
            throw CLI::ValidationError(name, std::string(kEdgeNames[i]) + " " +
                                                 std::to_string(v[i]) +
                                                 " is not a 32-bit integer");
        }
        edge[i] = static_cast<int32_t>(v[i]);
    }
    FaceRequest face;
    face.rect = {edge[0], edge[1], edge[2], edge[3]};
    if (v.size() == 5) {
        // 4294967295 is the largest tag taken; -1 and 4294967296 are refused before the cast could
        // wrap them.
        if (v[4] < 0 || v[4] > UINT32_MAX) {
            throw CLI::ValidationError(name, "tag " + std::to_string(v[4]) +
                                                 " is not a 32-bit unsigned integer");
        }
        face.tag = static_cast<uint32_t>(v[4]);
    }
    return face;
}

}  // namespace

CLI::Validator RegularFile() {
    // CLI11 takes an empty string from a check as a pass and any other text as the error message.
    return CLI::Validator([](std::string& path) { return RegularFileProblem(path); }, "FILE",
                          "FILE");
}

CLI::Option* AddFaceOption(CLI::App* app, const std::string& name, std::vector<FaceRequest>* faces,
                           bool withTag, size_t maxFaces, const std::string& help) {
    auto convert = [name, faces, withTag, maxFaces](const std::vector<std::vector<int64_t>>& all) {
        if (all.size() > maxFaces) {
            throw CLI::ValidationError(name, "at most " + std::to_string(maxFaces) +
                                                 (maxFaces == 1 ? " face" : " faces per frame") +
                                                 ", got " + std::to_string(all.size()));
        }
        // The option replaces what the vector held, so faces set beforehand do not mix with the
        // given ones.
        faces->clear();
        for (const std::vector<int64_t>& v : all) faces->push_back(ToFace(name, v, withTag));
    };
    return app->add_option_function<std::vector<std::vector<int64_t>>>(name, convert, help)
        ->delimiter(',')
        ->check(kInteger)
        ->type_name(withTag ? "L,T,R,B[,TAG]" : "L,T,R,B");
}

CLI::Option* AddSizeOption(CLI::App* app, const std::string& name,
                           std::pair<int32_t, int32_t>* size, const std::string& help) {
    // One value or two: a lone one (no 'x') leaves the height 0, which the range refuses
    // for given values, and is reported here instead of taking the next argument.
    auto convert = [name, size](const std::pair<int32_t, int32_t>& wh) {
        if (wh.second == 0) throw CLI::ValidationError(name, "expected WxH, e.g. 1920x1080");
        *size = wh;
    };
    // The range is checked on each side of the 'x' alone, so 1920x0 fails there and does not reach
    // the lambda.
    return app->add_option_function<std::pair<int32_t, int32_t>>(name, convert, help)
        ->delimiter('x')
        ->type_size(1, 2)
        ->check(CLI::Range(1, kMaxEdge))
        ->type_name("WxH");
}

// The value goes straight to SetMaxPhotoPixels during the parse, so no target is passed in;
// without the option the callback does not run.
CLI::Option* AddMaxPixelsOption(CLI::App* app) {
    return app
        ->add_option_function<uint64_t>(
            "--max-pixels", [](const uint64_t& n) { SetMaxPhotoPixels(n); },
            "the largest photo decoded, width x height pixels (default " +
                std::to_string(kDefaultMaxPhotoPixels) +
                ", 16384 x 16384); a larger one is refused from its header")
        ->check(CLI::Range(kMinPhotoPixelLimit, kMaxPhotoPixelLimit))
        ->type_name("N");
}

CLI::Option* AddRollOption(CLI::App* app, int32_t* roll, bool allowAuto, const std::string& help) {
    // Taken as text because of "auto". Exactly one character is accepted, so "01", "-1" and "4"
    // are refused, while "2" gives '2' - '0' = 2.
    auto convert = [roll, allowAuto](const std::string& text) {
        if (allowAuto && text == "auto") {
            *roll = kRollAuto;
        } else if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') {
            *roll = text[0] - '0';
        } else {
            throw CLI::ValidationError("--roll", "'" + text + "' is not " +
                                                     (allowAuto ? "0, 1, 2, 3 or auto" : "0, 1, 2 or 3"));
        }
    };
    return app->add_option_function<std::string>("--roll", convert, help)
        ->type_name(allowAuto ? "N|auto" : "N");
}

}  // namespace tool
}  // namespace zu
