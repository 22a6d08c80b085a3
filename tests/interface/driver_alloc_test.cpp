// A frame call with printlog and dumpimg off makes no heap allocation, and with printlog
// off it reads no clock; it never reads a system property: faces of 8 to 1000 pixels, inside, across every border and
// outside the frame, square and elongated, every roll, several frames.
//
// This binary counts. operator new is replaced; the linker wraps the C allocation calls
// (malloc, calloc, realloc, aligned_alloc, posix_memalign) of every object linked in, the
// library's among them; and gettimeofday, clock_gettime, time and __system_property_get
// are defined here, ahead of the C library's and the platform stand-in's, so every caller
// in the process reaches these first.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "ZuFacePreprocess.h"
#include "support/host_capture.h"
#include "support/nv12_frame.h"
#include "support/test_helpers.h"

namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_clockReads{0};
std::atomic<long> g_propertyReads{0};

// The C library's function of that name, the one after this binary's.
template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

// ---- Allocation counting ----------------------------------------------------------------

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
int __real_posix_memalign(void** p, size_t alignment, size_t size);

void* __wrap_malloc(size_t size) {
    ++g_allocations;
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
    ++g_allocations;
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* p, size_t size) {
    ++g_allocations;
    return __real_realloc(p, size);
}
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
    ++g_allocations;
    return __real_aligned_alloc(alignment, size);
}
int __wrap_posix_memalign(void** p, size_t alignment, size_t size) {
    ++g_allocations;
    return __real_posix_memalign(p, alignment, size);
}
}  // extern "C"

namespace {
void* CountedNew(size_t size) noexcept {
    ++g_allocations;
    return __real_malloc(size != 0 ? size : 1);
}
void* CountedAlignedNew(size_t size, std::align_val_t alignment) noexcept {
    ++g_allocations;
    const size_t a = static_cast<size_t>(alignment) < sizeof(void*) ? sizeof(void*)
                                                                     : static_cast<size_t>(alignment);
    void* p = nullptr;
    return __real_posix_memalign(&p, a, size != 0 ? size : 1) == 0 ? p : nullptr;
}
void* OrThrow(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(size_t size) { return OrThrow(CountedNew(size)); }
void* operator new[](size_t size) { return OrThrow(CountedNew(size)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedNew(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedNew(size); }
void* operator new(size_t size, std::align_val_t a) { return OrThrow(CountedAlignedNew(size, a)); }
void* operator new[](size_t size, std::align_val_t a) { return OrThrow(CountedAlignedNew(size, a)); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return CountedAlignedNew(size, a);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return CountedAlignedNew(size, a);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

// ---- Clock counting ---------------------------------------------------------------------

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) noexcept {
    using Fn = int (*)(struct timeval*, void*);
    static const Fn real = Next<Fn>("gettimeofday");
    ++g_clockReads;
    return real(tv, tz);
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) noexcept {
    using Fn = int (*)(clockid_t, struct timespec*);
    static const Fn real = Next<Fn>("clock_gettime");
    ++g_clockReads;
    return real(clock, ts);
}

extern "C" time_t time(time_t* t) noexcept {
    using Fn = time_t (*)(time_t*);
    static const Fn real = Next<Fn>("time");
    ++g_clockReads;
    return real(t);
}

// ---- Property counting ------------------------------------------------------------------

extern "C" int __system_property_get(const char* name, char* value) noexcept {
    using Fn = int (*)(const char*, char*);
    static const Fn real = Next<Fn>("__system_property_get");
    ++g_propertyReads;
    return real(name, value);
}

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// Faces w x h at a place: in the middle, across the left and top borders, across the
// right and bottom ones, and wholly outside the frame.
void AddPlaces(int32_t w, int32_t h, std::vector<Rect>* faces) {
    const int32_t places[][2] = {{(kWidth - w) / 2, (kHeight - h) / 2},
                                 {-w / 3, -h / 4},
                                 {kWidth - 2 * w / 3, kHeight - h / 2},
                                 {kWidth + 10, 20}};
    for (const auto& p : places) faces->push_back({p[0], p[1], p[0] + w - 1, p[1] + h - 1});
}

std::vector<Rect> FacesOfAllSizes() {
    std::vector<Rect> faces;
    for (int32_t e : {8, 9, 15, 16, 63, 111, 112, 113, 200, 511, 999, 1000}) {
        AddPlaces(e, e, &faces);
        AddPlaces(e, e / 2 + 2, &faces);  // wide
        AddPlaces(e / 2 + 2, e, &faces);  // tall
    }
    return faces;
}

class DriverAlloc : public ::testing::Test {
 protected:
    zutest::ScopedProperties props;
    algoHandle* handle = nullptr;

    void MakeHandle(bool printlog) {
        zutest::InitArgs init;
        props.Set("vendor.zuFacePreprocess.printlog", printlog ? "1" : "0");
        props.Set("vendor.zuFacePreprocess.dumpimg", "0");
        ASSERT_EQ(FacePreprocessInit(&handle, &init.params, 32), 0);
    }
    void TearDown() override {
        if (handle != nullptr) FacePreprocessDeInit(&handle);
    }
};

// Output and records for up to ten faces, and a parameter record over them.
struct Call {
    std::vector<uint8_t> out = std::vector<uint8_t>(ZU_FACEPP_RGB_FACE_BYTES * ZU_FACEPP_MAX_FACES);
    std::vector<FacePreProcessFaceResult> results =
        std::vector<FacePreProcessFaceResult>(ZU_FACEPP_MAX_FACES);
    FacePreProcessImage outImg{};
    FacePreProcessParams params{};
    Call(zutest::Nv12Frame* frame, const Rect* faces, int32_t count, int32_t roll, int64_t id) {
        outImg.pData = out.data();
        outImg.dataSize = out.size();
        params.pFaceResult = results.data();
        for (int32_t i = 0; i < count; ++i) {
            params.faces[i].faceTag = static_cast<uint32_t>(i);
            params.faces[i].faceRect = faces[i];
        }
        params.outImg = &outImg;
        params.inImg = &frame->img;
        params.faceRoll = roll;
        params.faceNum = count;
        params.frameID = id;
    }
};

// The counters work in this build: making a handle allocates and reads its switches, a
// plain new counts.
TEST_F(DriverAlloc, CountersSeeAllocations) {
    const long before = g_allocations.load();
    const long propertiesBefore = g_propertyReads.load();
    MakeHandle(false);
    EXPECT_GE(g_allocations.load() - before, 2);  // the handle and its working buffer
    EXPECT_GE(g_propertyReads.load() - propertiesBefore, 4);  // the four switches
    const long beforeNew = g_allocations.load();
    int* volatile p = new int(1);
    delete p;
    EXPECT_EQ(g_allocations.load() - beforeNew, 1);
}

TEST_F(DriverAlloc, FrameCallsAllocateNothingAndReadNoClockOrProperty) {
    MakeHandle(false);
    const std::vector<Rect> faces = FacesOfAllSizes();
    int64_t frameId = 0;
    for (uint32_t seed : {1u, 2u, 3u}) {
        zutest::Nv12Frame frame(kWidth, kHeight, kWidth, kHeight, 0, seed);
        for (size_t first = 0; first < faces.size(); first += ZU_FACEPP_MAX_FACES) {
            const int32_t count = static_cast<int32_t>(
                std::min<size_t>(ZU_FACEPP_MAX_FACES, faces.size() - first));
            const int32_t roll = static_cast<int32_t>(frameId % 4);
            Call call(&frame, &faces[first], count, roll, ++frameId);
            SCOPED_TRACE(testing::Message() << "frame " << frameId << ", faces " << first
                                            << " to " << first + static_cast<size_t>(count) - 1);
            const long allocations = g_allocations.load();
            const long clockReads = g_clockReads.load();
            const long propertyReads = g_propertyReads.load();
            const int32_t result = NotFirstFramePreProcess(handle, &call.params, 336);
            const long allocated = g_allocations.load() - allocations;
            const long read = g_clockReads.load() - clockReads;
            ASSERT_EQ(result, 0);
            EXPECT_EQ(allocated, 0);
            EXPECT_EQ(read, 0);
            EXPECT_EQ(g_propertyReads.load() - propertyReads, 0);
        }
    }
}

// With printlog on the same calls do take their times: the start and end of the call and
// of each face's crop and conversion.
TEST_F(DriverAlloc, PrintlogReadsTheClock) {
    zutest::LogCapture log;
    MakeHandle(true);
    const std::vector<Rect> faces = FacesOfAllSizes();
    zutest::Nv12Frame frame(kWidth, kHeight, kWidth, kHeight);
    Call call(&frame, faces.data(), ZU_FACEPP_MAX_FACES, 1, 7);
    const long clockReads = g_clockReads.load();
    ASSERT_EQ(NotFirstFramePreProcess(handle, &call.params, 336), 0);
    EXPECT_GE(g_clockReads.load() - clockReads, 4 * ZU_FACEPP_MAX_FACES + 2);
}

}  // namespace
