// A quick reader for the JSON that scripts send with their requests.
//
// It reads the plain subset scripts write (objects, arrays, strings without
// escapes or control bytes, integers, true, false, null) in one pass into a
// flat, reused node list, and gives up (parse() returns false) on anything
// else: comments, escapes, reals, duplicate keys, deep nesting, trailing
// text, any syntax error. The caller then reads the text with Json::Reader;
// what this reader accepts is a subset of what Json::Reader accepts, with
// the same values.
// FastValue answers the few Json::Value questions the record registry asks,
// with the same conversions and the same failures (it throws where
// Json::Value throws). Internal to the record framework; one reader per
// thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fastjson {

struct Node {
    // Real: only in built documents (the reader leaves reals to jsoncpp).
    enum Type : uint8_t { Null, Bool, Int, UInt, Real, String, Array, Object };
    Type type = Null;
    bool b = false;
    int64_t i = 0;   // Int
    uint64_t u = 0;  // UInt: above the signed 64-bit range, as jsoncpp keeps it
    double d = 0;    // Real
    uint32_t off = 0, len = 0;  // String: the bytes in the text
    uint32_t keyOff = 0, keyLen = 0;  // member of an object: its key
    uint32_t first = 0, count = 0;  // Array/Object: children in Document::kids
};

class Document {
public:
    // True when the text is an object in the plain subset; the nodes then
    // point into `text`, which must outlive the document's use.
    bool parse(const char* text, size_t n);
    // True when the text is an object or null in the plain subset with
    // escapes allowed in strings (their values are then not usable): a
    // quick check that a writer's output is JSON.
    bool check(const char* text, size_t n);

    // Building a document from another source (a script's table): start()
    // empties it, add() appends a node and gives its index (the first one is
    // the root), setString/setKey copy their bytes into the document, and
    // close() gives a container its children in order. finish() makes the
    // copied bytes readable; the document then reads like a parsed one.
    void start();
    uint32_t add(Node::Type type);
    void setString(uint32_t index, const char* s, size_t n);
    void setKey(uint32_t index, const char* s, size_t n);
    void close(uint32_t index, const uint32_t* children, size_t n);
    void finish() { text = own_.data(); }

    const char* text = nullptr;
    std::vector<Node> nodes;
    std::vector<uint32_t> kids;

private:
    bool value(uint32_t& index, int depth);
    bool string(uint32_t& off, uint32_t& len);
    void ws() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    const char* p = nullptr;
    const char* end = nullptr;
    bool escapes_ = false;
    std::vector<uint32_t> stack;  // children being collected, all levels
    std::string own_;             // a built document's bytes
};

// Node `index` of a parsed or built document (the root by default) as a
// jsoncpp value, members in document order; null past the nodes. For
// comparing with jsoncpp and for writing a built document as JSON text.
Json::Value toJsonValue(const Document& d, uint32_t index = 0);

class FastValue {
public:
    FastValue() = default;
    FastValue(const Document* d, int32_t index) : d_(d), i_(index) {}

    bool isNull() const { return type() == Node::Null; }
    bool isObject() const { return type() == Node::Object; }
    bool isArray() const { return type() == Node::Array; }
    Node::Type kind() const { return type(); }  // for messages that say what a value is
    unsigned size() const { return isArray() || isObject() ? node().count : 0; }
    FastValue operator[](const std::string& key) const;  // null when missing
    FastValue operator[](unsigned index) const;          // null when out of range
    std::vector<std::string> getMemberNames() const;     // an object's keys, in text order

    bool asBool() const;
    int asInt() const;
    unsigned asUInt() const;
    float asFloat() const { return static_cast<float>(asDouble()); }
    double asDouble() const;
    std::string asString() const;

private:
    Node::Type type() const { return i_ < 0 ? Node::Null : node().type; }
    const Node& node() const { return d_->nodes[static_cast<size_t>(i_)]; }
    const Document* d_ = nullptr;
    int32_t i_ = -1;
};

}  // namespace fastjson
