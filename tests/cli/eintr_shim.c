/* Test shim for zu-facepp (LD_PRELOAD): a read of a file whose path ends in $ZU_SLOW_SUFFIX
 * waits as a read from a slow network file system waits, until a signal arrives, and then
 * returns what such a read returns: -1 with EINTR. Before it waits it writes the waiting
 * thread's id to $ZU_SLOW_MARK, so that a test knows when, and to which thread, to send
 * the signal. Every other call goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int slow_fd = -1;

static int is_slow(const char* path) {
    const char* suffix = getenv("ZU_SLOW_SUFFIX");
    if (suffix == NULL || path == NULL) return 0;
    const size_t n = strlen(path), m = strlen(suffix);
    return n >= m && strcmp(path + n - m, suffix) == 0;
}

static int opened(const char* path, int fd) {
    if (fd >= 0 && is_slow(path)) slow_fd = fd;
    return fd;
}

static mode_t mode_of(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
    static int (*real)(const char*, int, ...);
    if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return opened(path, real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    static int (*real)(const char*, int, ...);
    if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return opened(path, real(path, flags, mode));
}

int close(int fd) {
    static int (*real)(int);
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    if (fd == slow_fd) slow_fd = -1;
    return real(fd);
}

ssize_t read(int fd, void* buf, size_t n) {
    static ssize_t (*real)(int, void*, size_t);
    if (real == NULL) real = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (fd < 0 || fd != slow_fd) return real(fd, buf, n);
    const char* mark = getenv("ZU_SLOW_MARK");
    if (mark != NULL) {
        char text[32];
        const int len = snprintf(text, sizeof text, "%ld\n", (long)syscall(SYS_gettid));
        const int out = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) {
            if (write(out, text, (size_t)len) != len) abort();
            close(out);
        }
    }
    /* At most a minute, in steps a signal cuts short; no signal: the read is done. */
    for (int i = 0; i < 600; ++i) {
        struct timespec step = {0, 100 * 1000 * 1000};
        if (nanosleep(&step, NULL) != 0 && errno == EINTR) return -1;
    }
    return real(fd, buf, n);
}
