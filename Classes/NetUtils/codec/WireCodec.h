// The codec between the scripts' JSON and the server's packets, without
// side effects: a request is written with the session values passed in, and
// decoding a reply returns what its header said instead of storing it. The
// entry points of the transport (CJsonParse::newBuffByJson,
// NetData::initData, NetData::initStruct) take the values from the session
// globals and give the reply's back to them; tools and tests call these
// directly and keep their own session.
//
// Every failure is a WireStatus naming what failed. Never reads past the
// bytes given, never writes past a text limit. Main thread only (records are
// constructed; the reply limit is a stored setting).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Classes/Protocol/WireSession.h"
#include "Classes/Protocol/WireStatus.h"
#include "engine/core/SettingsTable.h"

class ByteReader;
class CJsonSerialize;
class SourceValue;
namespace fastjson {
class Document;
}

namespace codec {

constexpr int kTextSize = 0x20000;  // the most bytes of one packet's JSON text, its NUL included
// Stored setting: the most packets one reply may hold. A reply with more
// fails (one log line) instead of costing unbounded memory and main-thread
// time; the default (eng::setting::kNetMaxReplyPackets) is far above what
// any real reply carries.
constexpr const char* kMaxReplyPacketsKey = eng::setting::kNetMaxReplyPackets.key;
constexpr int kDefaultMaxReplyPackets = eng::setting::kNetMaxReplyPackets.defaultInt;
int maxReplyPackets();

// The packet (command code first) of request kind `kind` for the UTF-8 JSON
// `json`, its header carrying `session`. On failure `packet` is empty and
// the status says why: Empty (no text), UnknownKind, BadJson, TextRefused,
// Refused (the record logged why) or TooLarge (past the packet buffer).
// The JSON's top-level keys, checked against the record's when asked: the
// keys it does not declare and those the JSON lacks are reported, and with
// `strict` either one refuses the request (KeyRefused, naming the first).
struct KeyCheck {
    bool strict = false;
    std::vector<std::string> unknown;
    std::vector<std::string> missing;
};
WireStatus encodeRequest(int kind, const char* json, const WireSession& session, std::string& packet,
                         KeyCheck* keys = nullptr);
// The same from a document built by hand (a script's table, see NetTable).
WireStatus encodeRequest(int kind, const fastjson::Document& doc, const WireSession& session, std::string& packet,
                         KeyCheck* keys = nullptr);

// The same from a value read from elsewhere (a script's table read in
// place, see JsonSource.h), into the fresh record in one pass.
WireStatus encodeRequest(int kind, const SourceValue& root, const WireSession& session, std::string& packet,
                         KeyCheck* keys = nullptr);

// The same without its packet, nor the record's own lines of the sending
// side: the check made when a script queues a request.
WireStatus checkRequest(int kind, const SourceValue& root, const WireSession& session, KeyCheck& keys);
WireStatus checkRequest(int kind, const char* json, const WireSession& session, KeyCheck& keys);

// Receives each decoded packet's record, in wire order; the record lives
// only during the call. False fails the packet (TooLarge).
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual bool packet(int code, CJsonSerialize& record) = 0;
};

// One packet's JSON text (final newline), keyed by its command code.
struct ReplyText {
    int code = 0;
    std::string text;
};

// The text path: each packet's JSON text, in wire order; a text past
// kTextSize bytes with its NUL fails its packet.
class TextSink : public RecordSink {
public:
    bool packet(int code, CJsonSerialize& record) override;
    std::vector<ReplyText> packets;

private:
    std::string scratch_;
};

// Decodes one packet from the front of `r`: its command code goes to `code`
// (also when unknown), its record to `sink` when given, and the last header
// it carried to `header`.
WireStatus decodePacket(ByteReader& r, int* code, RecordSink* sink, HeaderSeen* header);

struct ReplyResult {
    WireStatus status;
    // The session values the reply leaves in force: a bundle's own header
    // (over those of its packets), else the last header a packet carried;
    // empty when no whole header was read.
    HeaderSeen header;
    // A bundle whose packets were read: their headers came after its own,
    // which is in force again once they are read.
    bool bundleHeaderAgain = false;
};

// A reply body: one packet, or a bundle (code 0x1401) of packets. Packets
// decoded before a failure have reached `sink`; the caller drops them.
// `listener`, when given, hears every header read (the bundle's and its
// packets'), in wire order.
ReplyResult decodeReply(const char* data, size_t size, RecordSink& sink, HeaderListener* listener = nullptr);

}  // namespace codec
