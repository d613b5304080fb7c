// The client's side of the WebSocket protocol without a socket: the reader
// that turns the server's bytes into whole messages, pings and the close,
// and the writer of the client's frames. No extension is offered, so every
// reserved bit must be 0.
//
// The reader fails the connection (a Fail event with the close code to
// send) on anything a client must refuse: a frame masked by the server, a
// reserved bit or opcode, a control frame that is fragmented or longer than
// 125 bytes, a continuation with no message begun or a new message inside
// one, a length with its top bit set, a text message or close reason that is
// not UTF-8 (1007, at the first byte that cannot begin or continue a
// character, not at the message's end), a close payload of 1 byte or a
// close code no endpoint may send (1002), and a message past
// maxMessageBytes (1009, from the frame header that would pass it: no byte
// of it is kept). After a Close or a Fail the reader takes nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace eng {

// Incremental UTF-8 check (no overlong forms, surrogates or code points past
// U+10FFFF), for text that arrives in pieces.
class Utf8Check {
public:
    // False from the first byte that makes the text invalid, whatever follows.
    bool add(const char* p, size_t n);
    // Whether what was added ends on a whole character.
    bool complete() const { return ok_ && need_ == 0; }
    bool ok() const { return ok_; }
    // Bytes of the last add() up to and with the first bad one.
    size_t lastRead() const { return lastRead_; }

private:
    bool ok_ = true;
    size_t lastRead_ = 0;
    int need_ = 0;       // continuation bytes still expected
    uint8_t lo_ = 0x80;  // bounds of the next continuation byte
    uint8_t hi_ = 0xBF;
};

bool isUtf8(const std::string& text);
// The longest start of `text` of at most `max` bytes that is whole UTF-8
// characters (what is invalid ends it).
std::string utf8Prefix(const std::string& text, size_t max);

// Close codes an endpoint may send in a close frame: 1000-1003, 1007-1014
// and 3000-4999 (1004-1006 and 1015 are reserved, the rest unassigned).
bool isSendableCloseCode(int code);

struct WsEvent {
    enum Kind { Message, Ping, Pong, Close, Fail };
    Kind kind = Message;
    bool binary = false;  // Message
    std::string data;     // Message, Ping and Pong payloads
    int code = 0;         // Close (1005 when the server gave none), Fail (the code to send)
    std::string reason;   // Close: the server's reason; Fail: the reason to send
    std::string why;      // Fail: what the server did, for the error event
};

class WsReader {
public:
    explicit WsReader(size_t maxMessageBytes) : max_(maxMessageBytes) {}

    // Reads `n` bytes of the stream (any split), appending what they end.
    // Returns the bytes taken: all of them, unless a Close or Fail came.
    size_t feed(const char* p, size_t n, std::vector<WsEvent>& events);
    bool done() const { return done_; }
    // Bytes of the message being received (what a partial message holds).
    size_t pendingBytes() const { return message_.size(); }

private:
    void fail(std::vector<WsEvent>& events, int code, const char* reason, const std::string& why);
    bool headerDone(std::vector<WsEvent>& events);
    void frameDone(std::vector<WsEvent>& events);

    size_t max_;
    bool done_ = false;
    // The frame being read.
    uint8_t head_[14];
    size_t headLen_ = 0;
    bool inPayload_ = false;
    bool fin_ = false;
    int opcode_ = 0;
    uint64_t left_ = 0;    // payload bytes still to come
    std::string control_;  // a control frame's payload
    // The message being put together.
    bool inMessage_ = false;
    bool binary_ = false;
    std::string message_;
    Utf8Check utf8_;
};

enum WsOpcode { kWsContinuation = 0, kWsText = 1, kWsBinary = 2, kWsClose = 8, kWsPing = 9, kWsPong = 10 };

// One whole client frame (FIN set), its payload masked with `mask`.
std::string wsClientFrame(int opcode, const char* payload, size_t n, const uint8_t mask[4]);
// The payload of a close frame: the code, then the reason cut to 123 bytes
// at a character's end (no code and no reason for 1005).
std::string wsClosePayload(int code, const std::string& reason);

// A ws:// or wss:// URL taken apart. Refused: another scheme, no host,
// user information, a fragment, a port out of 1..65535, and any space,
// control character or byte past ASCII (it would reach the request line).
struct WsUrl {
    bool tls = false;
    std::string host;  // an IPv6 address without its brackets
    int port = 0;
    std::string path;        // from the first '/', query included; "/" when none
    std::string hostHeader;  // host[:port] as the Host header gives it
};
bool parseWsUrl(const std::string& url, WsUrl& out, std::string& error);

}  // namespace eng
