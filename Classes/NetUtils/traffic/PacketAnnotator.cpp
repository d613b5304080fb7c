/*
 * Prints the bytes of a packet as a table, one row per field with offset, width, hex and value, by
 * walking the layouts of the records themselves. reply() and request() read the outer codes and
 * lengths through a Walker and hand each record to walkLayout, which calls the Fields visitor for
 * its steps; nested records and list elements come back to the Walker. All of them share one
 * reader, so a row begins where the previous field ended. Lengths are checked before bytes are
 * taken: a shortage writes a line marked "!" and returns false up the calls, and the rows so far
 * are still returned.
 */
#include "Classes/NetUtils/traffic/PacketAnnotator.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/AppShell/wire/Utils.h"
#include "Classes/NetUtils/traffic/RecordLayout.h"
#include "Classes/Protocol/stHead.h"
#include "Classes/Protocol/Records/RecordTables.h"

namespace annotate {
namespace {

using Step = CJsonSerialize::Step;

// Longer fields show their first bytes only; the width column has the rest.
constexpr size_t kHexShown = 12;

// The demangler returns malloc'd memory, hence the free, which accepts null. If it fails, the
// mangled name is shown.
std::string className(const CJsonSerialize& rec) {
    int status = 0;
    char* d = abi::__cxa_demangle(typeid(rec).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : typeid(rec).name();
    std::free(d);
    return out;
}

// Reply codes are held sign-extended, and the mask brings back the two wire bytes: -27647 prints
// as 0x9401.
std::string codeText(int code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", code & 0xFFFF);
    return buf;
}

std::string hexOf(const char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The result fits the 35-character column: 12 bytes take 24 digits and 11 spaces, while a
    // longer field shows 11 bytes in 32 characters and then " ..".
    size_t shown = n > kHexShown ? kHexShown - 1 : n;
    for (size_t i = 0; i < shown; ++i) {
        unsigned char b = static_cast<unsigned char>(p[i]);
        if (i) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    if (shown < n) out += " ..";
    return out;
}

// A text value as a script sees it: UTF-8, quoted, up to its first NUL.
std::string quoted(const char* p, size_t n) {
    // A fixed-width field may hold leftovers after its NUL; they are left out of the value, but
    // row() still counts them in the width and the hex.
    size_t len = 0;
    while (len < n && p[len] != '\0') ++len;
    std::string utf8 = gbkValueToUtf8(p, len);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string keyOf(const Step& s, const std::string& prefix) { return prefix + (s.key ? s.key : "(wire only)"); }

// The reader `r` holds the position, while `data` gives row() the bytes by absolute offset after
// they have been read. Both point into the caller's buffer, which must outlive the walk.
struct Walker {
    const char* data;
    size_t size;
    ByteReader r;
    std::string out;
    bool stopped = false;

    Walker(const char* d, size_t n) : data(d), size(n), r(d, n) {
        char head[96];
        std::snprintf(head, sizeof head, "%6s %5s  %-35s  %s\n", "offset", "width", "bytes", "field = value");
        out = head;
    }

    size_t left() const { return r.remaining(); }

    // Takes the offset as an argument because the reader has usually moved on by now; callers save
    // r.offset() before they read.
    void row(size_t offset, size_t width, int depth, const std::string& key, const std::string& value) {
        // hexOf gives at most 35 characters, so even two 20-digit numbers fit: 20+1+20+2+35+2 =
        // 80.
        char head[96];
        std::snprintf(head, sizeof head, "%6zu %5zu  %-35s  ", offset, width, hexOf(data + offset, width).c_str());
        out += head;
        out.append(static_cast<size_t>(2 * depth), ' ');
        out += key;
        if (!value.empty()) out += " = " + value;
        out += '\n';
    }
    // A line without bytes (list elements, packet titles).
    void note(int depth, const std::string& text) {
        char head[64];
        std::snprintf(head, sizeof head, "%6zu %5s  %-35s  ", r.offset(), "", "");
        out += head;
        out.append(static_cast<size_t>(2 * depth), ' ');
        out += text + '\n';
    }
    // The walk ends at this field.
    void stop(int depth, const std::string& key, const std::string& why) {
        char head[64];
        std::snprintf(head, sizeof head, "%6zu %5s  %-35s  ", r.offset(), "!", "");
        out += head;
        out.append(static_cast<size_t>(2 * depth), ' ');
        out += key + ": " + why + '\n';
        stopped = true;
    }
    // Only checks and takes nothing, so it has to come before the read it guards. With 3 bytes
    // left, packetLength() gets the line "packet length: expected int32 (4 bytes), 3 left".
    bool need(size_t n, int depth, const std::string& key, const std::string& what) {
        if (left() >= n) return true;
        stop(depth, key,
             "expected " + what + " (" + std::to_string(n) + (n == 1 ? " byte" : " bytes") + "), " +
                 std::to_string(left()) + " left");
        return false;
    }

    // One integer of wire type `w`, read as the decoder reads it.
    bool integer(WireType w, bool isSigned, int depth, const std::string& key, long long& value,
                 const std::string& suffix = std::string()) {
        size_t n = static_cast<size_t>(wireTypeWidth(w));
        if (!need(n, depth, key, wireTypeName(w))) return false;
        size_t at = r.offset();
        // The decoder's own read; only the sign shown is the field's.
        value = CJsonSerialize::readScalar(&r, w);
        // The casts below change `value` itself, so the caller gets the same number as the row
        // shows: an unsigned Int16 read as -1 becomes 65535, and a signed Byte of 255 becomes -1.
        std::string shown;
        if (w == WireType::Bool)
            shown = std::to_string(value) + (value ? " (true)" : " (false)");
        else if (w == WireType::Byte && isSigned)
            value = static_cast<signed char>(value);
        else if (w == WireType::Int16 && !isSigned)
            value = static_cast<unsigned short>(value);
        else if (w == WireType::Int32 && !isSigned)
            value = static_cast<unsigned int>(value);
        if (shown.empty()) shown = std::to_string(value);
        row(at, n, depth, key, shown + suffix);
        return true;
    }

    // Walks one record's steps (the first `limit` of them); false once the
    // walk has stopped.
    bool record(CJsonSerialize& rec, int depth, const std::string& prefix, size_t limit = SIZE_MAX) {
        // The visitor lives only for this walk, so each nested record gets its own depth and
        // prefix while the reader and the output stay common.
        Fields fields{*this, depth, prefix};
        return rec.walkLayout(fields, limit);
    }

    // One record's rows, as a visitor of its layout.
    struct Fields : CJsonSerialize::LayoutVisitor {
        Walker& w;
        int depth;
        // A reference is enough: nested() passes a temporary, which lives until its call to
        // record() returns, and this visitor is gone by then.
        const std::string& prefix;
        Fields(Walker& w_, int d, const std::string& p) : w(w_), depth(d), prefix(p) {}

        std::string key(const Step& s) const { return keyOf(s, prefix); }
        bool scalar(const Step& s) override {
            long long v = 0;
            return w.integer(s.wire, s.isSigned, depth, key(s), v);
        }
        bool text(const Step& s) override {
            // The whole declared width is taken even when the text ends early, or the next field
            // would start in the padding.
            size_t n = static_cast<size_t>(s.count);
            if (!w.need(n, depth, key(s), "text[" + std::to_string(n) + "]")) return false;
            size_t at = w.r.offset();
            const char* p = w.r.take(n);
            w.row(at, n, depth, key(s), quoted(p, n));
            return true;
        }
        bool nested(const Step& s, CJsonSerialize& rec, int index) override {
            // A negative index marks a single nested record. With the key "pos" its fields print
            // as "pos.x", and as element 2 of several they print as "pos[2].x". The depth stays
            // the same, since the prefix already shows the nesting.
            return w.record(rec, depth, index < 0 ? key(s) + "." : key(s) + "[" + std::to_string(index) + "].");
        }
        bool array(const Step& s) override {
            size_t width = static_cast<size_t>(wireTypeWidth(s.wire));
            // The array is checked as a whole and printed as one row, so a short one stops before
            // any of its elements is shown.
            size_t n = static_cast<size_t>(s.count) * width;
            if (!w.need(n, depth, key(s) + "[]", std::to_string(s.count) + " x " + wireTypeName(s.wire)))
                return false;
            size_t at = w.r.offset();
            std::string list = "[";
            for (int i = 0; i < s.count; ++i) {
                // Each element gets a small reader over its own bytes; the shared reader moves
                // once, by the take after the loop.
                ByteReader one(w.data + at + static_cast<size_t>(i) * width, width);
                list += (i ? "," : "") + std::to_string(CJsonSerialize::readScalar(&one, s.wire));
            }
            w.r.take(n);
            w.row(at, n, depth, key(s) + "[]", list + "]");
            return true;
        }
        bool container(const Step& s) override {
            long long v = 0;
            // Dword and Byte counts are taken as unsigned, the others as signed. A negative count
            // passes the size check and skips the loop, so it reads as an empty list.
            if (!w.integer(s.wire, s.wire != WireType::Dword && s.wire != WireType::Byte, depth, key(s) + " (count)",
                           v))
                return false;
            // A sample element, used for its least size and to tell records from plain scalars:
            // when create() gives null, the elements are scalars of elemWire.
            std::unique_ptr<CJsonSerialize> probe(s.ops->create());
            size_t each = probe ? layout::minimalSize(*probe) : static_cast<size_t>(wireTypeWidth(s.elemWire));
            if (each == 0) each = 1;  // the decoder refuses elements without bytes
            // Refuses a count that the remaining bytes cannot hold before any element is walked.
            // With 100 bytes left and at least 4 per element, 25 fit, so a count of 1000 stops
            // here. Dividing avoids the overflow that count times size could cause.
            if (v > 0 && static_cast<unsigned long long>(v) > w.left() / each) {
                w.stop(depth, key(s) + " (count)",
                       "count " + std::to_string(v) + " needs at least " + std::to_string(v) + " x " +
                           std::to_string(each) + " bytes, " + std::to_string(w.left()) + " left");
                return false;
            }
            for (long long i = 0; i < v; ++i) {
                std::string item = key(s) + "[" + std::to_string(i) + "]";
                if (probe) {
                    std::unique_ptr<CJsonSerialize> e(s.ops->create());
                    w.note(depth, item + " " + className(*e));
                    // The prefix starts empty because the title line above already names the
                    // element; its fields are indented one level deeper instead.
                    if (!w.record(*e, depth + 1, "")) return false;
                } else {
                    long long x = 0;
                    if (!w.integer(s.elemWire, true, depth + 1, item, x)) return false;
                }
            }
            return true;
        }
        bool constant(const Step& s) override {
            long long v = 0;
            size_t at = w.r.offset();
            if (!w.need(static_cast<size_t>(wireTypeWidth(s.wire)), depth, "(constant)", wireTypeName(s.wire)))
                return false;
            // Looks ahead without moving the shared reader, because integer() writes the row at
            // once and needs the remark beforehand. A value other than the declared one is only
            // remarked on, and the walk goes on.
            ByteReader peek(w.data + at, static_cast<size_t>(wireTypeWidth(s.wire)));
            const long long read = CJsonSerialize::readScalar(&peek, s.wire);
            return w.integer(s.wire, true, depth, "(constant)", v,
                             read == s.constant ? std::string() : " (declared " + std::to_string(s.constant) + ")");
        }
        bool lengthText(const Step& s) override {
            long long v = 0;
            if (!w.integer(WireType::Int32, true, depth, key(s) + " (length)", v)) return false;
            // A length of zero or less has no bytes after it, so the length row is all that such a
            // field shows.
            if (v <= 0) return true;
            if (static_cast<unsigned long long>(v) > w.left()) {
                w.stop(depth, key(s),
                       "text length " + std::to_string(v) + " passes the " + std::to_string(w.left()) + " bytes left");
                return false;
            }
            size_t at = w.r.offset();
            size_t n = static_cast<size_t>(v);
            const char* p = w.r.take(n);
            // All the bytes are taken from the wire, but the value shows only what the field
            // holds: with length 20 and width 16, the row covers 20 bytes, quotes the first 16 at
            // most and says so.
            std::string value = quoted(p, n < static_cast<size_t>(s.width) ? n : static_cast<size_t>(s.width));
            if (n > static_cast<size_t>(s.width)) value += " (the field keeps " + std::to_string(s.width) + " bytes)";
            w.row(at, n, depth, key(s), value);
            return true;
        }
    };

    // One packet of a reply: its code, then its record.
    bool packet(int depth, const std::string& title) {
        if (!need(2, depth, title + " code", "a command code")) return false;
        size_t at = r.offset();
        // The high byte comes first. Two statements fix the order of the reads, which a single
        // expression would leave open.
        unsigned f = Utils::getCharByBuffer(&r);
        unsigned s = Utils::getCharByBuffer(&r);
        // Sign-extended from 16 bits for the lookup: the bytes 0x94 0x01 give 0x9401, which
        // becomes -27647.
        int code = static_cast<int16_t>(static_cast<uint16_t>((f << 8) | s));
        const ResponseCode* entry = findResponseCode(code);
        row(at, 2, depth, title + " code", codeText(code) + (entry ? std::string(" ") + entry->name : ""));
        if (!entry) {
            // Without a record nothing here tells how the bytes are laid out, so the walk ends, in
            // a bundle too.
            stop(depth, title, "no record for code " + codeText(code) + ", " + std::to_string(left()) + " bytes left");
            return false;
        }
        std::unique_ptr<AnyRecord> rec = entry->make();
        return record(rec->record(), depth + 1, "");
    }

    bool packetLength(long long& v) {
        if (!need(4, 0, "packet length", "int32")) return false;
        // Peeks for the same reason as constant(): the remark has to be known before the row is
        // written. False means too few bytes; the end of the list shows in `v` being zero or less.
        ByteReader peek(r.current(), 4);
        const bool last = Utils::getIntByBuffer(&peek) <= 0;
        return integer(WireType::Int32, true, 0, "packet length", v, last ? " (no packet follows)" : "");
    }

    // Left-over bytes become one row and do not turn the result into a failure.
    void trailing(const std::string& what) {
        if (left() == 0) return;
        size_t at = r.offset();
        size_t n = left();
        r.take(n);
        row(at, n, 0, "(unread)", std::to_string(n) + " bytes " + what);
    }
};

}  // namespace

Result reply(const std::vector<char>& body) {
    Walker w(body.data(), body.size());
    if (body.size() < 2) {
        w.need(2, 0, "code", "a command code");
        return {w.out, false};
    }
    // Nothing has been taken from the reader yet, so for a single packet packet() reads these two
    // bytes again as its own code.
    bool bundle = static_cast<unsigned char>(body[0]) == 0x14 && static_cast<unsigned char>(body[1]) == 0x01;
    if (!bundle) {
        bool ok = w.packet(0, "packet");
        if (ok) w.trailing("after the packet that its record does not read");
        return {w.out, ok};
    }
    w.row(0, 2, 0, "bundle code", "0x1401");
    w.r.take(2);
    stHead head;
    if (!w.record(head, 0, "bundle head.")) return {w.out, false};
    long long length = 0;
    if (!w.integer(WireType::Int32, true, 0, "bundle length", length)) return {w.out, false};
    // Apart from this test for zero the bundle length is not used; the packets are found by their
    // own length fields.
    if (length == 0) {
        w.stop(0, "bundle length", "0: an empty bundle, nothing after it is read");
        return {w.out, false};
    }
    long long packetLength = 0;
    if (!w.packetLength(packetLength)) return {w.out, false};
    // Each length is followed by its packet, until a length of zero or less or the end of the
    // body.
    for (int n = 1; packetLength > 0; ++n) {
        const size_t start = w.r.offset();
        if (!w.packet(0, "packet " + std::to_string(n))) return {w.out, false};
        const size_t read = w.r.offset() - start;
        // The count includes the two code bytes. A difference is only noted, and the next length
        // is read where the record ended: if the field says 40 and the record read 36, the walk
        // goes on after the 36.
        if (read != static_cast<size_t>(packetLength))
            w.note(1, "(its record read " + std::to_string(read) + " bytes, its length field says " +
                          std::to_string(packetLength) + ")");
        // A body may end right after a packet with no closing length. Without this test
        // packetLength() would report missing bytes and the result would be false.
        if (w.left() == 0) {
            w.note(0, "(the body ends after the packet)");
            return {w.out, true};
        }
        if (!w.packetLength(packetLength)) return {w.out, false};
    }
    w.note(0, "(end of the bundle)");
    w.trailing("after the end of the bundle");
    return {w.out, true};
}

Result request(int kind, const std::string& packet) {
    Walker w(packet.data(), packet.size());
    const RequestKind* entry = findRequestKind(kind);
    if (!entry) {
        w.stop(0, "kind " + std::to_string(kind), "no request record");
        return {w.out, false};
    }
    if (!w.need(2, 0, "code", "a command code")) return {w.out, false};
    unsigned f = Utils::getCharByBuffer(&w.r);
    unsigned s = Utils::getCharByBuffer(&w.r);
    int code = static_cast<int>((f << 8) | s);
    w.row(0, 2, 0, "code", codeText(code) + " " + entry->name);
    // The table's code is masked because it may be negative as an int, while the one read here is
    // put together without a sign.
    if (code != (entry->code & 0xFFFF)) {
        w.stop(0, "code", "kind " + std::to_string(kind) + " sends " + codeText(entry->code));
        return {w.out, false};
    }
    // Some records' requests send only the first part of their layout.
    std::unique_ptr<AnyRecord> rec = entry->make();
    // The limit matters for records that send only their first steps: walking the rest would
    // report missing bytes in a complete request.
    if (!w.record(rec->record(), 1, "", rec->record().requestSteps())) return {w.out, false};
    w.trailing("after the record");
    return {w.out, true};
}

}  // namespace annotate
