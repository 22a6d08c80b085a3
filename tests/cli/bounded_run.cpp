// zu_bounded_run SECONDS ADDRESS_MIB REPORT COMMAND: runs `/bin/sh -c COMMAND` in a process
// group of its own, with its address space limited to ADDRESS_MIB (0: no limit), kills the
// group with SIGKILL once SECONDS have passed, and writes "<exit code> <killed at the
// deadline: 0 or 1> <peak resident KiB>" to the file REPORT. The CLI suites run the tool
// through it (RunToolBounded): a small program of its own, so that the peak it reports is
// the command's and not that of the test process it was forked from.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: zu_bounded_run SECONDS ADDRESS_MIB REPORT COMMAND\n");
        return 125;
    }
    const long seconds = std::atol(argv[1]);
    const unsigned long long mib = std::strtoull(argv[2], nullptr, 10);
    const pid_t pid = fork();
    if (pid < 0) return 125;
    if (pid == 0) {
        setpgid(0, 0);
        if (mib > 0) {
            const rlim_t bytes = static_cast<rlim_t>(mib) << 20;
            const struct rlimit limit = {bytes, bytes};
            setrlimit(RLIMIT_AS, &limit);
        }
        execl("/bin/sh", "sh", "-c", argv[4], static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool killed = false;
    int status = 0;
    struct rusage usage = {};
    for (;;) {
        const pid_t got = wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return 125;
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            killed = true;
            kill(-pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (killed) kill(-pid, SIGKILL);  // whatever the command left behind in its group
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* report = std::fopen(argv[3], "w");
    if (report == nullptr) return 125;
    std::fprintf(report, "%d %d %ld\n", code, killed ? 1 : 0, usage.ru_maxrss);
    return std::fclose(report) == 0 ? 0 : 125;
}
