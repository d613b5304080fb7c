// Annotated dumps of packets for protocol debugging (`wire decode
// --annotate`, `wire encode --annotate`).
//
// Every field in wire order: its byte offset, width, raw bytes in hex, JSON
// key and decoded value; nested records and list elements indented, counts
// and text lengths marked, and for replies the bundle code, header, bundle
// length and each packet length. Where the bytes run out, or a count or a
// text length passes what is left, the dump stops at that field and says
// what it expected and how many bytes were left.
//
// The walk follows each record's declared wire layout and reads the bytes
// with the same readers the decoder uses, but stores nothing and does not
// touch the session. It never reads past the bytes it is given.
// Main thread only (records are constructed).
#pragma once

#include <string>
#include <vector>

namespace annotate {

struct Result {
    std::string text;       // one line per field, each ending in '\n'
    bool complete = false;  // the walk reached the end without stopping
};

// A reply body as the decoder takes it: one packet or a bundle.
Result reply(const std::vector<char>& body);

// A request packet of request kind `kind` (command code first).
Result request(int kind, const std::string& packet);

}  // namespace annotate
