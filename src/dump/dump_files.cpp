// Dump directory, dump file names, and the raw writer and reader.
#include "dump/dump_files.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZuFacePreprocessDiagnostics.h"
#include "bounded/bounded_format.h"
#include "common/log.h"

namespace zu {

namespace {

constexpr char kDefaultDumpDir[] = ZU_FACEPP_DEVICE_DUMP_DIR;

std::string MakeDumpDir() {
    // The C library reads the local time zone on first use and keeps it for the process;
    // doing that here, at load, keeps that allocation out of the frame calls that dump.
    tzset();
#if defined(__ANDROID__)
    return kDefaultDumpDir;
#else
    return DumpDirFor(std::getenv("ZU_DUMP_DIR"));
#endif
}

}  // namespace

const std::string dumpDir = MakeDumpDir();

std::string DumpDirFor(const char* env) {
    if (env == nullptr || *env == '\0') return kDefaultDumpDir;
    std::string dir = env;
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string FormatTimeTag(const std::tm& local, int32_t millis) {
    char date[32];
    if (std::strftime(date, sizeof(date), "%m%d_%H%M%S_", &local) == 0) date[0] = '\0';
    char ms[16];
    if (millis < 10) {
        std::snprintf(ms, sizeof(ms), "00%d", millis);
    } else if (millis < 100) {
        std::snprintf(ms, sizeof(ms), "0%d", millis);
    } else {
        std::snprintf(ms, sizeof(ms), "%d", millis);
    }
    return std::string(date) + ms;
}

std::string TimeTag() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    const int32_t millis = static_cast<int32_t>(tv.tv_usec / 1000);
    const std::time_t now = std::time(nullptr);
    std::tm local;
    if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof(local));
    return FormatTimeTag(local, millis);
}

std::string BmpFileName(const std::string& pathPrefix, int32_t width, int32_t height,
                        uint64_t reqId) {
    const std::string tag = TimeTag();
    char tail[96];  // "_w" + 11 + "_h" + 11 + "_reqId" + 20 + ".bmp" at most
    std::snprintf(tail, sizeof(tail), "_w%d_h%d_reqId%llu.bmp", width, height,
                  static_cast<unsigned long long>(reqId));
    return pathPrefix + tag + tail;
}

std::string RawInputDumpName(const std::string& dir, const char* prefix, int64_t frameID) {
    char number[64];  // at most 20 characters and the NUL
    if (sprintf_s(number, sizeof(number), "%lld", static_cast<long long>(frameID)) < 0) {
        number[0] = '\0';
    }
    return dir + prefix + "facePreprocessIn_" + "frameID_" + number + ".yuv";
}

int32_t DumpByteCount(uint64_t count) {
    return count <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int32_t>(count) : -1;
}

int32_t WriteFile(const std::string& path, const void* data, int32_t len) {
    static constexpr char kOp[] = "WriteFile";
    if (data == nullptr || len <= 0) {
        ZU_LOGE(kOp, "%s %d : input parm error!\n", kOp, __LINE__);
        return -1;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        ZU_LOGE(kOp, "%s %d : Write %s Failed!\n", kOp, __LINE__, path.c_str());
        return -1;
    }
    (void)std::fwrite(data, static_cast<size_t>(len), 1, f);
    std::fclose(f);
    ZU_LOGI(kOp, "save file: %s success!\n", path.c_str());
    return 0;
}

int32_t ReadFile(const char* path, void* buf, int32_t len) {
    static constexpr char kOp[] = "ReadFile";
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        ZU_LOGE(kOp, "open file Error:%s!\n", path);
        return -1;
    }
    // A negative count would become a huge size_t: nothing is read into buf for it.
    const bool usable = len >= 0 && (buf != nullptr || len == 0);
    const size_t got = usable && len > 0 ? std::fread(buf, 1, static_cast<size_t>(len), f) : 0;
    if (!usable || got != static_cast<size_t>(len)) {
        ZU_LOGE(kOp, "read file Error:%s!\n", path);
        std::fclose(f);
        return -1;
    }
    std::fclose(f);
    ZU_LOGI(kOp, "read %s success.\n", path);
    return 0;
}

}  // namespace zu
