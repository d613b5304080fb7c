#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/Protocol/FastJson.h"
#include "Classes/Protocol/JsonSource.h"
#include "Classes/Protocol/RecordInternals.h"
#include "engine/core/Log.h"

// JSON in: a script's JSON text, or a document built from its table, into a
// record's fields, judged whole before anything is stored.

using namespace recorddetail;

namespace {

using fastjson::FastValue;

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

bool isContainer(CJsonSerialize::CJsonType type) {
    return type == JsonType::Vector || type == JsonType::List || type == JsonType::Array ||
           type == JsonType::ObjArray || type == JsonType::Object;
}

// Why `m` does not fit the field `key`: "field "nItemID" expects a number,
// got a string", or "... is out of range: 30000000000" for a number.
template <class V>
WireStatus badValue(const std::string& key, CJsonSerialize::CJsonType type, const V& m) {
    std::string head = "field \"" + key + "\" ";
    const char* got = "another value";
    switch (m.kind()) {
        case fastjson::Node::Null: got = "null"; break;
        case fastjson::Node::Bool: got = "a boolean"; break;
        case fastjson::Node::String: got = "a string"; break;
        case fastjson::Node::Array: got = "an array"; break;
        case fastjson::Node::Object: got = "an object"; break;
        case fastjson::Node::Int:
        case fastjson::Node::UInt:
        case fastjson::Node::Real: {
            std::string text;
            if (!isContainer(type) && m.toText(text)) return WireStatus::badJson(head + "is out of range: " + text);
            got = "a number";
            break;
        }
    }
    return WireStatus::badJson(head + "expects " + expectedFor(type) + ", got " + got);
}

// A text value in GBK, or why it cannot be one.
template <class V>
WireStatus gbkOf(const std::string& key, CJsonSerialize::CJsonType type, const V& m, std::string& gbk) {
    std::string utf8;
    if (!m.toText(utf8)) return badValue(key, type, m);
    if (!utf8ValueToGbk(utf8, gbk))
        return WireStatus::textRefused("field \"" + key + "\" holds a character GBK cannot represent (or is not UTF-8)");
    return WireStatus::ok();
}

// A script's text in plain ASCII is its own GBK: its bytes as they are,
// with no copy on the way (other values, and JSON texts, go through gbkOf).
template <class V>
bool asciiBytes(const V& m, const char*& p, size_t& n) {
    if constexpr (std::is_same<V, SourceValue>::value)
        return m.textBytes(p, n) && isAscii(p, n);
    else
        return false;
}

// Json::Value's conversions of one element; false where they fail.
template <class V>
bool scalarFrom(CJsonSerialize::CJsonType elemType, const V& v, long long& out) {
    using C = CJsonSerialize;
    switch (elemType) {
        case C::JT_BOOL: {
            bool b = false;
            if (!v.toBool(b)) return false;
            out = b ? 1 : 0;
            return true;
        }
        case C::JT_INT:
        case C::JT_BYTE:
        case C::JT_SHORT:
        case C::JT_CHARS: {
            int x = 0;
            if (!v.toInt(x)) return false;
            out = x;
            return true;
        }
        case C::JT_UINT:
        case C::JT_DWORD:
        case C::JT_LONG: {
            unsigned x = 0;
            if (!v.toUInt(x)) return false;
            out = static_cast<long long>(x);
            return true;
        }
        case C::JT_INT64:
        case C::JT_UINT64: {
            std::string s;  // not for arrays and objects
            if (!v.toText(s)) return false;
            out = std::strtoll(s.c_str(), nullptr, 10);
            return true;
        }
        default: out = 0; return true;
    }
}

}  // namespace

WireStatus CJsonSerialize::readJson(const char* text, KeyReport* keys) {
    if (!text) return WireStatus::badJson("no text");
    // Most texts are plain JSON the quick reader takes whole; the classic
    // reader takes the others into the same document.
    thread_local fastjson::Document doc;
    if (!doc.read(text, std::strlen(text))) return WireStatus::badJson("the text is not JSON");
    return readJson(doc, keys);
}

WireStatus CJsonSerialize::readJson(const fastjson::Document& doc, KeyReport* keys) {
    if (doc.nodes.empty()) return WireStatus::badJson("the JSON root is not an object");
    const FastValue root(&doc, 0);
    if (!root.isObject()) return WireStatus::badJson("the JSON root is not an object");
    // A dry run judges every conversion, then the values are stored.
    WireStatus st = deserializeInto(root, false);
    if (!st.isOk()) return st;
    unsigned present = 0;
    deserializeInto(root, true, &present);
    if (keys && !keysAllMatched(present, root.size())) reportKeys(root, *keys);
    return WireStatus::ok();
}

WireStatus CJsonSerialize::readJsonFresh(const SourceValue& root, KeyReport* keys) {
    if (!root.isObject()) return WireStatus::badJson("the JSON root is not an object");
    unsigned present = 0;
    WireStatus st = deserializeInto(root, true, &present);
    if (!st.isOk()) return st;
    if (keys && !keysAllMatched(present, root.size())) reportKeys(root, *keys);
    return WireStatus::ok();
}

// The common request names every property and nothing else: then the
// report would find nothing, and its second round of look-ups is skipped.
bool CJsonSerialize::keysAllMatched(unsigned present, unsigned members) {
    const Layout& l = layout();
    return l.props.size() == l.order.size() && present == l.props.size() && present >= members;
}

// The keys are named only when the counts disagree: a request whose keys
// are all the record's costs one look-up per property.
template <class V>
void CJsonSerialize::reportKeys(const V& root, KeyReport& out) {
    // A key present with null counts as missing, like an absent one, and "head" is never listed as
    // missing. With properties a and b, {"a":1,"b":null,"c":2} gives present = 1 and puts b in
    // missing.
    const Layout& l = layout();
    unsigned present = 0;
    for (size_t i : l.order) {
        const std::string& name = l.props[i].name;
        if (!root[name].isNull())
            ++present;
        else if (name != "head")
            out.missing.push_back(name);
    }
    // Missing names are already listed by now; only the search for unknown keys is skipped. In the
    // example above 1 is less than 3, so the members are compared and c is found; b matches a
    // property and is passed over.
    if (present >= root.size()) return;
    for (const std::string& key : root.getMemberNames()) {
        bool known = false;
        for (size_t i : l.order) known = known || l.props[i].name == key;
        if (!known) out.unknown.push_back(key);
    }
}

// One pass over the properties: with apply false it only judges the
// conversions, with apply true (after a dry run that passed) it stores.
template <class V>
WireStatus CJsonSerialize::deserializeInto(const V& value, bool apply, unsigned* present) {
    if (!value.isObject() && !value.isNull()) return WireStatus::badJson("the JSON value is not an object");
    for (const Prop& p : layout().props) {
        void* a = base() + p.off;
        const std::string& key = p.name;
        const V m = value.isObject() ? value[key] : value;  // null when missing
        if (present && !m.isNull()) ++*present;
        const int w = p.width;
        switch (p.type) {
            case JT_BOOL:
            case JT_INT:
            case JT_BYTE:
            case JT_SHORT:
            case JT_UINT:
            case JT_DWORD:
            case JT_LONG:
            case JT_INT64:
            case JT_UINT64: {
                long long x = 0;
                if (!scalarFrom(p.type, m, x)) return badValue(key, p.type, m);
                if (apply) storeInt(a, p.type == JT_BOOL ? 1 : p.type == JT_INT64 || p.type == JT_UINT64 ? 8 : w, x);
                break;
            }
            case JT_UINT64NUM: {
                unsigned x = 0;
                if (!m.toUInt(x)) return badValue(key, p.type, m);
                if (apply) storeInt(a, w < 4 ? w : 4, static_cast<long long>(x));
                break;
            }
            case JT_CHARS: {
                if (m.isNull()) break;  // missing: the array keeps its bytes
                const char* raw = nullptr;
                size_t rawLen = 0;
                if (asciiBytes(m, raw, rawLen)) {  // one byte a character: cut anywhere
                    if (apply && rawLen) std::memcpy(a, raw, rawLen < static_cast<size_t>(w) ? rawLen : static_cast<size_t>(w));
                    break;
                }
                std::string s;
                WireStatus st = gbkOf(key, p.type, m, s);
                if (!st.isOk()) return st;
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
            case JT_STRING: {
                const char* raw = nullptr;
                size_t rawLen = 0;
                if (asciiBytes(m, raw, rawLen)) {
                    if (apply) static_cast<std::string*>(a)->assign(raw, rawLen);
                    break;
                }
                std::string s;
                WireStatus st = gbkOf(key, p.type, m, s);
                if (!st.isOk()) return st;
                if (apply) *static_cast<std::string*>(a) = s;
                break;
            }
            case JT_OBJECT: {
                if (m.isNull()) break;
                if (!m.isObject()) return badValue(key, p.type, m);
                WireStatus st = static_cast<CJsonSerialize*>(a)->deserializeInto(m, apply);
                if (!st.isOk()) return st;  // the nested record named its own field
                break;
            }
            case JT_VECTOR:
            case JT_LIST: {
                if (!m.isArray() || !p.ops || !listElemSupported(p.type, p.elemType)) break;
                if (!p.ops->holdsObjects()) {
                    for (unsigned k = 0; k < m.size(); ++k) {
                        long long x = 0;
                        if (!scalarFrom(p.elemType, m[k], x)) return badValue(key, p.type, m);
                        if (apply) p.ops->appendScalar(a, x);
                    }
                    break;
                }
                for (unsigned k = 0; k < m.size(); ++k) {
                    std::unique_ptr<CJsonSerialize> e(GenerateJsonObjForDeSerialize(key));
                    if (!e) continue;
                    if (!m[k].isObject() && !m[k].isNull()) return badValue(key, p.type, m);
                    WireStatus st = e->deserializeInto(m[k], apply);
                    if (!st.isOk()) return st;
                    if (apply) p.ops->append(a, e.release());
                }
                break;
            }
            case JT_ARRAY: {
                if (!m.isArray() || !arrayElemSupported(p.elemType)) break;
                unsigned n = m.size() < static_cast<unsigned>(p.count) ? m.size() : static_cast<unsigned>(p.count);
                for (unsigned k = 0; k < n; ++k) {
                    char* e = static_cast<char*>(a) + k * w;
                    if (p.elemType == JT_FLOAT || p.elemType == JT_DOUBLE) {
                        double d = 0;
                        if (!m[k].toDouble(d)) return badValue(key, p.type, m);
                        if (!apply) continue;
                        if (p.elemType == JT_FLOAT) {
                            const float f = static_cast<float>(d);
                            std::memcpy(e, &f, sizeof f);
                        } else {
                            std::memcpy(e, &d, sizeof d);
                        }
                    } else {
                        long long x = 0;
                        if (!scalarFrom(p.elemType, m[k], x)) return badValue(key, p.type, m);
                        if (apply) storeInt(e, w, x);
                    }
                }
                break;
            }
            case JT_OBJARRAY: {
                if (!m.isArray()) break;
                const auto& elems = p.elems;
                unsigned n = m.size() < elems.size() ? m.size() : static_cast<unsigned>(elems.size());
                for (unsigned k = 0; k < n; ++k) {
                    if (!m[k].isObject() && !m[k].isNull()) return badValue(key, p.type, m);
                    WireStatus st = nestedAt(base(), elems[k])->deserializeInto(m[k], apply);
                    if (!st.isOk()) return st;
                }
                break;
            }
        }
    }
    return WireStatus::ok();
}
