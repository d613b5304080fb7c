// The ordered request queue: requests are posted over HTTP strictly one at a
// time, in order; the front request stays queued until its reply has been
// handled successfully. Main thread only; the transfer itself runs on the
// HTTP client's worker thread and the reply comes back on the main thread.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Node.h"

namespace eng {
class HttpClient;
class HttpResponse;
}  // namespace eng

namespace fastjson {
class Document;
}

struct Packet {
    int okHandler = -1;
    int failHandler = -1;
    int kind = -1;
    char* data = nullptr;  // owned by the queue entry
    std::string url;
    // The table path: the request read from a script's table when it was
    // queued (else `data` holds its JSON), and the reply handed over as
    // tables instead of texts.
    std::shared_ptr<const fastjson::Document> table;
    bool tableReply = false;
};

class HttpUtil : public eng::Node {
public:
    ~HttpUtil() override;

    virtual void HttpPostData(int okHandler, int failHandler, int kind, const char* data, const char* url, int len);
    // Queues a request of the table path: from `table` (a script's table read
    // when it was sent) or, without one, from the JSON text; its reply goes
    // to the handler as tables.
    void HttpPostTable(int okHandler, int failHandler, int kind, std::shared_ptr<const fastjson::Document> table,
                       const std::string& json, const std::string& url);
    void HttpPostFrontPacket();
    void httpPostRequest(const char* url, const char* data, int len);
    void httpPostResponse(eng::HttpClient* client, eng::HttpResponse* response);
    virtual void responseNetData(eng::HttpResponse* response) = 0;
    // A reply that arrives after its request was dropped by clearPacketList.
    virtual void responseToClearedRequest(eng::HttpResponse* response) = 0;

    void postNetContinue(bool success);
    void repeatNet();
    void clearPacketList();
    void printBackData(std::vector<char>* bytes);

    bool isInFlight() const { return inFlight; }
    size_t queueSize() const { return packetList.size(); }

protected:
    HttpUtil() = default;
    // Releases the text and the handler ids of a packet leaving the queue:
    // a queued request keeps its handlers, whatever they were called for.
    void releasePacket(Packet& p);

    bool inFlight = false;
    std::list<Packet> packetList;

private:
    // Each post gets an id; clearPacketList abandons the flight, so its late
    // reply is told apart from the reply to a request appended afterwards.
    void onResponse(unsigned long long id, eng::HttpClient* client, eng::HttpResponse* response);
    unsigned long long flightId = 0;
    unsigned long long lastFlightId = 0;
};
