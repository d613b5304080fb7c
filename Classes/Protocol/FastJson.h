// The one in-memory form of JSON in the record framework: a flat document
// of nodes, parsed from a text or built from another source (a script's
// table, a record's fields), read by the record reader and written by the
// JSON writer (JsonOut.h).
//
// parse() is the quick reader for the plain subset scripts write (objects,
// arrays, strings without escapes or control bytes, integers, true, false,
// null): one pass into a reused node list; it gives up on anything else
// (comments, escapes, reals, duplicate keys, deep nesting, trailing text,
// any syntax error). read() then takes the text with the classic grammar
// (Json::Reader: comments, escapes, reals, the last of duplicate keys, its
// leniencies) into the same nodes, so every text has one form; what parse()
// accepts it reads with the same values.
// FastValue answers the record reader's questions with Json::Value's
// conversions; where Json::Value would throw, it answers false. Nothing
// here throws. Main thread only, like the records (one reader per thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fastjson {

struct Node {
    // Real: from read() and in built documents (parse() leaves reals alone).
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
    Document() = default;
    // A copy reads its own bytes where the original read its own.
    Document(const Document& o) { *this = o; }
    Document(Document&& o) noexcept { *this = std::move(o); }
    Document& operator=(const Document& o);
    Document& operator=(Document&& o) noexcept;

    // True when the text is an object in the plain subset; the nodes then
    // point into `text`, which must outlive the document's use.
    bool parse(const char* text, size_t n);
    // True when the text is an object or null in the plain subset with
    // escapes allowed in strings (their values are then not usable): a
    // quick check that a writer's output is JSON.
    bool check(const char* text, size_t n);
    // Any JSON text of the classic grammar (see above): parse() when it
    // takes the text (the nodes then point into it), else the classic
    // reader (the document then holds its own bytes); false when neither
    // takes it.
    bool read(const char* text, size_t n);
    // The classic reader alone (its members in key order, as it keeps them).
    bool readClassic(const char* text, size_t n);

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

// The text Json::Value gives a real (17 significant digits, ".0" after a
// whole number, "null", "1e+9999" and "-1e+9999" for NaN and the
// infinities): what the JSON writer writes and asString answers.
std::string realText(double d);

// The conversions of FastValue (below) for a node's scalar: Null, Bool,
// Int, UInt and Real; false for the other types.
bool scalarToBool(const Node& n, bool& out);
bool scalarToInt(const Node& n, int& out);
bool scalarToUInt(const Node& n, unsigned& out);
bool scalarToDouble(const Node& n, double& out);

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

    // Json::Value's asBool, asInt, asUInt, asDouble and asString; false
    // where those throw (a string as a number, a number out of range, an
    // array or an object as a scalar).
    bool toBool(bool& out) const;
    bool toInt(int& out) const;
    bool toUInt(unsigned& out) const;
    bool toDouble(double& out) const;
    bool toText(std::string& out) const;

private:
    Node::Type type() const { return i_ < 0 ? Node::Null : node().type; }
    const Node& node() const { return d_->nodes[static_cast<size_t>(i_)]; }
    const Document* d_ = nullptr;
    int32_t i_ = -1;
};

}  // namespace fastjson
