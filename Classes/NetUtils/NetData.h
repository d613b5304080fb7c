// Reply decoding for the transport: splits a reply body into single packets
// or a bundle and decodes each packet into its JSON text, keyed by its
// command code, through the codec (WireCodec.h); the texts are UTF-8 (each
// text value converted from the wire's GBK on its own). Then it gives the
// session globals the hash key and server id the reply's header carried.
// Main thread only. Never reads past the body, never writes past a text
// buffer; any truncation or oversized count fails the reply.
#pragma once

namespace eng {
class Context;
}

#include <map>
#include <vector>

#include "Classes/NetUtils/codec/WireCodec.h"

class ByteReader;

class NetData {
public:
    static constexpr int kTextSize = codec::kTextSize;  // size of each packet's text buffer
    static constexpr const char* kMaxReplyPacketsKey = codec::kMaxReplyPacketsKey;
    static constexpr int kDefaultMaxReplyPackets = codec::kDefaultMaxReplyPackets;
    static int maxReplyPackets() { return codec::maxReplyPackets(); }

    static NetData* getInstance();
    virtual ~NetData() = default;

    // Appends one map {code -> new[] NUL-terminated text} per decoded packet,
    // in wire order; each buffer is as long as its text (at most kTextSize)
    // and the caller delete[]s it. False when the body is malformed or
    // holds an unknown code (initRecords says why).
    bool initData(std::vector<char>* bytes, std::vector<std::map<int, char*>>& packets);
    // Decodes exactly one packet from the front of `bytes`. Stores the code
    // (also when unknown); writes the NUL-terminated JSON into `out` (may be
    // null, at most kTextSize bytes).
    bool initStruct(ByteReader* bytes, char* out, int* code);

    // Receives each decoded packet's record, in wire order (see codec).
    using ReplySink = codec::RecordSink;
    // initData with the records themselves in place of their texts: the same
    // checks, log lines and session updates.
    WireStatus initRecords(std::vector<char>* bytes, ReplySink& sink);
    // The same over bytes the caller keeps (no copy).
    WireStatus initRecords(const char* data, size_t size, ReplySink& sink);

    // Gives the session globals a reply header's hash key and server id
    // (the only id stays the session's own).
    static void applyToSession(const WireSession& header);

private:
    friend class eng::Context;
    NetData() = default;
};
