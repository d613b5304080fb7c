#include "CJsonSerialize.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "AppShell/ByteBuffer.h"
#include "AppShell/TextConvert.h"
#include "AppShell/Utils.h"
#include "engine/Log.h"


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
    eng::log("ConvertValue_convertChar");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", v);
    return buf;
}

long long textToInt64(const Json::Value& v) {
    std::string s = v.asString();  // throws for arrays and objects
    return std::strtoll(s.c_str(), nullptr, 10);
}

// A value the record cannot take; the message names the field.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string gbkOf(const std::string& key, const Json::Value& m) {
    std::string gbk;
    if (!utf8ValueToGbk(m.asString(), gbk))
        throw Refused("field \"" + key + "\" holds a character GBK cannot represent (or is not UTF-8)");
    return gbk;
}

bool isObjectOrNull(const Json::Value& v) { return v.isObject() || v.isNull(); }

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

void CJsonSerialize::SetProperty(std::string name, CJsonType type, void* addr, CJsonType elemType, int count,
                                 int size, int width, const ContainerOps* containerOps) {
    names.push_back(std::move(name));
    fields.push_back(addr);
    types.push_back(type);
    elemTypes.push_back(elemType);
    counts.push_back(count);
    sizes.push_back(size);
    widths.push_back(width);
    ops.push_back(containerOps);
    objElems.emplace_back();
}

void CJsonSerialize::ensureRegistered() {
    if (registered_) return;
    registered_ = true;
    SetPropertys();
}

CJsonSerialize* CJsonSerialize::GenerateJsonObjForDeSerialize(const std::string& name) {
    ensureRegistered();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name && ops[i] && ops[i]->holdsObjects()) return ops[i]->create();
    return nullptr;
}

void CJsonSerialize::addStep(const char* key, WireType wire, void* addr, int width, bool isSigned, int textWidth) {
    Step s;
    s.kind = wire == WireType::Text ? Step::Text : Step::Scalar;
    s.key = key;
    s.wire = wire;
    s.addr = addr;
    s.width = width;
    s.isSigned = isSigned;
    // A text never travels wider than its field.
    s.count = (textWidth > 0 && textWidth < width) ? textWidth : width;
    steps.push_back(std::move(s));
}

void CJsonSerialize::addArrayStep(const char* key, WireType wire, void* addr, int elemWidth, bool isSigned, int count) {
    Step s;
    s.kind = Step::Array;
    s.key = key;
    s.wire = wire;
    s.addr = addr;
    s.width = elemWidth;
    s.isSigned = isSigned;
    s.count = count;
    steps.push_back(std::move(s));
}

void CJsonSerialize::addObjArrayStep(const char* key, const std::vector<CJsonSerialize*>& elems) {
    Step s;
    s.kind = Step::ObjArray;
    s.key = key;
    s.elems = elems;
    steps.push_back(std::move(s));
}

void CJsonSerialize::addLengthTextStep(const char* key, char* f, int width, bool sendText) {
    Step s;
    s.kind = Step::LengthText;
    s.key = key;
    s.addr = f;
    s.width = width;
    s.sendText = sendText;
    steps.push_back(std::move(s));
}

void CJsonSerialize::addContainerStep(const char* key, void* c, const ContainerOps* o, WireType countWire,
                                      WireType elemWire, const char* countLog) {
    Step s;
    s.kind = Step::Container;
    s.key = key;
    s.addr = c;
    s.ops = o;
    s.wire = countWire;
    s.elemWire = elemWire;
    s.countLog = countLog;
    steps.push_back(std::move(s));
}

void CJsonSerialize::addConstStep(WireType wire, long long value) {
    Step s;
    s.kind = Step::Const;
    s.wire = wire;
    s.constant = value;
    steps.push_back(std::move(s));
}

void CJsonSerialize::object(const char* key, CJsonSerialize& nested) {
    SetProperty(key, JT_OBJECT, &nested, JT_INT, 0, 0);
    headWireOnly(nested);
    steps.back().key = key;
}

void CJsonSerialize::head(CJsonSerialize& h) { object("head", h); }

void CJsonSerialize::headWireOnly(CJsonSerialize& h) {
    Step s;
    s.kind = Step::Nested;
    s.nested = &h;
    steps.push_back(std::move(s));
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

long long CJsonSerialize::scalarFromJson(CJsonType elemType, const Json::Value& v) {
    switch (elemType) {
        case JT_BOOL:
            return v.asBool() ? 1 : 0;
        case JT_INT:
        case JT_BYTE:
        case JT_SHORT:
        case JT_CHARS:
            return v.asInt();
        case JT_UINT:
        case JT_DWORD:
        case JT_LONG:
            return static_cast<long long>(v.asUInt());
        case JT_INT64:
        case JT_UINT64:
            return textToInt64(v);
        default:
            return 0;
    }
}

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

void CJsonSerialize::writeWire(ByteBuffer* buf) { writeSteps(buf, static_cast<size_t>(-1)); }

void CJsonSerialize::writeRequest(ByteBuffer* buf) { writeSteps(buf, requestSteps()); }

void CJsonSerialize::writeSteps(ByteBuffer* buf, size_t end) {
    if (!buf) return;
    ensureRegistered();
    for (size_t i = 0; i < steps.size() && i < end; ++i) {
        Step& s = steps[i];
        switch (s.kind) {
            case Step::Scalar:
                writeScalar(buf, s.wire, loadInt(s.addr, s.width, s.isSigned));
                break;
            case Step::Text:
                buf->putString(static_cast<const char*>(s.addr), s.count);
                break;
            case Step::Nested:
                s.nested->writeNested(buf);
                break;
            case Step::Array:
                for (int i = 0; i < s.count; ++i)
                    writeScalar(buf, s.wire, loadInt(static_cast<char*>(s.addr) + i * s.width, s.width, s.isSigned));
                break;
            case Step::ObjArray:
                for (CJsonSerialize* e : s.elems) e->writeNested(buf);
                break;
            case Step::Container:
                writeScalar(buf, s.wire, static_cast<long long>(s.ops->size(s.addr)));
                s.ops->write(s.addr, buf, s.elemWire);
                break;
            case Step::Const:
                writeScalar(buf, s.wire, s.constant);
                break;
            case Step::LengthText: {
                const char* text = static_cast<const char*>(s.addr);
                int n = s.sendText ? static_cast<int>(strnlen(text, static_cast<size_t>(s.width))) : 0;
                buf->putInt(n);
                buf->putString(text, n);
                break;
            }
        }
    }
}

bool CJsonSerialize::readWire(ByteReader* r) {
    if (!r) return false;
    ensureRegistered();
    for (Step& s : steps) {
        if (r->failed()) return false;
        switch (s.kind) {
            case Step::Scalar: {
                long long v = readScalar(r, s.wire);
                if (!r->failed()) storeInt(s.addr, s.width, v);
                break;
            }
            case Step::Text:
                Utils::getStringByBuffer(r, static_cast<char*>(s.addr), s.count);
                break;
            case Step::Nested:
                s.nested->readNested(r);
                break;
            case Step::Array:
                for (int i = 0; i < s.count && !r->failed(); ++i) {
                    long long v = readScalar(r, s.wire);
                    if (!r->failed()) storeInt(static_cast<char*>(s.addr) + i * s.width, s.width, v);
                }
                break;
            case Step::ObjArray:
                for (CJsonSerialize* e : s.elems)
                    if (!e->readNested(r)) break;
                break;
            case Step::Container: {
                long long count = readScalar(r, s.wire);
                if (r->failed()) return false;
                if (s.countLog) eng::log(s.countLog, static_cast<int>(count));
                for (long long i = 0; i < count; ++i) {
                    // Every element takes at least one byte, so a count larger
                    // than the bytes left fails here instead of looping on.
                    size_t before = r->offset();
                    if (r->empty()) {
                        r->fail("element count larger than the bytes left");
                        return false;
                    }
                    if (!s.ops->readOne(s.addr, r, s.elemWire) || r->failed()) return false;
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
                std::memcpy(s.addr, p, n);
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
    ensureRegistered();
    Json::Value v;
    for (size_t i = 0; i < names.size(); ++i) {
        void* a = fields[i];
        const std::string& key = names[i];
        int w = widths[i];
        switch (types[i]) {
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
                if (ops[i] && listElemSupported(types[i], elemTypes[i]))
                    v[key] = ops[i]->toJson(a, elemTypes[i]);
                else
                    v[key] = "";
                break;
            case JT_ARRAY: {
                if (counts[i] <= 0) {
                    v[key] = Json::Value();
                    break;
                }
                if (!arrayElemSupported(elemTypes[i])) {
                    v[key] = "";
                    break;
                }
                Json::Value arr(Json::arrayValue);
                for (int k = 0; k < counts[i]; ++k) {
                    const char* e = static_cast<const char*>(a) + k * w;
                    if (elemTypes[i] == JT_FLOAT) {
                        float f;
                        std::memcpy(&f, e, sizeof f);
                        arr.append(static_cast<double>(f));
                    } else if (elemTypes[i] == JT_DOUBLE) {
                        double d;
                        std::memcpy(&d, e, sizeof d);
                        arr.append(d);
                    } else {
                        arr.append(scalarToJson(elemTypes[i], loadInt(e, w, false)));
                    }
                }
                v[key] = arr;
                break;
            }
            case JT_OBJARRAY: {
                if (objElems[i].empty()) {
                    v[key] = Json::Value();
                    break;
                }
                Json::Value arr(Json::arrayValue);
                for (CJsonSerialize* e : objElems[i]) arr.append(e->DoSerialize());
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

std::string CJsonSerialize::Serialize() { return JsonValueToString(DoSerialize()); }

// ---------------------------------------------------------------- JSON in

bool CJsonSerialize::ParseJson(const char* begin, const char* end, Json::Value& out) {
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        b["collectComments"] = true;
        b["allowComments"] = true;
        b["allowTrailingCommas"] = false;
        b["strictRoot"] = false;
        b["allowDroppedNullPlaceholders"] = false;
        b["allowNumericKeys"] = false;
        b["allowSingleQuotes"] = false;
        b["failIfExtra"] = false;
        b["rejectDupKeys"] = false;
        b["allowSpecialFloats"] = false;
        b["stackLimit"] = 1000;
        return b;
    }();
    if (!begin || !end || end < begin) return false;
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value v;
        std::string errors;
        if (!reader->parse(begin, end, &v, &errors)) return false;
        out.swap(v);
        return true;
    } catch (...) {
        return false;  // nesting deeper than the stack limit
    }
}

bool CJsonSerialize::DeSerialize(const char* text) {
    deserializeError_ = "the text is not JSON";
    if (!text) return false;
    Json::Value v;
    if (!ParseJson(text, text + std::strlen(text), v)) return false;
    return DoDeSerialize(v);
}

bool CJsonSerialize::DoDeSerialize(Json::Value& value) {
    deserializeError_.clear();
    if (!value.isObject()) {
        deserializeError_ = "the JSON root is not an object";
        return false;
    }
    try {
        deserializeInto(value, false);
    } catch (const Refused& e) {
        deserializeError_ = e.what();
        return false;
    } catch (...) {
        deserializeError_ = "a value does not convert to its field";
        return false;
    }
    try {
        deserializeInto(value, true);
    } catch (...) {
        // The dry run accepted every conversion; nothing is expected here.
        return false;
    }
    return true;
}

void CJsonSerialize::deserializeInto(const Json::Value& value, bool apply) {
    ensureRegistered();
    if (!isObjectOrNull(value)) throw Json::LogicError("not an object");
    for (size_t i = 0; i < names.size(); ++i) {
        void* a = fields[i];
        const std::string& key = names[i];
        const Json::Value& m = value.isObject() ? value[key] : value;  // null when missing
        int w = widths[i];
        switch (types[i]) {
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
                if (!m.isArray() || !ops[i] || !listElemSupported(types[i], elemTypes[i])) break;
                if (!ops[i]->holdsObjects()) {
                    ops[i]->fromJson(a, elemTypes[i], m, apply);
                    break;
                }
                for (Json::ArrayIndex k = 0; k < m.size(); ++k) {
                    std::unique_ptr<CJsonSerialize> e(GenerateJsonObjForDeSerialize(key));
                    if (!e) continue;
                    e->deserializeInto(m[k], apply);
                    if (apply) ops[i]->append(a, e.release());
                }
                break;
            }
            case JT_ARRAY: {
                if (!m.isArray() || !arrayElemSupported(elemTypes[i])) break;
                Json::ArrayIndex n = m.size() < static_cast<Json::ArrayIndex>(counts[i]) ? m.size()
                                                                                       : static_cast<Json::ArrayIndex>(counts[i]);
                for (Json::ArrayIndex k = 0; k < n; ++k) {
                    char* e = static_cast<char*>(a) + k * w;
                    if (elemTypes[i] == JT_FLOAT) {
                        float f = m[k].asFloat();
                        if (apply) std::memcpy(e, &f, sizeof f);
                    } else if (elemTypes[i] == JT_DOUBLE) {
                        double d = m[k].asDouble();
                        if (apply) std::memcpy(e, &d, sizeof d);
                    } else {
                        long long x = scalarFromJson(elemTypes[i], m[k]);
                        if (apply) storeInt(e, w, x);
                    }
                }
                break;
            }
            case JT_OBJARRAY: {
                if (!m.isArray()) break;
                const auto& elems = objElems[i];
                Json::ArrayIndex n = m.size() < elems.size() ? m.size() : static_cast<Json::ArrayIndex>(elems.size());
                for (Json::ArrayIndex k = 0; k < n; ++k) elems[k]->deserializeInto(m[k], apply);
                break;
            }
        }
    }
}
