// The JSON of every file zu-facepp writes (results.json, replay.json, manifest.jsonl, boxes
// lines): values built as Json trees, written by one writer.
//
// Text is UTF-8: bytes of a string that do not form UTF-8 (a file name in another
// encoding) are written as U+FFFD. Floating-point numbers are 32-bit floats, written as the
// shortest text that reads back as the same float, null when not finite. Members keep the
// order they were added in and are separated by ", " and ": ".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ZuFacePreprocess.h"

namespace zu {
namespace tool {

// nlohmann-json's ordered form with 32-bit floats as its floating-point numbers: a float
// put into a Json stays the float it is (Json(record.scaleW)).
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                  std::int64_t, std::uint64_t, float>;

// A rectangle as [left, top, right, bottom] (manifest, boxes lines) and as
// {"left": .., "top": .., "right": .., "bottom": ..} (results.json, replay.json).
Json EdgesArray(const Rect& r);
Json EdgesObject(const Rect& r);

// v on one line, without a line end: the lines of manifest.jsonl and of boxes files.
std::string JsonLine(const Json& v);

// v as a document over lines, ending in '\n': the outermost value one member or element a
// line, each level indented by two more; below it only an array that holds an object, and
// an object with a member so laid out, go over lines; everything else stays on one line
// (results.json: a line per call and per face).
std::string JsonDocument(const Json& v);

// The shortest of "%.6g" .. "%.9g" that strtof reads back as v; "null" when v is not finite.
std::string FloatText(float v);

// s as a JSON string holds it: invalid UTF-8 replaced by U+FFFD, as the writer does.
std::string Utf8Text(const std::string& s);

}  // namespace tool
}  // namespace zu
