/*
 * Parses JSON text into a flat array of nodes that refer to each other by index, reads values back
 * out, and replays or builds such trees. Parsing handles a strict subset in one recursive pass and
 * answers false for the rest, after which read() hands the same text to the jsoncpp route. Strings
 * and keys are offset and length pairs relative to text, which points either at the caller's
 * buffer or at own_. A container's children are one contiguous run in kids, whether parsed by
 * Document::value or built through DocumentOut. FastValue looks values up in that structure, and
 * emit walks it into a JsonOut.
 */
#include "Classes/Protocol/FastJson.h"

#include "Classes/Protocol/JsonOut.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstring>

namespace fastjson {

namespace {
constexpr int kMaxDepth = 64;  // deeper texts go to jsoncpp (and its limit)

// A number or literal has to stop at one of these or at the end of the text, so 12x and truex are
// refused instead of being split in two.
bool endsToken(char c) {
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
}  // namespace

// Accepts text without decoding it: escapes are validated but stay raw in the slices. A bare null
// is let through first because parse() insists on an object at the root; that path leaves the
// nodes untouched.
bool Document::check(const char* t, size_t n) {
    if (n == 4 && std::memcmp(t, "null", 4) == 0) return true;
    escapes_ = true;
    const bool ok = parse(t, n);
    // Reset on success and failure alike, so a later read() again declines text with escapes.
    escapes_ = false;
    return ok;
}

// Nodes store offsets into t rather than copies, so t must outlive their use. False means only
// that the text is outside this parser's subset, and nodes may then be half built.
bool Document::parse(const char* t, size_t n) {
    text = t;
    p = t;
    end = t + n;
    nodes.clear();
    kids.clear();
    stack.clear();
    // Offsets and lengths are kept in 32 bits.
    if (n >= UINT32_MAX) return false;
    ws();
    if (p >= end || *p != '{') return false;
    uint32_t root = 0;
    if (!value(root, 0)) return false;
    ws();
    // Only whitespace may follow the root object.
    return p == end;
}

Document& Document::operator=(const Document& o) {
    if (this == &o) return *this;
    nodes = o.nodes;
    kids = o.kids;
    own_ = o.own_;
    // If the source reads from its own storage, the copy must point at its own own_; otherwise
    // both share the external buffer and depend on its lifetime.
    text = o.text == o.own_.data() ? own_.data() : o.text;
    return *this;
}

Document& Document::operator=(Document&& o) noexcept {
    if (this == &o) return *this;
    // Has to be decided before the moves: moving a short std::string can change where its
    // characters live, so the old pointer can't be reused or compared afterwards.
    const bool owned = o.text == o.own_.data();
    nodes = std::move(o.nodes);
    kids = std::move(o.kids);
    own_ = std::move(o.own_);
    text = owned ? own_.data() : o.text;
    o.text = nullptr;
    return *this;
}

void Document::start() {
    nodes.clear();
    kids.clear();
    own_.clear();
    text = nullptr;
}

uint32_t Document::add(Node::Type type) {
    nodes.emplace_back();
    nodes.back().type = type;
    return static_cast<uint32_t>(nodes.size() - 1);
}

// Appending can reallocate own_ and leave an earlier text pointer stale, which is why DocumentOut
// calls finish() after adding bytes. The offsets themselves stay valid.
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

// children holds node indices; they are copied to the end of kids as one run, which first and
// count then describe.
void Document::close(uint32_t index, const uint32_t* children, size_t n) {
    nodes[index].first = static_cast<uint32_t>(kids.size());
    nodes[index].count = static_cast<uint32_t>(n);
    kids.insert(kids.end(), children, children + n);
}

// Yields the slice between the quotes and leaves p just past the closing one. False covers an
// unterminated string too.
bool Document::string(uint32_t& off, uint32_t& len) {
    // At the opening quote. Control bytes, and escapes unless checking, are
    // left to jsoncpp.
    ++p;
    const char* start = p;
    while (p < end) {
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
        ++p;
    }
    return false;
}

bool Document::value(uint32_t& index, int depth) {
    // The root is at depth 0, so a value at depth 64 is accepted and one at 65 is not.
    if (p >= end || depth > kMaxDepth) return false;
    // The slot is taken before the children are parsed, so a parent's index is lower than theirs
    // and the root is node 0.
    index = static_cast<uint32_t>(nodes.size());
    nodes.emplace_back();
    const char c = *p;
    if (c == '{' || c == '[') {
        const bool object = c == '{';
        ++p;
        // All nesting levels share one stack; entries from base upward are the children of this
        // container.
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
                // After a comma the loop demands another member or element, so a trailing comma as
                // in [1,] fails.
                if (p < end && *p == ',') {
                    ++p;
                    ws();
                    continue;
                }
                if (p < end && *p == close) {
                    ++p;
                    break;
                }
                return false;
            }
        }
        // Taken only now, because parsing children grows nodes and would invalidate an earlier
        // reference.
        Node& n = nodes[index];
        n.type = object ? Node::Object : Node::Array;
        n.first = static_cast<uint32_t>(kids.size());
        n.count = static_cast<uint32_t>(stack.size() - base);
        // Inner containers finish first, which keeps each run contiguous. For {"a":[1,2],"b":3}
        // the array, node 1, stores kids 2,3 with first 0; the root then appends 1,4 with first 2
        // and count 2.
        kids.insert(kids.end(), stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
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
    // The false and null cases write no payload, so they rely on a new Node defaulting to b false
    // and type Null.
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
        // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so v can't wrap.
        if (++digits > 19) return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p < end && !endsToken(*p)) return false;
    Node& n = nodes[index];
    if (negative) {
        // The magnitude limit keeps the negation in range, and it also sends -9223372036854775808
        // to jsoncpp.
        if (v > static_cast<uint64_t>(INT64_MAX)) return false;
        n.type = Node::Int;
        n.i = -static_cast<int64_t>(v);
    } else if (v <= static_cast<uint64_t>(INT64_MAX)) {
        n.type = Node::Int;
        n.i = static_cast<int64_t>(v);
    } else {
        n.type = Node::UInt;
        n.u = v;
    }
    return true;
}

// The second reader runs only when the first declines, so its verdict is the final one.
bool Document::read(const char* t, size_t n) { return parse(t, n) || readClassic(t, n); }

std::string realText(double d) {
    if (std::isnan(d)) return "null";
    // The exponent is far beyond double's range, so a reader that converts it with overflow gets
    // infinity back.
    if (std::isinf(d)) return d < 0 ? "-1e+9999" : "1e+9999";
    char buf[40];
    // Seventeen significant digits are enough to recover the same double.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    std::string out(buf);
    for (char& c : out)
        if (c == ',') c = '.';  // a locale's decimal comma
    // Keeps the text recognisable as a real: 3.0 prints as 3 and becomes 3.0, while 1e+20 already
    // has its exponent.
    if (out.find('.') == std::string::npos && out.find('e') == std::string::npos) out += ".0";
    return out;
}

// A linear scan in member order that returns the first match. A wrong type or an absent key gives
// an empty FastValue, so lookups can be chained without testing each step.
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

// The conversions of Json::Value's as...() for these types, false where
// they throw. A real converts to an integer when it lies in the integer's
// range (NaN never does), truncated toward zero.
bool scalarToBool(const Node& n, bool& out) {
    switch (n.type) {
        case Node::Null: out = false; return true;
        case Node::Bool: out = n.b; return true;
        case Node::Int: out = n.i != 0; return true;
        case Node::UInt: out = n.u != 0; return true;
        case Node::Real: {
            const int c = std::fpclassify(n.d);  // zero and NaN are false
            out = c != FP_ZERO && c != FP_NAN;
            return true;
        }
        default: return false;
    }
}

// When the result is false, out keeps its previous value; the other scalar conversions do the
// same.
bool scalarToInt(const Node& n, int& out) {
    switch (n.type) {
        case Node::Null: out = 0; return true;
        case Node::Bool: out = n.b ? 1 : 0; return true;
        case Node::Int:
            if (n.i < INT_MIN || n.i > INT_MAX) return false;
            out = static_cast<int>(n.i);
            return true;
        case Node::Real:
            // Written as a negated in-range test so that NaN, for which both comparisons are
            // false, is refused. 3.9 gives 3, but 2147483647.5 is out of range.
            if (!(n.d >= static_cast<double>(INT_MIN) && n.d <= static_cast<double>(INT_MAX))) return false;
            out = static_cast<int>(n.d);
            return true;
        default: return false;  // UInt lies above the range
    }
}

bool scalarToUInt(const Node& n, unsigned& out) {
    switch (n.type) {
        case Node::Null: out = 0; return true;
        case Node::Bool: out = n.b ? 1 : 0; return true;
        case Node::Int:
            if (n.i < 0 || n.i > static_cast<int64_t>(UINT_MAX)) return false;
            out = static_cast<unsigned>(n.i);
            return true;
        case Node::Real:
            // The range is tested before truncation, so -0.5 is refused although it would truncate
            // to 0.
            if (!(n.d >= 0.0 && n.d <= static_cast<double>(UINT_MAX))) return false;
            out = static_cast<unsigned>(n.d);
            return true;
        default: return false;
    }
}

bool scalarToDouble(const Node& n, double& out) {
    switch (n.type) {
        case Node::Null: out = 0.0; return true;
        case Node::Bool: out = n.b ? 1.0 : 0.0; return true;
        // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
        case Node::Int: out = static_cast<double>(n.i); return true;
        case Node::UInt: out = static_cast<double>(n.u); return true;
        case Node::Real: out = n.d; return true;
        default: return false;
    }
}

namespace {
const Node kNullNode;  // what a missing value reads as
}  // namespace

// A negative i_ marks a missing value and must not reach node(). It converts like null and
// succeeds, so the result doesn't tell the two apart.
bool FastValue::toBool(bool& out) const { return scalarToBool(i_ < 0 ? kNullNode : node(), out); }
bool FastValue::toInt(int& out) const { return scalarToInt(i_ < 0 ? kNullNode : node(), out); }
bool FastValue::toUInt(unsigned& out) const { return scalarToUInt(i_ < 0 ? kNullNode : node(), out); }
bool FastValue::toDouble(double& out) const { return scalarToDouble(i_ < 0 ? kNullNode : node(), out); }

// Arrays and objects fail and leave out unchanged.
bool FastValue::toText(std::string& out) const {
    switch (type()) {
        case Node::Null: out.clear(); return true;
        case Node::Bool: out = node().b ? "true" : "false"; return true;
        case Node::Int: out = std::to_string(node().i); return true;
        case Node::UInt: out = std::to_string(node().u); return true;
        case Node::Real: out = realText(node().d); return true;
        case Node::String: out.assign(d_->text + node().off, node().len); return true;
        default: return false;
    }
}

// Writes the subtree at index depth first, with children in stored order. An index past the end
// becomes null, so an empty document still produces a value.
void emit(const Document& d, JsonOut& out, uint32_t index) {
    if (index >= d.nodes.size()) {
        out.null();
        return;
    }
    const Node& n = d.nodes[index];
    switch (n.type) {
        case Node::Null: out.null(); return;
        case Node::Bool: out.boolean(n.b); return;
        case Node::Int: out.integer(n.i); return;
        case Node::UInt: out.unsignedInteger(n.u); return;
        case Node::Real:
            if (std::isnan(n.d))
                out.null();
            else
                out.real(n.d);
            return;
        case Node::String: out.text(d.text + n.off, n.len); return;
        case Node::Array:
        case Node::Object: break;
    }
    const bool object = n.type == Node::Object;
    if (object)
        out.beginObject(n.count);
    else
        out.beginArray(n.count);
    for (uint32_t k = 0; k < n.count; ++k) {
        const uint32_t c = d.kids[n.first + k];
        if (object) out.key(std::string(d.text + d.nodes[c].keyOff, d.nodes[c].keyLen));
        emit(d, out, c);
    }
    if (object)
        out.endObject();
    else
        out.endArray();
}

// Discards whatever the document held before.
DocumentOut::DocumentOut(Document& d) : d_(d) { d_.start(); }

// Every write goes through here: it adds the node, gives it the pending key and attaches it to the
// innermost open container. The key is used up, so it can't leak onto a later value.
uint32_t DocumentOut::value(int type) {
    const uint32_t i = d_.add(static_cast<Node::Type>(type));
    if (hasKey_) d_.setKey(i, key_.data(), key_.size());
    hasKey_ = false;
    if (!open_.empty()) open_.back().children.push_back(i);
    d_.finish();
    return i;
}

void DocumentOut::null() { value(Node::Null); }
// value() returns before the element is looked up, so growth of nodes can't leave a stale
// reference.
void DocumentOut::boolean(bool b) { d_.nodes[value(Node::Bool)].b = b; }
void DocumentOut::integer(long long v) { d_.nodes[value(Node::Int)].i = v; }
void DocumentOut::unsignedInteger(unsigned long long v) {
    // As the reader keeps them: signed when they fit.
    if (v <= static_cast<unsigned long long>(INT64_MAX))
        d_.nodes[value(Node::Int)].i = static_cast<int64_t>(v);
    else
        d_.nodes[value(Node::UInt)].u = v;
}
// Stored as a string node, so 42 is written as "42" with quotes.
void DocumentOut::int64Text(long long v) {
    const std::string t = std::to_string(v);
    text(t.data(), t.size());
}
void DocumentOut::real(double d) { d_.nodes[value(Node::Real)].d = d; }
void DocumentOut::text(const char* utf8, size_t n) {
    const uint32_t i = value(Node::String);
    d_.setString(i, utf8, n);
    // value() already finished once, but setString has appended to own_ since.
    d_.finish();
}
void DocumentOut::beginObject(size_t members) {
    // value() runs before the push, so the new node attaches to its parent and not to itself. The
    // member count only reserves space; the final count comes from the children added.
    open_.push_back(Open{value(Node::Object), {}});
    open_.back().children.reserve(members);
}
// Held until the next value; a second key() before that replaces the first.
void DocumentOut::key(const std::string& name) {
    key_ = name;
    hasKey_ = true;
}
void DocumentOut::endObject() { close(); }
void DocumentOut::beginArray(size_t elements) {
    open_.push_back(Open{value(Node::Array), {}});
    open_.back().children.reserve(elements);
}
void DocumentOut::endArray() { close(); }
// The child run is stored only here, so a container must be closed before it is read. The kind was
// fixed at begin, and an extra close is ignored.
void DocumentOut::close() {
    if (open_.empty()) return;
    d_.close(open_.back().node, open_.back().children.data(), open_.back().children.size());
    open_.pop_back();
}

}  // namespace fastjson
