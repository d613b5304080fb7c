/*
 * Turns a JSON object held in memory into a flat list of nodes and reads typed values back out of
 * it. parse() descends through value(), which adds a node ahead of its children and gathers child
 * indexes on a shared stack until the container closes and they move to kids. Strings stay as
 * offsets from text, so parsing copies none of them. The same structure can be built through
 * start(), add(), the setters and close(), with finish() last because it sets the base of those
 * offsets. FastValue is an index into such a document; a parse that fails leaves partial nodes
 * behind.
 */
#include "Classes/Protocol/FastJson.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace fastjson {

namespace {
constexpr int kMaxDepth = 64;  // deeper texts go to jsoncpp (and its limit)

// The bytes that may follow a number or a literal. In 1.5 the digits stop at the dot, which is not
// listed, so value() refuses the number instead of taking it as 1.
bool endsToken(char c) {
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
}  // namespace

bool Document::check(const char* t, size_t n) {
    // A null root is accepted here because parse() insists on an opening brace. It must be exactly
    // these four bytes, with no space around them, and the nodes of an earlier text stay as they
    // were.
    if (n == 4 && std::memcmp(t, "null", 4) == 0) return true;
    escapes_ = true;
    const bool ok = parse(t, n);
    // Reset so that a later parse() on the same document refuses escapes again.
    escapes_ = false;
    return ok;
}

bool Document::parse(const char* t, size_t n) {
    text = t;
    p = t;
    end = t + n;
    nodes.clear();
    kids.clear();
    // A parse that gave up halfway leaves its collected children here.
    stack.clear();
    // Offsets and lengths are stored in 32 bits, so a longer text could not be addressed.
    if (n >= UINT32_MAX) return false;
    ws();
    if (p >= end || *p != '{') return false;
    uint32_t root = 0;
    if (!value(root, 0)) return false;
    ws();
    // Anything but whitespace after the closing brace fails the whole text.
    return p == end;
}

void Document::start() {
    nodes.clear();
    kids.clear();
    own_.clear();
    text = nullptr;
}

// The index stays valid as the list grows; a reference to the node may not, since the vector can
// move its storage.
uint32_t Document::add(Node::Type type) {
    nodes.emplace_back();
    nodes.back().type = type;
    return static_cast<uint32_t>(nodes.size() - 1);
}

// Records an offset, not a pointer, because own_ may move whenever more bytes are appended.
void Document::setString(uint32_t index, const char* s, size_t n) {
    nodes[index].off = static_cast<uint32_t>(own_.size());
    nodes[index].len = static_cast<uint32_t>(n);
    own_.append(s, n);
}

void Document::setKey(uint32_t index, const char* s, size_t n) {
    nodes[index].keyOff = static_cast<uint32_t>(own_.size());
    nodes[index].keyLen = static_cast<uint32_t>(n);
    own_.append(s, n);
}

// The children become one contiguous run in kids, so first and count are enough to find them. A
// container that is not closed keeps count 0 and reads as empty.
void Document::close(uint32_t index, const uint32_t* children, size_t n) {
    nodes[index].first = static_cast<uint32_t>(kids.size());
    nodes[index].count = static_cast<uint32_t>(n);
    kids.insert(kids.end(), children, children + n);
}

bool Document::string(uint32_t& off, uint32_t& len) {
    // At the opening quote. Control bytes, and escapes unless checking, are
    // left to jsoncpp.
    ++p;
    const char* start = p;
    while (p < end) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fail the control
        // byte test below.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            off = static_cast<uint32_t>(start - text);
            len = static_cast<uint32_t>(p - start);
            ++p;
            return true;
        }
        if (c < 0x20) return false;
        if (c == '\\') {
            if (!escapes_ || ++p >= end) return false;
            static const char simple[] = "\"\\/bfnrt";
            if (*p == 'u') {
                // Only \u00XX, the form writers give control bytes; other code
                // points (and surrogate pairs) are jsoncpp's to judge.
                for (int k = 0; k < 4; ++k) {
                    if (++p >= end) return false;
                    const unsigned char h = static_cast<unsigned char>(*p);
                    if (k < 2 ? h != '0' : !std::isxdigit(h)) return false;
                }
            } else if (!std::strchr(simple, *p) || *p == '\0') {
                return false;
            }
        }
        // Steps over a plain byte or over the last byte of an escape; an escaped quote is
        // therefore not seen as the end of the string.
        ++p;
    }
    return false;
}

// Reads one value at p and leaves p just behind it. The node is reserved first, which makes the
// root node 0. For {"a":[1,2],"b":3} the nodes are 0 object, 1 array, 2 and 3 its numbers, 4 the
// last number; kids becomes 2,3,1,4, with first 0 for the array and 2 for the root.
bool Document::value(uint32_t& index, int depth) {
    // The root has depth 0, so a value at depth 64 still passes and one at 65 fails. This also
    // bounds the recursion.
    if (p >= end || depth > kMaxDepth) return false;
    index = static_cast<uint32_t>(nodes.size());
    nodes.emplace_back();
    const char c = *p;
    if (c == '{' || c == '[') {
        const bool object = c == '{';
        ++p;
        // Entries from base up belong to this container; those below are the unfinished lists of
        // the enclosing ones.
        const size_t base = stack.size();
        ws();
        const char close = object ? '}' : ']';
        if (p < end && *p == close) {
            ++p;
        } else {
            for (;;) {
                uint32_t keyOff = 0, keyLen = 0;
                if (object) {
                    if (p >= end || *p != '"' || !string(keyOff, keyLen)) return false;
                    // A repeated key: jsoncpp keeps the last one; leave it to jsoncpp.
                    for (size_t k = base; k < stack.size(); ++k) {
                        const Node& other = nodes[stack[k]];
                        if (other.keyLen == keyLen && std::memcmp(text + other.keyOff, text + keyOff, keyLen) == 0)
                            return false;
                    }
                    ws();
                    if (p >= end || *p != ':') return false;
                    ++p;
                    ws();
                }
                uint32_t child = 0;
                if (!value(child, depth + 1)) return false;
                nodes[child].keyOff = keyOff;
                nodes[child].keyLen = keyLen;
                stack.push_back(child);
                ws();
                if (p < end && *p == ',') {
                    ++p;
                    ws();
                    // The next round demands a key or a value, so a trailing comma as in [1,]
                    // fails.
                    continue;
                }
                if (p < end && *p == close) {
                    ++p;
                    break;
                }
                return false;
            }
        }
        // Looked up only now, because reading the children may have moved the node list.
        Node& n = nodes[index];
        n.type = object ? Node::Object : Node::Array;
        n.first = static_cast<uint32_t>(kids.size());
        n.count = static_cast<uint32_t>(stack.size() - base);
        kids.insert(kids.end(), stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
        // Hands the stack back as the enclosing container left it.
        stack.resize(base);
        return true;
    }
    if (c == '"') {
        uint32_t off = 0, len = 0;
        if (!string(off, len)) return false;
        Node& n = nodes[index];
        n.type = Node::String;
        n.off = off;
        n.len = len;
        return true;
    }
    auto literal = [&](const char* word, size_t len) {
        if (static_cast<size_t>(end - p) < len || std::memcmp(p, word, len) != 0) return false;
        p += len;
        return p == end || endsToken(*p);
    };
    if (c == 't' || c == 'f' || c == 'n') {
        Node& n = nodes[index];
        if (c == 't' && literal("true", 4)) {
            n.type = Node::Bool;
            n.b = true;
            return true;
        }
        if (c == 'f' && literal("false", 5)) {
            n.type = Node::Bool;
            return true;
        }
        // Nothing to store for null: a new node already has that type.
        return c == 'n' && literal("null", 4);
    }
    // Integers: -?(0|[1-9][0-9]*), at most 19 digits; fractions, exponents,
    // leading zeros and longer numbers are jsoncpp's.
    const bool negative = c == '-';
    if (negative) ++p;
    if (p >= end || *p < '0' || *p > '9') return false;
    if (*p == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9') return false;
    uint64_t v = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // Nineteen digits reach at most 9999999999999999999, which fits 64 unsigned bits, so v
        // cannot overflow.
        if (++digits > 19) return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p < end && !endsToken(*p)) return false;
    Node& n = nodes[index];
    if (negative) {
        // The smallest signed 64-bit value, -9223372036854775808, is refused too, since its
        // magnitude is one above INT64_MAX.
        if (v > static_cast<uint64_t>(INT64_MAX)) return false;
        n.type = Node::Int;
        n.i = -static_cast<int64_t>(v);
    } else if (v <= static_cast<uint64_t>(INT64_MAX)) {
        n.type = Node::Int;
        n.i = static_cast<int64_t>(v);
    } else {
        // For example 9223372036854775808, the first value too large for Int.
        n.type = Node::UInt;
        n.u = v;
    }
    return true;
}

Json::Value toJsonValue(const Document& d, uint32_t index) {
    if (index >= d.nodes.size()) return Json::Value();
    const Node& n = d.nodes[index];
    switch (n.type) {
        case Node::Null: return Json::Value();
        case Node::Bool: return Json::Value(n.b);
        case Node::Int: return Json::Value(static_cast<Json::Int64>(n.i));
        case Node::UInt: return Json::Value(static_cast<Json::UInt64>(n.u));
        case Node::Real: return Json::Value(n.d);
        case Node::String: return Json::Value(std::string(d.text + n.off, n.len));
        case Node::Array:
        case Node::Object: break;
    }
    Json::Value v(n.type == Node::Array ? Json::arrayValue : Json::objectValue);
    for (uint32_t k = 0; k < n.count; ++k) {
        const uint32_t c = d.kids[n.first + k];
        if (n.type == Node::Array)
            v.append(toJsonValue(d, c));
        else
            v[std::string(d.text + d.nodes[c].keyOff, d.nodes[c].keyLen)] = toJsonValue(d, c);
    }
    return v;
}

// Scans the members in order, comparing lengths before bytes. A missing key, or a value that is no
// object, gives a default FastValue that reads as null, so root["a"]["b"] needs no check in
// between.
FastValue FastValue::operator[](const std::string& key) const {
    if (!isObject()) return FastValue();
    const Node& n = node();
    for (uint32_t k = 0; k < n.count; ++k) {
        const uint32_t c = d_->kids[n.first + k];
        const Node& m = d_->nodes[c];
        if (m.keyLen == key.size() && std::memcmp(d_->text + m.keyOff, key.data(), key.size()) == 0)
            return FastValue(d_, static_cast<int32_t>(c));
    }
    return FastValue();
}

std::vector<std::string> FastValue::getMemberNames() const {
    std::vector<std::string> names;
    if (!isObject()) return names;
    const Node& n = node();
    for (uint32_t k = 0; k < n.count; ++k) {
        const Node& m = d_->nodes[d_->kids[n.first + k]];
        names.emplace_back(d_->text + m.keyOff, m.keyLen);
    }
    return names;
}

FastValue FastValue::operator[](unsigned index) const {
    if (!isArray() || index >= node().count) return FastValue();
    return FastValue(d_, static_cast<int32_t>(d_->kids[node().first + index]));
}

// The conversions and failures of Json::Value's as...() for these types.
bool FastValue::asBool() const {
    switch (type()) {
        case Node::Null: return false;
        case Node::Bool: return node().b;
        case Node::Int: return node().i != 0;
        case Node::UInt: return node().u != 0;
        case Node::Real: return Json::Value(node().d).asBool();
        // Strings, arrays and objects end here; text such as "1" is not converted.
        default: throw Json::LogicError("Value is not convertible to bool.");
    }
}

int FastValue::asInt() const {
    switch (type()) {
        case Node::Null: return 0;
        case Node::Bool: return node().b ? 1 : 0;
        case Node::Int:
            if (node().i < INT_MIN || node().i > INT_MAX) throw Json::LogicError("LargestInt out of Int range");
            return static_cast<int>(node().i);
        // Thrown without looking at the number, because the reader uses UInt only above INT64_MAX.
        case Node::UInt: throw Json::LogicError("LargestUInt out of Int range");
        case Node::Real: return Json::Value(node().d).asInt();
        default: throw Json::LogicError("Value is not convertible to Int.");
    }
}

unsigned FastValue::asUInt() const {
    switch (type()) {
        case Node::Null: return 0;
        case Node::Bool: return node().b ? 1 : 0;
        case Node::Int:
            // 4294967295 passes; 4294967296 and -1 throw.
            if (node().i < 0 || node().i > static_cast<int64_t>(UINT_MAX))
                throw Json::LogicError("LargestInt out of UInt range");
            return static_cast<unsigned>(node().i);
        case Node::UInt: throw Json::LogicError("LargestUInt out of UInt range");
        case Node::Real: return Json::Value(node().d).asUInt();
        default: throw Json::LogicError("Value is not convertible to UInt.");
    }
}

double FastValue::asDouble() const {
    switch (type()) {
        case Node::Null: return 0.0;
        case Node::Bool: return node().b ? 1.0 : 0.0;
        // Magnitudes above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        case Node::Int: return static_cast<double>(node().i);
        case Node::UInt: return static_cast<double>(node().u);
        case Node::Real: return node().d;
        default: throw Json::LogicError("Value is not convertible to double.");
    }
}

std::string FastValue::asString() const {
    switch (type()) {
        case Node::Null: return std::string();
        case Node::Bool: return node().b ? "true" : "false";
        case Node::Int: return std::to_string(node().i);
        case Node::UInt: return std::to_string(node().u);
        case Node::Real: return Json::Value(node().d).asString();
        // A copy, so the result remains usable after the document is reused.
        case Node::String: return std::string(d_->text + node().off, node().len);
        default: throw Json::LogicError("Type is not convertible to string");
    }
}

}  // namespace fastjson
