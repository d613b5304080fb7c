/*
 * Turns a record's registered fields into JSON with one templated walk, emitTo, which drives
 * whichever sink it is given. appendJson gives it a TextOut, which appends bytes to a string and
 * places the commas itself. emitJson gives it an AnyOut, which forwards each value to a JsonOut.
 * Nested records recurse with the same sink, so its separator state carries across levels.
 * JsonText puts TextOut behind the JsonOut interface, which keeps both routes to the same
 * spelling. Text leaves the fields as GBK and reaches the sinks as UTF-8.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <charconv>
#include <memory>

#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/Protocol/JsonOut.h"
#include "Classes/Protocol/RecordInternals.h"
#include "engine/core/Log.h"

// JSON out: a record's registry as compact text written straight from the
// fields, or into any JSON writer (JsonOut: the text writer, a document, a
// script table).

using namespace recorddetail;

// The newline is added here and not in appendJson, whose output can then be placed inside a larger
// text.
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
// the document first; JsonText is the same writer behind JsonOut.

namespace {

// Escapes quotes, backslashes and control bytes below 0x20. Bytes from 0x80 up pass through
// unchanged, so UTF-8 sequences stay whole.
void appendQuoted(const char* p, size_t n, std::string& out) {
    out += '"';
    static const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xE4 would otherwise be
        // negative, pass the c < 0x20 test and index hex out of bounds.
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


template <class T>
void appendNumber(T v, std::string& out) {
    // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
    // room and its error code needs no check. It writes no terminator, hence the append up to
    // r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendReal(double d, std::string& out) { out += fastjson::realText(d); }

// 64-bit values travel as quoted decimals, because a JSON reader that keeps numbers as doubles
// loses digits above 2^53. JT_UINT64 comes through here as a signed value too, so one with its top
// bit set is spelled with a minus sign.
void appendInt64Text(long long v, std::string& out) {
    eng::logDebug("ConvertValue_convertChar");
    out += '"';
    appendNumber(v, out);
    out += '"';
}

}  // namespace

// Text twin of emitScalar: the casts in the two must stay alike, or an element would be spelled
// differently depending on the route. The cast picks the element's real range out of the wide v:
// -1 becomes 4294967295 as JT_UINT, 255 as JT_BYTE and stays -1 as JT_SHORT.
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
    // True when a value has just ended at the current level, so the next key or element needs a
    // comma. One flag serves any depth: opening a container clears it, closing one sets it, and a
    // key clears it so that its value follows directly. For {"a":[1,2],"b":3} the commas come from
    // the 2, which finds it set by the 1, and from key b, which finds it set by the closing
    // bracket.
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
    // Writes no log line, unlike appendInt64Text; emitScalar and emitTo log before they call it.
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
    // Expects the key already escaped, quoted and ending in its colon, the form JsonText::key
    // builds.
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
        // Widening by signedness keeps the value: a uint32_t of 4294967295 arrives as that number
        // and not as -1.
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

// Narrows v to the element type before the sink sees it, so the result does not depend on how the
// caller extended the bits.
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
        // A type with no scalar form still writes a value, since leaving it out would shift the
        // elements after it.
        default: out.text("", 0); break;
    }
}

// The text sink takes the key prepared in the layout and skips escaping it for each record; the
// other sink gets the plain name, as its writer does its own quoting.
void emitKey(TextOut& out, const std::string&, const std::string& quotedKey) { out.key(quotedKey); }
void emitKey(AnyOut& out, const std::string& name, const std::string&) { out.o.key(name); }

// The container appends straight to the string, behind the sink's back, so the separator is
// settled by hand on both sides. Without the last line the next key would follow the closing
// bracket with no comma.
void emitContainer(TextOut& out, const CJsonSerialize::ContainerOps* ops, void* c, CJsonSerialize::CJsonType elem) {
    out.pre();
    ops->appendJson(c, elem, out.s);
    out.needSep = true;
}
void emitContainer(AnyOut& out, const CJsonSerialize::ContainerOps* ops, void* c, CJsonSerialize::CJsonType elem) {
    ops->emit(c, elem, out.o);
}

// The elements of a fixed array of integers, as emitScalar writes each.
bool integerElements(CJsonSerialize::CJsonType elemType, bool& isUnsigned) {
    using C = CJsonSerialize;
    switch (elemType) {
        case C::JT_INT:
        case C::JT_SHORT: isUnsigned = false; return true;
        case C::JT_UINT:
        case C::JT_DWORD:
        case C::JT_LONG:
        case C::JT_BYTE:
        case C::JT_CHARS: isUnsigned = true; return true;
        // Booleans, 64-bit values and reals are refused because they are not written as bare
        // integers; the caller then sends them one by one.
        default: return false;
    }
}

// Must narrow exactly as emitScalar does. The bytes FF FF of a JT_SHORT become -1 through the
// int16_t cast, even when loaded as 65535. The default serves the 32-bit unsigned types, the rest
// of what integerElements accepts.
long long integerElement(CJsonSerialize::CJsonType elemType, long long v) {
    using C = CJsonSerialize;
    switch (elemType) {
        case C::JT_INT: return static_cast<int32_t>(v);
        case C::JT_SHORT: return static_cast<int16_t>(v);
        case C::JT_BYTE:
        case C::JT_CHARS: return static_cast<unsigned>(v & 0xFF);
        default: return static_cast<uint32_t>(v);
    }
}

template <class Out>
void emitArrayElements(CJsonSerialize::CJsonType elemType, const char* a, int w, int count, Out& out) {
    for (int k = 0; k < count; ++k) {
        const char* e = a + k * w;
        if (elemType == CJsonSerialize::JT_FLOAT) {
            float f;
            // Copied byte by byte because a is a raw char pointer, and reading it through a float
            // pointer would break the aliasing rules.
            std::memcpy(&f, e, sizeof f);
            out.real(static_cast<double>(f));
        } else if (elemType == CJsonSerialize::JT_DOUBLE) {
            double d;
            std::memcpy(&d, e, sizeof d);
            out.real(d);
        } else {
            emitScalar(elemType, loadInt(e, w, false), out);
        }
    }
}

// Integers go to another writer a block at a time.
void emitArrayElements(CJsonSerialize::CJsonType elemType, const char* a, int w, int count, AnyOut& out) {
    bool isUnsigned = false;
    if (!integerElements(elemType, isUnsigned)) {
        // The explicit template argument selects the general version; a plain call would prefer
        // this overload and recurse without end.
        emitArrayElements<AnyOut>(elemType, a, w, count, out);
        return;
    }
    long long block[64];
    for (int k = 0; k < count;) {
        // The last block may be short: a count of 150 goes out as 64, 64 and 22. k advances by n
        // at the bottom of the loop, which is why the for header has no step.
        const int n = count - k < 64 ? count - k : 64;
        const char* e = a + k * w;
        if (w == 1 && isUnsigned) {  // bytes, the common case
            // The cast gives 0 to 255, the same as integerElement's mask: byte 0xF0 goes out as
            // 240.
            for (int i = 0; i < n; ++i) block[i] = static_cast<unsigned char>(e[i]);
        } else {
            for (int i = 0; i < n; ++i) block[i] = integerElement(elemType, loadInt(e + i * w, w, false));
        }
        out.o.integers(block, static_cast<size_t>(n), isUnsigned);
        k += n;
    }
}

template <class Out>
void emitText(Out& out, const char* gbk, size_t n) {
    // ASCII bytes are the same in GBK and UTF-8, so they go out without a conversion or a copy.
    if (isAscii(gbk, n)) {
        out.text(gbk, n);
    } else {
        const std::string t = gbkValueToUtf8(gbk, n);
        // The converted length must be used, not n: a two-byte GBK character usually takes three
        // bytes in UTF-8.
        out.text(t.data(), t.size());
    }
}

}  // namespace

void CJsonSerialize::appendJson(std::string& out) {
    // The sink starts with no separator pending, so a caller appending after another value must
    // write the comma first.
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
    // A record with no properties is written as null, not as an empty object; deserializeInto
    // accepts null for a nested record.
    if (l.props.empty()) {
        out.null();
        return;
    }
    // The count is announced before the members, so each case below must write exactly one value
    // per key, whatever the field holds.
    out.beginObject(l.order.size());
    for (size_t index : l.order) {
        const Prop& p = l.props[index];
        emitKey(out, p.name, p.quotedKey);
        char* a = base() + p.off;
        const int w = p.width;
        switch (p.type) {
            // One byte is read whatever the width, matching the single byte deserializeInto stores
            // for a boolean.
            case JT_BOOL: out.boolean(loadInt(a, 1, false) != 0); break;
            case JT_INT: out.number(static_cast<int32_t>(loadInt(a, w, true))); break;
            case JT_UINT:
            case JT_DWORD: out.number(static_cast<uint32_t>(loadInt(a, w, false))); break;
            case JT_LONG:
            case JT_SHORT: out.number(static_cast<int16_t>(loadInt(a, w < 2 ? w : 2, false))); break;
            case JT_BYTE: out.number(static_cast<unsigned>(loadInt(a, 1, false))); break;
            // The text ends at the first zero byte or at the field's width, so a full field needs
            // no terminator: "abcd" in a field of 4 is written whole.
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
                // The string's own size is used, so a zero byte inside it does not end the text as
                // it does for JT_CHARS.
                const std::string& t = *reinterpret_cast<const std::string*>(a);
                const std::string u = gbkValueToUtf8(t.data(), t.size());
                out.text(u.data(), u.size());
                break;
            }
            // The cast is valid only if the offset points at the member's CJsonSerialize part,
            // since no pointer adjustment happens here.
            case JT_OBJECT: reinterpret_cast<CJsonSerialize*>(a)->emitTo(out); break;
            case JT_VECTOR:
            case JT_LIST:
                // An unsupported element type gives an empty string and an empty container gives
                // null. Neither is an array, so on reading deserializeInto leaves the container as
                // it is.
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
                emitArrayElements(p.elemType, a, w, p.count, out);
                out.endArray();
                break;
            }
            case JT_OBJARRAY: {
                if (p.elems.empty()) {
                    out.null();
                    break;
                }
                out.beginArray(p.elems.size());
                // Element offsets count from the start of this record, not from the property's own
                // address.
                for (ptrdiff_t e : p.elems) nestedAt(base(), e)->emitTo(out);
                out.endArray();
                break;
            }
            // Written as a bare number, where JT_UINT64 is quoted.
            case JT_UINT64NUM: out.number(static_cast<uint64_t>(loadInt(a, w, false))); break;
        }
    }
    out.endObject();
}

// Unpacks a block into single calls, so a writer sees the same sequence as for n separate
// elements. One flag covers the whole block, so signed and unsigned values cannot share one.
void JsonOut::integers(const long long* v, size_t n, bool isUnsigned) {
    for (size_t i = 0; i < n; ++i) {
        if (isUnsigned)
            unsignedInteger(static_cast<unsigned long long>(v[i]));
        else
            integer(v[i]);
    }
}

// ---------------------------------------------------------------- JsonText
// The text writer behind JsonOut: each call the same as the record walk's.

template <class F>
void JsonText::write(F f) {
    // A fresh TextOut lives for one call, so the separator flag is lent to it and copied back
    // afterwards. Without the copy, two values in a row would get no comma between them.
    TextOut t{out_, needSep_};
    f(t);
    needSep_ = t.needSep;
}

void JsonText::null() { write([](TextOut& t) { t.null(); }); }
void JsonText::boolean(bool b) { write([b](TextOut& t) { t.boolean(b); }); }
void JsonText::integer(long long v) { write([v](TextOut& t) { t.number(v); }); }
void JsonText::unsignedInteger(unsigned long long v) { write([v](TextOut& t) { t.number(v); }); }
void JsonText::int64Text(long long v) { write([v](TextOut& t) { t.int64Text(v); }); }
void JsonText::real(double d) { write([d](TextOut& t) { t.real(d); }); }
void JsonText::text(const char* utf8, size_t n) { write([utf8, n](TextOut& t) { t.text(utf8, n); }); }
void JsonText::beginObject(size_t n) { write([n](TextOut& t) { t.beginObject(n); }); }
// Escapes the name on each call and adds the colon, since TextOut::key writes its argument as it
// stands.
void JsonText::key(const std::string& name) { write([&name](TextOut& t) { t.key(quoted(name) + ":"); }); }
void JsonText::endObject() { write([](TextOut& t) { t.endObject(); }); }
void JsonText::beginArray(size_t n) { write([n](TextOut& t) { t.beginArray(n); }); }
void JsonText::endArray() { write([](TextOut& t) { t.endArray(); }); }

// Takes the same walk as appendJson with a document as the sink, so key order and the null and
// empty-string cases agree with the text.
fastjson::Document CJsonSerialize::DoSerialize() {
    fastjson::Document d;
    fastjson::DocumentOut out(d);
    emitJson(out);
    return d;
}

std::string CJsonSerialize::JsonValueToString(const fastjson::Document& value, uint32_t index) {
    std::string s;
    JsonText out(s);
    fastjson::emit(value, out, index);
    // Ends the text with a newline as Serialize does, so the two outputs can be compared directly.
    s += '\n';
    return s;
}

namespace recorddetail {

// Returns the quoted text without a colon; a caller that needs a key adds it.
std::string quoted(const std::string& s) {
    std::string out;
    appendQuoted(s.data(), s.size(), out);
    return out;
}

}  // namespace recorddetail
