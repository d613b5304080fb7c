// Type-erased handles on records, so the kind and code tables can hold one
// factory per record class.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "Classes/Protocol/CJsonSerialize.h"
#include "engine/core/Sanitizer.h"

class ByteBuffer;

class AnyRecord {
public:
    virtual ~AnyRecord() = default;
    virtual CJsonSerialize& record() = 0;
    virtual ByteBuffer* buffer() = 0;  // holds the command code from construction on
    virtual int code() const = 0;
    virtual bool acceptRequest() = 0;  // see stRecord::acceptRequest
    virtual void afterWrite() = 0;  // see stRecord::afterWrite
};

// Memory for records of N bytes: a few freed blocks are kept per thread for
// the next record of that size, so a reply's records cost no allocation
// each. A block freed on another thread than the one that took it is kept
// by the thread that freed it. When a thread ends its blocks are freed, and
// a record freed after that (one a static held) goes back to the heap.
// Under ASan every block is the heap's, so a use after free is reported.
template <size_t N>
class RecordBlocks {
public:
    static void* take() {
        if (ENG_ASAN) return ::operator new(N);
        State& s = state();
        if (s.n) return s.blocks[--s.n];
        return ::operator new(N);
    }
    static void give(void* p) {
        State& s = state();
        if (ENG_ASAN || s.closed || s.n == kKept) {
            ::operator delete(p);
            return;
        }
        if (!s.n) closer();  // frees what is kept when the thread ends
        s.blocks[s.n++] = p;
    }

private:
    static constexpr int kKept = 4;
    struct State {  // trivially destroyed: usable until the thread is gone
        void* blocks[kKept];
        int n;
        bool closed;
    };
    struct Closer {
        ~Closer() {
            State& s = state();
            while (s.n) ::operator delete(s.blocks[--s.n]);
            s.closed = true;
        }
    };
    static State& state() {
        thread_local State s{};
        return s;
    }
    static void closer() { thread_local Closer c; (void)c; }
};

template <class R>
class AnyRecordOf final : public AnyRecord {
public:
    static void* operator new(size_t n) { return n == sizeof(AnyRecordOf) ? RecordBlocks<sizeof(AnyRecordOf)>::take() : ::operator new(n); }
    static void operator delete(void* p, size_t n) {
        if (n == sizeof(AnyRecordOf))
            RecordBlocks<sizeof(AnyRecordOf)>::give(p);
        else
            ::operator delete(p);
    }

    CJsonSerialize& record() override { return r_; }
    ByteBuffer* buffer() override { return r_.getBuffer(); }
    int code() const override { return R::code(); }
    bool acceptRequest() override { return r_.acceptRequest(); }
    void afterWrite() override { r_.afterWrite(); }
    R& typed() { return r_; }

private:
    R r_;
};

using RecordFactory = std::unique_ptr<AnyRecord> (*)();

template <class R>
std::unique_ptr<AnyRecord> makeRecord() {
    return std::make_unique<AnyRecordOf<R>>();
}
