// Type-erased handles on records, so the kind and code tables can hold one
// factory per record class.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "Classes/Protocol/CJsonSerialize.h"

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
// each. When the thread ends the blocks are freed, and a record freed after
// that (one a static held) goes back to the heap.
// Under AddressSanitizer nothing is kept: a freed record's memory goes
// back to the heap at once, where a use after free is seen (a kept block
// would hide it until the next record of its size reused it).
#if defined(__SANITIZE_ADDRESS__)
#define IDLE_RECORD_BLOCKS_KEPT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IDLE_RECORD_BLOCKS_KEPT 0
#endif
#endif
#ifndef IDLE_RECORD_BLOCKS_KEPT
#define IDLE_RECORD_BLOCKS_KEPT 1
#endif

template <size_t N>
class RecordBlocks {
public:
    static void* take() {
        if (!IDLE_RECORD_BLOCKS_KEPT) return ::operator new(N);
        State& s = state();
        if (s.n) return s.blocks[--s.n];
        if (!s.closed) closer();  // frees what is kept when the thread ends
        return ::operator new(N);
    }
    static void give(void* p) {
        if (!IDLE_RECORD_BLOCKS_KEPT) {
            ::operator delete(p);
            return;
        }
        State& s = state();
        if (!s.closed && s.n < kKept)
            s.blocks[s.n++] = p;
        else
            ::operator delete(p);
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
