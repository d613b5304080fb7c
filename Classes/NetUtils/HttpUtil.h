// The ordered request queue: requests are posted over HTTP strictly one at a
// time, in order; the front request stays queued until its reply has been
// handled successfully. Main thread only; the transfer itself runs on the
// HTTP client's worker thread and the reply comes back on the main thread.
//
// Each request is queued once, with everything about it decided then: its
// mode (raw JSON, a game request whose reply the handler gets as texts, or
// as tables), its text (or the document read from a script's table) and its
// two handlers, owned as script callbacks and released when it leaves the
// queue. The Packet of a queued request shows its fields by the protocol's
// names.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "engine/core/Object.h"
#include "engine/script/ScriptCallback.h"

namespace eng {
class HttpClient;
class HttpResponse;
}  // namespace eng

namespace fastjson {
class Document;
}

struct Packet {
    int okHandler = -1;    // handler ids (0: none), owned by the queue entry
    int failHandler = -1;
    int kind = -1;         // the request kind; -1 posts the JSON text itself
    const char* data = nullptr;  // the JSON text, NUL-terminated, held by the queue entry
    std::string url;
};

// A reference-counted engine object, as the engine's nodes are (the queue
// needs nothing a node adds to it).
class HttpUtil : public eng::Object {
public:
    ~HttpUtil() override;

    // Queues a request: kind -1 posts the `len` bytes of `data` as they
    // are, any other kind the packet the request encoder makes of that JSON
    // text. The handler ids are taken over (released when the request
    // leaves the queue).
    virtual void HttpPostData(int okHandler, int failHandler, int kind, const char* data, const char* url, int len);
    // A request of the table path: from `table` (a script's table read when
    // it was sent) or, without one, from the JSON text; its reply reaches
    // the handler as tables.
    void HttpPostTable(eng::ScriptCallback ok, eng::ScriptCallback fail, int kind,
                       std::shared_ptr<const fastjson::Document> table, const std::string& json, const std::string& url);
    void HttpPostFrontPacket();
    void httpPostRequest(const char* url, const char* data, int len);
    void httpPostResponse(eng::HttpClient* client, eng::HttpResponse* response);
    virtual void responseNetData(eng::HttpResponse* response) = 0;

    void postNetContinue(bool success);
    void repeatNet();
    void clearPacketList();

    bool isInFlight() const { return inFlight; }
    size_t queueSize() const { return packetList.size(); }

protected:
    HttpUtil();

    // How a request is posted and how its reply is handed over.
    enum class Mode {
        RawJson,    // the text itself; the reply body as it came
        GameText,   // the encoded packet; each reply packet's JSON text
        GameTable,  // the encoded packet; each reply packet as a table
    };
    struct Request {
        Packet packet;  // `data` points into `json`
        Mode mode = Mode::GameText;
        std::string json;
        std::shared_ptr<const fastjson::Document> table;
        eng::ScriptCallback ok, fail;  // hold packet.okHandler and packet.failHandler
        bool failIsOk = false;         // both ids the same: `ok` holds it
        const eng::ScriptCallback& onFail() const { return failIsOk ? ok : fail; }
    };
    // The request the reply being handled answers: the front one, or null
    // when the queue is empty or was cleared while the reply was on its way.
    Request* answered();

    bool inFlight = false;
    std::list<Request> packetList;

private:
    void queue(Request request);
    // Each post gets an id; clearPacketList abandons the flight, so its late
    // reply is told apart from the reply to a request appended afterwards.
    void onResponse(unsigned long long id, eng::HttpClient* client, eng::HttpResponse* response);
    unsigned long long flightId = 0;
    unsigned long long lastFlightId = 0;
    bool staleReply = false;
    // Pending transfers hold this, not the queue: a reply arriving after the
    // queue ended finds it expired.
    std::shared_ptr<HttpUtil*> self_;
};
