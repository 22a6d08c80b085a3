/*
 * Supplies the building blocks of the report pages: text escaping, link and path arithmetic, the
 * shared head and tail, and two picture helpers. The functions keep no state between calls and
 * most return a string for the caller to append. A page is PageStart(), the caller's body and
 * PageEnd(), in that order; FoldButtons() produces markup that works only through the script in
 * PageEnd(). RelativePath() and AbsolutePath() both rest on Components(), which works on the text
 * of a path and does not look at the disk.
 */
#include "report/html_page.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/json.h"

namespace zu {
namespace tool {

namespace {

// The components of a path, "." dropped and ".." applied where a component precedes it
// (leading ".." of a relative path kept).
std::vector<std::string> Components(const std::string& path) {
    // "/a/./b/../c" gives a, c and "../../x" gives "..", "..", "x". The leading slash leaves no
    // trace in the result, so callers that care test IsAbsolute() themselves.
    std::vector<std::string> parts;
    size_t pos = 0;
    // The bound is <= so that the text after the last slash is handled even when it is empty;
    // substr() at the very end is valid and gives an empty part, which is dropped.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(pos, slash - pos);
        if (part == "..") {
            // A ".." that was kept must not be cancelled by the next one, or "../.." would come
            // out as the current folder.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (path.empty() || path[0] != '/') {
                // Reached for relative paths only. In an absolute path a ".." at the root is
                // dropped, because the root is its own parent.
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = slash + 1;
    }
    return parts;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

std::string Html(const std::string& s) {
    const std::string text = Utf8Text(s);
    std::string out;
    // The extra eighth is a guess at the growth through escapes; more growth only costs a
    // reallocation.
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UrlPath(const std::string& relativePath) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : relativePath) {
        // Where char is signed, a byte from 0x80 up would be negative and c >> 4 would index
        // before the start of kHex. As unsigned, 0xE9 gives "%E9".
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string RelativePath(const std::string& fromDir, const std::string& to) {
    // Without the current folder there is no way to relate an absolute path to a relative one.
    if (IsAbsolute(fromDir) != IsAbsolute(to)) return to;
    const std::vector<std::string> from = Components(fromDir), target = Components(to);
    size_t common = 0;
    // From "out/run1" to "out/pics/a.png" one component is shared; one "../" leaves run1 and the
    // rest is appended, giving "../pics/a.png".
    while (common < from.size() && common < target.size() && from[common] == target[common] &&
           from[common] != "..") {
        ++common;
    }
    // A folder below leading ".." components cannot be climbed out of by name.
    for (size_t i = common; i < from.size(); ++i) {
        if (from[i] == "..") return to;
    }
    std::string out;
    for (size_t i = common; i < from.size(); ++i) out += "../";
    for (size_t i = common; i < target.size(); ++i) {
        out += target[i];
        if (i + 1 < target.size()) out += '/';
    }
    // The same folder on both sides leaves nothing to write, and an empty link would mean the page
    // itself, hence ".".
    return out.empty() ? "." : out;
}

std::string AbsolutePath(const std::string& path) {
    char real[PATH_MAX];
    // realpath() also resolves symbolic links, but it fails for a path that does not exist yet.
    // The code below then works on the text alone and leaves links as they are.
    if (realpath(path.c_str(), real) != nullptr) return real;
    std::string joined = path;
    if (!IsAbsolute(path)) {
        char cwd[PATH_MAX];
        // If the current folder cannot be told, the path comes back as it was given, still
        // relative.
        if (getcwd(cwd, sizeof cwd) == nullptr) return path;
        joined = std::string(cwd) + "/" + path;
    }
    std::string out;
    // Components() drops the root, so a slash goes before each part; the root itself has no parts
    // and is restored in the return.
    for (const std::string& part : Components(joined)) out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string EdgesText(const Rect& r) {
    return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + "]";
}

// css is inserted unescaped after the common rules, so that a page's rule wins over a common one
// of equal weight. The policy must keep 'unsafe-inline' for styles and scripts: both the style
// block here and the script of PageEnd() are inline, and the browser would ignore them otherwise.
std::string PageStart(const std::string& title, const std::string& css) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "img-src 'self' data: file:; style-src 'unsafe-inline'; script-src "
           "'unsafe-inline'\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" + Html(title) + "</title>\n<style>\n"
           "body { font: 14px/1.45 system-ui, sans-serif; margin: 0 24px 40px; color: #1d2125;"
           " background: #f4f5f7; }\n"
           "h1 { font-size: 22px; margin: 18px 0 6px; }\n"
           "h2 { font-size: 17px; margin: 22px 0 8px; }\n"
           "h3 { font-size: 14px; margin: 0 0 6px; }\n"
           "code, pre { font: 12px/1.4 ui-monospace, monospace; }\n"
           "pre { background: #fff; border: 1px solid #d5d8dc; padding: 8px; overflow-x: auto;"
           " margin: 6px 0; }\n"
           "a { color: #0b57b0; }\n"
           ".src { color: #555; margin: 0 0 12px; word-break: break-all; }\n"
           "table { border-collapse: collapse; background: #fff; }\n"
           "th, td { border: 1px solid #d5d8dc; padding: 3px 8px; text-align: left;"
           " vertical-align: top; }\n"
           "th { background: #eceef1; font-weight: 600; }\n"
           "td.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
           "table.counts th { font-weight: 500; }\n"
           "details { background: #fff; border: 1px solid #d5d8dc; border-radius: 4px;"
           " margin: 8px 0; }\n"
           "details > summary { cursor: pointer; padding: 6px 10px; }\n"
           "details[open] > summary { border-bottom: 1px solid #e3e5e8; }\n"
           "details > .body { padding: 8px 10px; }\n"
           "details details { margin: 8px 0 0; }\n"
           ".ok { color: #1b7a2f; font-weight: 600; }\n"
           ".bad { color: #b3261e; font-weight: 600; }\n"
           ".note { color: #555; }\n"
           "img.px { image-rendering: pixelated; }\n"
           "figure { margin: 0; display: inline-block; vertical-align: top; width: min-content; }\n"
           "figcaption { font-size: 12px; color: #444; max-width: 340px; }\n"
           "button { font: inherit; margin: 0 6px 6px 0; }\n" +
           css + "</style>\n</head>\n<body>\n";
}

std::string FoldButtons(const std::string& selector, const std::string& openLabel,
                        const std::string& foldLabel) {
    // The selector is escaped for the attribute; the browser undoes this when the script reads
    // data-target, so querySelectorAll() gets the selector as passed in.
    return "<p><button type=\"button\" data-fold=\"open\" data-target=\"" + Html(selector) +
           "\">" + Html(openLabel) + "</button><button type=\"button\" data-fold=\"fold\" "
           "data-target=\"" + Html(selector) + "\">" + Html(foldLabel) + "</button></p>\n";
}

std::string PageEnd() {
    // The script has to follow the buttons: it runs when the parser reaches it and attaches to the
    // buttons that exist by then.
    return "<script>\n"
           "document.querySelectorAll('button[data-fold]').forEach(function (b) {\n"
           "  b.addEventListener('click', function () {\n"
           "    var open = b.getAttribute('data-fold') === 'open';\n"
           "    document.querySelectorAll(b.getAttribute('data-target')).forEach(function (d) {\n"
           "      d.open = open;\n"
           "    });\n"
           "  });\n"
           "});\n"
           "</script>\n</body>\n</html>\n";
}

std::string CountSpan(const std::string& name, uint64_t n) {
    return "<span data-count=\"" + Html(name) + "\">" + std::to_string(n) + "</span>";
}

RgbImage ReducedCopy(const RgbImage& image, int maxEdge, int* factor) {
    // Finds the smallest whole factor that fits. 1920 x 1080 with maxEdge 480 gives 4 and a copy
    // of 480 x 270. maxEdge must be at least 1 for the search to end.
    int f = 1;
    while (std::max(image.width, image.height) > maxEdge * f) ++f;
    *factor = f;
    if (f == 1) return image;
    // The division drops a remainder at the right and bottom: with factor 4, 1081 rows give 270
    // and the last row is not used. A side shorter than the factor still gets one pixel.
    RgbImage out(std::max(1, image.width / f), std::max(1, image.height / f));
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int n = 0; n < 3; ++n) {
                int sum = 0, count = 0;
                // The bounds against the image matter for a side shorter than f, where the one
                // output pixel averages fewer source pixels; count keeps the divisor right.
                for (int dy = 0; dy < f && y * f + dy < image.height; ++dy) {
                    for (int dx = 0; dx < f && x * f + dx < image.width; ++dx) {
                        sum += image.At(x * f + dx, y * f + dy)[n];
                        ++count;
                    }
                }
                // Adding half the count rounds the mean to nearest.
                out.At(x, y)[n] = static_cast<uint8_t>((sum + count / 2) / count);
            }
        }
    }
    return out;
}

std::string FaceColour(int k) {
    static const char* const kColours[] = {"#ff4040", "#2fb82f", "#4090ff", "#e0b000",
                                           "#e040e0", "#00b8b8", "#ff8c00", "#9a6bff",
                                           "#7a7a7a", "#6fbf3a"};
    // The palette repeats after ten faces. In C++ the remainder of a negative number is negative,
    // so 10 is added before the second remainder: -1 gives 9, the last colour.
    return kColours[((k % 10) + 10) % 10];
}

}  // namespace tool
}  // namespace zu
