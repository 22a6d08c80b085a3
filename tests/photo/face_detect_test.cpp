// The tool's face detector on the sample photo and on copies of it that move, mirror,
// shrink, enlarge, pad and crop the face: the one face is found where it is (IoU >= 0.5
// with the known box) and nothing else, and the list comes back the same and in order.
#include "detector/face_detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "image/rgb_transform.h"
#include "photo/sample_copies.h"

namespace {

using zu::tool::FaceDetector;
using zu::tool::RgbImage;

using zutest::kSampleFace;
using zutest::Mirror;
using zutest::Paste;
using zutest::RectText;
using zutest::Scale;
using zutest::Shift;

// Ramps and a checkerboard: edges everywhere, no face.
RgbImage FacelessPicture() {
    RgbImage img(640, 480);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            uint8_t* p = img.At(x, y);
            p[0] = static_cast<uint8_t>(x / 3);
            p[1] = static_cast<uint8_t>(y / 2);
            p[2] = static_cast<uint8_t>(((x / 40 + y / 40) & 1) * 200);
        }
    }
    return img;
}

class FaceDetectTest : public ::testing::Test {
 protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(detector_.Load("", &error)) << error;
    }
    FaceDetector detector_;
};

TEST_F(FaceDetectTest, FindsTheOneFaceOfEveryCopy) {
    const RgbImage photo = zutest::SamplePhoto();
    ASSERT_EQ(photo.width, 512);
    struct Case {
        const char* what;
        RgbImage image;
        Rect face;
    };
    const Rect mirrored = {511 - kSampleFace.right, kSampleFace.top, 511 - kSampleFace.left,
                           kSampleFace.bottom};
    std::vector<Case> cases = {
        {"sample", photo, kSampleFace},
        {"mirrored", Mirror(photo), mirrored},
        // 640 x 480: the bottom 32 rows cut off, 64 px of grey on either side.
        {"padded to 640x480", Paste(photo, 640, 480, 64, 0), Shift(kSampleFace, 64, 0)},
        {"cropped to 512x384", Paste(photo, 512, 384, 0, 0), kSampleFace},
        {"cropped to 300x200 around the face", Paste(photo, 300, 200, -100, -20),
         Shift(kSampleFace, -100, -20)},
        // The face 71 px of 1920 (1/27 of the longer side; 1/33 is the least the search
        // at 800 px can hold).
        {"three quarters in a 1920x1080 frame",
         Paste(zu::tool::ResizeRgb(photo, 384, 384), 1920, 1080, 1300, 600),
         Shift(Scale(kSampleFace, 3, 4), 1300, 600)},
        // 1536 px: searched at 800 px and the box mapped back.
        {"three times the size", zu::tool::ResizeRgb(photo, 1536, 1536), Scale(kSampleFace, 3, 1)},
        {"mirrored, 384 px, in a 800x600 frame",
         Paste(zu::tool::ResizeRgb(Mirror(photo), 384, 384), 800, 600, 30, 200),
         Shift(Scale(mirrored, 3, 4), 30, 200)},
    };
    for (const Case& c : cases) {
        const std::vector<Rect> faces = detector_.Detect(c.image);
        std::string got;
        for (const Rect& r : faces) got += " [" + RectText(r) + "]";
        ASSERT_EQ(faces.size(), 1u) << c.what << ": found" << got << ", want " << RectText(c.face);
        EXPECT_GE(zu::tool::RectIoU(faces[0], c.face), 0.5)
            << c.what << ": found" << got << ", want " << RectText(c.face);
        const Rect& f = faces[0];
        EXPECT_TRUE(f.left >= 0 && f.top >= 0 && f.right < c.image.width &&
                    f.bottom < c.image.height)
            << c.what;
    }
}

TEST_F(FaceDetectTest, SeveralFacesComeBackInOrderAndTheSameEveryTime) {
    const RgbImage photo = zutest::SamplePhoto();
    // The photo, its mirror and a smaller copy side by side.
    RgbImage wide = Paste(photo, 1400, 512, 0, 0);
    const RgbImage mirror = Mirror(photo);
    const RgbImage small = zu::tool::ResizeRgb(photo, 320, 320);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) std::copy_n(mirror.At(x, y), 3, wide.At(520 + x, y));
    }
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 320; ++x) std::copy_n(small.At(x, y), 3, wide.At(1060 + x, 100 + y));
    }
    const std::vector<Rect> want = {kSampleFace,
                                    Shift({511 - kSampleFace.right, kSampleFace.top,
                                           511 - kSampleFace.left, kSampleFace.bottom},
                                          520, 0),
                                    Shift(Scale(kSampleFace, 5, 8), 1060, 100)};
    const std::vector<Rect> faces = detector_.Detect(wide);
    ASSERT_EQ(faces.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_GE(zu::tool::RectIoU(faces[i], want[i]), 0.5)
            << "face " << i << ": " << RectText(faces[i]);
    }
    const std::vector<Rect> again = detector_.Detect(wide);
    ASSERT_EQ(again.size(), faces.size());
    for (size_t i = 0; i < faces.size(); ++i) EXPECT_EQ(RectText(again[i]), RectText(faces[i]));
}

TEST_F(FaceDetectTest, NoFaceInAPlainPicture) {
    const RgbImage img = FacelessPicture();
    EXPECT_TRUE(detector_.Detect(img).empty());
    EXPECT_TRUE(detector_.Detect(RgbImage(1, 1)).empty());
}

// Every quarter turn of the sample and of a mirrored copy in a wider frame: the turn
// searched is the one the faces lie in (roll k for a photo turned counter-clockwise k
// times), and the box comes back in the turned photo's own pixels.
TEST_F(FaceDetectTest, AnyTurnFindsTheRollAndTheTurnedBox) {
    const RgbImage photo = zutest::SamplePhoto();
    const Rect mirrored = {511 - kSampleFace.right, kSampleFace.top, 511 - kSampleFace.left,
                           kSampleFace.bottom};
    struct Case {
        const char* what;
        RgbImage upright;
        Rect face;
    };
    const std::vector<Case> cases = {
        {"sample", photo, kSampleFace},
        {"mirrored in 900x600", Paste(Mirror(photo), 900, 600, 300, 40), Shift(mirrored, 300, 40)},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::string(c.what) + ", turned " + std::to_string(k));
            const RgbImage turned = zu::tool::RotateRgbCcw(c.upright, k);
            const Rect want = zu::tool::RotateRectCcw(c.face, c.upright.width, c.upright.height, k);
            const zu::tool::TurnFaces found = detector_.DetectAnyTurn(turned);
            EXPECT_EQ(found.roll, k);
            ASSERT_EQ(found.faces.size(), 1u);
            EXPECT_GE(zu::tool::RectIoU(found.faces[0], want), 0.5)
                << RectText(found.faces[0]) << ", want " << RectText(want);
            // The same turn asked for directly gives the same boxes.
            const std::vector<Rect> direct = detector_.Detect(turned, k);
            ASSERT_EQ(direct.size(), 1u);
            EXPECT_EQ(RectText(direct[0]), RectText(found.faces[0]));
        }
    }
}

TEST_F(FaceDetectTest, AnyTurnOfAFacelessPictureFindsNothing) {
    const RgbImage img = FacelessPicture();
    const zu::tool::TurnFaces found = detector_.DetectAnyTurn(img);
    EXPECT_TRUE(found.faces.empty());
    EXPECT_EQ(found.roll, 0);
}

TEST(FaceDetectLoad, AMissingOrWrongCascadeFileIsNamed) {
    FaceDetector d;
    std::string error;
    EXPECT_FALSE(d.Load("/nonexistent/cascade.xml", &error));
    EXPECT_NE(error.find("/nonexistent/cascade.xml"), std::string::npos) << error;

    const std::string bogus = testing::TempDir() + "zu_not_a_cascade.xml";
    std::ofstream(bogus) << "<?xml version=\"1.0\"?>\n<opencv_storage></opencv_storage>\n";
    error.clear();
    EXPECT_FALSE(d.Load(bogus, &error));
    EXPECT_NE(error.find(bogus), std::string::npos) << error;
    EXPECT_TRUE(d.Detect(zutest::SamplePhoto()).empty());
    std::remove(bogus.c_str());
}

}  // namespace
