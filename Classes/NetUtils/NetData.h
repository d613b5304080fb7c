// Reply decoding for the transport: splits a reply body into single packets
// or a bundle and hands each packet's record to a sink, through the codec
// (WireCodec.h); a record's texts are UTF-8 (each text value converted from
// the wire's GBK on its own). It gives the session globals the hash key and
// server id of each header read, and a bundle's own last.
// Main thread only. Never reads past the body, never writes past a text
// buffer; any truncation or oversized count fails the reply.
#pragma once

namespace eng {
class Context;
}

#include <vector>

#include "Classes/NetUtils/codec/WireCodec.h"

class ByteReader;

class NetData {
public:
    static constexpr int kTextSize = codec::kTextSize;  // size of each packet's text buffer

    static NetData* getInstance();
    virtual ~NetData() = default;

    // Decodes a reply body (one packet, or a bundle) into `sink`, packet by
    // packet in wire order (codec::TextSink gives their texts), giving the
    // session each header as it is read; the status says why a reply fails
    // (a malformed body, an unknown code). Packets decoded before a failure
    // have reached the sink; the caller drops them.
    WireStatus initData(const std::vector<char>* bytes, codec::RecordSink& sink);
    // The same over bytes the caller keeps.
    WireStatus initData(const char* data, size_t size, codec::RecordSink& sink);
    // Decodes exactly one packet from the front of `bytes`. Stores the code
    // (also when unknown); writes the NUL-terminated JSON into `out` (may be
    // null, at most kTextSize bytes).
    bool initStruct(ByteReader* bytes, char* out, int* code);

private:
    friend class eng::Context;
    NetData() = default;
};
