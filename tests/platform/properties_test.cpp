// The property stand-in: the file format of ZU_PROPERTIES_FILE, the in-process table, and
// files that are no ordinary property file (a FIFO, devices, a folder, a 10 MB line), which
// must leave every switch unset at once and cost no memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"
#include "platform/alloc_fault.h"
#include "platform/platform_test_util.h"
#include "support/host_capture.h"
#include "support/test_helpers.h"
#include "zu_host_platform.h"

namespace {

using zutest::ScopedEnv;
using zutest::ScopedProperties;
using zutest::ScratchDir;

struct Lookup {
    int length;
    std::string value;
};

// Looks a name up through the public call. The buffer starts with no NUL in it, so an empty result
// proves that the lookup wrote the terminator itself and did not just find zeroed memory.
Lookup Get(const std::string& name) {
    char value[PROP_VALUE_MAX];
    std::memset(value, 0x7F, sizeof(value));
    const int length = __system_property_get(name.c_str(), value);
    return {length, std::string(value)};
}

// Counts 0 to 9 over and over, so a value cut at the wrong length or copied from the wrong offset
// differs from the expected one. Digits(91) is the start of Digits(200) and ends in '0'.
std::string Digits(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10));
    return s;
}

TEST(PropertyFile, FormatAsDocumented) {
    ScopedProperties props;  // empty in-process table
    ScratchDir dir;
    const std::string path = dir.File("props.txt");
    ScopedEnv env("ZU_PROPERTIES_FILE", path.c_str());
    // A marker that no file below contains. It keeps "expect nothing" apart from a real value in
    // the table of cases.
    const std::string unset = "\x01";
    struct Case {
        const char* what;
        std::string file;
        std::string name;
        std::string value;  // `unset`: length 0 and empty value
    };
    // Sizes are picked to move the interesting byte around. In the case of 4093 '#' characters the
    // line feed is byte 4093, "a=" takes bytes 4094 and 4095, and the value starts at offset 4096.
    // The two cases with over 91 value bytes expect exactly 91, which with the NUL fills
    // PROP_VALUE_MAX.
    const std::vector<Case> cases = {
        {"plain", "a=1\n", "a", "1"},
        {"comment line", "#a=1\n", "a", unset},
        {"a leading blank belongs to the name", " a=1\n", "a", unset},
        {"a blank before '=' belongs to the name", "a =1\n", "a ", "1"},
        {"nothing trimmed from the value", "a= 1 \r\n", "a", " 1 \r"},
        {"the value starts after the first '='", "a=b=c\n", "a", "b=c"},
        {"a name holding '=' never matches", "a=b=c\n", "a=b", unset},
        {"the last line of a name wins", "a=1\nb=2\na=3\n", "a", "3"},
        {"no final line feed", "x=0\na=7", "a", "7"},
        {"empty value", "a=\n", "a", unset},
        {"a longer name in the file", "ab=1\n", "a", unset},
        {"a shorter name in the file", "a=1\n", "ab", unset},
        {"a name without '='", "a\na", "a", unset},
        {"value cut to 91 bytes", "a=" + Digits(200) + "\n", "a", Digits(91)},
        {"long lines around", std::string(100000, 'x') + "\na=5\n" + std::string(100000, 'y'), "a", "5"},
        {"a long comment", "#" + std::string(9000, 'a') + "=1\na=2\n", "a", "2"},
        {"a value across read pieces", std::string(4093, '#') + "\na=12345\n", "a", "12345"},
        {"a name across read pieces", std::string(5000, 'n') + "=v\n", std::string(5000, 'n'), "v"},
        {"a line of 1 MB with the name", "a=" + std::string(1 << 20, 'z') + "\n", "a", std::string(91, 'z')},
        {"empty file", "", "a", unset},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same path, so the environment variable is set just once and no
        // case sees the lines of the one before.
        ASSERT_TRUE(zutest::WriteFile(path, c.file));
        const Lookup got = Get(c.name);
        if (c.value == unset) {
            EXPECT_EQ(got.length, 0) << c.what;
            EXPECT_EQ(got.value, "") << c.what;
        } else {
            // The returned length must be that of the text delivered: 91 for the 200 digits, not
            // 200.
            EXPECT_EQ(got.length, static_cast<int>(c.value.size())) << c.what;
            EXPECT_EQ(got.value, c.value) << c.what;
        }
    }
}

// Every lookup reads the file anew: a rewrite (even one of the same size within the same
// second), a removed file and an unset variable all show at the very next call.
TEST(PropertyFile, ReReadAtEveryCall) {
    ScopedProperties props;  // empty in-process table
    ScratchDir dir;
    const std::string path = dir.File("props.txt");
    ScopedEnv env("ZU_PROPERTIES_FILE", path.c_str());
    ASSERT_TRUE(zutest::WriteFile(path, "a=1\n"));
    EXPECT_EQ(Get("a").value, "1");
    // Both versions are 4 bytes long, so a cache that compared size and a modification time in
    // whole seconds would still answer "1".
    ASSERT_TRUE(zutest::WriteFile(path, "a=2\n"));
    EXPECT_EQ(Get("a").value, "2");
    ASSERT_TRUE(zutest::WriteFile(path, "#a=2\nb=3"));
    EXPECT_EQ(Get("a").length, 0);
    EXPECT_EQ(Get("b").value, "3");
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(Get("b").length, 0);
    ASSERT_TRUE(zutest::WriteFile(path, "b=4\n"));
    EXPECT_EQ(Get("b").value, "4");
    {
        // The inner object hides the variable for this block alone. Its destructor brings the path
        // back, which the last lookup of the test relies on.
        ScopedEnv none("ZU_PROPERTIES_FILE", nullptr);
        EXPECT_EQ(Get("b").length, 0);
    }
    EXPECT_EQ(Get("b").value, "4");
}

TEST(PropertyTable, TakesPrecedenceAndStaysBounded) {
    ScopedProperties props;
    ScratchDir dir;
    const std::string path = dir.File("props.txt");
    ScopedEnv env("ZU_PROPERTIES_FILE", path.c_str());
    ASSERT_TRUE(zutest::WriteFile(path, "a=file\nb=file\n"));

    EXPECT_EQ(ZuHostSetProperty("a", "table"), 0);
    EXPECT_EQ(Get("a").value, "table");
    EXPECT_EQ(Get("b").value, "file");
    EXPECT_EQ(ZuHostSetProperty("a", ""), 0);  // set to empty: still hides the file
    EXPECT_EQ(Get("a").length, 0);
    // A null value removes the entry, unlike the empty string above, so the file shows through
    // again. The count of entries further down also relies on "a" being gone.
    EXPECT_EQ(ZuHostSetProperty("a", nullptr), 0);
    EXPECT_EQ(Get("a").value, "file");

    // An overlong value is cut and the call still succeeds, while an overlong name is refused. A
    // name of exactly ZU_HOST_PROPERTY_NAME_MAX characters is already too long.
    EXPECT_EQ(ZuHostSetProperty("long", Digits(300).c_str()), 0);
    EXPECT_EQ(Get("long").value, Digits(91));
    EXPECT_EQ(ZuHostSetProperty(std::string(ZU_HOST_PROPERTY_NAME_MAX, 'n').c_str(), "1"), -1);
    EXPECT_EQ(ZuHostSetProperty(nullptr, "1"), -1);

    // The table is full at ZU_HOST_MAX_PROPERTIES names; a removal makes room again.
    for (int i = 1; i < ZU_HOST_MAX_PROPERTIES; ++i) {  // "long" holds one entry
        // The loop adds ZU_HOST_MAX_PROPERTIES - 1 names, p1 upwards. Together with "long" they
        // fill the table exactly, so a further entry left by the steps above would make the last
        // of them fail.
        ASSERT_EQ(ZuHostSetProperty(("p" + std::to_string(i)).c_str(), "1"), 0) << i;
    }
    EXPECT_EQ(ZuHostSetProperty("one too many", "1"), -1);
    EXPECT_EQ(Get("one too many").length, 0);
    EXPECT_EQ(ZuHostSetProperty("p1", "2"), 0);  // an existing name is rewritten in place
    EXPECT_EQ(ZuHostSetProperty("p1", nullptr), 0);
    EXPECT_EQ(ZuHostSetProperty("one too many", "1"), 0);
    EXPECT_EQ(Get("one too many").value, "1");

    // The junk shows that a lookup with a null name still writes an empty string, and does not
    // merely return 0.
    char value[PROP_VALUE_MAX] = "junk";
    EXPECT_EQ(__system_property_get(nullptr, value), 0);
    EXPECT_STREQ(value, "");
}

// Writes `size` bytes of `fill` with no line feed, in pieces.
void WriteLongLine(const std::string& path, size_t size, char fill, const std::string& tail) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal assertion returns from the function it stands in, which therefore has to return
    // void. The calling test carries on after such a failure.
    ASSERT_NE(f, nullptr);
    std::vector<char> piece(1 << 16, fill);
    for (size_t done = 0; done < size; done += piece.size()) {
        // The last piece is shortened when the size is no multiple of 65536. The 10 MB files need
        // 160 full pieces.
        std::fwrite(piece.data(), 1, std::min(piece.size(), size - done), f);
    }
    std::fputs(tail.c_str(), f);
    std::fclose(f);
}

// The peak resident size so far, which Linux gives in kilobytes. It never falls, so the difference
// of two readings shows how far the peak rose between them, even if the memory was freed again.
long MaxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Each file is looked at from a child process with a deadline: a lookup that hangs or grows
// without bound fails the test instead of stopping the suite.
TEST(PropertyFile, HostileFilesLeaveTheSwitchesUnsetAtOnce) {
    ScratchDir dir;
    const std::string fifo = dir.File("fifo");
    // An ordinary blocking open of a FIFO for reading waits for a writer, and here none ever
    // comes.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string longLine = dir.File("long_line.txt");
    WriteLongLine(longLine, 10u << 20, 'x', "");
    const std::string longThenSwitch = dir.File("long_then_switch.txt");
    // The tail starts with a line feed, which ends the long line and puts the switch on a line of
    // its own. The lookup has to get past all 10 MB to find it.
    WriteLongLine(longThenSwitch, 10u << 20, 'x', "\nvendor.zuFacePreprocess.printlog=1\n");

    struct Case {
        const char* what;
        std::string path;
        int printlog;  // expected switch
    };
    const std::vector<Case> cases = {
        {"a FIFO nobody writes", fifo, 0},
        {"/dev/zero", "/dev/zero", 0},
        {"/dev/urandom", "/dev/urandom", 0},
        {"a folder", dir.path(), 0},
        {"a missing file", dir.File("missing"), 0},
        {"a 10 MB line", longLine, 0},
        {"a 10 MB line, then a switch", longThenSwitch, 1},
    };
    for (const Case& c : cases) {
        std::string report;
        const std::string problem = zutest::RunInChild(20.0, [&](char* out, size_t size) {
            ScopedEnv env("ZU_PROPERTIES_FILE", c.path.c_str());
            // The child inherits a copy of the parent's property table, and an entry there would
            // hide the file under test. Clearing it, like the variable set above, changes the
            // child alone.
            ZuHostClearProperties();
            const long rssBefore = MaxRssKb();
            // Counts allocations without making them fail. Up to the disarm the body itself uses
            // just literals and local arrays, so a count above zero comes from the lookups.
            ZuFaultArm(1, ZU_FAULT_COUNT);
            char value[PROP_VALUE_MAX];
            int found = 0;
            for (const char* name : {"vendor.zuFacePreprocess.printlog", "vendor.zuFacePreprocess.dumpimg",
                                     "vendor.zuFacePreprocess.tracing", "vendor.zuFacePreprocess.bypass"}) {
                // Adds 1 for each name that has a value, whatever its length.
                found += __system_property_get(name, value) > 0;
            }
            // Has to come before the log capture and the Init call, whose own allocations are not
            // what is measured.
            const long heap = ZuFaultDisarm();
            zutest::LogCapture quiet;
            zutest::InitArgs args;
            algoHandle* h = nullptr;
            // The same file is now read a second way, through the switches that Init stores in the
            // handle. They are copied out before DeInit takes the handle, and -1 stands for no
            // handle at all.
            const int rc = FacePreprocessInit(&h, &args.params, 32);
            const int printlog = h != nullptr ? h->printlog : -1;
            const int dumpimg = h != nullptr ? h->dumpimg : -1;
            FacePreprocessDeInit(&h);
            std::snprintf(out, size, "%d %d %d %d %ld %ld", rc, printlog, dumpimg, found, heap,
                          MaxRssKb() - rssBefore);
        }, &report);
        // Stops the test here, since a child that hung or died may have left no report to parse.
        ASSERT_EQ(problem, "") << c.what;
        // No field is expected to be -9, so a number that was never parsed cannot pass for a
        // result.
        int rc = -9, printlog = -9, dumpimg = -9, found = -9;
        long heap = -9, rssGrowthKb = -9;
        ASSERT_EQ(std::sscanf(report.c_str(), "%d %d %d %d %ld %ld", &rc, &printlog, &dumpimg,
                              &found, &heap, &rssGrowthKb), 6) << c.what << ": " << report;
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(printlog, c.printlog) << c.what;
        EXPECT_EQ(dumpimg, 0) << c.what;
        // The printlog switch is the one name any of these files sets, so the number of names
        // found equals its expected value, 0 or 1.
        EXPECT_EQ(found, c.printlog) << c.what;
        EXPECT_EQ(heap, 0) << c.what << ": the lookups allocated";
        // The growth covers the lookups and the whole Init and DeInit. A limit of 2048 KB is far
        // below 10 MB, so reading the long line into memory as a whole would exceed it.
        EXPECT_LT(rssGrowthKb, 2048) << c.what;
    }
}

}  // namespace
