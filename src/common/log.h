// Log lines of the library: every layer writes through these macros.
//
// Every line starts with "[I|W|E] <operation, 35 wide> : <source line, 5 wide> " and goes
// to the platform log under the tag "FacePreProcess" (both from the public diagnostics
// header, ZU_FACEPP_LOG_HEAD and ZU_FACEPP_LOG_TAG). "[I]" and "[W]" lines use the
// information priority, "[E]" lines the error priority.
#pragma once

#include <android/log.h>

#include "ZuFacePreprocessDiagnostics.h"

#define ZU_LOG_TAG ZU_FACEPP_LOG_TAG

#define ZU_LOG_LINE(prio, level, op, fmt, ...) \
    __android_log_print(prio, ZU_LOG_TAG, ZU_FACEPP_LOG_HEAD(level) fmt, op, __LINE__, ##__VA_ARGS__)
#define ZU_LOGI(op, fmt, ...) ZU_LOG_LINE(ANDROID_LOG_INFO, "I", op, fmt, ##__VA_ARGS__)
#define ZU_LOGW(op, fmt, ...) ZU_LOG_LINE(ANDROID_LOG_INFO, "W", op, fmt, ##__VA_ARGS__)
#define ZU_LOGE(op, fmt, ...) ZU_LOG_LINE(ANDROID_LOG_ERROR, "E", op, fmt, ##__VA_ARGS__)
