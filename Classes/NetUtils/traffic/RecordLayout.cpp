/*
 * Turns a record's layout walk into sizes, text listings and sample bytes, with one visitor for
 * each. Sizer adds up the fixed bytes, Writer prints a line per field while carrying the offset
 * through nested records, and Sampler appends generated bytes to a buffer. The table listings
 * merge request kinds and reply codes by command code, build a record from the entry's factory,
 * describe it, and for replies also run a zero-filled body through the decoder. Sizer feeds the
 * others: Writer uses it for list element sizes, and the zero body takes its length from it.
 */
#include "Classes/NetUtils/traffic/RecordLayout.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <typeinfo>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/Utils.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "engine/core/Log.h"

namespace layout {
namespace {

using Step = CJsonSerialize::Step;

// __cxa_demangle returns a malloc'd buffer that the caller must free. The name is copied into
// `out` first, and when demangling fails the mangled name is used; free(nullptr) does nothing.
std::string className(const CJsonSerialize& rec) {
    const char* mangled = typeid(rec).name();
    int status = 0;
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : mangled;
    std::free(d);
    return out;
}

std::string keyOf(const Step& s, const std::string& prefix) {
    return prefix + (s.key ? s.key : "(wire only)");
}

// Sizes: the bytes of each step with every list and length text empty,
// and whether any step's length varies.
struct Sizer : CJsonSerialize::LayoutVisitor {
    size_t bytes = 0;
    bool variable = false;
    bool add(size_t n) {
        bytes += n;
        return true;
    }
    bool scalar(const Step& s) override { return add(static_cast<size_t>(wireTypeWidth(s.wire))); }
    bool text(const Step& s) override { return add(static_cast<size_t>(s.count)); }
    // The nested record is walked with this same visitor, so its bytes and its `variable` flag go
    // into the totals of the outer record.
    bool nested(const Step&, CJsonSerialize& rec, int) override { return rec.walkLayout(*this); }
    bool array(const Step& s) override { return add(static_cast<size_t>(s.count * wireTypeWidth(s.wire))); }
    bool container(const Step& s) override {
        variable = true;
        return add(static_cast<size_t>(wireTypeWidth(s.wire)));  // its count
    }
    bool constant(const Step& s) override { return add(static_cast<size_t>(wireTypeWidth(s.wire))); }
    bool lengthText(const Step&) override {
        variable = true;
        return add(4);  // its length
    }
};

// Size with every list and length text empty, of the first `end` steps.
size_t fixedSize(CJsonSerialize& rec, size_t end = static_cast<size_t>(-1)) {
    Sizer sizer;
    rec.walkLayout(sizer, end);
    return sizer.bytes;
}

bool hasVariablePart(CJsonSerialize& rec) {
    Sizer sizer;
    rec.walkLayout(sizer);
    return sizer.variable;
}

// Builds the listing text. Offsets count fixed bytes only: a list adds its count and a length text
// its 4 length bytes, so an offset printed with "+" is the position when all earlier variable
// parts are empty.
struct Writer {
    std::string out;
    std::vector<std::string> variableTerms;  // " + 90 × item"
    CJsonSerialize* root = nullptr;  // where a request's end is marked
    std::string requestSize;         // set when requests send less than replies

    void line(int depth, size_t offset, bool moved, const std::string& width, const std::string& wire,
              const std::string& key) {
        char buf[512];
        std::string off = std::to_string(offset) + (moved ? "+" : "");
        // The "%*s" with an empty string prints the indentation: 2 spaces at depth 0, 6 at depth
        // 1.
        std::snprintf(buf, sizeof buf, "%*s%-6s %-6s %-7s %s\n", 2 + 4 * depth, "", off.c_str(), width.c_str(),
                      wire.c_str(), key.c_str());
        out += buf;
    }

    // Returns the offset after the record (fixed part only); `moved` turns
    // true once a variable-length part has been passed.
    size_t walk(CJsonSerialize& rec, int depth, size_t offset, bool& moved, const std::string& prefix,
                bool topLevel) {
        // Each record gets its own Lines, since the key prefix differs, but `moved` is shared by
        // reference, so a list inside a nested record also marks the fields after that record. The
        // offset is a copy and has to be handed back.
        Lines lines{*this, rec, depth, offset, moved, prefix, topLevel};
        rec.walkLayout(lines);
        return lines.offset;
    }

    // One record's lines, as a visitor of its layout.
    struct Lines : CJsonSerialize::LayoutVisitor {
        Writer& w;
        CJsonSerialize& rec;
        int depth;
        size_t offset;
        bool& moved;
        // Held by reference: the string must outlive the walk. In nested() it is the local `at`,
        // which does.
        const std::string& prefix;
        bool topLevel;
        Lines(Writer& w_, CJsonSerialize& r, int d, size_t o, bool& m, const std::string& p, bool t)
            : w(w_), rec(r), depth(d), offset(o), moved(m), prefix(p), topLevel(t) {}

        std::string key(const Step& s) const { return keyOf(s, prefix); }
        void requestEnd(CJsonSerialize& at) override {
            // Only the end of the record being described counts. A nested record that declares its
            // own request end is skipped, and a list element's Writer has a null root, so it never
            // matches.
            if (&at != w.root || &at != &rec) return;
            w.line(depth, offset, moved, "-", "-", "(requests end here; the rest is read from replies)");
            w.requestSize = std::to_string(offset) + (moved ? "+" : "");
        }
        bool scalar(const Step& s) override {
            int width = wireTypeWidth(s.wire);
            w.line(depth, offset, moved, std::to_string(width), wireTypeName(s.wire), key(s));
            offset += static_cast<size_t>(width);
            return true;
        }
        bool text(const Step& s) override {
            w.line(depth, offset, moved, std::to_string(s.count), "text", key(s));
            offset += static_cast<size_t>(s.count);
            return true;
        }
        bool nested(const Step& s, CJsonSerialize& inner, int index) override {
            // A negative index means a single nested record, giving "head." as prefix; otherwise
            // the index is shown, as in "slot[2].". Depth stays the same, so the nested fields are
            // listed flat.
            const std::string at = index < 0 ? key(s) + "." : key(s) + "[" + std::to_string(index) + "].";
            offset = w.walk(inner, depth, offset, moved, at, topLevel);
            return true;
        }
        bool array(const Step& s) override {
            int width = wireTypeWidth(s.wire);
            w.line(depth, offset, moved, std::to_string(s.count * width),
                   std::to_string(s.count) + "x" + wireTypeName(s.wire), key(s) + "[]");
            offset += static_cast<size_t>(s.count * width);
            return true;
        }
        bool container(const Step& s) override {
            int width = wireTypeWidth(s.wire);
            w.line(depth, offset, moved, std::to_string(width), wireTypeName(s.wire), key(s) + " (count)");
            offset += static_cast<size_t>(width);
            // create() makes one element just to read its layout. A null result means the elements
            // are plain values, described by elemWire instead.
            std::unique_ptr<CJsonSerialize> elem(s.ops->create());
            std::string each;
            if (elem) {
                size_t n = fixedSize(*elem);
                each = std::to_string(n) + (hasVariablePart(*elem) ? "+" : "");
                w.line(depth, offset, moved, "n x " + each, "list", key(s) + "[] " + className(*elem));
                // The element is written by a separate Writer, so its offsets start at 0 with a
                // fresh `moved` flag. Only its text is taken over; passing false for topLevel
                // keeps its inner lists out of the size terms, where they show only as the "+"
                // after the element size.
                Writer inner;
                bool innerMoved = false;
                inner.walk(*elem, depth + 1, 0, innerMoved, "", false);
                w.out += inner.out;
            } else {
                each = std::to_string(wireTypeWidth(s.elemWire));
                w.line(depth, offset, moved, "n x " + each, wireTypeName(s.elemWire), key(s) + "[]");
            }
            if (topLevel) w.variableTerms.push_back(" + " + each + " x " + key(s));
            // The elements add nothing to `offset`, so a field after the list prints the position
            // it would have with no elements, marked "+".
            moved = true;
            return true;
        }
        bool constant(const Step& s) override {
            w.line(depth, offset, moved, std::to_string(wireTypeWidth(s.wire)), wireTypeName(s.wire),
                   "(constant " + std::to_string(s.constant) + ")");
            offset += static_cast<size_t>(wireTypeWidth(s.wire));
            return true;
        }
        bool lengthText(const Step& s) override {
            w.line(depth, offset, moved, "4", "int32", key(s) + " (length)");
            offset += 4;
            // The text line has the offset just past the length, and `offset` is not advanced
            // further because the text's size is known only from the packet.
            w.line(depth, offset, moved, "length", "text", key(s) + (s.sendText ? "" : " (requests send none)"));
            if (topLevel) w.variableTerms.push_back(" + length of " + key(s));
            moved = true;
            return true;
        }
    };
};

// One command code with what the two tables say about it. Several request kinds may share a code,
// so `kinds` is a list; it is empty for a code found only among the replies.
struct Entry {
    int code = 0;
    const char* name = nullptr;
    RecordFactory make = nullptr;
    std::vector<int> kinds;
    bool reply = false;
};

// Requests go in first, so their name and factory are kept and a reply's are used only where none
// is set. When several kinds share a code, the last one in the table gives the name and factory.
// The map keeps the listing sorted by code.
std::map<int, Entry> tableEntries() {
    std::map<int, Entry> byCode;
    for (const RequestKind* k : allRequestKinds()) {
        Entry& e = byCode[k->code];
        e.code = k->code;
        e.name = k->name;
        e.make = k->make;
        e.kinds.push_back(k->kind);
    }
    for (const ResponseCode* c : allResponseCodes()) {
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
    // The temporary string behind c_str() lives until the snprintf call ends. For kinds 3 and 7
    // that also have a reply, the brackets read "(request kind 3, 7, reply)".
    std::snprintf(head, sizeof head, "%04x %s (%s%s%s)\n", e.code & 0xFFFF, e.name,
                  kinds.empty() ? "" : ("request kind " + kinds).c_str(), !kinds.empty() && e.reply ? ", " : "",
                  e.reply ? "reply" : "");
    out.insert(0, head);
    if (e.reply) {
        // An all-zero body of the minimal length, as a script receives it.
        std::vector<char> body(2 + minimalSize(rec->record()), '\0');
        // The command code goes high byte first, so 0x1203 becomes 12 03. minimalSize leaves the
        // code out, hence the 2 extra bytes in the body.
        body[0] = static_cast<char>((e.code >> 8) & 0xFF);
        body[1] = static_cast<char>(e.code & 0xFF);
        codec::TextSink sink;
        codec::ReplyResult r = codec::decodeReply(body.data(), body.size(), sink);
        std::string text = r.status.isOk() && !sink.packets.empty() ? sink.packets.front().text : "(not decoded)";
        // The decoder's text may end in a newline; it is dropped so that the line below ends in
        // exactly one.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        out += "  zero body: " + text + "\n";
    }
    return out;
}

}  // namespace

size_t minimalSize(CJsonSerialize& rec) { return fixedSize(rec); }

size_t minimalRequestSize(CJsonSerialize& rec) { return fixedSize(rec, rec.requestSteps()); }

// A negative `code` leaves out the code line and starts the offsets at 0. Otherwise fields start
// at 2 and the final size includes the code: 24 fixed bytes give "size 26", while minimalSize
// returns 24.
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
    // `end` is the fixed size; the terms collected during the walk follow it, as in "size 26 + 90
    // x item". The request size is added only if the walk passed the root's request end.
    size_t end = w.walk(rec, 0, offset, moved, "", true);
    std::string size = "  size " + std::to_string(end);
    for (const std::string& t : w.variableTerms) size += t;
    if (!w.requestSize.empty()) size += ", requests " + w.requestSize;
    return w.out + size + "\n";
}

// describeEntry already ends its text with a newline, so the one added here leaves an empty line
// after each record.
std::string describeAll() {
    std::string out;
    // Reading the zero bodies must not leave the library's log in the listing.
    for (const auto& kv : tableEntries()) out += describeEntry(kv.second) + "\n";
    return out;
}

bool parseRecordName(const std::string& text, RecordName& out) {
    out = RecordName();
    auto hexDigits = [](const std::string& t, size_t from) {
        // The first test also keeps the subtraction from wrapping. With at most four digits the
        // code fits in 16 bits, so the strtol calls below cannot overflow.
        if (from >= t.size() || t.size() - from > 4) return false;
        for (size_t i = from; i < t.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
        return true;
    };
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (!hexDigits(text, 2)) return false;
        out.hasCode = true;
        out.code = static_cast<int>(std::strtol(text.c_str() + 2, nullptr, 16));
        return true;
    }
    // There is no return here, so four decimal digits set both readings: "0303" gives code 0x0303
    // and kind 303. "-303" is not hex because of its sign and is read only as a kind.
    if (text.size() == 4 && hexDigits(text, 0)) {
        out.hasCode = true;
        out.code = static_cast<int>(std::strtol(text.c_str(), nullptr, 16));
    }
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    // Ten digits are enough for any int and cannot overflow strtoll. The range check then refuses
    // values such as 2147483648, which has ten digits but does not fit. A lone "-" fails because
    // nothing follows the sign.
    bool decimal = text.size() > digits && text.size() - digits <= 10;
    for (size_t i = digits; decimal && i < text.size(); ++i) decimal = text[i] >= '0' && text[i] <= '9';
    if (decimal) {
        const long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (v >= INT_MIN && v <= INT_MAX) {
            out.hasKind = true;
            out.kind = static_cast<int>(v);
        }
    }
    return out.hasCode || out.hasKind;
}

std::string describeOne(const std::string& what) {
    RecordName name;
    if (!parseRecordName(what, name)) return std::string();
    auto entries = tableEntries();
    // count() comes first because operator[] would insert an empty Entry, whose null factory
    // describeEntry would then call. When the code has no record, a name that also reads as a kind
    // goes on to the search below.
    if (name.hasCode && entries.count(name.code)) return describeEntry(entries[name.code]);
    if (!name.hasKind) return std::string();
    for (const auto& kv : entries)
        for (int k : kv.second.kinds)
            if (k == name.kind) return describeEntry(kv.second);
    return std::string();
}

namespace {

// All visitors of one sample share `state` and `out`. Each draw moves the generator on, so adding,
// removing or reordering calls to next() changes every later byte produced for the same seed.
struct Sampler {
    unsigned state;
    int listCount;
    bool wild;
    std::string out;

    unsigned next() {
        // A linear congruential generator that relies on unsigned wrap-around. Its low bits repeat
        // quickly, so bits 16 to 30 are returned, a value from 0 to 32767.
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    }
    void integer(WireType w) {
        int n = wireTypeWidth(w);
        for (int i = 0; i < n; ++i) {
            // Outside wild mode a byte is at most 0x3F, which leaves the sign bit clear: four
            // bytes reach at most 0x3F3F3F3F, or 1061109567. In wild mode even a Bool takes any
            // byte.
            unsigned char b = wild                 ? static_cast<unsigned char>(next() & 0xFF)
                              : w == WireType::Bool ? static_cast<unsigned char>(next() & 1)
                                                    : static_cast<unsigned char>(next() & 0x3F);
            out += static_cast<char>(b);
        }
    }
    // Writes exactly `width` bytes: `n` characters, then NUL padding. Wild characters run from 1
    // to 255, so no NUL cuts the text short.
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
        Steps steps{*this};
        rec.walkLayout(steps);
    }

    // The bytes of each step, as a visitor of the layout.
    struct Steps : CJsonSerialize::LayoutVisitor {
        Sampler& sm;
        explicit Steps(Sampler& s) : sm(s) {}
        bool scalar(const Step& s) override {
            sm.integer(s.wire);
            return true;
        }
        bool text(const Step& s) override {
            size_t width = static_cast<size_t>(s.count);
            // Outside wild mode at least one byte is left for the closing NUL, and the text stays
            // within 24 characters: width 16 gives a cap of 15 and a length of 0 to 15. Wild texts
            // may fill the whole width. A cap of 0 makes no draw and avoids needless work.
            size_t cap = sm.wild ? width : std::min<size_t>(width > 0 ? width - 1 : 0, 24);
            sm.letters(cap ? sm.next() % (cap + 1) : 0, width);
            return true;
        }
        bool nested(const Step&, CJsonSerialize& rec, int) override {
            sm.record(rec);
            return true;
        }
        bool array(const Step& s) override {
            for (int i = 0; i < s.count; ++i) sm.integer(s.wire);
            return true;
        }
        bool container(const Step& s) override {
            // Held as long long so that the shift stays valid for an 8-byte count. The count goes
            // low byte first, so 300 in two bytes is 2C 01; listCount has to fit the count's
            // width.
            long long n = sm.listCount;
            int w = wireTypeWidth(s.wire);
            for (int i = 0; i < w; ++i) sm.out += static_cast<char>((n >> (8 * i)) & 0xFF);
            // Lists inside an element get listCount elements too, so sizes multiply with nesting:
            // with listCount 2, a list within a list holds 4 inner elements in total.
            for (int k = 0; k < sm.listCount; ++k) {
                std::unique_ptr<CJsonSerialize> e(s.ops->create());
                if (e)
                    sm.record(*e);
                else
                    sm.integer(s.elemWire);
            }
            return true;
        }
        bool constant(const Step& s) override {
            int w = wireTypeWidth(s.wire);
            for (int i = 0; i < w; ++i) sm.out += static_cast<char>((s.constant >> (8 * i)) & 0xFF);
            return true;
        }
        bool lengthText(const Step& s) override {
            // The length is 1 to 8, cut down to the step's `width` when that is smaller. The text
            // follows its length without padding, and it is written even for steps where sendText
            // is false, as the walk covers the reply's form.
            size_t n = std::min<size_t>(static_cast<size_t>(s.width), 1 + sm.next() % 8);
            for (int i = 0; i < 4; ++i) sm.out += static_cast<char>((n >> (8 * i)) & 0xFF);
            sm.letters(n, n);
            return true;
        }
    };
};

}  // namespace

std::string sampleBody(CJsonSerialize& rec, unsigned seed, int listCount, bool wild) {
    // The multiplication spreads neighbouring seeds far apart, wrapping as unsigned; seed 0 starts
    // from state 1.
    Sampler s{seed * 2654435761u + 1u, listCount, wild, std::string()};
    s.record(rec);
    return s.out;
}

}  // namespace layout
