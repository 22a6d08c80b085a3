/*
 * Turns Json trees into text with a layout of its own. Append() walks a tree recursively, and
 * OverLines() tells it which nested values are broken over lines; strings go through StringText()
 * and floats through FloatText(). JsonLine() and JsonDocument() differ in the layout they ask for
 * at the outermost value and in the final line end.
 */
#include "common/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zu {
namespace tool {

namespace {

// A string literal; nlohmann-json escapes it and replaces invalid UTF-8 by U+FFFD.
std::string StringText(const std::string& s) {
    // -1 asks for no indentation and false keeps non-ASCII characters as UTF-8; without the
    // replace handler, dump() would throw on invalid UTF-8.
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Laid out over lines (below the outermost value): an array holding an object, an object
// with such a member.
bool OverLines(const Json& v) {
    // {"a": [{"x": 1}]} gives true; {"a": {"b": 1}} and [[{"x": 1}]] give false, as neither has an
    // object directly in an array that is itself the value or an object's member.
    if (v.is_array()) {
        for (const Json& e : v) {
            if (e.is_object()) return true;
        }
    } else if (v.is_object()) {
        for (const auto& m : v.items()) {
            if (OverLines(m.value())) return true;
        }
    }
    return false;
}

// v at the given indent (of its first line's owner); over lines when `lines`.
void Append(const Json& v, bool lines, int indent, std::string* out) {
    switch (v.type()) {
        case Json::value_t::object:
        case Json::value_t::array: {
            const bool object = v.is_object();
            const std::string pad = "\n" + std::string(static_cast<size_t>(indent) + 2, ' ');
            *out += object ? '{' : '[';
            bool first = true;
            for (const auto& m : v.items()) {
                *out += first ? "" : ",";
                if (lines) {
                    *out += pad;
                } else if (!first) {
                    *out += ' ';
                }
                if (object) *out += StringText(m.key()) + ": ";
                // Once a value is on one line, lines is false for everything inside it.
                Append(m.value(), lines && OverLines(m.value()), indent + 2, out);
                first = false;
            }
            // first is still true for an empty container, which therefore stays {} or [].
            if (lines && !first) *out += "\n" + std::string(static_cast<size_t>(indent), ' ');
            *out += object ? '}' : ']';
            return;
        }
        case Json::value_t::string:
            *out += StringText(v.get_ref<const std::string&>());
            return;
        case Json::value_t::number_float:
            *out += FloatText(v.get<float>());
            return;
        case Json::value_t::number_integer:
            *out += std::to_string(v.get<int64_t>());
            return;
        case Json::value_t::number_unsigned:
            *out += std::to_string(v.get<uint64_t>());
            return;
        case Json::value_t::boolean:
            *out += v.get<bool>() ? "true" : "false";
            return;
        default:  // null; the writers build no binary values
            *out += "null";
            return;
    }
}

}  // namespace

Json EdgesArray(const Rect& r) { return Json::array({r.left, r.top, r.right, r.bottom}); }

Json EdgesObject(const Rect& r) {
    return {{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}};
}

std::string JsonLine(const Json& v) {
    std::string out;
    Append(v, false, 0, &out);
    return out;
}

std::string JsonDocument(const Json& v) {
    std::string out;
    Append(v, v.is_object() || v.is_array(), 0, &out);
    return out + "\n";
}

std::string FloatText(float v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    // Nine significant digits are enough for any finite 32-bit float, so the last pass always
    // reads back. 16777216 comes back as 16777200 from six digits and 16777220 from seven, and
    // stops the loop at eight.
    for (int precision = 6; precision <= 9; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

std::string Utf8Text(const std::string& s) {
    // Parsing the literal undoes the escapes StringText() added, so only the replaced bytes differ
    // from s.
    return Json::parse(StringText(s)).get<std::string>();
}

}  // namespace tool
}  // namespace zu
