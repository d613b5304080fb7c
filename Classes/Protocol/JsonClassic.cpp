#include <json/json.h>

#include "Classes/Protocol/FastJson.h"

// The classic grammar's reader: the texts the quick reader leaves (comments,
// escapes, reals, repeated keys, the reader's own leniencies) are read by
// Json::Reader, whose grammar is the one requests are judged by, and copied
// into the document's nodes. The only place the record framework meets
// jsoncpp.

namespace fastjson {

namespace {

uint32_t copyValue(Document& d, const Json::Value& v) {
    switch (v.type()) {
        case Json::nullValue: return d.add(Node::Null);
        case Json::booleanValue: {
            const uint32_t i = d.add(Node::Bool);
            d.nodes[i].b = v.asBool();
            return i;
        }
        case Json::intValue: {
            const uint32_t i = d.add(Node::Int);
            d.nodes[i].i = v.asLargestInt();
            return i;
        }
        case Json::uintValue: {
            // Above the signed range only: jsoncpp keeps smaller ones signed.
            if (v.asLargestUInt() <= static_cast<Json::LargestUInt>(Json::Value::maxLargestInt)) {
                const uint32_t i = d.add(Node::Int);
                d.nodes[i].i = static_cast<int64_t>(v.asLargestUInt());
                return i;
            }
            const uint32_t i = d.add(Node::UInt);
            d.nodes[i].u = v.asLargestUInt();
            return i;
        }
        case Json::realValue: {
            const uint32_t i = d.add(Node::Real);
            d.nodes[i].d = v.asDouble();
            return i;
        }
        case Json::stringValue: {
            const uint32_t i = d.add(Node::String);
            const char* b = nullptr;
            const char* e = nullptr;
            v.getString(&b, &e);
            d.setString(i, b, static_cast<size_t>(e - b));
            return i;
        }
        case Json::arrayValue:
        case Json::objectValue: break;
    }
    const bool object = v.type() == Json::objectValue;
    const uint32_t i = d.add(object ? Node::Object : Node::Array);
    std::vector<uint32_t> children;
    children.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
        const uint32_t c = copyValue(d, *it);
        if (object) {
            const char* kb = nullptr;
            const char* ke = nullptr;
            kb = it.memberName(&ke);
            d.setKey(c, kb, static_cast<size_t>(ke - kb));
        }
        children.push_back(c);
    }
    d.close(i, children.data(), children.size());
    return i;
}

}  // namespace

bool Document::readClassic(const char* t, size_t n) {
    if (!t) return false;
    Json::Value v;
    try {
        // The classic reader, not a configured CharReader: its grammar (no
        // leading '+', trailing text ignored, its own comment and
        // trailing-comma rules) is the one requests are judged by, and the
        // builder's settings cannot reproduce it exactly.
        Json::Reader reader;
        if (!reader.parse(t, t + n, v, false)) return false;
    } catch (...) {
        return false;  // nesting deeper than the reader's stack limit
    }
    start();
    copyValue(*this, v);
    finish();
    return true;
}

}  // namespace fastjson
