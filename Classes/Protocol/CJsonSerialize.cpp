#include "Classes/Protocol/CJsonSerialize.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <sstream>
#include <stdexcept>

#include "Classes/AppShell/ByteBuffer.h"
#include "Classes/Protocol/FastJson.h"
#include "Classes/Protocol/JsonOut.h"
#include "Classes/AppShell/TextConvert.h"
#include "Classes/AppShell/Utils.h"
#include "engine/core/Log.h"


namespace {

long long loadInt(const void* addr, int width, bool isSigned) {
    switch (width) {
        case 1: {
            uint8_t v;
            std::memcpy(&v, addr, 1);
            return isSigned ? static_cast<int8_t>(v) : v;
        }
        case 2: {
            uint16_t v;
            std::memcpy(&v, addr, 2);
            return isSigned ? static_cast<int16_t>(v) : v;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, addr, 4);
            return isSigned ? static_cast<int32_t>(v) : static_cast<long long>(v);
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, addr, 8);
            return static_cast<long long>(v);
        }
        default:
            return 0;
    }
}

// Stores the low-order bytes of v at the field's own width.
void storeInt(void* addr, int width, long long v) {
    switch (width) {
        case 1: {
            uint8_t t = static_cast<uint8_t>(v);
            std::memcpy(addr, &t, 1);
            break;
        }
        case 2: {
            uint16_t t = static_cast<uint16_t>(v);
            std::memcpy(addr, &t, 2);
            break;
        }
        case 4: {
            uint32_t t = static_cast<uint32_t>(v);
            std::memcpy(addr, &t, 4);
            break;
        }
        case 8: {
            uint64_t t = static_cast<uint64_t>(v);
            std::memcpy(addr, &t, 8);
            break;
        }
        default:
            break;
    }
}

std::string int64Text(long long v) {
    eng::logDebug("ConvertValue_convertChar");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", v);
    return buf;
}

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

CJsonSerialize* nestedAt(char* base, ptrdiff_t off) { return reinterpret_cast<CJsonSerialize*>(base + off); }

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

// Container/element pairs that convert (the others write "" and read nothing).
bool listElemSupported(CJsonSerialize::CJsonType type, CJsonSerialize::CJsonType elem) {
    using C = CJsonSerialize;
    switch (elem) {
        case C::JT_BOOL:
            return type == C::JT_LIST;
        case C::JT_INT:
        case C::JT_UINT:
        case C::JT_DWORD:
        case C::JT_LONG:
        case C::JT_CHARS:
        case C::JT_INT64:
        case C::JT_UINT64:
        case C::JT_OBJECT:
            return true;
        default:
            return false;
    }
}

bool arrayElemSupported(CJsonSerialize::CJsonType elem) {
    using C = CJsonSerialize;
    switch (elem) {
        case C::JT_INT:
        case C::JT_DWORD:
        case C::JT_LONG:
        case C::JT_BYTE:
        case C::JT_SHORT:
        case C::JT_FLOAT:
        case C::JT_DOUBLE:
        case C::JT_INT64:
        case C::JT_UINT64:
            return true;
        default:
            return false;
    }
}

}  // namespace

const char* wireTypeName(WireType w) {
    switch (w) {
        case WireType::Byte: return "byte";
        case WireType::Bool: return "bool";
        case WireType::Int16: return "int16";
        case WireType::Int32: return "int32";
        case WireType::Dword: return "dword";
        case WireType::Int64: return "int64";
        case WireType::Text: return "text";
        case WireType::None: break;
    }
    return "none";
}

int wireTypeWidth(WireType w) {
    switch (w) {
        case WireType::Byte:
        case WireType::Bool: return 1;
        case WireType::Int16: return 2;
        case WireType::Int32:
        case WireType::Dword: return 4;
        case WireType::Int64: return 8;
        default: return 0;
    }
}

// ---------------------------------------------------------------- registry

// One registered property; the field lies `off` bytes from the record's base.
struct CJsonSerialize::Prop {
    std::string name;
    std::string quotedKey;  // "name": as the writer puts it
    CJsonType type = JsonType::Int;
    CJsonType elemType = JsonType::Int;
    int count = 0;
    int size = 0;
    int width = 0;
    ptrdiff_t off = 0;
    const ContainerOps* ops = nullptr;
    std::vector<ptrdiff_t> elems;  // JT_OBJARRAY elements
};

// One wire step, with offsets in place of addresses.
struct CJsonSerialize::StepDef {
    Step::Kind kind = Step::Scalar;
    const char* key = nullptr;
    WireType wire = WireType::None;
    ptrdiff_t off = 0;
    int width = 0;
    bool isSigned = false;
    int count = 0;
    ptrdiff_t nestedOff = 0;
    std::vector<ptrdiff_t> elems;
    const ContainerOps* ops = nullptr;
    WireType elemWire = WireType::None;
    const char* countLog = nullptr;
    long long constant = 0;
    bool sendText = true;
};

struct CJsonSerialize::Layout {
    std::vector<Prop> props;     // registration order
    std::vector<StepDef> steps;  // wire order
    size_t requestEnd = static_cast<size_t>(-1);  // steps a request sends
    std::vector<size_t> order;   // props in the order of their JSON keys; a
                                 // later registration of a key replaces an earlier
};

namespace {

// Keys are written as jsoncpp writes them (escaped the same way as values).
std::string quoted(const std::string& s);

struct LayoutCache {
    std::mutex mutex;
    std::unordered_map<std::type_index, std::unique_ptr<CJsonSerialize::Layout>> byClass;
};

LayoutCache& layoutCache() {
    static LayoutCache* cache = new LayoutCache();  // lives as long as the process
    return *cache;
}

}  // namespace

const CJsonSerialize::Layout& CJsonSerialize::layout() {
    if (layout_) return *layout_;
    // Every record of a bundle asks once: by the address of its type's
    // info first (no hashing of the type's name), then by the type itself.
    const std::type_info& info = typeid(*this);
    thread_local std::unordered_map<const std::type_info*, const Layout*> byAddress;
    auto quick = byAddress.find(&info);
    if (quick != byAddress.end()) return *(layout_ = quick->second);
    const std::type_index type(info);
    thread_local std::unordered_map<std::type_index, const Layout*> seen;
    auto local = seen.find(type);
    if (local != seen.end()) {
        byAddress.emplace(&info, local->second);
        return *(layout_ = local->second);
    }
    LayoutCache& cache = layoutCache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        auto it = cache.byClass.find(type);
        if (it != cache.byClass.end()) {
            seen.emplace(type, it->second.get());
            byAddress.emplace(&info, it->second.get());
            return *(layout_ = it->second.get());
        }
    }
    // The first record of its class registers the class.
    auto built = std::make_unique<Layout>();
    building_ = built.get();
    SetPropertys();
    building_ = nullptr;
    std::vector<Prop>& props = built->props;
    std::vector<size_t>& order = built->order;
    for (size_t i = 0; i < props.size(); ++i) {
        props[i].quotedKey = quoted(props[i].name) + ":";
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return props[x].name < props[y].name; });
    std::vector<size_t> unique;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k + 1 < order.size() && props[order[k]].name == props[order[k + 1]].name) continue;
        unique.push_back(order[k]);
    }
    order.swap(unique);
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto& slot = cache.byClass[type];
    if (!slot) slot = std::move(built);
    seen.emplace(type, slot.get());
    byAddress.emplace(&info, slot.get());
    return *(layout_ = slot.get());
}

void CJsonSerialize::SetProperty(std::string name, CJsonType type, void* addr, CJsonType elemType, int count,
                                 int size, int width, const ContainerOps* containerOps) {
    if (!building_) return;  // registration happens once per class, in SetPropertys
    Prop p;
    p.name = std::move(name);
    p.type = type;
    p.elemType = elemType;
    p.count = count;
    p.size = size;
    p.width = width;
    p.off = static_cast<char*>(addr) - base();
    p.ops = containerOps;
    building_->props.push_back(std::move(p));
}

void CJsonSerialize::addObjElems(const std::vector<CJsonSerialize*>& elems) {
    if (!building_ || building_->props.empty()) return;
    for (CJsonSerialize* e : elems) building_->props.back().elems.push_back(reinterpret_cast<char*>(e) - base());
}

std::vector<CJsonSerialize::Step> CJsonSerialize::wireLayout() {
    const Layout& l = layout();
    std::vector<Step> out;
    out.reserve(l.steps.size());
    for (const StepDef& d : l.steps) {
        Step s;
        s.kind = d.kind;
        s.key = d.key;
        s.wire = d.wire;
        s.addr = base() + d.off;
        s.width = d.width;
        s.isSigned = d.isSigned;
        s.count = d.count;
        if (d.kind == Step::Nested) s.nested = reinterpret_cast<CJsonSerialize*>(base() + d.nestedOff);
        for (ptrdiff_t e : d.elems) s.elems.push_back(reinterpret_cast<CJsonSerialize*>(base() + e));
        s.ops = d.ops;
        s.elemWire = d.elemWire;
        s.countLog = d.countLog;
        s.constant = d.constant;
        s.sendText = d.sendText;
        out.push_back(std::move(s));
    }
    return out;
}

CJsonSerialize* CJsonSerialize::GenerateJsonObjForDeSerialize(const std::string& name) {
    for (const Prop& p : layout().props)
        if (p.name == name && p.ops && p.ops->holdsObjects()) return p.ops->create();
    return nullptr;
}

void CJsonSerialize::addStep(const char* key, WireType wire, void* addr, int width, bool isSigned, int textWidth) {
    if (!building_) return;
    StepDef s;
    s.kind = wire == WireType::Text ? Step::Text : Step::Scalar;
    s.key = key;
    s.wire = wire;
    s.off = static_cast<char*>(addr) - base();
    s.width = width;
    s.isSigned = isSigned;
    // A text never travels wider than its field.
    s.count = (textWidth > 0 && textWidth < width) ? textWidth : width;
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::addArrayStep(const char* key, WireType wire, void* addr, int elemWidth, bool isSigned, int count) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::Array;
    s.key = key;
    s.wire = wire;
    s.off = static_cast<char*>(addr) - base();
    s.width = elemWidth;
    s.isSigned = isSigned;
    s.count = count;
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::addObjArrayStep(const char* key, const std::vector<CJsonSerialize*>& elems) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::ObjArray;
    s.key = key;
    for (CJsonSerialize* e : elems) s.elems.push_back(reinterpret_cast<char*>(e) - base());
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::addLengthTextStep(const char* key, char* f, int width, bool sendText) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::LengthText;
    s.key = key;
    s.off = f - base();
    s.width = width;
    s.sendText = sendText;
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::addContainerStep(const char* key, void* c, const ContainerOps* o, WireType countWire,
                                      WireType elemWire, const char* countLog) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::Container;
    s.key = key;
    s.off = static_cast<char*>(c) - base();
    s.ops = o;
    s.wire = countWire;
    s.elemWire = elemWire;
    s.countLog = countLog;
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::addConstStep(WireType wire, long long value) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::Const;
    s.wire = wire;
    s.constant = value;
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::object(const char* key, CJsonSerialize& nested) {
    SetProperty(key, JT_OBJECT, &nested, JT_INT, 0, 0);
    if (!building_) return;
    StepDef s;
    s.kind = Step::Nested;
    s.key = key;
    s.nestedOff = reinterpret_cast<char*>(&nested) - base();
    building_->steps.push_back(std::move(s));
}

void CJsonSerialize::head(CJsonSerialize& h) { object("head", h); }

void CJsonSerialize::headWireOnly(CJsonSerialize& h) {
    if (!building_) return;
    StepDef s;
    s.kind = Step::Nested;
    s.nestedOff = reinterpret_cast<char*>(&h) - base();
    building_->steps.push_back(std::move(s));
}

// ---------------------------------------------------------------- scalars

Json::Value CJsonSerialize::scalarToJson(CJsonType elemType, long long v) {
    switch (elemType) {
        case JT_BOOL:
            return Json::Value(v != 0);
        case JT_INT:
            return Json::Value(static_cast<Json::Int>(static_cast<int32_t>(v)));
        case JT_UINT:
        case JT_DWORD:
        case JT_LONG:
            return Json::Value(static_cast<Json::UInt>(static_cast<uint32_t>(v)));
        case JT_BYTE:
        case JT_CHARS:
            return Json::Value(static_cast<Json::UInt>(v & 0xFF));
        case JT_SHORT:
            return Json::Value(static_cast<Json::Int>(static_cast<int16_t>(v)));
        case JT_INT64:
        case JT_UINT64:
            return Json::Value(int64Text(v));
        default:
            return Json::Value("");
    }
}

long long CJsonSerialize::scalarFromJson(CJsonType elemType, const Json::Value& v) { return scalarFrom(elemType, v); }

void CJsonSerialize::writeScalar(ByteBuffer* b, WireType wire, long long v) {
    switch (wire) {
        case WireType::Byte:
            b->putByte(static_cast<unsigned char>(v & 0xFF));
            break;
        case WireType::Bool:
            b->putBool(v != 0);
            break;
        case WireType::Int16:
            b->putShort(static_cast<short>(static_cast<uint16_t>(v)));
            break;
        case WireType::Int32:
            b->putInt(static_cast<int>(static_cast<uint32_t>(v)));
            break;
        case WireType::Dword:
            b->putDWORD(static_cast<unsigned long>(static_cast<uint32_t>(v)));
            break;
        case WireType::Int64:
            b->putLongLongInt(v);
            break;
        default:
            break;
    }
}

long long CJsonSerialize::readScalar(ByteReader* r, WireType wire) {
    switch (wire) {
        case WireType::Byte:
        case WireType::Bool:
            return Utils::get_BYTE_ByBuffer(r);
        case WireType::Int16:
            return Utils::getShortByBuffer(r);
        case WireType::Int32:
            return Utils::getIntByBuffer(r);
        case WireType::Dword:
            return Utils::get_DWORD_ByBuffer(r);
        case WireType::Int64:
            return Utils::get_int64_ByBuffer(r);
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- wire

void CJsonSerialize::requestEnds() {
    if (building_) building_->requestEnd = building_->steps.size();
}

size_t CJsonSerialize::requestSteps() {
    const Layout& l = layout();
    return l.requestEnd < l.steps.size() ? l.requestEnd : l.steps.size();
}

void CJsonSerialize::writeWire(ByteBuffer* buf, const WireSession& session) {
    writeSteps(buf, static_cast<size_t>(-1), session);
}

void CJsonSerialize::writeRequest(ByteBuffer* buf, const WireSession& session) {
    writeSteps(buf, requestSteps(), session);
}

void CJsonSerialize::writeSteps(ByteBuffer* buf, size_t end, const WireSession& session) {
    if (!buf) return;
    const std::vector<StepDef>& steps = layout().steps;
    for (size_t i = 0; i < steps.size() && i < end; ++i) {
        const StepDef& s = steps[i];
        char* addr = base() + s.off;
        switch (s.kind) {
            case Step::Scalar:
                writeScalar(buf, s.wire, loadInt(addr, s.width, s.isSigned));
                break;
            case Step::Text:
                buf->putString(addr, s.count);
                break;
            case Step::Nested:
                nestedAt(base(), s.nestedOff)->writeNested(buf, session);
                break;
            case Step::Array:
                for (int i = 0; i < s.count; ++i)
                    writeScalar(buf, s.wire, loadInt(addr + i * s.width, s.width, s.isSigned));
                break;
            case Step::ObjArray:
                for (ptrdiff_t e : s.elems) nestedAt(base(), e)->writeNested(buf, session);
                break;
            case Step::Container:
                writeScalar(buf, s.wire, static_cast<long long>(s.ops->size(addr)));
                s.ops->write(addr, buf, s.elemWire, session);
                break;
            case Step::Const:
                writeScalar(buf, s.wire, s.constant);
                break;
            case Step::LengthText: {
                const char* text = addr;
                int n = s.sendText ? static_cast<int>(strnlen(text, static_cast<size_t>(s.width))) : 0;
                buf->putInt(n);
                buf->putString(text, n);
                break;
            }
        }
    }
}

bool CJsonSerialize::readWire(ByteReader* r, HeaderSeen* header) {
    if (!r) return false;
    for (const StepDef& s : layout().steps) {
        char* addr = base() + s.off;
        if (r->failed()) return false;
        switch (s.kind) {
            case Step::Scalar: {
                long long v = readScalar(r, s.wire);
                if (!r->failed()) storeInt(addr, s.width, v);
                break;
            }
            case Step::Text:
                Utils::getStringByBuffer(r, addr, s.count);
                break;
            case Step::Nested:
                nestedAt(base(), s.nestedOff)->readNested(r, header);
                break;
            case Step::Array:
                for (int i = 0; i < s.count && !r->failed(); ++i) {
                    long long v = readScalar(r, s.wire);
                    if (!r->failed()) storeInt(addr + i * s.width, s.width, v);
                }
                break;
            case Step::ObjArray:
                for (ptrdiff_t e : s.elems)
                    if (!nestedAt(base(), e)->readNested(r, header)) break;
                break;
            case Step::Container: {
                long long count = readScalar(r, s.wire);
                if (r->failed()) return false;
                if (s.countLog) eng::logDebug(s.countLog, static_cast<int>(count));
                for (long long i = 0; i < count; ++i) {
                    // Every element takes at least one byte, so a count larger
                    // than the bytes left fails here instead of looping on.
                    size_t before = r->offset();
                    if (r->empty()) {
                        r->fail("element count larger than the bytes left");
                        return false;
                    }
                    if (!s.ops->readOne(addr, r, s.elemWire, header) || r->failed()) return false;
                    if (r->offset() == before) {
                        r->fail("element without bytes");
                        return false;
                    }
                }
                break;
            }
            case Step::Const:
                readScalar(r, s.wire);
                break;
            case Step::LengthText: {
                int len = Utils::getIntByBuffer(r);
                if (r->failed() || len <= 0) break;
                const char* p = r->take(static_cast<size_t>(len));
                if (!p) {
                    r->fail("text length larger than the bytes left");
                    return false;
                }
                // The field keeps at most its own width; the rest is skipped.
                size_t n = static_cast<size_t>(len) < static_cast<size_t>(s.width) ? static_cast<size_t>(len)
                                                                                   : static_cast<size_t>(s.width);
                std::memcpy(addr, p, n);
                break;
            }
        }
    }
    if (r->failed()) return false;
    afterRead();
    return true;
}

// ---------------------------------------------------------------- JSON out

Json::Value CJsonSerialize::DoSerialize() {
    Json::Value v;
    for (const Prop& p : layout().props) {
        void* a = base() + p.off;
        const std::string& key = p.name;
        int w = p.width;
        switch (p.type) {
            case JT_BOOL:
                v[key] = loadInt(a, 1, false) != 0;
                break;
            case JT_INT:
                v[key] = static_cast<Json::Int>(static_cast<int32_t>(loadInt(a, w, true)));
                break;
            case JT_UINT:
            case JT_DWORD:
                v[key] = static_cast<Json::UInt>(static_cast<uint32_t>(loadInt(a, w, false)));
                break;
            case JT_LONG:
                // Always the field's first two bytes, as a signed 16-bit value.
                v[key] = static_cast<Json::Int>(static_cast<int16_t>(loadInt(a, w < 2 ? w : 2, false)));
                break;
            case JT_BYTE:
                v[key] = static_cast<Json::UInt>(loadInt(a, 1, false));
                break;
            case JT_SHORT:
                v[key] = static_cast<Json::Int>(static_cast<int16_t>(loadInt(a, w < 2 ? w : 2, false)));
                break;
            case JT_CHARS: {
                // Each text on its own, so one bad field costs only its bytes.
                const char* p = static_cast<const char*>(a);
                v[key] = gbkValueToUtf8(p, strnlen(p, static_cast<size_t>(w)));
                break;
            }
            case JT_FLOAT: {
                float f;
                std::memcpy(&f, a, sizeof f);
                v[key] = static_cast<double>(f);
                break;
            }
            case JT_DOUBLE: {
                double d;
                std::memcpy(&d, a, sizeof d);
                v[key] = d;
                break;
            }
            case JT_INT64:
            case JT_UINT64:
                v[key] = int64Text(loadInt(a, 8, true));
                break;
            case JT_STRING: {
                const std::string& t = *static_cast<const std::string*>(a);
                v[key] = gbkValueToUtf8(t.data(), t.size());
                break;
            }
            case JT_OBJECT:
                v[key] = static_cast<CJsonSerialize*>(a)->DoSerialize();
                break;
            case JT_VECTOR:
            case JT_LIST:
                if (p.ops && listElemSupported(p.type, p.elemType))
                    v[key] = p.ops->toJson(a, p.elemType);
                else
                    v[key] = "";
                break;
            case JT_ARRAY: {
                if (p.count <= 0) {
                    v[key] = Json::Value();
                    break;
                }
                if (!arrayElemSupported(p.elemType)) {
                    v[key] = "";
                    break;
                }
                Json::Value arr(Json::arrayValue);
                for (int k = 0; k < p.count; ++k) {
                    const char* e = static_cast<const char*>(a) + k * w;
                    if (p.elemType == JT_FLOAT) {
                        float f;
                        std::memcpy(&f, e, sizeof f);
                        arr.append(static_cast<double>(f));
                    } else if (p.elemType == JT_DOUBLE) {
                        double d;
                        std::memcpy(&d, e, sizeof d);
                        arr.append(d);
                    } else {
                        arr.append(scalarToJson(p.elemType, loadInt(e, w, false)));
                    }
                }
                v[key] = arr;
                break;
            }
            case JT_OBJARRAY: {
                if (p.elems.empty()) {
                    v[key] = Json::Value();
                    break;
                }
                Json::Value arr(Json::arrayValue);
                for (ptrdiff_t e : p.elems) arr.append(nestedAt(base(), e)->DoSerialize());
                v[key] = arr;
                break;
            }
            case JT_UINT64NUM:
                v[key] = static_cast<Json::UInt64>(static_cast<uint64_t>(loadInt(a, w, false)));
                break;
        }
    }
    return v;
}

std::string CJsonSerialize::JsonValueToString(const Json::Value& value) {
    // Compact like the classic fast writer, but bytes above 0x7F are written
    // as they are: GBK text must reach the UTF-8 conversion intact. Building
    // a writer reads its settings by name, so each thread keeps one.
    thread_local std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        b["commentStyle"] = "None";
        return std::unique_ptr<Json::StreamWriter>(b.newStreamWriter());
    }();
    try {
        std::ostringstream out;
        writer->write(value, &out);
        out << '\n';
        return out.str();
    } catch (...) {
        return "null\n";
    }
}

std::string CJsonSerialize::Serialize() {
    std::string out;
    out.reserve(256);
    appendJson(out);
    out += '\n';
    return out;
}

// ---------------------------------------------------------------- JSON text
//
// The writer below gives byte for byte what JsonValueToString(DoSerialize())
// gives (keys sorted, jsoncpp's number forms and escapes), without building
// the document first.

namespace {

void appendQuoted(const char* p, size_t n, std::string& out) {
    out += '"';
    static const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string quoted(const std::string& s) {
    std::string out;
    appendQuoted(s.data(), s.size(), out);
    return out;
}

template <class T>
void appendNumber(T v, std::string& out) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendReal(double d, std::string& out) {
    out += Json::valueToString(d, 17, Json::PrecisionType::significantDigits);
}

void appendInt64Text(long long v, std::string& out) {
    eng::logDebug("ConvertValue_convertChar");
    out += '"';
    appendNumber(v, out);
    out += '"';
}

}  // namespace

void CJsonSerialize::appendScalarJson(CJsonType elemType, long long v, std::string& out) {
    switch (elemType) {
        case JT_BOOL: out += v != 0 ? "true" : "false"; break;
        case JT_INT: appendNumber(static_cast<int32_t>(v), out); break;
        case JT_UINT:
        case JT_DWORD:
        case JT_LONG: appendNumber(static_cast<uint32_t>(v), out); break;
        case JT_BYTE:
        case JT_CHARS: appendNumber(static_cast<unsigned>(v & 0xFF), out); break;
        case JT_SHORT: appendNumber(static_cast<int16_t>(v), out); break;
        case JT_INT64:
        case JT_UINT64: appendInt64Text(v, out); break;
        default: out += "\"\""; break;
    }
}

namespace {

// The JSON text writer as a sink of emitTo: the bytes of
// JsonValueToString(DoSerialize()), separators placed as values arrive.
struct TextOut {
    std::string& s;
    bool needSep = false;
    void pre() {
        if (needSep) s += ',';
    }
    void null() { pre(), s += "null", needSep = true; }
    void boolean(bool b) { pre(), s += b ? "true" : "false", needSep = true; }
    template <class T>
    void number(T v) {
        pre();
        appendNumber(v, s);
        needSep = true;
    }
    void int64Text(long long v) {
        pre();
        s += '"';
        appendNumber(v, s);
        s += '"';
        needSep = true;
    }
    void real(double d) { pre(), appendReal(d, s), needSep = true; }
    void text(const char* p, size_t n) { pre(), appendQuoted(p, n, s), needSep = true; }
    void beginObject(size_t) { pre(), s += '{', needSep = false; }
    void key(const std::string& quotedKey) {
        if (needSep) s += ',';
        s += quotedKey;
        needSep = false;
    }
    void endObject() { s += '}', needSep = true; }
    void beginArray(size_t) { pre(), s += '[', needSep = false; }
    void endArray() { s += ']', needSep = true; }
};

// The same calls on any other sink.
struct AnyOut {
    JsonOut& o;
    void null() { o.null(); }
    void boolean(bool b) { o.boolean(b); }
    template <class T>
    void number(T v) {
        if (std::is_signed<T>::value)
            o.integer(static_cast<long long>(v));
        else
            o.unsignedInteger(static_cast<unsigned long long>(v));
    }
    void int64Text(long long v) { o.int64Text(v); }
    void real(double d) {
        if (std::isnan(d))
            o.null();  // as the text writer spells it
        else
            o.real(d);
    }
    void text(const char* p, size_t n) { o.text(p, n); }
    void beginObject(size_t n) { o.beginObject(n); }
    void endObject() { o.endObject(); }
    void beginArray(size_t n) { o.beginArray(n); }
    void endArray() { o.endArray(); }
};

template <class Out>
void emitScalar(CJsonSerialize::CJsonType elemType, long long v, Out& out) {
    using C = CJsonSerialize;
    switch (elemType) {
        case C::JT_BOOL: out.boolean(v != 0); break;
        case C::JT_INT: out.number(static_cast<int32_t>(v)); break;
        case C::JT_UINT:
        case C::JT_DWORD:
        case C::JT_LONG: out.number(static_cast<uint32_t>(v)); break;
        case C::JT_BYTE:
        case C::JT_CHARS: out.number(static_cast<unsigned>(v & 0xFF)); break;
        case C::JT_SHORT: out.number(static_cast<int16_t>(v)); break;
        case C::JT_INT64:
        case C::JT_UINT64:
            eng::logDebug("ConvertValue_convertChar");
            out.int64Text(v);
            break;
        default: out.text("", 0); break;
    }
}

void emitKey(TextOut& out, const std::string&, const std::string& quotedKey) { out.key(quotedKey); }
void emitKey(AnyOut& out, const std::string& name, const std::string&) { out.o.key(name); }

void emitContainer(TextOut& out, const CJsonSerialize::ContainerOps* ops, void* c, CJsonSerialize::CJsonType elem) {
    out.pre();
    ops->appendJson(c, elem, out.s);
    out.needSep = true;
}
void emitContainer(AnyOut& out, const CJsonSerialize::ContainerOps* ops, void* c, CJsonSerialize::CJsonType elem) {
    ops->emit(c, elem, out.o);
}

template <class Out>
void emitText(Out& out, const char* gbk, size_t n) {
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(gbk[i]) < 0x80;
    if (ascii) {
        out.text(gbk, n);
    } else {
        const std::string t = gbkValueToUtf8(gbk, n);
        out.text(t.data(), t.size());
    }
}

}  // namespace

void CJsonSerialize::appendJson(std::string& out) {
    TextOut sink{out};
    emitTo(sink);
}

void CJsonSerialize::emitJson(JsonOut& out) {
    AnyOut sink{out};
    emitTo(sink);
}

void CJsonSerialize::emitScalarJson(CJsonType elemType, long long v, JsonOut& out) {
    AnyOut sink{out};
    emitScalar(elemType, v, sink);
}

// JsonOut is incomplete where the container templates are defined.
void CJsonSerialize::beginJsonArray(JsonOut& out, size_t n) { out.beginArray(n); }
void CJsonSerialize::endJsonArray(JsonOut& out) { out.endArray(); }

// One walk over the registry in key order for every JSON writer.
template <class Out>
void CJsonSerialize::emitTo(Out& out) {
    const Layout& l = layout();
    if (l.props.empty()) {
        out.null();
        return;
    }
    out.beginObject(l.order.size());
    for (size_t index : l.order) {
        const Prop& p = l.props[index];
        emitKey(out, p.name, p.quotedKey);
        char* a = base() + p.off;
        const int w = p.width;
        switch (p.type) {
            case JT_BOOL: out.boolean(loadInt(a, 1, false) != 0); break;
            case JT_INT: out.number(static_cast<int32_t>(loadInt(a, w, true))); break;
            case JT_UINT:
            case JT_DWORD: out.number(static_cast<uint32_t>(loadInt(a, w, false))); break;
            case JT_LONG:
            case JT_SHORT: out.number(static_cast<int16_t>(loadInt(a, w < 2 ? w : 2, false))); break;
            case JT_BYTE: out.number(static_cast<unsigned>(loadInt(a, 1, false))); break;
            case JT_CHARS: emitText(out, a, strnlen(a, static_cast<size_t>(w))); break;
            case JT_FLOAT: {
                float f;
                std::memcpy(&f, a, sizeof f);
                out.real(static_cast<double>(f));
                break;
            }
            case JT_DOUBLE: {
                double d;
                std::memcpy(&d, a, sizeof d);
                out.real(d);
                break;
            }
            case JT_INT64:
            case JT_UINT64:
                eng::logDebug("ConvertValue_convertChar");
                out.int64Text(loadInt(a, 8, true));
                break;
            case JT_STRING: {
                const std::string& t = *reinterpret_cast<const std::string*>(a);
                const std::string u = gbkValueToUtf8(t.data(), t.size());
                out.text(u.data(), u.size());
                break;
            }
            case JT_OBJECT: reinterpret_cast<CJsonSerialize*>(a)->emitTo(out); break;
            case JT_VECTOR:
            case JT_LIST:
                if (!p.ops || !listElemSupported(p.type, p.elemType))
                    out.text("", 0);
                else if (p.ops->size(a) == 0)
                    out.null();
                else
                    emitContainer(out, p.ops, a, p.elemType);
                break;
            case JT_ARRAY: {
                if (p.count <= 0) {
                    out.null();
                    break;
                }
                if (!arrayElemSupported(p.elemType)) {
                    out.text("", 0);
                    break;
                }
                out.beginArray(static_cast<size_t>(p.count));
                for (int k = 0; k < p.count; ++k) {
                    const char* e = a + k * w;
                    if (p.elemType == JT_FLOAT) {
                        float f;
                        std::memcpy(&f, e, sizeof f);
                        out.real(static_cast<double>(f));
                    } else if (p.elemType == JT_DOUBLE) {
                        double d;
                        std::memcpy(&d, e, sizeof d);
                        out.real(d);
                    } else {
                        emitScalar(p.elemType, loadInt(e, w, false), out);
                    }
                }
                out.endArray();
                break;
            }
            case JT_OBJARRAY: {
                if (p.elems.empty()) {
                    out.null();
                    break;
                }
                out.beginArray(p.elems.size());
                for (ptrdiff_t e : p.elems) nestedAt(base(), e)->emitTo(out);
                out.endArray();
                break;
            }
            case JT_UINT64NUM: out.number(static_cast<uint64_t>(loadInt(a, w, false))); break;
        }
    }
    out.endObject();
}

// ---------------------------------------------------------------- JSON in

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

WireStatus CJsonSerialize::readJson(const char* text) {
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
            return WireStatus::ok();
        }
    }
    Json::Value v;
    if (!ParseJson(text, text + n, v)) return WireStatus::badJson("the text is not JSON");
    return readJsonValue(v);
}

WireStatus CJsonSerialize::readJsonValue(const Json::Value& value) { return deserializeChecked(value); }

WireStatus CJsonSerialize::readJson(const fastjson::Document& doc) {
    if (doc.nodes.empty()) return WireStatus::badJson("the JSON root is not an object");
    return deserializeChecked(fastjson::FastValue(&doc, 0));
}

// A dry run judges every conversion, then the values are stored.
template <class V>
WireStatus CJsonSerialize::deserializeChecked(const V& value) {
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
    return WireStatus::ok();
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
