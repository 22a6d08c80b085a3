/*
 * Loads an HTML page in headless Chromium and reports what the browser made of it. LoadInChromium
 * writes a copy of the page with kCheckScript in its head, runs the browser on the copy through
 * the shell, and reads the script's findings back out of the dumped DOM, adding console lines from
 * the browser's log. Faults of the page go into errors and brokenImages; a check that could not be
 * completed sets problem, which callers need to look at before they rely on the rest. FindChromium
 * and ScreenshotPath supply values for its arguments.
 */
#include "cli/page_check.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/scratch_dir.h"

namespace zutest {

namespace {

// Put first into the page's head: records problems as they happen; after the load, opens
// every section, waits for the images (at most 200 x 25 ms), writes the findings into
// <pre id="zu-check"> as base64 of JSON, and folds the sections back.
const char kCheckScript[] = R"JS(<script>
(function () {
  var problems = [];
  window.addEventListener('error', function (e) {
    var t = e.target;
    if (t && t !== window && (t.src || t.href)) {
      problems.push('cannot load ' + (t.src || t.href));
    } else {
      problems.push('script error: ' + e.message + ' (' + e.filename + ':' + e.lineno + ')');
    }
  }, true);
  window.addEventListener('unhandledrejection', function (e) {
    problems.push('unhandled rejection: ' + e.reason);
  });
  ['error', 'warn', 'log', 'info', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      problems.push('console.' + level + ': ' + Array.prototype.join.call(arguments, ' '));
      return original.apply(console, arguments);
    };
  });
  window.addEventListener('load', function () {
    var details = Array.prototype.slice.call(document.querySelectorAll('details'));
    var wasOpen = details.map(function (d) { return d.open; });
    details.forEach(function (d) { d.open = true; });
    var images = Array.prototype.slice.call(document.images);
    images.forEach(function (i) { i.loading = 'eager'; });
    var tries = 0;
    (function wait() {
      var pending = images.some(function (i) { return !i.complete; });
      if (pending && ++tries < 200) { setTimeout(wait, 25); return; }
      var result = {images: [], counts: {}, records: {}, sections: {}, problems: problems};
      images.forEach(function (i) {
        result.images.push({src: i.getAttribute('src'), width: i.naturalWidth});
      });
      document.querySelectorAll('[data-count]').forEach(function (e) {
        result.counts[e.getAttribute('data-count')] = e.textContent;
      });
      document.querySelectorAll('[data-record]').forEach(function (e) {
        var r = {};
        e.querySelectorAll('[data-field]').forEach(function (f) {
          r[f.getAttribute('data-field')] = f.textContent;
        });
        var name = e.getAttribute('data-record');
        (result.records[name] = result.records[name] || []).push(r);
      });
      details.forEach(function (d, k) {
        if (d.id) result.sections[d.id] = wasOpen[k];
        d.open = wasOpen[k];
      });
      var pre = document.createElement('pre');
      pre.id = 'zu-check';
      pre.hidden = true;
      pre.textContent = btoa(unescape(encodeURIComponent(JSON.stringify(result))));
      document.body.appendChild(pre);
    })();
  });
})();
</script>
)JS";

// Makes one shell word of s. Within single quotes the shell takes every character literally except
// the quote itself, which has to close the string, stand escaped, and open it again: it's becomes
// 'it'\''s'.
std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string FileUrl(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : path) {
        // As a plain char, a byte from 0x80 up could be negative, which isalnum does not allow and
        // which would give a wrong index into kHex.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += ch;
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// Gathers 6 bits a character and gives out a byte as soon as 8 are there. "QUI=" has the values
// 16, 20 and 8: after the second, 12 bits hold 1044, and 1044 >> 4 is 65, 'A'; the third brings 10
// bits and gives 'B', and the last 2 bits are dropped.
std::string Base64Decode(const std::string& in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int bits = 0;
    uint32_t acc = 0;
    for (const char c : in) {
        const int v = value(c);
        // Skips padding and line breaks, and any other character outside the alphabet, without an
        // error.
        if (v < 0) continue;
        // At most 12 bits are pending at this point, so the mask cuts off only bits already given
        // out.
        acc = ((acc << 6) | static_cast<uint32_t>(v)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

}  // namespace

std::string FindChromium() {
    // A non-empty ZU_CHROMIUM wins and is returned unchecked; a wrong path shows only when the
    // browser is run.
    if (const char* env = std::getenv("ZU_CHROMIUM"); env != nullptr && *env != '\0') return env;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry in PATH means the current directory, as it does to the shell.
        const std::string candidate = (dir.empty() ? "." : dir) + "/chromium";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

bool ChromiumRequired() {
    const char* env = std::getenv("ZU_REQUIRE_CHROMIUM");
    // Only the exact value 1 counts; "true" or "yes" is the same as unset.
    return env != nullptr && std::string(env) == "1";
}

std::string ScreenshotPath(const std::string& name) {
    const std::string dir = ZU_PAGE_SHOTS;
    // The result is ignored because the directory usually exists already. Only the last level is
    // made, so its parent must exist.
    mkdir(dir.c_str(), 0777);
    return dir + "/" + name;
}

LoadedPage LoadInChromium(const std::string& chromium, const std::string& page,
                          const std::string& screenshot) {
    LoadedPage result;
    std::string html = ReadFile(page);
    const std::string charset = "<meta charset=\"utf-8\">";
    // The tag is matched byte for byte; another spelling of the same declaration is not found.
    const size_t at = html.find(charset);
    if (at == std::string::npos) {
        result.problem = page + " has no <meta charset=\"utf-8\">";
        return result;
    }
    // Placed after the charset, since browsers look for that only in the first 1024 bytes and the
    // script is longer. It still precedes the rest of the head, so its listeners are there before
    // later scripts and resources can fail.
    html.insert(at + charset.size(), std::string("\n") + kCheckScript);
    const size_t slash = page.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : page.substr(0, slash);
    // The copy lies next to the page so that relative links to images and scripts still resolve.
    const std::string copy = dir + "/.zu-check-" + page.substr(slash + 1);
    if (!WriteFile(copy, html)) {
        result.problem = "cannot write " + copy;
        return result;
    }

    ScratchDir work;  // chromium's profile, its output
    // An old picture left in place would pass the check at the end even if this run wrote none.
    std::remove(screenshot.c_str());
    // --no-sandbox: the sandbox needs user namespaces or a setuid helper, which neither a
    // root shell nor many containers have; the pages are the test's own.
    const std::string cmd =
        "timeout 60 " + Quoted(chromium) +
        " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run"
        " --no-default-browser-check --disable-extensions --mute-audio"
        " --user-data-dir=" + Quoted(work.File("profile")) +
        " --enable-logging=stderr --v=0 --virtual-time-budget=10000 --window-size=1200,1400"
        " --hide-scrollbars --screenshot=" + Quoted(screenshot) + " --dump-dom " +
        Quoted(FileUrl(copy)) + " >" + Quoted(work.File("dom.html")) + " 2>" +
        Quoted(work.File("stderr.txt")) + " </dev/null";
    // Blocks until the browser ends, for about a minute at most because of timeout. The script's
    // longest wait for images, 200 x 25 ms = 5 s, fits into the virtual time budget of 10 s. The
    // status is not tested here; a failed run shows by its missing findings.
    const int status = std::system(cmd.c_str());
    // Done before any of the returns below, so that none of them leaves the copy beside the page.
    std::remove(copy.c_str());
    const std::string dom = ReadFile(work.File("dom.html"));
    const std::string err = ReadFile(work.File("stderr.txt"));
    std::system(("rm -rf " + Quoted(work.File("profile"))).c_str());

    std::istringstream lines(err);
    for (std::string l; std::getline(lines, l);) {
        // The script's console wrappers also call the original functions, so one message can
        // appear twice in errors: from this log and from the script's problems.
        if (l.find(":CONSOLE") != std::string::npos) result.errors.push_back("console: " + l);
    }
    // Has to match how the browser writes out the element: id before hidden, in the order the
    // script sets them, and a true boolean attribute as an empty string.
    const std::string open = "<pre id=\"zu-check\" hidden=\"\">";
    const size_t from = dom.find(open);
    // Passes a failed first search on, so the one test below covers a missing start and a missing
    // end.
    const size_t to = from == std::string::npos ? from : dom.find("</pre>", from);
    if (to == std::string::npos) {
        result.problem = "chromium (exit status " + std::to_string(status) +
                         ") gave no findings for " + page + "; its standard error:\n" + err;
        return result;
    }
    // Base64 contains no < or &, so the text comes through the DOM dump unescaped and cannot end
    // the search early. The last argument makes bad JSON a discarded value instead of an
    // exception.
    const nlohmann::json j = nlohmann::json::parse(
        Base64Decode(dom.substr(from + open.size(), to - from - open.size())), nullptr, false);
    if (j.is_discarded()) {
        result.problem = "the findings for " + page + " are no JSON";
        return result;
    }
    // at() throws on a missing key; the script writes all five keys read here, so a key renamed
    // there must be renamed here too.
    for (const auto& i : j.at("images")) {
        ++result.images;
        // naturalWidth is 0 for an image that did not load or could not be decoded.
        if (i.at("width").get<int>() <= 0) result.brokenImages.push_back(i.at("src").get<std::string>());
    }
    for (const auto& p : j.at("problems")) result.errors.push_back(p.get<std::string>());
    for (auto it = j.at("counts").begin(); it != j.at("counts").end(); ++it) {
        result.counts[it.key()] = it.value().get<std::string>();
    }
    // A name can occur on several elements; its records keep their order in the document.
    for (auto it = j.at("records").begin(); it != j.at("records").end(); ++it) {
        for (const auto& r : it.value()) {
            PageRecord record;
            for (auto f = r.begin(); f != r.end(); ++f) record[f.key()] = f.value().get<std::string>();
            result.records[it.key()].push_back(record);
        }
    }
    for (auto it = j.at("sections").begin(); it != j.at("sections").end(); ++it) {
        // The state from before the script opened all sections for its check; sections without an
        // id are not listed.
        result.sectionOpen[it.key()] = it.value().get<bool>();
    }
    // The findings gathered so far stay in the result even when the picture is missing.
    if (access(screenshot.c_str(), R_OK) != 0) result.problem = "chromium wrote no screenshot";
    return result;
}

}  // namespace zutest
