#include "Classes/NetUtils/HttpUtil.h"

#include <cstring>
#include <memory>

#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "Classes/Protocol/FastJson.h"
#include "Classes/NetUtils/inspect/TrafficCapture.h"
#include "engine/net/Http.h"
#include "engine/core/Log.h"
#include "engine/script/ScriptCallback.h"

namespace {

const char* const kPostTag = "POST httpPostRequest";

}  // namespace

HttpUtil::~HttpUtil() {
    // The script engine may already be gone here: free the texts only.
    for (Packet& p : packetList) delete[] p.data;
    packetList.clear();
}

void HttpUtil::HttpPostData(int okHandler, int failHandler, int kind, const char* data, const char* url, int len) {
    if (len < 0 || (!data && len > 0)) len = 0;
    Packet p;
    p.okHandler = okHandler;
    p.failHandler = failHandler;
    p.kind = kind;
    p.data = new char[static_cast<size_t>(len) + 1];
    if (len > 0) std::memcpy(p.data, data, static_cast<size_t>(len));
    p.data[len] = '\0';
    p.url = url ? url : "";
    packetList.push_back(p);
    HttpPostFrontPacket();
}

void HttpUtil::HttpPostTable(int okHandler, int failHandler, int kind,
                             std::shared_ptr<const fastjson::Document> table, const std::string& json,
                             const std::string& url) {
    Packet p;
    p.okHandler = okHandler;
    p.failHandler = failHandler;
    p.kind = kind;
    p.data = new char[json.size() + 1];
    std::memcpy(p.data, json.c_str(), json.size() + 1);
    p.url = url;
    p.table = std::move(table);
    p.tableReply = true;
    packetList.push_back(p);
    HttpPostFrontPacket();
}

void HttpUtil::HttpPostFrontPacket() {
    if (inFlight) return;
    if (packetList.empty()) return;
    inFlight = true;
    const Packet& front = packetList.front();

    char* body = nullptr;
    int len = 0;
    if (front.kind == -1) {
        len = static_cast<int>(std::strlen(front.data));
        body = new char[static_cast<size_t>(len) + 1];
        std::memcpy(body, front.data, static_cast<size_t>(len) + 1);
        // Masked as the capture masks texts: a raw request may carry a password.
        if (eng::logShown(eng::LogLevel::Debug))
            eng::logDebug("Send JsonData json:%s, url:%s", TrafficCapture::current().forLog(front.data).c_str(),
                          front.url.c_str());
    } else if (front.table) {
        std::string packet;
        if (CJsonParse::encode(front.kind, *front.table, packet).isOk()) {
            body = new char[packet.size() + 1];
            std::memcpy(body, packet.data(), packet.size());
            body[packet.size()] = '\0';
            len = static_cast<int>(packet.size());
        }
        eng::logDebug("Send GameData url:%s", front.url.c_str());
    } else {
        CJsonParse::newBuffByJson(front.kind, front.data, body, len);
        eng::logDebug("Send GameData url:%s", front.url.c_str());
        if (body && std::strlen(body) > 2) {
            eng::logDebug("Send GameData HeadCMD:::::0x%02x%02x, length %d", static_cast<unsigned char>(body[0]),
                     static_cast<unsigned char>(body[1]), len);
        }
    }
    // No packet from the encoder: post an empty body so the request still
    // gets a reply or an error.
    if (!body) len = 0;
    if (front.table && TrafficCapture::current().active() && !front.table->nodes.empty()) {
        std::string json = CJsonSerialize::JsonValueToString(*front.table);
        if (!json.empty() && json.back() == '\n') json.pop_back();
        TrafficCapture::current().posted(front.kind, json.c_str(), body, len);
    } else {
        TrafficCapture::current().posted(front.kind, front.data, body, len);
    }
    httpPostRequest(front.url.c_str(), body, len);
    delete[] body;
}

void HttpUtil::httpPostRequest(const char* url, const char* data, int len) {
    auto request = std::make_shared<eng::HttpRequest>();
    request->setMethod(eng::HttpRequest::Method::Post);
    request->setUrl(url ? url : "");
    if (data && len > 0) request->setBody(data, static_cast<size_t>(len));
    request->setTag(kPostTag);
    flightId = ++lastFlightId;
    const unsigned long long id = flightId;
    // The pending request holds a reference, like any engine callback target.
    retain();
    request->setCallback([this, id](eng::HttpClient* client, eng::HttpResponse* response) {
        onResponse(id, client, response);
        release();
    });
    eng::HttpClient::shared()->send(std::move(request));
}

void HttpUtil::onResponse(unsigned long long id, eng::HttpClient* client, eng::HttpResponse* response) {
    if (id != flightId) {
        responseToClearedRequest(response);
        return;
    }
    flightId = 0;
    httpPostResponse(client, response);
}

void HttpUtil::httpPostResponse(eng::HttpClient*, eng::HttpResponse* response) {
    inFlight = false;
    responseNetData(response);
}

void HttpUtil::postNetContinue(bool success) {
    if (inFlight) return;
    if (success && !packetList.empty()) {
        // The handlers stay registered: the caller is about to call one of
        // them, and releases both afterwards.
        delete[] packetList.front().data;
        packetList.pop_front();
    }
    HttpPostFrontPacket();
}

void HttpUtil::repeatNet() { postNetContinue(false); }

void HttpUtil::clearPacketList() {
    for (Packet& p : packetList) releasePacket(p);
    packetList.clear();
    // Abandon the flight: a request appended next is posted at once, and the
    // late reply of the dropped one reaches no handler.
    if (inFlight) {
        inFlight = false;
        flightId = 0;
    }
}

void HttpUtil::printBackData(std::vector<char>* bytes) {
    eng::logDebug("(4)httpPostResponse::----> 获得数据成功 长度-> %d ", bytes ? static_cast<int>(bytes->size()) : 0);
}

void HttpUtil::releasePacket(Packet& p) {
    delete[] p.data;
    p.data = nullptr;
    // Registry ids start at 1: 0 is "no handler" and -1 the unset default.
    eng::dropScriptHandler(p.okHandler);
    if (p.failHandler != p.okHandler) eng::dropScriptHandler(p.failHandler);
    p.okHandler = 0;
    p.failHandler = 0;
}
