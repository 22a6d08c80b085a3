// A small strict JSON reader for the tool tests: enough to check that the output is valid
// JSON and to look at its values.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zutest {

// Reads JSON text into a tree of Json values by recursive descent, in one pass without backing up.
// JsonReader::Parse starts Value at depth 0; Value picks a branch from the next character and
// calls itself for members and elements. The helpers share pos_, moving it past what they accept,
// and the first failure returns false all the way up. The tree is filled in place and not cleared
// first, so Parse needs a default Json, which after a failure holds the part read so far. In the
// result, kind tells which of the other members carries the value.
struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    bool Has(const std::string& key) const { return kind == kObject && fields.count(key) != 0; }
    // A missing key, or a value that is no object, gives a shared null value instead of failing,
    // so lookups can be chained: j["a"]["b"] is null when "a" is absent.
    const Json& operator[](const std::string& key) const {
        static const Json kMissing;
        auto it = fields.find(key);
        return it == fields.end() ? kMissing : it->second;
    }
    // Unlike the lookup by key, an index past the end throws std::out_of_range.
    const Json& operator[](size_t i) const { return items.at(i); }
    // Scalars have no fields, so they give 0; a string does not give its length.
    size_t size() const { return kind == kArray ? items.size() : fields.size(); }
    // Drops the fraction (2.9 gives 2) and gives 0 for a value that is no number; the number must
    // fit an int.
    int Int() const { return static_cast<int>(number); }
};

class JsonReader {
 public:
    // Parses the whole text; false (with a message) on any syntax error or trailing text.
    static bool Parse(const std::string& text, Json* out, std::string* error) {
        JsonReader r(text);
        bool ok = r.Value(out, 0);
        r.Space();
        if (ok && r.pos_ != text.size()) ok = r.Error("trailing text");
        if (!ok) *error = r.error_;
        return ok;
    }

 private:
    explicit JsonReader(const std::string& t) : t_(t) {}

    bool Error(const std::string& what) {
        // Keeps the first message only, with the byte offset, counted from 0, where reading
        // stopped.
        if (error_.empty()) error_ = what + " at byte " + std::to_string(pos_);
        return false;
    }
    void Space() {
        while (pos_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[pos_]))) ++pos_;
    }
    bool Literal(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        // A text that ends too early compares unequal. What follows the word is left to the
        // caller: "truex" passes here and fails in Parse as trailing text at byte 4.
        if (t_.compare(pos_, n, word) != 0) return Error(std::string("expected ") + word);
        pos_ += n;
        return true;
    }
    bool String(std::string* out) {
        if (pos_ >= t_.size() || t_[pos_] != '"') return Error("expected string");
        ++pos_;
        while (pos_ < t_.size() && t_[pos_] != '"') {
            char c = t_[pos_++];
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return Error("control character in string");
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (pos_ >= t_.size()) return Error("bad escape");
            char e = t_[pos_++];
            switch (e) {
                case '"': case '\\': case '/': out->push_back(e); break;
                case 'n': out->push_back('\n'); break;
                case 't': out->push_back('\t'); break;
                case 'r': out->push_back('\r'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'u': {
                    if (pos_ + 4 > t_.size()) return Error("bad \\u escape");
                    unsigned v = std::strtoul(t_.substr(pos_, 4).c_str(), nullptr, 16);
                    pos_ += 4;
                    out->push_back(v < 0x80 ? static_cast<char>(v) : '?');
                    break;
                }
                default: return Error("bad escape");
            }
        }
        if (pos_ >= t_.size()) return Error("unterminated string");
        ++pos_;
        return true;
    }
    // Checks the form by hand because strtod alone would also take "inf" or hex. "-1.5e3" passes
    // as sign, digits, fraction and exponent and gives -1500; "1." fails for want of a digit.
    bool Number(double* out) {
        size_t start = pos_;
        if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
        auto digits = [&]() {
            size_t s = pos_;
            while (pos_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[pos_]))) ++pos_;
            return pos_ > s;
        };
        if (!digits()) return Error("bad number");
        if (pos_ < t_.size() && t_[pos_] == '.') {
            ++pos_;
            if (!digits()) return Error("bad number");
        }
        if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
            if (!digits()) return Error("bad number");
        }
        *out = std::strtod(t_.substr(start, pos_ - start).c_str(), nullptr);
        return true;
    }
    bool Value(Json* v, int depth) {
        // Bounds the recursion: the outermost value has depth 0, so 65 nested arrays pass and a
        // 66th fails.
        if (depth > 64) return Error("too deep");
        Space();
        if (pos_ >= t_.size()) return Error("unexpected end");
        char c = t_[pos_];
        if (c == '{') {
            v->kind = Json::kObject;
            ++pos_;
            Space();
            // The empty object is settled before the loop, so a comma must be followed by another
            // key and {"a":1,} fails.
            if (pos_ < t_.size() && t_[pos_] == '}') return ++pos_, true;
            for (;;) {
                Space();
                std::string key;
                if (!String(&key)) return false;
                Space();
                if (pos_ >= t_.size() || t_[pos_] != ':') return Error("expected ':'");
                ++pos_;
                // Must come before fields[key], which would hand back the first value to be filled
                // a second time.
                if (v->fields.count(key) != 0) return Error("duplicate key " + key);
                if (!Value(&v->fields[key], depth + 1)) return false;
                Space();
                if (pos_ < t_.size() && t_[pos_] == ',') { ++pos_; continue; }
                if (pos_ < t_.size() && t_[pos_] == '}') return ++pos_, true;
                return Error("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v->kind = Json::kArray;
            ++pos_;
            Space();
            if (pos_ < t_.size() && t_[pos_] == ']') return ++pos_, true;
            for (;;) {
                v->items.emplace_back();
                if (!Value(&v->items.back(), depth + 1)) return false;
                Space();
                if (pos_ < t_.size() && t_[pos_] == ',') { ++pos_; continue; }
                if (pos_ < t_.size() && t_[pos_] == ']') return ++pos_, true;
                return Error("expected ',' or ']'");
            }
        }
        if (c == '"') return v->kind = Json::kString, String(&v->text);
        if (c == 't') return v->kind = Json::kBool, v->boolean = true, Literal("true");
        if (c == 'f') return v->kind = Json::kBool, Literal("false");
        if (c == 'n') return v->kind = Json::kNull, Literal("null");
        // Whatever starts no other value ends up here, so a stray character, or the bracket in
        // [1,], is reported as a bad number.
        return v->kind = Json::kNumber, Number(&v->number);
    }

    const std::string& t_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace zutest
