// How much the tool's face detector loses by searching a reduced copy of the photo, and
// how well it finds the turn of a turned photo, on real photos.
//
//   zu_detect_quality PHOTO...
//
// For every photo it makes the copies itself: the photo as it is and enlarged so that its
// longer side is 2400 pixels, each in its four quarter turns. The reference is the
// detector at full resolution on the upright copy (the boxes turned with the copy); the
// tool's search (its reduced size) runs on every copy, upright-only on the upright ones
// and in any turn (DetectAnyTurn) on all. A face counts as found when a box of the search
// overlaps it with IoU >= 0.5. Prints one table: per copy kind, the reference faces, the
// recall and mean IoU of the reduced search, the turns picked right, the faces the
// reference does not have, and the time per photo (one thread).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "detector/face_detect.h"
#include "formats/photo_io.h"
#include "image/rgb_transform.h"

namespace {

using zu::tool::FaceDetector;
using zu::tool::RgbImage;

struct Tally {
    int reference = 0, found = 0, extra = 0, turnsRight = 0, photos = 0, withFaces = 0;
    double iouSum = 0.0, seconds = 0.0;
};

// Matches `got` against `want` (greedy, best IoU first per wanted box).
void Match(const std::vector<Rect>& want, const std::vector<Rect>& got, Tally* t) {
    std::vector<bool> used(got.size(), false);
    t->reference += static_cast<int>(want.size());
    for (const Rect& w : want) {
        double best = 0.0;
        size_t at = got.size();
        for (size_t i = 0; i < got.size(); ++i) {
            const double iou = zu::tool::RectIoU(w, got[i]);
            if (!used[i] && iou > best) {
                best = iou;
                at = i;
            }
        }
        if (best >= 0.5) {
            used[at] = true;
            ++t->found;
            t->iouSum += best;
        }
    }
    for (bool u : used) t->extra += u ? 0 : 1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Row(const char* what, const Tally& t, bool turns) {
    std::printf("| %-26s | %6d | %5d | %6.1f%% | %5.3f | %9s | %5d | %8.1f |\n", what, t.reference,
                t.found, t.reference ? 100.0 * t.found / t.reference : 0.0,
                t.found ? t.iouSum / t.found : 0.0,
                turns ? (std::to_string(t.turnsRight) + "/" + std::to_string(t.withFaces)).c_str()
                      : "-",
                t.extra, t.photos ? 1000.0 * t.seconds / t.photos : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zu_detect_quality PHOTO...\n");
        return 2;
    }
    zu::tool::SetDetectorThreads(1);
    FaceDetector reduced, full;
    std::string error;
    if (!reduced.Load("", &error) || !full.Load("", &error)) {
        std::fprintf(stderr, "zu_detect_quality: %s\n", error.c_str());
        return 2;
    }
    full.params.searchEdge = 0;
    // [size][0: upright search on upright copies, 1: any turn on all copies]
    Tally tallies[2][2];
    for (int a = 1; a < argc; ++a) {
        RgbImage photo;
        zu::tool::PhotoError perr;
        if (!zu::tool::LoadPhoto(argv[a], &photo, &perr)) {
            std::fprintf(stderr, "zu_detect_quality: %s\n",
                         zu::tool::PhotoErrorMessage(argv[a], perr).c_str());
            return 2;
        }
        const int longer = std::max(photo.width, photo.height);
        const RgbImage large = zu::tool::ResizeRgb(photo, photo.width * 2400 / longer,
                                                   photo.height * 2400 / longer);
        const RgbImage* sizes[2] = {&photo, &large};
        for (int s = 0; s < 2; ++s) {
            const RgbImage& up = *sizes[s];
            const std::vector<Rect> ref = full.Detect(up);
            auto start = std::chrono::steady_clock::now();
            Match(ref, reduced.Detect(up), &tallies[s][0]);
            tallies[s][0].seconds += Seconds(start);
            ++tallies[s][0].photos;
            for (int k = 0; k < 4; ++k) {
                const RgbImage turned = zu::tool::RotateRgbCcw(up, k);
                std::vector<Rect> want;
                for (const Rect& r : ref) want.push_back(zu::tool::RotateRectCcw(r, up.width, up.height, k));
                start = std::chrono::steady_clock::now();
                const zu::tool::TurnFaces got = reduced.DetectAnyTurn(turned);
                tallies[s][1].seconds += Seconds(start);
                ++tallies[s][1].photos;
                Match(want, got.faces, &tallies[s][1]);
                if (!ref.empty()) {
                    ++tallies[s][1].withFaces;
                    tallies[s][1].turnsRight += got.roll == k ? 1 : 0;
                }
            }
        }
    }
    std::printf("%d photos; reference: the detector at full resolution on the upright copy\n\n",
                argc - 1);
    std::printf("| copies                     | faces  | found | recall  |  IoU  | turn right | extra | ms/photo |\n");
    std::printf("|----------------------------|-------:|------:|--------:|------:|-----------:|------:|---------:|\n");
    Row("as shipped, upright", tallies[0][0], false);
    Row("as shipped, 4 turns, auto", tallies[0][1], true);
    Row("2400 px, upright", tallies[1][0], false);
    Row("2400 px, 4 turns, auto", tallies[1][1], true);
    return 0;
}
