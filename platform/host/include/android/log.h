// Host stand-in declarations for Android's log facility: only what the library uses.
#pragma once

#include "zu_host_noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
};

// The longest message a log entry holds (Android's LOGGER_ENTRY_MAX_PAYLOAD), NUL
// included: longer messages are cut to 4067 bytes.
#define ZU_HOST_LOG_MESSAGE_MAX 4068

// Formats the message and writes one line "<L>/<tag>: <message>" to standard error
// (L = V D I W E F for priorities 2 to 7; a message that ends in a line feed gets no
// second one) with one write, or hands it to the sink installed through
// zu_host_platform.h. Uses no heap and never throws; returns the message length, or -1
// when the line was dropped (the message could not be formatted or written).
int __android_log_print(int prio, const char* tag, const char* fmt, ...) ZU_HOST_NOEXCEPT
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
