// The pieces every page of zu-facepp is made of (replay's report.html, batch's index.html,
// demo's report.html): escaped text, relative links, the page's head with its style sheet,
// and its end with the few lines of script that fold and unfold sections.
//
// A page is one static file. Its pictures are PNG files beside it, named by relative
// links, so that it opens from file:// and keeps working when its folder is copied; it
// loads nothing from the network (its content security policy allows only local files and
// inline data), and it works without script too: sections are <details> elements, which
// the browser folds by itself; the script only adds buttons that open or fold all of them.
//
// Whatever comes from outside (file names, log lines, messages) goes into a page through
// Html() only; links through UrlPath() and then Html().
#pragma once

#include <cstdint>
#include <string>

#include "ZuFacePreprocess.h"
#include "image/rgb_image.h"

namespace zu {
namespace tool {

// s as HTML text, safe in element content and in attribute values quoted with " or ':
// & < > " ' as character references, bytes that are no UTF-8 as U+FFFD (as the JSON
// files have them).
std::string Html(const std::string& s);

// A relative path as a URL path: every byte but letters, digits, "-._~" and "/"
// percent-encoded (so "?" and "#" in a file name stay part of it).
std::string UrlPath(const std::string& relativePath);

// The path that leads from the folder `fromDir` to `to`, relative when the two are
// relative paths of the same tree or both absolute: "a/b" from "x" is "../a/b". Either
// may hold "." and ".." components. Absolute `to` from a relative folder (or the other
// way) stays `to`.
std::string RelativePath(const std::string& fromDir, const std::string& to);

// The absolute, normalised form of path: the real path when it exists, else the path
// joined to the current folder with "." and ".." components resolved.
std::string AbsolutePath(const std::string& path);

// "[l, t, r, b]", as the manifest writes a rectangle.
std::string EdgesText(const Rect& r);

// The head of a page up to and including <body>: the title (escaped here), the common
// style sheet and `css` after it.
std::string PageStart(const std::string& title, const std::string& css = "");
// Buttons that open (or fold) every <details> matching the CSS selector.
std::string FoldButtons(const std::string& selector, const std::string& openLabel,
                        const std::string& foldLabel);
// The script of the fold buttons and the end of the page.
std::string PageEnd();

// A number on the page that the JSON also holds: <span data-count="name">n</span>.
std::string CountSpan(const std::string& name, uint64_t n);

// The image shrunk by whole factors until its longer side is at most maxEdge (box
// filtered); *factor gets the factor (1: the image as it is).
RgbImage ReducedCopy(const RgbImage& image, int maxEdge, int* factor);

// The colour of face k in pictures and pages (the contact sheet's palette), "#rrggbb".
std::string FaceColour(int k);

}  // namespace tool
}  // namespace zu
