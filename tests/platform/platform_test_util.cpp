/*
 * Swaps process-wide state for the span of one test and puts it back, and runs code that might
 * hang where it can be killed. ScopedEnv and StderrToFile save the old state when built and
 * restore it when destroyed, so nested objects must end in reverse order. RunInChild forks, lets
 * the child send its report through a pipe, and has the parent poll that pipe against a monotonic
 * deadline before it collects the exit status.
 */
#include "platform/platform_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zutest {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

StderrToFile::StderrToFile() {
    char path[] = "/tmp/zu_stderr_XXXXXX";
    fd_ = mkstemp(path);
    if (fd_ < 0) std::abort();
    // The name goes at once, while the file itself lives until its last descriptor is closed, so
    // nothing stays behind in /tmp.
    unlink(path);
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fd_, STDERR_FILENO);
}

StderrToFile::~StderrToFile() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fd_);
}

std::string StderrToFile::Text() const {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        // Descriptor 2 shares its file offset with fd_. pread leaves that offset alone, so lines
        // logged after a call to Text() still land at the end.
        const ssize_t n = pread(fd_, buf, sizeof(buf), at);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

std::string RunInChild(double seconds, const std::function<void(char*, size_t)>& body,
                       std::string* report) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // Text still buffered at the fork would exist in both processes and could come out twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        static char buf[512];
        std::memset(buf, 0, sizeof(buf));
        body(buf, sizeof(buf));
        const ssize_t n = write(fds[1], buf, std::strlen(buf));
        _exit(n >= 0 ? 0 : 3);
    }
    // While the parent held its own write end, read would never report end of file, even with the
    // child gone.
    close(fds[1]);
    report->clear();
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::string problem;
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double spent = static_cast<double>(now.tv_sec - start.tv_sec) +
                             static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
        if (spent >= seconds) {
            kill(pid, SIGKILL);
            problem = "did not finish within " + std::to_string(seconds) + " s";
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // The cast drops fractions of a millisecond. With 0.0004 s left it gives 0, and the added
        // 1 makes poll wait instead of spinning. A timeout or an interrupted poll goes back to the
        // deadline check.
        if (poll(&p, 1, static_cast<int>((seconds - spent) * 1000) + 1) <= 0) continue;
        char buf[512];
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) break;  // the child closed the pipe: it has finished
        report->append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the deadline keeps that message rather than being reported as dead of
    // signal 9.
    if (problem.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        problem = WIFSIGNALED(status) ? "died of signal " + std::to_string(WTERMSIG(status))
                                      : "exited with " + std::to_string(WEXITSTATUS(status));
    }
    return problem;
}

}  // namespace zutest
