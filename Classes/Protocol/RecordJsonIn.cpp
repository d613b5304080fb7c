#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/Protocol/FastJson.h"
#include "Classes/Protocol/RecordInternals.h"
#include "engine/core/Log.h"

// JSON in: a script's JSON text, or a document built from its table, into a
// record's fields, judged whole before anything is stored.

using namespace recorddetail;

namespace {

template <class V>
long long textToInt64(const V& v) {
    std::string s = v.asString();  // throws for arrays and objects
    return std::strtoll(s.c_str(), nullptr, 10);
}

// A text the record cannot take; the message names the field.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A value that does not convert to its field; the message names the field.
struct BadValue : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* expectedFor(CJsonSerialize::CJsonType type) {
    switch (type) {
        case JsonType::Bool: return "a boolean";
        case JsonType::Chars:
        case JsonType::String: return "a string";
        case JsonType::Int64:
        case JsonType::UInt64: return "a decimal string or a number";
        case JsonType::Object: return "an object";
        case JsonType::Vector:
        case JsonType::List:
        case JsonType::Array:
        case JsonType::ObjArray: return "an array of fitting values";
        default: return "a number";
    }
}

// Why `m` does not fit the field `key`: "field "nItemID" expects a number,
// got a string", or "... is out of range: 30000000000" for a number.
template <class V>
std::string badValueMessage(const std::string& key, CJsonSerialize::CJsonType type, const V& m) {
    std::string head = "field \"" + key + "\" ";
    if constexpr (std::is_same<V, Json::Value>::value) {
        const char* got = "another value";
        switch (m.type()) {
            case Json::nullValue: got = "null"; break;
            case Json::booleanValue: got = "a boolean"; break;
            case Json::stringValue: got = "a string"; break;
            case Json::arrayValue: got = "an array"; break;
            case Json::objectValue: got = "an object"; break;
            case Json::intValue:
            case Json::uintValue:
            case Json::realValue: {
                std::string text = CJsonSerialize::JsonValueToString(m);
                if (!text.empty() && text.back() == '\n') text.pop_back();
                if (type != JsonType::Vector && type != JsonType::List && type != JsonType::Array &&
                    type != JsonType::ObjArray && type != JsonType::Object)
                    return head + "is out of range: " + text;
                got = "a number";
                break;
            }
        }
        return head + "expects " + expectedFor(type) + ", got " + got;
    } else {
        const char* got = "another value";
        switch (m.kind()) {
            case fastjson::Node::Null: got = "null"; break;
            case fastjson::Node::Bool: got = "a boolean"; break;
            case fastjson::Node::String: got = "a string"; break;
            case fastjson::Node::Array: got = "an array"; break;
            case fastjson::Node::Object: got = "an object"; break;
            case fastjson::Node::Int:
            case fastjson::Node::UInt:
            case fastjson::Node::Real:
                if (type != JsonType::Vector && type != JsonType::List && type != JsonType::Array &&
                    type != JsonType::ObjArray && type != JsonType::Object) {
                    try {
                        return head + "is out of range: " + m.asString();
                    } catch (...) {
                        return head + "is out of range";
                    }
                }
                got = "a number";
                break;
        }
        return head + "expects " + expectedFor(type) + ", got " + got;
    }
}


template <class V>
std::string gbkOf(const std::string& key, const V& m) {
    std::string gbk;
    if (!utf8ValueToGbk(m.asString(), gbk))
        throw Refused("field \"" + key + "\" holds a character GBK cannot represent (or is not UTF-8)");
    return gbk;
}

template <class V>
bool isObjectOrNull(const V& v) {
    return v.isObject() || v.isNull();
}

// Json::Value's conversions of one element, for either kind of value.
template <class V>
long long scalarFrom(CJsonSerialize::CJsonType elemType, const V& v) {
    using C = CJsonSerialize;
    switch (elemType) {
        case C::JT_BOOL:
            return v.asBool() ? 1 : 0;
        case C::JT_INT:
        case C::JT_BYTE:
        case C::JT_SHORT:
        case C::JT_CHARS:
            return v.asInt();
        case C::JT_UINT:
        case C::JT_DWORD:
        case C::JT_LONG:
            return static_cast<long long>(v.asUInt());
        case C::JT_INT64:
        case C::JT_UINT64:
            return textToInt64(v);
        default:
            return 0;
    }
}

}  // namespace

long long CJsonSerialize::scalarFromJson(CJsonType elemType, const Json::Value& v) { return scalarFrom(elemType, v); }


bool CJsonSerialize::ParseJson(const char* begin, const char* end, Json::Value& out, bool collectComments) {
    // The classic reader, not a configured CharReader: its grammar is the
    // one requests are judged by (no leading '+', trailing text ignored, its
    // own comment and trailing-comma rules), and the builder's settings
    // cannot reproduce it exactly.
    if (!begin || !end || end < begin) return false;
    try {
        Json::Reader reader;
        Json::Value v;
        if (!reader.parse(begin, end, v, collectComments)) return false;
        out.swap(v);
        return true;
    } catch (...) {
        return false;  // nesting deeper than the reader's stack limit
    }
}

WireStatus CJsonSerialize::readJson(const char* text, KeyReport* keys) {
    if (!text) return WireStatus::badJson("no text");
    const size_t n = std::strlen(text);
    // Most texts are plain JSON the quick reader takes whole; whatever it
    // declines, or whatever it would refuse, jsoncpp reads and judges.
    thread_local fastjson::Document doc;
    if (doc.parse(text, n)) {
        const fastjson::FastValue root(&doc, 0);
        bool checked = true;
        try {
            deserializeInto(root, false);
        } catch (...) {
            checked = false;
        }
        if (checked) {
            deserializeInto(root, true);  // the dry run accepted every conversion
            if (keys) reportKeys(root, *keys);
            return WireStatus::ok();
        }
    }
    Json::Value v;
    if (!ParseJson(text, text + n, v)) return WireStatus::badJson("the text is not JSON");
    return readJsonValue(v, keys);
}

WireStatus CJsonSerialize::readJsonValue(const Json::Value& value, KeyReport* keys) {
    return deserializeChecked(value, keys);
}

WireStatus CJsonSerialize::readJson(const fastjson::Document& doc, KeyReport* keys) {
    if (doc.nodes.empty()) return WireStatus::badJson("the JSON root is not an object");
    return deserializeChecked(fastjson::FastValue(&doc, 0), keys);
}

// A dry run judges every conversion, then the values are stored.
template <class V>
WireStatus CJsonSerialize::deserializeChecked(const V& value, KeyReport* keys) {
    if (!value.isObject()) return WireStatus::badJson("the JSON root is not an object");
    try {
        deserializeInto(value, false);
    } catch (const Refused& e) {
        return WireStatus::textRefused(e.what());
    } catch (const BadValue& e) {
        return WireStatus::badJson(e.what());
    } catch (...) {
        return WireStatus::badJson("a value does not convert to its field");
    }
    try {
        deserializeInto(value, true);
    } catch (...) {
        // The dry run accepted every conversion; nothing is expected here.
        return WireStatus::badJson("a value does not convert to its field");
    }
    if (keys) reportKeys(value, *keys);
    return WireStatus::ok();
}

// The keys are named only when the counts disagree: a request whose keys
// are all the record's costs one look-up per property.
template <class V>
void CJsonSerialize::reportKeys(const V& root, KeyReport& out) {
    const Layout& l = layout();
    unsigned present = 0;
    for (size_t i : l.order) {
        const std::string& name = l.props[i].name;
        if (!root[name].isNull())
            ++present;
        else if (name != "head")
            out.missing.push_back(name);
    }
    if (present >= root.size()) return;
    for (const std::string& key : root.getMemberNames()) {
        bool known = false;
        for (size_t i : l.order) known = known || l.props[i].name == key;
        if (!known) out.unknown.push_back(key);
    }
}

template <class V>
void CJsonSerialize::deserializeInto(const V& value, bool apply) {
    if (!isObjectOrNull(value)) throw Json::LogicError("not an object");
    for (const Prop& p : layout().props) {
        void* a = base() + p.off;
        const std::string& key = p.name;
        const auto& m = value.isObject() ? value[key] : value;  // null when missing
        int w = p.width;
        try {
            switch (p.type) {
                case JT_BOOL: {
                    bool b = m.asBool();
                    if (apply) storeInt(a, 1, b ? 1 : 0);
                    break;
                }
                case JT_INT:
                case JT_BYTE:
                case JT_SHORT: {
                    long long x = m.asInt();
                    if (apply) storeInt(a, w, x);
                    break;
                }
                case JT_UINT:
                case JT_DWORD:
                case JT_LONG: {
                    long long x = static_cast<long long>(m.asUInt());
                    if (apply) storeInt(a, w, x);
                    break;
                }
                case JT_UINT64NUM: {
                    long long x = static_cast<long long>(m.asUInt());
                    if (apply) storeInt(a, w < 4 ? w : 4, x);
                    break;
                }
                case JT_CHARS: {
                    if (m.isNull()) break;  // missing: the array keeps its bytes
                    std::string s = gbkOf(key, m);
                    size_t width = static_cast<size_t>(w);
                    if (s.size() <= width) {
                        if (apply && !s.empty()) std::memcpy(a, s.data(), s.size());
                        break;
                    }
                    // Too long: cut at the last whole character, never between
                    // the two bytes of one, and zero the rest of the field.
                    size_t n = gbkWholePrefix(s.data(), s.size(), width);
                    if (apply) {
                        std::memcpy(a, s.data(), n);
                        std::memset(static_cast<char*>(a) + n, 0, width - n);
                    }
                    break;
                }
                case JT_FLOAT:
                case JT_DOUBLE:
                    break;
                case JT_INT64:
                case JT_UINT64: {
                    long long x = textToInt64(m);
                    if (apply) storeInt(a, 8, x);
                    break;
                }
                case JT_STRING: {
                    std::string s = gbkOf(key, m);
                    if (apply) *static_cast<std::string*>(a) = s;
                    break;
                }
                case JT_OBJECT:
                    if (m.isNull()) break;
                    if (!m.isObject()) throw Json::LogicError("not an object");
                    static_cast<CJsonSerialize*>(a)->deserializeInto(m, apply);
                    break;
                case JT_VECTOR:
                case JT_LIST: {
                    if (!m.isArray() || !p.ops || !listElemSupported(p.type, p.elemType)) break;
                    if (!p.ops->holdsObjects()) {
                        for (unsigned k = 0; k < m.size(); ++k) {
                            long long x = scalarFrom(p.elemType, m[k]);
                            if (apply) p.ops->appendScalar(a, x);
                        }
                        break;
                    }
                    for (unsigned k = 0; k < m.size(); ++k) {
                        std::unique_ptr<CJsonSerialize> e(GenerateJsonObjForDeSerialize(key));
                        if (!e) continue;
                        e->deserializeInto(m[k], apply);
                        if (apply) p.ops->append(a, e.release());
                    }
                    break;
                }
                case JT_ARRAY: {
                    if (!m.isArray() || !arrayElemSupported(p.elemType)) break;
                    unsigned n = m.size() < static_cast<unsigned>(p.count) ? m.size() : static_cast<unsigned>(p.count);
                    for (unsigned k = 0; k < n; ++k) {
                        char* e = static_cast<char*>(a) + k * w;
                        if (p.elemType == JT_FLOAT) {
                            float f = m[k].asFloat();
                            if (apply) std::memcpy(e, &f, sizeof f);
                        } else if (p.elemType == JT_DOUBLE) {
                            double d = m[k].asDouble();
                            if (apply) std::memcpy(e, &d, sizeof d);
                        } else {
                            long long x = scalarFrom(p.elemType, m[k]);
                            if (apply) storeInt(e, w, x);
                        }
                    }
                    break;
                }
                case JT_OBJARRAY: {
                    if (!m.isArray()) break;
                    const auto& elems = p.elems;
                    unsigned n = m.size() < elems.size() ? m.size() : static_cast<unsigned>(elems.size());
                    for (unsigned k = 0; k < n; ++k) nestedAt(base(), elems[k])->deserializeInto(m[k], apply);
                    break;
                }
            }
        } catch (const Refused&) {
            throw;
        } catch (const BadValue&) {
            throw;  // a nested record named its own field
        } catch (const std::exception&) {
            throw BadValue(badValueMessage(key, p.type, m));
        }
    }
}
