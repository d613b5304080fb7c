#include "Classes/NetUtils/HttpUtil.h"

#include <cstring>
#include <memory>
#include <utility>

#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/traffic/TrafficCapture.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "Classes/Protocol/FastJson.h"
#include "engine/core/Log.h"
#include "engine/net/Http.h"

namespace {

const char* const kPostTag = "POST httpPostRequest";

}  // namespace

HttpUtil::HttpUtil() : self_(std::make_shared<HttpUtil*>(this)) {}

// The handlers go with the requests (a script engine already gone is left
// alone, see ScriptCallback).
HttpUtil::~HttpUtil() = default;

void HttpUtil::queue(Request request) {
    packetList.push_back(std::move(request));
    Request& r = packetList.back();
    r.packet.data = r.json.c_str();
    r.packet.okHandler = r.ok.id();
    r.packet.failHandler = r.failIsOk ? r.ok.id() : r.fail.id();
    HttpPostFrontPacket();
}

void HttpUtil::HttpPostData(int okHandler, int failHandler, int kind, const char* data, const char* url, int len) {
    if (len < 0 || (!data && len > 0)) len = 0;
    Request r;
    r.mode = kind == -1 ? Mode::RawJson : Mode::GameText;
    r.packet.kind = kind;
    r.packet.url = url ? url : "";
    // The text up to its first NUL, as every road reads it.
    r.json.assign(data ? data : "", static_cast<size_t>(len));
    r.json.resize(std::strlen(r.json.c_str()));
    r.ok = eng::ScriptCallback::adopt(okHandler);
    // One id given for both is held (and released) once.
    if (failHandler == okHandler)
        r.failIsOk = true;
    else
        r.fail = eng::ScriptCallback::adopt(failHandler);
    queue(std::move(r));
}

void HttpUtil::HttpPostTable(eng::ScriptCallback ok, eng::ScriptCallback fail, int kind,
                             std::shared_ptr<const fastjson::Document> table, const std::string& json,
                             const std::string& url) {
    Request r;
    r.mode = Mode::GameTable;
    r.packet.kind = kind;
    r.packet.url = url;
    r.json = json;
    r.table = std::move(table);
    r.ok = std::move(ok);
    r.fail = std::move(fail);
    queue(std::move(r));
}

void HttpUtil::HttpPostFrontPacket() {
    if (inFlight) return;
    if (packetList.empty()) return;
    inFlight = true;
    const Request& front = packetList.front();
    const Packet& p = front.packet;

    // The bytes posted: the text itself, or the encoder's packet; no packet
    // from the encoder posts an empty body, so the request still gets a
    // reply or an error.
    std::string packet;
    const std::string* body = &packet;
    if (front.mode == Mode::RawJson) {
        body = &front.json;
        // Masked as the capture masks texts: a raw request may carry a password.
        if (eng::logShown(eng::LogLevel::Debug))
            eng::logDebug("Send JsonData json:%s, url:%s", TrafficCapture::current().forLog(front.json).c_str(),
                          p.url.c_str());
    } else {
        if (front.table)
            CJsonParse::encode(p.kind, *front.table, packet);
        else
            CJsonParse::newBuffByJson(p.kind, p.data, packet);
        eng::logDebug("Send GameData url:%s", p.url.c_str());
        if (packet.size() > 2 && packet[0] && packet[1] && packet[2])
            eng::logDebug("Send GameData HeadCMD:::::0x%02x%02x, length %d", static_cast<unsigned char>(packet[0]),
                          static_cast<unsigned char>(packet[1]), static_cast<int>(packet.size()));
    }
    // A table is written as JSON only for a capture that runs.
    TrafficCapture& capture = TrafficCapture::current();
    std::string tableJson;
    if (front.table && capture.active()) {
        tableJson = CJsonSerialize::JsonValueToString(*front.table);
        if (!tableJson.empty() && tableJson.back() == '\n') tableJson.pop_back();
    }
    capture.posted(p.kind, front.table ? tableJson.c_str() : p.data, body->data(), static_cast<int>(body->size()));
    httpPostRequest(p.url.c_str(), body->data(), static_cast<int>(body->size()));
}

void HttpUtil::httpPostRequest(const char* url, const char* data, int len) {
    auto request = std::make_shared<eng::HttpRequest>();
    request->setMethod(eng::HttpRequest::Method::Post);
    request->setUrl(url ? url : "");
    if (data && len > 0) request->setBody(data, static_cast<size_t>(len));
    request->setTag(kPostTag);
    flightId = ++lastFlightId;
    const unsigned long long id = flightId;
    std::weak_ptr<HttpUtil*> queue = self_;
    request->setCallback([queue, id](eng::HttpClient* client, eng::HttpResponse* response) {
        if (std::shared_ptr<HttpUtil*> q = queue.lock()) (*q)->onResponse(id, client, response);
    });
    eng::HttpClient::shared()->send(std::move(request));
}

void HttpUtil::onResponse(unsigned long long id, eng::HttpClient* client, eng::HttpResponse* response) {
    staleReply = id != flightId;
    if (!staleReply) flightId = 0;
    httpPostResponse(client, response);
    staleReply = false;
}

void HttpUtil::httpPostResponse(eng::HttpClient*, eng::HttpResponse* response) {
    // A stale reply leaves the flight of the request posted after it.
    if (!staleReply) inFlight = false;
    responseNetData(response);
}

HttpUtil::Request* HttpUtil::answered() {
    if (staleReply || packetList.empty()) return nullptr;
    return &packetList.front();
}

void HttpUtil::postNetContinue(bool success) {
    if (inFlight) return;
    if (success && !packetList.empty()) packetList.pop_front();
    HttpPostFrontPacket();
}

void HttpUtil::repeatNet() { postNetContinue(false); }

void HttpUtil::clearPacketList() {
    packetList.clear();
    // Abandon the flight: a request appended next is posted at once, and the
    // late reply of the dropped one reaches no handler.
    if (inFlight) {
        inFlight = false;
        flightId = 0;
    }
}
