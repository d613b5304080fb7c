/*
 * Turns the wire steps of records into text listings and sample bytes, working from
 * CJsonSerialize::wireLayout() rather than from a record's contents. describeAll and describeOne
 * look entries up in one map by command code; describeEntry then joins a head line, the Writer's
 * offset table and, for a reply, the text its zero body decodes to. stepSize and fixedSize call
 * each other down through nested records and count lists and length texts as empty. sampleBody
 * walks the same steps with Sampler. The step widths used in stepSize, Writer::walk and
 * Sampler::record have to agree, so a new Step kind needs a case in each, and in hasVariablePart
 * if its length varies.
 */
#include "Classes/NetUtils/RecordLayout.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <typeinfo>

#include "Classes/AppShell/ByteBuffer.h"
#include "Classes/AppShell/Utils.h"
#include "Classes/NetUtils/WireCodec.h"
#include "Classes/NetUtils/RecordTables.h"
#include "engine/core/Log.h"

namespace layout {
namespace {

using Step = CJsonSerialize::Step;

// The demangler returns a malloc'ed buffer, so it is copied into the string before being freed. On
// failure the mangled name is used instead, and freeing a null pointer does nothing.
std::string className(const CJsonSerialize& rec) {
    const char* mangled = typeid(rec).name();
    int status = 0;
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : mangled;
    std::free(d);
    return out;
}

// A step with a null key has no JSON name; it still takes bytes, so it is listed under a
// placeholder.
std::string keyOf(const Step& s, const std::string& prefix) {
    return prefix + (s.key ? s.key : "(wire only)");
}

// Size with every list and length text empty, of the first `end` steps.
size_t fixedSize(CJsonSerialize& rec, size_t end = static_cast<size_t>(-1)) {
    // `end` cuts the steps of this record only: stepSize measures nested records without it, so
    // they count in full.
    size_t n = 0;
    const std::vector<Step>& steps = rec.wireLayout();
    for (size_t i = 0; i < steps.size() && i < end; ++i) n += stepSize(steps[i]);
    return n;
}

// True means that fixedSize is a minimum, which listings show as a trailing "+". A list answers at
// once, whatever its elements are, while nested records and object arrays have to be searched.
bool hasVariablePart(CJsonSerialize& rec) {
    for (const Step& s : rec.wireLayout()) {
        if (s.kind == Step::Container || s.kind == Step::LengthText) return true;
        if (s.kind == Step::Nested && hasVariablePart(*s.nested)) return true;
        if (s.kind == Step::ObjArray)
            for (CJsonSerialize* e : s.elems)
                if (hasVariablePart(*e)) return true;
    }
    return false;
}

// Collects the listing while walk carries the offset through the steps. Nested records share the
// Writer; each list's element record gets a Writer of its own, whose null root keeps the request
// mark out of it.
struct Writer {
    std::string out;
    std::vector<std::string> variableTerms;  // " + 90 × item"
    CJsonSerialize* root = nullptr;  // where a request's end is marked
    std::string requestSize;         // set when requests send less than replies

    void line(int depth, size_t offset, bool moved, const std::string& width, const std::string& wire,
              const std::string& key) {
        char buf[512];
        // The "+" says that variable parts come before this field: "12+" is 12 bytes plus whatever
        // those parts hold.
        std::string off = std::to_string(offset) + (moved ? "+" : "");
        std::snprintf(buf, sizeof buf, "%*s%-6s %-6s %-7s %s\n", 2 + 4 * depth, "", off.c_str(), width.c_str(),
                      wire.c_str(), key.c_str());
        out += buf;
    }

    // Returns the offset after the record (fixed part only); `moved` turns
    // true once a variable-length part has been passed.
    size_t walk(CJsonSerialize& rec, int depth, size_t offset, bool& moved, const std::string& prefix,
                bool topLevel) {
        const std::vector<Step>& steps = rec.wireLayout();
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            // Comparing addresses limits the mark to the described record, since nested ones pass
            // through here too. If requestSteps() equals the number of steps, the loop never
            // reaches the mark and requestSize stays empty.
            if (&rec == root && i == rec.requestSteps()) {
                line(depth, offset, moved, "-", "-", "(requests end here; the rest is read from replies)");
                requestSize = std::to_string(offset) + (moved ? "+" : "");
            }
            switch (s.kind) {
                case Step::Scalar: {
                    int w = wireTypeWidth(s.wire);
                    line(depth, offset, moved, std::to_string(w), wireTypeName(s.wire), keyOf(s, prefix));
                    offset += static_cast<size_t>(w);
                    break;
                }
                case Step::Text:
                    line(depth, offset, moved, std::to_string(s.count), "text", keyOf(s, prefix));
                    offset += static_cast<size_t>(s.count);
                    break;
                // The nested bytes lie inline, so depth stays the same and the offset runs on;
                // only the key grows, as in "pos.x".
                case Step::Nested:
                    offset = walk(*s.nested, depth, offset, moved, keyOf(s, prefix) + ".", topLevel);
                    break;
                case Step::Array: {
                    int w = wireTypeWidth(s.wire);
                    line(depth, offset, moved, std::to_string(s.count * w),
                         std::to_string(s.count) + "x" + wireTypeName(s.wire), keyOf(s, prefix) + "[]");
                    offset += static_cast<size_t>(s.count * w);
                    break;
                }
                // The elements are already part of the record and their number is fixed, so they
                // are listed inline like nested records, under prefixes such as "pos[0]." and
                // "pos[1].".
                case Step::ObjArray:
                    for (size_t i = 0; i < s.elems.size(); ++i)
                        offset = walk(*s.elems[i], depth, offset, moved,
                                      keyOf(s, prefix) + "[" + std::to_string(i) + "].", topLevel);
                    break;
                case Step::Container: {
                    int w = wireTypeWidth(s.wire);
                    line(depth, offset, moved, std::to_string(w), wireTypeName(s.wire),
                         keyOf(s, prefix) + " (count)");
                    offset += static_cast<size_t>(w);
                    // A null element means a list of plain values, whose width comes from
                    // elemWire. Otherwise the new element serves only to be measured and listed,
                    // and is released at the end of the case.
                    std::unique_ptr<CJsonSerialize> elem(s.ops->create());
                    std::string each;
                    if (elem) {
                        size_t n = fixedSize(*elem);
                        each = std::to_string(n) + (hasVariablePart(*elem) ? "+" : "");
                        line(depth, offset, moved, "n x " + each, "list", keyOf(s, prefix) + "[] " + className(*elem));
                        // Offsets inside an element start again at 0, because its place in the
                        // body depends on its index. Passing false for topLevel stops inner lists
                        // from adding terms; they show only as the "+" in `each`.
                        Writer inner;
                        bool innerMoved = false;
                        inner.walk(*elem, depth + 1, 0, innerMoved, "", false);
                        out += inner.out;
                    } else {
                        each = std::to_string(wireTypeWidth(s.elemWire));
                        line(depth, offset, moved, "n x " + each, wireTypeName(s.elemWire), keyOf(s, prefix) + "[]");
                    }
                    if (topLevel) variableTerms.push_back(" + " + each + " x " + keyOf(s, prefix));
                    // Set after the list's own lines, whose offset is still exact if nothing
                    // variable came earlier. The returned offset has grown by the count field
                    // alone.
                    moved = true;
                    break;
                }
                case Step::Const:
                    line(depth, offset, moved, std::to_string(wireTypeWidth(s.wire)), wireTypeName(s.wire),
                         "(constant " + std::to_string(s.constant) + ")");
                    offset += static_cast<size_t>(wireTypeWidth(s.wire));
                    break;
                // The offset advances by the 4 length bytes only; the text itself goes into the
                // size line as a separate term.
                case Step::LengthText:
                    line(depth, offset, moved, "4", "int32", keyOf(s, prefix) + " (length)");
                    offset += 4;
                    line(depth, offset, moved, "length", "text",
                         keyOf(s, prefix) + (s.sendText ? "" : " (requests send none)"));
                    if (topLevel) variableTerms.push_back(" + length of " + keyOf(s, prefix));
                    moved = true;
                    break;
            }
        }
        return offset;
    }
};

// What the request and response tables say together about one command code; several request kinds
// may share it.
struct Entry {
    int code = 0;
    const char* name = nullptr;
    RecordFactory make = nullptr;
    std::vector<int> kinds;
    bool reply = false;
};

std::map<int, Entry> tableEntries() {
    std::map<int, Entry> byCode;
    // Requests go first, so their name and factory win over those of a reply with the same code.
    // Among kinds sharing a code, the last one sets both, and all kind numbers are kept.
    for (const RequestKind* k : builtRequestKinds()) {
        Entry& e = byCode[k->code];
        e.code = k->code;
        e.name = k->name;
        e.make = k->make;
        e.kinds.push_back(k->kind);
    }
    for (const ResponseCode* c : builtResponseCodes()) {
        Entry& e = byCode[c->code];
        e.code = c->code;
        if (!e.name) e.name = c->name;
        if (!e.make) e.make = c->make;
        e.reply = true;
    }
    return byCode;
}

std::string describeEntry(const Entry& e) {
    std::unique_ptr<AnyRecord> rec = e.make();
    std::string out = describe(rec->record(), e.code);
    std::string kinds;
    for (int k : e.kinds) kinds += (kinds.empty() ? "" : ", ") + std::to_string(k);
    char head[256];
    // The temporary string behind c_str() lives until the snprintf call is complete, so the
    // pointer stays valid while it is read.
    std::snprintf(head, sizeof head, "%04x %s (%s%s%s)\n", e.code & 0xFFFF, e.name,
                  kinds.empty() ? "" : ("request kind " + kinds).c_str(), !kinds.empty() && e.reply ? ", " : "",
                  e.reply ? "reply" : "");
    out.insert(0, head);
    if (e.reply) {
        // An all-zero body of the minimal length, as a script receives it.
        std::vector<char> body(2 + minimalSize(rec->record()), '\0');
        // The code goes high byte first, as decodePacket reads it: 0x0106 becomes 01 06. The zeros
        // after it make every list count and text length 0, so the minimal size is enough.
        body[0] = static_cast<char>((e.code >> 8) & 0xFF);
        body[1] = static_cast<char>(e.code & 0xFF);
        std::string decoded;
        codec::ReplyResult r = codec::decodeReplyTexts(body.data(), body.size(),
                                                  [&decoded](int, std::string& text) { decoded.swap(text); });
        std::string text = r.status.isOk() ? decoded : "(not decoded)";
        if (!text.empty() && text.back() == '\n') text.pop_back();
        out += "  zero body: " + text + "\n";
    }
    return out;
}

}  // namespace

// Bytes the step takes at least. An array of 5 two-byte values gives 10, while a list gives only
// the width of its count, however wide its elements are.
size_t stepSize(const CJsonSerialize::Step& s) {
    switch (s.kind) {
        case Step::Scalar:
        case Step::Container:  // its count
        case Step::Const: return static_cast<size_t>(wireTypeWidth(s.wire));
        case Step::Text: return static_cast<size_t>(s.count);
        case Step::Nested: return fixedSize(*s.nested);
        case Step::Array: return static_cast<size_t>(s.count * wireTypeWidth(s.wire));
        case Step::ObjArray: {
            size_t n = 0;
            for (CJsonSerialize* e : s.elems) n += fixedSize(*e);
            return n;
        }
        case Step::LengthText: return 4;  // its length
    }
    return 0;
}

// Leaves out the two bytes of the command code, which describeEntry adds itself.
size_t minimalSize(CJsonSerialize& rec) { return fixedSize(rec); }

size_t minimalRequestSize(CJsonSerialize& rec) { return fixedSize(rec, rec.requestSteps()); }

// A negative code drops the code line and starts the offsets at 0 instead of 2.
std::string describe(CJsonSerialize& rec, int code) {
    Writer w;
    w.root = &rec;
    bool moved = false;
    size_t offset = 0;
    if (code >= 0) {
        char c[16];
        std::snprintf(c, sizeof c, "0x%04x", code & 0xFFFF);
        w.line(0, 0, false, "2", "code", c);
        offset = 2;
    }
    size_t end = w.walk(rec, 0, offset, moved, "", true);
    // With the code, 8 bytes of scalars and a 4-byte count of 90-byte items, this gives "size 14 +
    // 90 x items". If requests stop before that list, ", requests 10" follows.
    std::string size = "  size " + std::to_string(end);
    for (const std::string& t : w.variableTerms) size += t;
    if (!w.requestSize.empty()) size += ", requests " + w.requestSize;
    return w.out + size + "\n";
}

std::string describeAll() {
    std::string out;
    // Reading the zero bodies must not leave the library's log in the listing.
    for (const auto& kv : tableEntries()) out += describeEntry(kv.second) + "\n";
    return out;
}

// Takes a code as "0x0106" or "0106", or a request kind in decimal, and returns an empty string
// when nothing matches. The 0x form is never tried as a kind. Four characters are tried as a hex
// code first, so "1234" means kind 1234 only if there is no code 0x1234.
std::string describeOne(const std::string& what) {
    auto entries = tableEntries();
    char* end = nullptr;
    if (what.size() > 2 && (what[0] == '0') && (what[1] == 'x' || what[1] == 'X')) {
        long code = std::strtol(what.c_str() + 2, &end, 16);
        if (*end == '\0' && entries.count(static_cast<int>(code))) return describeEntry(entries[static_cast<int>(code)]);
        return std::string();
    }
    if (what.size() == 4) {  // four hex digits, as codes are written in replies
        long code = std::strtol(what.c_str(), &end, 16);
        if (*end == '\0' && entries.count(static_cast<int>(code))) return describeEntry(entries[static_cast<int>(code)]);
    }
    long kind = std::strtol(what.c_str(), &end, 10);
    // strtol accepts an empty string as 0 with `end` at its terminator, so without the empty test
    // it would look up kind 0.
    if (what.empty() || *end != '\0') return std::string();
    for (const auto& kv : entries)
        for (int k : kv.second.kinds)
            if (k == kind) return describeEntry(kv.second);
    return std::string();
}

namespace {

// Appends generated bytes for each step to `out`. sampleBody fills the fields by position, so
// their order matters.
struct Sampler {
    unsigned state;
    int listCount;
    bool wild;
    std::string out;

    unsigned next() {
        // Unsigned arithmetic wraps by definition, so a seed repeats its sequence everywhere. The
        // result is bits 16 to 30, from 0 to 32767, as the low bits of such a generator repeat
        // soonest.
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    }
    void integer(WireType w) {
        int n = wireTypeWidth(w);
        for (int i = 0; i < n; ++i) {
            // Tame bytes stay at or below 0x3F, which keeps the sign bit clear: a two-byte value
            // is at most 0x3F3F, or 16191. A tame Bool is 0 or 1; wild ones take any byte.
            unsigned char b = wild                 ? static_cast<unsigned char>(next() & 0xFF)
                              : w == WireType::Bool ? static_cast<unsigned char>(next() & 1)
                                                    : static_cast<unsigned char>(next() & 0x3F);
            out += static_cast<char>(b);
        }
    }
    // Writes exactly `width` bytes, the first `n` of them characters and the rest NUL. Wild
    // characters run from 1 to 255, so no NUL ends the text early.
    void letters(size_t n, size_t width) {
        for (size_t i = 0; i < width; ++i) {
            if (i >= n)
                out += '\0';
            else if (wild)
                out += static_cast<char>(1 + next() % 255);
            else
                out += static_cast<char>('a' + next() % 26);
        }
    }
    void record(CJsonSerialize& rec) {
        for (const Step& s : rec.wireLayout()) {
            switch (s.kind) {
                case Step::Scalar: integer(s.wire); break;
                case Step::Text: {
                    size_t width = static_cast<size_t>(s.count);
                    // Tame texts leave room for a NUL and stop at 24 characters: width 16 allows
                    // 15, width 64 allows 24. Wild ones may fill the field and leave no
                    // terminator.
                    size_t cap = wild ? width : std::min<size_t>(width > 0 ? width - 1 : 0, 24);
                    letters(cap ? next() % (cap + 1) : 0, width);
                    break;
                }
                case Step::Nested: record(*s.nested); break;
                case Step::Array:
                    for (int i = 0; i < s.count; ++i) integer(s.wire);
                    break;
                case Step::ObjArray:
                    for (CJsonSerialize* e : s.elems) record(*e);
                    break;
                case Step::Container: {
                    // Held in 64 bits so that the shifts stay defined for a count up to 8 bytes
                    // wide. The low byte goes first: 3 in two bytes is 03 00.
                    long long n = listCount;
                    int w = wireTypeWidth(s.wire);
                    for (int i = 0; i < w; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
                    // The same count applies to lists inside elements, so sizes multiply: with
                    // listCount 2, a list within a list holds 4 inner elements.
                    for (int k = 0; k < listCount; ++k) {
                        std::unique_ptr<CJsonSerialize> e(s.ops->create());
                        if (e)
                            record(*e);
                        else
                            integer(s.elemWire);
                    }
                    break;
                }
                case Step::Const: {
                    int w = wireTypeWidth(s.wire);
                    for (int i = 0; i < w; ++i) out += static_cast<char>((s.constant >> (8 * i)) & 0xFF);
                    break;
                }
                case Step::LengthText: {
                    // From 1 to 8 bytes, but no more than the step's width. The text follows its
                    // length without padding, hence the same number twice for letters.
                    size_t n = std::min<size_t>(static_cast<size_t>(s.width), 1 + next() % 8);
                    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
                    letters(n, n);
                    break;
                }
            }
        }
    }
};

}  // namespace

// The result has no command code in front and covers all steps, including those past
// requestSteps(). Equal arguments give equal bytes for the same layout; the multiplier spreads
// neighbouring seeds apart, and seed 0 starts from state 1.
std::string sampleBody(CJsonSerialize& rec, unsigned seed, int listCount, bool wild) {
    Sampler s{seed * 2654435761u + 1u, listCount, wild, std::string()};
    s.record(rec);
    return s.out;
}

}  // namespace layout
