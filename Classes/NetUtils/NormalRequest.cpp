#include "Classes/NetUtils/NormalRequest.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Classes/AppShell/TextConvert.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/NetUtils/TrafficCapture.h"
#include "engine/net/Http.h"
#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/script/Script.h"

namespace {

eng::ScriptEngine* scriptEngine() {
    eng::ScriptEngine* engine = eng::ScriptEngine::current();
    return engine ? engine : eng::ScriptEngine::mainEngine();
}

// Calls a handler with the one-argument result table {data = value}. The
// handle stays registered: a request's handlers live as long as the request
// stays queued, so every failure of a queued request reaches its failure
// handler; they are released when it leaves the queue.
void callHandler(int handler, eng::ScriptValue value) {
    eng::ScriptEngine* engine = scriptEngine();
    if (!engine) return;
    eng::ScriptStack& stack = engine->luaStack();
    // Released meanwhile (the queue was cleared by a handler): nothing to call.
    if (handler > 0 && !stack.handlers().contains(handler)) return;
    std::map<std::string, eng::ScriptValue> table;
    table["data"] = std::move(value);
    stack.clean();
    stack.pushTable(table);
    stack.invokeHandler(handler, 1);
    stack.clean();
}

void releaseTexts(std::vector<std::map<int, char*>>& packets) {
    for (auto& packet : packets)
        for (auto& entry : packet) delete[] entry.second;
    packets.clear();
}

const char* tagOf(eng::HttpResponse* response) {
    eng::HttpRequest* request = response->request();
    return request ? request->getTag().c_str() : "";
}

}  // namespace

const NormalRequest::Lines NormalRequest::kGameLines = {
    "@@HTTP@@ Net Error : Not Get Net Data", "@@HTTP@@ Net Error :  HTTP Status Code: %d, tag = %s",
    "@@HTTP@@ Net Error : Get Net Data Size <=0 or Get Data  == NULL"};
const NormalRequest::Lines NormalRequest::kJsonLines = {
    "JsonRequest : !response", "JsonRequest Status Code: %d, tag = %s",
    "JsonRequest : Get Net Data Size <=0 or Get Data  == NULL"};

// What every reply logs and reads first: the status, whether the transfer
// counts as a success, and the body. False when there is no response.
bool NormalRequest::arrived(eng::HttpResponse* response, const Lines& lines, Incoming& in) {
    if (!response) {
        eng::log("%s", lines.noResponse);
        return false;
    }
    in.code = static_cast<int>(response->status());
    in.succeed = response->ok();
    eng::logDebug(lines.status, in.code, tagOf(response));
    in.body = response->body();
    if (!in.body || in.body->empty()) {
        eng::log("%s", lines.noBody);
        in.succeed = false;
    }
    return true;
}

// Then the front request's handlers. False when there is nothing to handle
// (no response, or the queue was cleared meanwhile).
bool NormalRequest::receive(eng::HttpResponse* response, const Lines& lines, Incoming& in) {
    if (!arrived(response, lines, in)) return false;
    if (packetList.empty()) {
        ENG_ASSERT(false, "packetList.size() <= 0");
        return false;
    }
    in.okHandler = packetList.front().okHandler;
    in.failHandler = packetList.front().failHandler;
    return true;
}

NormalRequest* NormalRequest::getInstance() {
    return &eng::Context::current().service<NormalRequest>();  // one per engine context
}

void NormalRequest::responseNetData(eng::HttpResponse* response) {
    if (!packetList.empty() && packetList.front().kind == -1)
        responseJsonNetData(response);
    else
        responseGameNetData(response);
}

void NormalRequest::responseToClearedRequest(eng::HttpResponse* response) {
    // Cleared while the request was in flight: the reply is logged like any
    // other (an empty queue takes the game path's lines), then nobody waits
    // for it.
    Incoming in;
    if (!arrived(response, kGameLines, in)) return;
    ENG_ASSERT(false, "packetList.size() <= 0");
}

// Both handlers of a request that has left the queue, once the one that
// answers it has run.
void NormalRequest::releaseHandlers(int okHandler, int failHandler) {
    Packet left;
    left.okHandler = okHandler;
    left.failHandler = failHandler;
    releasePacket(left);
}

void NormalRequest::responseGameNetData(eng::HttpResponse* response) {
    Incoming in;
    if (!receive(response, kGameLines, in)) return;
    const int code = in.code;
    std::vector<char>* body = in.body;
    const int okHandler = in.okHandler;
    const int failHandler = in.failHandler;

    if (!in.succeed) {
        TrafficCapture::current().answered(code, body, false, nullptr);
        if (failHandler != 0) callHandler(failHandler, eng::ScriptValue::integer(code));
        return;
    }

    eng::logDebug("@@HTTP@@ receive headCMD: %02x %02x =>>>>>>>>>>>>>>>>>>>>> length:%d",
             static_cast<unsigned char>((*body)[0]), body->size() > 1 ? static_cast<unsigned char>((*body)[1]) : 0,
             static_cast<int>(body->size()));

    std::vector<std::map<int, char*>> packets;
    if (!NetData::getInstance()->initData(body, packets)) {
        TrafficCapture::current().answered(code, body, false, nullptr);
        releaseTexts(packets);
        if (failHandler != 0) callHandler(failHandler, eng::ScriptValue::integer(code));
        return;
    }

    // Written before the next request is posted, which starts its own line.
    TrafficCapture::current().answered(code, body, true, &packets);
    // Drop the request and post the next one before any script runs.
    postNetContinue(true);
    if (packets.empty()) {
        if (failHandler != 0) callHandler(failHandler, eng::ScriptValue::integer(-2));
        releaseHandlers(okHandler, failHandler);
        return;
    }
    if (okHandler != 0) {
        eng::ScriptValue array = eng::ScriptValue::makeArray();
        for (const auto& packet : packets) {
            eng::ScriptValue entry = eng::ScriptValue::makeDict();
            for (const auto& kv : packet) {
                char key[8];
                std::snprintf(key, sizeof key, "%04x", static_cast<unsigned>(kv.first) & 0xffffu);
                entry.dict[key] = eng::ScriptValue::string(kv.second);  // already UTF-8
            }
            array.array.push_back(std::move(entry));
        }
        callHandler(okHandler, std::move(array));
    }
    releaseTexts(packets);
    releaseHandlers(okHandler, failHandler);
}

void NormalRequest::responseJsonNetData(eng::HttpResponse* response) {
    Incoming in;
    if (!receive(response, kJsonLines, in)) return;
    const int code = in.code;
    std::vector<char>* body = in.body;
    const int okHandler = in.okHandler;
    const int failHandler = in.failHandler;

    TrafficCapture::current().answered(code, body, in.succeed, nullptr);
    if (in.succeed) {
        postNetContinue(true);
        if (okHandler != 0) {
            std::string text(body->begin(), body->end());
            eng::logDebug("jsonStr: %s", text.c_str());
            callHandler(okHandler, eng::ScriptValue::string(std::move(text)));
        }
        releaseHandlers(okHandler, failHandler);
    } else {
        if (failHandler != 0) callHandler(failHandler, eng::ScriptValue::integer(code));
    }
}
