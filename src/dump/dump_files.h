// Where the image dumps go, how every dump file is named, and the raw file writer and
// reader.
//
// Names are built as growable strings by plain concatenation; nothing is cut. The time tag
// reads the wall clock twice (gettimeofday for the milliseconds, then time for the date
// and seconds) and converts with localtime_r, so dumps from several threads at once share
// no buffer.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace zu {

// The process-wide dump directory, always ending in '/'. Built when the library is loaded
// and never changed: "/data/vendor/camera/img/", or on non-Android builds the value of
// ZU_DUMP_DIR when that is set and not empty (a missing final '/' added). The directory
// is never created here; a missing one makes every dump fail at its open.
extern const std::string dumpDir;

// The dump directory a load with `env` as the value of ZU_DUMP_DIR (null: unset) gets.
std::string DumpDirFor(const char* env);

// "MMDD_HHMMSS_mmm": the local date and time from `local`, then `millis` (0 .. 999) in
// three digits.
std::string FormatTimeTag(const std::tm& local, int32_t millis);

// The time tag of now: milliseconds from gettimeofday, then date and seconds from time.
std::string TimeTag();

// pathPrefix + time tag + "_w<width>_h<height>_reqId<reqId>.bmp", reqId in unsigned
// decimal. Reads the clock.
std::string BmpFileName(const std::string& pathPrefix, int32_t width, int32_t height,
                        uint64_t reqId);

// dir + prefix + "facePreprocessIn_frameID_" + frameID in signed decimal + ".yuv"; the
// number is written with sprintf_s into a 64-byte buffer.
std::string RawInputDumpName(const std::string& dir, const char* prefix, int64_t frameID);

// A byte count for WriteFile: the count itself when it fits int32_t, else -1, which
// WriteFile refuses with its input-error line.
int32_t DumpByteCount(uint64_t count);

// Stores len bytes of data in a new file at path ("wb", an existing file is replaced).
// Returns 0 when the file was opened and written (a short write is not detected), -1 for
// a null data, a len of 0 or less, or a file that cannot be opened; each failure is
// logged.
int32_t WriteFile(const std::string& path, const void* data, int32_t len);

// Reads exactly len bytes of the file at path into buf. Returns 0 on success, -1 when the
// file cannot be opened or holds fewer bytes (buf may then hold the bytes read), and -1
// for a null buf or a negative len, which are never read into. Each outcome is logged.
int32_t ReadFile(const char* path, void* buf, int32_t len);

}  // namespace zu
