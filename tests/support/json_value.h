// jsoncpp beside the records, for tests that look into a JSON text value by
// value: the classic reader, jsoncpp's compact writer, and a document or a
// record as a jsoncpp value.
#pragma once

#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>

#include "Classes/Protocol/CJsonSerialize.h"
#include "Classes/Protocol/FastJson.h"

// Json::Reader over [begin, end): false on any parse error, never throws.
inline bool parseJsonValue(const char* begin, const char* end, Json::Value& out) {
    try {
        Json::Reader reader;
        Json::Value v;
        if (!reader.parse(begin, end, v, false)) return false;
        out.swap(v);
        return true;
    } catch (...) {
        return false;
    }
}

// jsoncpp's compact text of `value` (bytes above 0x7F as they are), with a
// final newline: the form of a record's Serialize.
inline std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    b["commentStyle"] = "None";
    std::unique_ptr<Json::StreamWriter> writer(b.newStreamWriter());
    std::ostringstream out;
    writer->write(value, &out);
    out << '\n';
    return out.str();
}

// The record's JSON content as jsoncpp reads its text.
inline Json::Value valueOf(CJsonSerialize& record) {
    const std::string text = record.Serialize();
    Json::Value v;
    parseJsonValue(text.data(), text.data() + text.size(), v);
    return v;
}

// Node `index` of a document as a jsoncpp value; null past the nodes.
inline Json::Value toJsonValue(const fastjson::Document& d, uint32_t index = 0) {
    using fastjson::Node;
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
