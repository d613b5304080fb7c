#include "Classes/NetUtils/NormalRequest.h"

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/NetUtils/LuaTables.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/NetUtils/inspect/TrafficCapture.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "engine/net/Http.h"
#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/script/ScriptCallback.h"

namespace {

// The first two bytes of a reply that arrived (its body is not empty) and
// its length.
void logHeadCommand(const std::vector<char>& body) {
    eng::logDebug("@@HTTP@@ receive headCMD: %02x %02x =>>>>>>>>>>>>>>>>>>>>> length:%d",
                  static_cast<unsigned char>(body[0]), body.size() > 1 ? static_cast<unsigned char>(body[1]) : 0,
                  static_cast<int>(body.size()));
}

// Calls a handler with the one-argument result table {data = value}. The
// handle stays registered: a request's handlers live as long as the request
// stays queued, so every failure of a queued request reaches its failure
// handler; they are released when it leaves the queue.
void callHandler(int handler, eng::ScriptValue value) {
    eng::ScriptEngine* engine = eng::scriptEngine();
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
    else if (!packetList.empty() && packetList.front().tableReply)
        responseTableNetData(response);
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

    logHeadCommand(*body);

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

namespace {

// Builds {data = {{["0106"] = table}, ...}} on the Lua stack as the packets
// are decoded, with their texts too when a capture wants them.
struct ResultSink : NetData::ReplySink {
    lua_State* L = nullptr;
    int array = 0;
    int count = 0;
    bool texts = false;
    std::vector<std::map<int, char*>> packets;
    bool packet(int code, CJsonSerialize& record) override {
        lua_createtable(L, 0, 1);
        char key[8];
        std::snprintf(key, sizeof key, "%04x", static_cast<unsigned>(code) & 0xffffu);
        lua_pushstring(L, key);
        luatables::pushRecord(L, record);
        lua_rawset(L, -3);
        lua_rawseti(L, array, ++count);
        if (texts) {
            const std::string text = record.Serialize();
            char* copy = new char[text.size() + 1];
            std::memcpy(copy, text.c_str(), text.size() + 1);
            packets.push_back({{code, copy}});
        }
        return true;
    }
};

}  // namespace

void NormalRequest::responseTableNetData(eng::HttpResponse* response) {
    static const Lines lines = {"@@HTTP@@ Net Error : Not Get Net Data",
                                "@@HTTP@@ Net Error :  HTTP Status Code: %d, tag = %s",
                                "@@HTTP@@ Net Error : Get Net Data Size <=0 or Get Data  == NULL"};
    Incoming in;
    if (!receive(response, lines, in)) return;
    const int code = in.code;
    std::vector<char>* body = in.body;
    const int okHandler = in.okHandler;
    const int failHandler = in.failHandler;
    eng::ScriptEngine* engine = eng::scriptEngine();
    if (!in.succeed || !engine) {
        TrafficCapture::current().answered(code, body, false, nullptr);
        if (failHandler != 0) callHandler(failHandler, eng::ScriptValue::integer(code));
        return;
    }
    logHeadCommand(*body);

    lua_State* L = engine->state();
    const int top = lua_gettop(L);
    lua_newtable(L);
    ResultSink sink;
    sink.L = L;
    sink.array = lua_gettop(L);
    sink.texts = TrafficCapture::current().active();
    const bool decoded = NetData::getInstance()->initRecords(body, sink).isOk();
    // Kept in the registry while the next request is posted.
    const int result = decoded ? luaL_ref(L, LUA_REGISTRYINDEX) : LUA_NOREF;
    lua_settop(L, top);
    TrafficCapture::current().answered(code, body, decoded, sink.texts ? &sink.packets : nullptr);
    releaseTexts(sink.packets);
    if (!decoded) {
        if (failHandler != 0) callHandler(failHandler, eng::ScriptValue::integer(code));
        return;
    }
    postNetContinue(true);
    if (sink.count == 0) {
        luaL_unref(L, LUA_REGISTRYINDEX, result);
        if (failHandler != 0) callHandler(failHandler, eng::ScriptValue::integer(-2));
        releaseHandlers(okHandler, failHandler);
        return;
    }
    if (okHandler != 0 && (okHandler < 0 || engine->luaStack().handlers().contains(okHandler))) {
        eng::ScriptStack& stack = engine->luaStack();
        stack.clean();
        lua_createtable(L, 0, 1);
        lua_rawgeti(L, LUA_REGISTRYINDEX, result);
        lua_setfield(L, -2, "data");
        stack.invokeHandler(okHandler, 1);
        stack.clean();
    }
    luaL_unref(L, LUA_REGISTRYINDEX, result);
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
            // Masked as the capture masks texts: an account server's reply
            // carries tokens.
            if (eng::logShown(eng::LogLevel::Debug))
                eng::logDebug("jsonStr: %s", TrafficCapture::current().forLog(text).c_str());
            callHandler(okHandler, eng::ScriptValue::string(std::move(text)));
        }
        releaseHandlers(okHandler, failHandler);
    } else {
        if (failHandler != 0) callHandler(failHandler, eng::ScriptValue::integer(code));
    }
}
