/*
 * Moves a record's fields between memory and bytes by walking its layout, a list of steps that say
 * where a field lies and how it travels. walkSteps hands each step to a visitor: WireWrite appends
 * to a ByteBuffer, WireRead consumes a ByteReader, and VisitorWalk passes the step on to a
 * LayoutVisitor. Reading and writing follow the same step list, so a change to a layout changes
 * both directions together. A visitor that returns false ends the walk. Nested records and
 * container elements receive the same session or header as the record around them.
 */
#include <cstring>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/Utils.h"
#include "Classes/Protocol/RecordInternals.h"
#include "engine/core/Log.h"

// The wire side of records: the one walk over a layout and the visitors that
// read and write it.

using namespace recorddetail;

// Keeps just the low bits that fit the wire type, so signed and unsigned fields share one path. A
// wire type without a case writes nothing, matching readScalar, which consumes nothing for it.
void CJsonSerialize::writeScalar(ByteBuffer* b, WireType wire, long long v) {
    switch (wire) {
        case WireType::Byte:
            b->putByte(static_cast<unsigned char>(v & 0xFF));
            break;
        case WireType::Bool:
            b->putBool(v != 0);
            break;
        case WireType::Int16:
            // The unsigned step keeps the bit pattern: 40000 becomes the short -25536, whose two
            // bytes are the same.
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
            // Zero-extended, so a byte 0xFF reads as 255, not -1.
            return static_cast<long long>(r->takeLE(1));
        case WireType::Int16:
            // The cast to short restores the sign: bytes FF FF give 65535, then -1. Int32 does the
            // same at four bytes, while Dword stays unsigned and gives 4294967295 for four FF
            // bytes.
            return static_cast<short>(static_cast<unsigned short>(r->takeLE(2)));
        case WireType::Int32:
            return static_cast<int>(static_cast<unsigned int>(r->takeLE(4)));
        case WireType::Dword:
            return static_cast<unsigned int>(r->takeLE(4));
        case WireType::Int64:
            return static_cast<long long>(r->takeLE(8));
        default:
            return 0;
    }
}

// The one walk over a record's layout: one case per kind of step, each
// handed to the visitor. Everything that reads, writes or describes a
// layout is a visitor of this walk.
template <class V>
bool CJsonSerialize::walkSteps(V& v, size_t end) {
    const Layout& l = layout();
    // Clamping lets callers pass the largest size_t to mean the whole layout.
    const size_t n = end < l.steps.size() ? end : l.steps.size();
    char* const b = base();
    for (size_t i = 0; i < n; ++i) {
        const StepDef& d = l.steps[i];
        // Fires before the first step past the request part. It does not fire when the walk stops
        // at or before that index, or when no step follows the request part.
        if (i == l.requestEnd) v.requestEnd(*this);
        bool go = true;
        switch (d.kind) {
            case Step::Scalar: go = v.scalar(d, b); break;
            case Step::Text: go = v.text(d, b); break;
            // Index -1 marks a single nested record; elements of an object array get 0, 1, 2 and
            // so on.
            case Step::Nested: go = v.nested(d, b, *nestedAt(b, d.nestedOff), -1); break;
            case Step::Array: go = v.array(d, b); break;
            case Step::ObjArray:
                // Testing `go` first stops at the first element that fails; an array without
                // elements counts as success.
                for (size_t k = 0; go && k < d.elems.size(); ++k)
                    go = v.nested(d, b, *nestedAt(b, d.elems[k]), static_cast<int>(k));
                break;
            case Step::Container: go = v.container(d, b); break;
            case Step::Const: go = v.constant(d, b); break;
            case Step::LengthText: go = v.lengthText(d, b); break;
        }
        if (!go) return false;
    }
    return true;
}

// Writing: each step's bytes into the buffer; a header takes `session`.
struct CJsonSerialize::WireWrite {
    ByteBuffer* buf;
    const WireSession& session;

    void requestEnd(CJsonSerialize&) {}
    bool scalar(const StepDef& s, char* b) {
        writeScalar(buf, s.wire, loadInt(b + s.off, s.width, s.isSigned));
        return true;
    }
    bool text(const StepDef& s, char* b) {
        buf->putString(b + s.off, s.count);
        return true;
    }
    bool nested(const StepDef&, char*, CJsonSerialize& rec, int) {
        rec.writeNested(buf, session);
        return true;
    }
    bool array(const StepDef& s, char* b) {
        if (s.wire == WireType::Byte && s.width == 1) {  // a byte array is its own wire form
            buf->putString(b + s.off, s.count);
            return true;
        }
        // The stride in memory is s.width, which is independent of the size s.wire takes in the
        // buffer.
        for (int i = 0; i < s.count; ++i) writeScalar(buf, s.wire, loadInt(b + s.off + i * s.width, s.width, s.isSigned));
        return true;
    }
    bool container(const StepDef& s, char* b) {
        // The element count goes first because WireRead::container reads it to know how many
        // elements follow.
        writeScalar(buf, s.wire, static_cast<long long>(s.ops->size(b + s.off)));
        s.ops->write(b + s.off, buf, s.elemWire, session);
        return true;
    }
    bool constant(const StepDef& s, char*) {
        writeScalar(buf, s.wire, s.constant);
        return true;
    }
    bool lengthText(const StepDef& s, char* b) {
        const char* text = b + s.off;
        // strnlen stops at the field's width, so text filling the whole field needs no terminator.
        // With sendText off, the length goes out as 0.
        int n = s.sendText ? static_cast<int>(strnlen(text, static_cast<size_t>(s.width))) : 0;
        buf->putInt(n);
        buf->putString(text, n);
        return true;
    }
};

// Reading: each step's bytes off the reader; a header reports what it read.
struct CJsonSerialize::WireRead {
    ByteReader* r;
    HeaderSeen* header;

    void requestEnd(CJsonSerialize&) {}
    bool scalar(const StepDef& s, char* b) {
        long long v = readScalar(r, s.wire);
        // Storing after the check leaves the field at its earlier value when the bytes run out.
        if (!r->failed()) storeInt(b + s.off, s.width, v);
        return !r->failed();
    }
    bool text(const StepDef& s, char* b) {
        Utils::getStringByBuffer(r, b + s.off, s.count);
        return !r->failed();
    }
    bool nested(const StepDef&, char*, CJsonSerialize& rec, int) { return rec.readNested(r, header); }
    bool array(const StepDef& s, char* b) {
        // Bytes stored as bytes: one copy (a short array is read element by
        // element, to fail where the bytes end).
        if (s.width == 1 && (s.wire == WireType::Byte || s.wire == WireType::Bool) && s.count > 0 &&
            r->remaining() >= static_cast<size_t>(s.count)) {
            std::memcpy(b + s.off, r->take(static_cast<size_t>(s.count)), static_cast<size_t>(s.count));
            return true;
        }
        // Elements read before a failure stay stored; the failing one and those after it are left
        // untouched.
        for (int i = 0; i < s.count && !r->failed(); ++i) {
            long long v = readScalar(r, s.wire);
            if (!r->failed()) storeInt(b + s.off + i * s.width, s.width, v);
        }
        return !r->failed();
    }
    bool container(const StepDef& s, char* b) {
        long long count = readScalar(r, s.wire);
        if (r->failed()) return false;
        // countLog doubles as the format string, so it has to take exactly one int.
        if (s.countLog) eng::logDebug(s.countLog, static_cast<int>(count));
        // A zero or negative count reads no elements and succeeds.
        for (long long i = 0; i < count; ++i) {
            // Every element takes at least one byte, so a count larger than
            // the bytes left fails here instead of looping on.
            size_t before = r->offset();
            if (r->empty()) {
                r->fail("element count larger than the bytes left");
                return false;
            }
            if (!s.ops->readOne(b + s.off, r, s.elemWire, header) || r->failed()) return false;
            // An element that consumed nothing would let a huge count spin without ever emptying
            // the reader.
            if (r->offset() == before) {
                r->fail("element without bytes");
                return false;
            }
        }
        return true;
    }
    bool constant(const StepDef& s, char*) {
        // Read to move past the bytes; the value is not compared with s.constant.
        readScalar(r, s.wire);
        return !r->failed();
    }
    bool lengthText(const StepDef& s, char* b) {
        int len = Utils::getIntByBuffer(r);
        if (r->failed()) return false;
        // A length of zero or less leaves the field as it was.
        if (len <= 0) return true;
        // Takes the full length even if the field is narrower, so the next step starts at the
        // right byte: length 40 into width 32 copies 32 and advances 40.
        const char* p = r->take(static_cast<size_t>(len));
        if (!p) {
            r->fail("text length larger than the bytes left");
            return false;
        }
        // The field keeps at most its own width; the rest is skipped.
        size_t n = static_cast<size_t>(len) < static_cast<size_t>(s.width) ? static_cast<size_t>(len)
                                                                           : static_cast<size_t>(s.width);
        std::memcpy(b + s.off, p, n);
        return true;
    }
};

// The walk for a LayoutVisitor: each StepDef shown as a Step with this
// record's addresses.
struct CJsonSerialize::VisitorWalk {
    LayoutVisitor& v;

    // The address comes from d.off; nested records reach the visitor as a separate reference
    // instead.
    static Step view(const StepDef& d, char* b) {
        Step s;
        s.kind = d.kind;
        s.key = d.key;
        s.wire = d.wire;
        s.addr = b + d.off;
        s.width = d.width;
        s.isSigned = d.isSigned;
        s.count = d.count;
        s.ops = d.ops;
        s.elemWire = d.elemWire;
        s.countLog = d.countLog;
        s.constant = d.constant;
        s.sendText = d.sendText;
        return s;
    }
    void requestEnd(CJsonSerialize& rec) { v.requestEnd(rec); }
    bool scalar(const StepDef& d, char* b) { return v.scalar(view(d, b)); }
    bool text(const StepDef& d, char* b) { return v.text(view(d, b)); }
    bool nested(const StepDef& d, char* b, CJsonSerialize& rec, int index) {
        return v.nested(view(d, b), rec, index);
    }
    bool array(const StepDef& d, char* b) { return v.array(view(d, b)); }
    bool container(const StepDef& d, char* b) { return v.container(view(d, b)); }
    bool constant(const StepDef& d, char* b) { return v.constant(view(d, b)); }
    bool lengthText(const StepDef& d, char* b) { return v.lengthText(view(d, b)); }
};

bool CJsonSerialize::walkLayout(LayoutVisitor& v, size_t end) {
    VisitorWalk walk{v};
    return walkSteps(walk, end);
}

// The steps hold addresses inside this record and pointers to its nested records, so the list must
// not outlive it.
std::vector<CJsonSerialize::Step> CJsonSerialize::wireLayout() {
    // The list of steps is one more visitor: nested records in `nested`,
    // a fixed array's elements gathered in `elems`.
    struct Collect : LayoutVisitor {
        std::vector<Step> out;
        bool add(const Step& s) {
            out.push_back(s);
            return true;
        }
        bool scalar(const Step& s) override { return add(s); }
        bool text(const Step& s) override { return add(s); }
        bool nested(const Step& s, CJsonSerialize& rec, int index) override {
            // Opens one entry for a single record (-1) or an array's first element (0); later
            // elements join that entry, so an array of three gives one step with three elems.
            if (index <= 0) out.push_back(s);
            if (index < 0)
                out.back().nested = &rec;
            else
                out.back().elems.push_back(&rec);
            return true;
        }
        bool array(const Step& s) override { return add(s); }
        bool container(const Step& s) override { return add(s); }
        bool constant(const Step& s) override { return add(s); }
        bool lengthText(const Step& s) override { return add(s); }
    } collect;
    walkLayout(collect);
    // `out` is a member of a local, which a plain return would copy.
    return std::move(collect.out);
}

void CJsonSerialize::writeWire(ByteBuffer* buf, const WireSession& session) {
    if (!buf) return;
    WireWrite w{buf, session};
    walkSteps(w, static_cast<size_t>(-1));
}

void CJsonSerialize::writeRequest(ByteBuffer* buf, const WireSession& session) {
    if (!buf) return;
    WireWrite w{buf, session};
    // Stops before the steps that belong to the reply alone.
    walkSteps(w, requestSteps());
}

bool CJsonSerialize::readWire(ByteReader* r, HeaderSeen* header) {
    if (!r || r->failed()) return false;
    WireRead reader{r, header};
    // afterRead runs once the whole layout has been read; after a failure it is skipped, though
    // earlier fields may already have changed.
    if (!walkSteps(reader, static_cast<size_t>(-1)) || r->failed()) return false;
    afterRead();
    return true;
}

