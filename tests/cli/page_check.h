// The pages of zu-facepp (replay's report.html, batch's index.html, demo's report.html)
// loaded in a real browser: Debian's chromium, headless, one run per page (about a second).
//
// The page is loaded from a copy beside it (so its relative links hold) into which a
// small script is put first thing: it records script errors, failed loads and every
// console call, and once the page has loaded it opens every folded section, waits for
// every image, and writes into the page what it found: each image's naturalWidth, the
// numbers marked data-count, the fields (data-field) of the parts marked data-record, and
// which sections were open. Then it folds the sections back as they were, and chromium
// takes the screenshot and dumps the page's DOM, from which the findings are read. The
// browser's own console lines (on its standard error) are errors too: the pages write
// nothing to the console.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zutest {

// $ZU_CHROMIUM when set, else chromium found on PATH; empty when there is none.
std::string FindChromium();
// ZU_REQUIRE_CHROMIUM=1 (make test sets it): a missing chromium fails the test.
bool ChromiumRequired();

using PageRecord = std::map<std::string, std::string>;  // data-field -> its text

struct LoadedPage {
    std::string problem;  // empty when chromium loaded the page and the check ran
    size_t images = 0;
    std::vector<std::string> brokenImages;  // src of the images with naturalWidth 0
    std::vector<std::string> errors;        // script errors, failed loads, console lines
    std::map<std::string, std::string> counts;                   // data-count -> text
    std::map<std::string, std::vector<PageRecord>> records;      // data-record -> fields
    std::map<std::string, bool> sectionOpen;  // id of a <details> -> open as the page came
};

// Loads `page` (a path) and writes the screenshot to `screenshot`.
LoadedPage LoadInChromium(const std::string& chromium, const std::string& page,
                          const std::string& screenshot);

// Where the screenshots of a test run are kept: ZU_PAGE_SHOTS of the build (created).
std::string ScreenshotPath(const std::string& name);

}  // namespace zutest

// In a test: the chromium to use, or skip the test (fail it when chromium is required).
#define ZU_CHROMIUM_OR_SKIP(var)                                                          \
    const std::string var = zutest::FindChromium();                                       \
    if (var.empty()) {                                                                    \
        ASSERT_FALSE(zutest::ChromiumRequired())                                          \
            << "chromium is not installed, and ZU_REQUIRE_CHROMIUM is set (scripts/setup " \
               "all installs it)";                                                        \
        GTEST_SKIP() << "chromium is not installed (scripts/setup all installs it): the " \
                        "page is not loaded in a browser";                                \
    }
