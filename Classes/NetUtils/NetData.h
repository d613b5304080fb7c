// Reply decoding: splits a reply body into single packets or a bundle and
// decodes each packet into JSON text (GBK), keyed by its command code.
// Main thread only. Never reads past the body, never writes past a text
// buffer; any truncation or oversized count fails the reply.
#pragma once

namespace eng {
class Context;
}

#include <map>
#include <string>
#include <vector>

class ByteReader;
class CJsonSerialize;

class NetData {
public:
    static constexpr int kTextSize = 0x20000;  // size of each packet's text buffer
    // Stored setting: the most packets one reply may hold. A reply with more
    // fails (one log line) instead of costing unbounded memory and main-
    // thread time; a value that is not a positive number keeps the default,
    // far above what any real reply carries.
    static constexpr const char* kMaxReplyPacketsKey = "net.maxReplyPackets";
    static constexpr int kDefaultMaxReplyPackets = 100000;
    static int maxReplyPackets();

    static NetData* getInstance();
    virtual ~NetData() = default;

    // Appends one map {code -> new[] NUL-terminated text} per decoded packet,
    // in wire order; each buffer is as long as its text (at most kTextSize)
    // and the caller delete[]s it. False when the body is malformed or
    // holds an unknown code.
    bool initData(std::vector<char>* bytes, std::vector<std::map<int, char*>>& packets);
    // Decodes exactly one packet from the front of `bytes`. Stores the code
    // (also when unknown); writes the NUL-terminated JSON into `out` (may be
    // null, at most kTextSize bytes).
    bool initStruct(ByteReader* bytes, char* out, int* code);

    // Receives each decoded packet's record, in wire order; the record lives
    // only during the call. False stops the reply as a failure.
    class ReplySink {
    public:
        virtual ~ReplySink() = default;
        virtual bool packet(int code, CJsonSerialize& record) = 0;
    };
    // initData with the records themselves in place of their texts: the same
    // checks, log lines and session updates.
    bool initRecords(std::vector<char>* bytes, ReplySink& sink);

    // Reason for the last initData failure ("" after success).
    const std::string& lastError() const { return lastError_; }

private:
    friend class eng::Context;
    NetData() = default;
    bool decodeOne(ByteReader* bytes, int* code, ReplySink* sink);
    bool decodePacket(ByteReader* r, ReplySink& sink);
    std::string lastError_;
};
