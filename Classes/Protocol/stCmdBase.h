// Command-code base of every top-level record: the two code bytes (high byte
// first on the wire) and the record's own 1024-byte packet buffer, which
// holds the code bytes before anything else. The buffer is made when a
// request first asks for it: a record that is only read from a reply never
// needs one.
#pragma once

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/Utils.h"
#include "Classes/Protocol/CJsonSerialize.h"

template <unsigned char hi, unsigned char lo>
class stCmdBase {
public:
    stCmdBase() = default;
    ~stCmdBase() { delete buffer; }
    stCmdBase(const stCmdBase&) = delete;
    stCmdBase& operator=(const stCmdBase&) = delete;

    static constexpr int code() { return (hi << 8) | lo; }
    ByteBuffer* getBuffer() const {
        if (!buffer) {
            buffer = new ByteBuffer();
            buffer->putByte(hi);
            buffer->putByte(lo);
        }
        return buffer;
    }

protected:
    unsigned char codeHi = hi;
    unsigned char codeLo = lo;

private:
    mutable ByteBuffer* buffer = nullptr;
};

// A top-level record: command code, buffer, JSON registry and wire layout.
// toBuffer() appends the request's layout after the code, its header from
// `session`, and returns the buffer; initStruct() reads the layout that
// follows the code bytes of a reply, reporting its header to `header`.
template <unsigned char hi, unsigned char lo>
class stRecord : public stCmdBase<hi, lo>, public CJsonSerialize {
public:
    ByteBuffer* toBuffer(const WireSession& session) {
        ByteBuffer* buf = this->getBuffer();
        writeRequest(buf, session);
        afterWrite();
        return buf;
    }
    bool initStruct(ByteReader* r, HeaderSeen* header = nullptr) { return readWire(r, header); }
    // Asked after a script's JSON filled the request and before it is
    // written: a record whose content the server could not read logs why and
    // answers false, and no packet is produced.
    virtual bool acceptRequest() { return true; }
    // Called once the request's packet is written (record-specific log
    // lines of the sending side).
    virtual void afterWrite() {}
};
