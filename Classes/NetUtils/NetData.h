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

    // Reason for the last initData failure ("" after success).
    const std::string& lastError() const { return lastError_; }

private:
    friend class eng::Context;
    NetData() = default;
    bool decodeOne(ByteReader* bytes, std::string* text, int* code);
    bool decodePacket(ByteReader* r, std::vector<std::map<int, char*>>& packets);
    std::string lastError_;
};
