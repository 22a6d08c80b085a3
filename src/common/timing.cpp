/*
 * Logs an elapsed time in milliseconds, bypassing ZU_LOGI because its __LINE__ would replace the
 * line number passed by the caller.
 */
#include "common/timing.h"

#include "common/log.h"

namespace zu {

void LogTimingLine(const char* op, int line, const char* label, int64_t elapsedMicros) {
    __android_log_print(ANDROID_LOG_INFO, ZU_LOG_TAG,
                        ZU_FACEPP_LOG_HEAD("I") "[TIMECOST]===%-35s=== cost: %lf ms\n", op, line,
                        label, static_cast<double>(MicrosToMillis(elapsedMicros)));
}

}  // namespace zu
