/*
 * Turns the results.json of a finished demo run into a static page, report.html, in the same
 * folder. WriteDemoPage reads and parses the JSON, Page builds the whole text in memory, and the
 * file is written last, so a missing key or a wrong type ends the program before report.html is
 * touched. Keys are looked up with at(), which throws; the one catch in WriteDemoPage turns that
 * into Fail. Free text passes through Html() on its way into the markup, while numbers go in as
 * they are.
 */
#include "report/demo_page.h"

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/json.h"
#include "report/html_page.h"

namespace zu {
namespace tool {

namespace {

using nlohmann::json;

Rect RectOf(const json& o) {
    return {o.at("left").get<int32_t>(), o.at("top").get<int32_t>(), o.at("right").get<int32_t>(),
            o.at("bottom").get<int32_t>()};
}

// Puts html into the cell unchanged, so the caller escapes free text first. With number set, the
// cell gets the class "n", which the common style sheet aligns to the right. data-field carries
// the JSON key's name.
std::string Cell(const std::string& field, const std::string& html, bool number = false) {
    return "<td" + std::string(number ? " class=\"n\"" : "") + " data-field=\"" + field + "\">" +
           html + "</td>";
}

const char kCss[] =
    ".sheet img { max-width: 100%; height: auto; display: block; background: #202020; }\n"
    "table.faces img { display: block; }\n"
    "td[data-field=faceRect], td[data-field=rectExpand], td[data-field=scale] {"
    " white-space: nowrap; }\n";

std::string Page(const json& r) {
    const json& frame = r.at("frame");
    const json& calls = r.at("calls");
    const json& faces = r.at("faces");
    const std::string w = std::to_string(frame.at("width").get<int>());
    const std::string h = std::to_string(frame.at("height").get<int>());
    std::string s = PageStart("zu-facepp demo", kCss);
    s += "<h1>zu-facepp demo</h1>\n<p class=\"src\">photo <code>" +
         Html(r.at("input").get<std::string>()) + "</code> composed into a " + w + "&times;" + h +
         " NV12 frame (<a href=\"frame.png\">frame.png</a>) &middot; records: <a "
         "href=\"results.json\">results.json</a></p>\n";
    // Both counts are the lengths of the arrays shown below, so they agree with the number of
    // table rows.
    s += "<table class=\"counts\">\n<tr><th>frame calls</th><td class=\"n\">" +
         CountSpan("calls", calls.size()) + "</td></tr>\n<tr><th>faces processed</th><td "
         "class=\"n\">" + CountSpan("faces", faces.size()) + "</td></tr>\n<tr><th>result</th><td>" +
         std::to_string(r.at("result").get<int>()) + " (" + Html(r.at("meaning").get<std::string>()) +
         ")</td></tr>\n</table>\n";
    s += "<h2>Contact sheet</h2>\n<div class=\"sheet\"><a href=\"contact_sheet.png\"><img "
         "src=\"contact_sheet.png\" alt=\"contact sheet: the frame with the faces' rectangles, "
         "and the faces\"></a></div>\n";
    s += "<h2>Frame calls</h2>\n<table class=\"calls\"><tr><th>call</th><th>frameId</th>"
         "<th>faceRoll</th><th>faceNum</th><th>result</th><th>faces done</th></tr>\n";
    for (const json& c : calls) {
        s += "<tr data-record=\"call\">" +
             Cell("call", std::to_string(c.at("call").get<int>()), true) +
             Cell("frameId", std::to_string(c.at("frameId").get<int64_t>()), true) +
             Cell("faceRoll", std::to_string(c.at("faceRoll").get<int>()), true) +
             Cell("faceNum", std::to_string(c.at("faceNum").get<int>()), true) +
             Cell("result", std::to_string(c.at("result").get<int>()) + " (" +
                                Html(c.at("meaning").get<std::string>()) + ")") +
             Cell("facesDone", std::to_string(c.at("facesDone").get<int>()), true) + "</tr>\n";
    }
    s += "</table>\n<h2>Faces</h2>\n<table class=\"faces\"><tr><th>face</th><th>#</th><th>call"
         "</th><th>roll</th><th>faceRect</th><th>rectExpand</th><th>scale</th><th>what</th>"
         "</tr>\n";
    for (const json& f : faces) {
        // A face may lack "png"; the default is then an empty string and the picture cell stays
        // empty. A key that is present with another type still throws.
        const std::string png = f.value("png", std::string());
        // UrlPath() comes first and Html() second: a file a&b.png becomes a%26b.png, and the
        // result is then fit for the quoted attribute.
        const std::string pic =
            png.empty() ? "" : "<img class=\"px\" src=\"" + Html(UrlPath(png)) +
                                   "\" width=\"112\" height=\"112\" alt=\"face " +
                                   std::to_string(f.at("index").get<int>()) + "\">";
        s += "<tr data-record=\"face\"><td>" + pic + "</td>" +
             Cell("index", std::to_string(f.at("index").get<int>()), true) +
             Cell("call", std::to_string(f.at("call").get<int>()), true) +
             Cell("faceRoll", std::to_string(f.at("faceRoll").get<int>()), true) +
             Cell("faceRect", EdgesText(RectOf(f.at("faceRect")))) +
             Cell("rectExpand", EdgesText(RectOf(f.at("rectExpand")))) +
             Cell("scale", FloatText(f.at("scaleW").get<float>()) + " &times; " +
                               FloatText(f.at("scaleH").get<float>())) +
             Cell("what", Html(f.value("what", std::string()))) + "</tr>\n";
    }
    s += "</table>\n";
    return s + PageEnd();
}

}  // namespace

void WriteDemoPage(const std::string& outDir) {
    const std::string dir = WithSlash(outDir);
    std::string text;
    if (!ReadWholeFile(dir + "results.json", &text)) Fail(SysError("cannot read", dir + "results.json"));
    std::string page;
    try {
        // Page() is called inside the try as well, because at() and get() throw json::exception
        // just as the parser does. The write stays outside it, since it involves no JSON.
        page = Page(json::parse(text));
    } catch (const json::exception& e) {
        Fail("'" + dir + "results.json' is no results.json of this tool: " + e.what());
    }
    WriteText(dir + "report.html", page);
}

}  // namespace tool
}  // namespace zu
