// Runs a libFuzzer target over files or directories of inputs without libFuzzer, so the
// seed corpora are replayed as ordinary tests by any compiler.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Walks each argument depth first and hands every non-directory it can open, read whole into
// memory, to the target once. The target's return value is ignored, so a broken check shows only
// if the target ends the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int RunFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "replay: cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    // An empty file still reaches the target, with size 0 and a data pointer that may be null.
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

// Returns the number of failures below path; a failing entry does not stop its siblings.
int Run(const std::string& path, int* count) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "replay: no such input %s\n", path.c_str());
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        // Counted before the open, so an unreadable file is reported as a failure, not as "no
        // inputs".
        ++*count;
        return RunFile(path);
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return 1;
    int failures = 0;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // Following "." would enter the same directory again, and ".." would climb out of it.
        if (name == "." || name == "..") continue;
        failures += Run(path + "/" + name, count);
    }
    closedir(dir);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    int count = 0;
    for (int i = 1; i < argc; ++i) failures += Run(argv[i], &count);
    std::printf("replayed %d inputs\n", count);
    // An empty directory yields no failure, so without this test a run that replayed nothing would
    // pass.
    if (count == 0) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
