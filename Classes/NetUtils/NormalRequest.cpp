#include "Classes/NetUtils/NormalRequest.h"

#include <lua.hpp>

#include <string>
#include <vector>

#include "Classes/NetUtils/LuaTables.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/NetUtils/traffic/TrafficCapture.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/net/Http.h"

namespace {

// The log lines of a reply, by the request's mode (a reply that finds no
// request takes the game path's).
struct Lines {
    const char* noResponse;
    const char* status;  // %d status code, %s tag
    const char* noBody;
};
const Lines kGameLines = {"@@HTTP@@ Net Error : Not Get Net Data",
                          "@@HTTP@@ Net Error :  HTTP Status Code: %d, tag = %s",
                          "@@HTTP@@ Net Error : Get Net Data Size <=0 or Get Data  == NULL"};
const Lines kJsonLines = {"JsonRequest : !response", "JsonRequest Status Code: %d, tag = %s",
                          "JsonRequest : Get Net Data Size <=0 or Get Data  == NULL"};

const char* tagOf(eng::HttpResponse* response) {
    eng::HttpRequest* request = response->request();
    return request ? request->getTag().c_str() : "";
}

// Calls `handler` with the one-argument result table {data = value}, the
// value pushed by `push`. Nothing of `handler` is read once the function
// runs (ScriptCallback::call): it may clear the queue that holds `handler`.
template <class Push>
void callWithData(const eng::ScriptCallback& handler, Push push) {
    eng::ScriptStack* stack = handler.stack();
    if (!stack) return;
    lua_State* L = stack->state();
    stack->clean();
    lua_createtable(L, 0, 1);
    push(L);
    lua_setfield(L, -2, "data");
    handler.call(1);
    stack->clean();
}

void callWithCode(const eng::ScriptCallback& handler, long long code) {
    callWithData(handler, [code](lua_State* L) { lua_pushinteger(L, static_cast<lua_Integer>(code)); });
}

// The packets of a game reply as the handler gets them: the array
// {{["0106"] = value}, ...} built on `L` (when there is a handler to get
// it) as they are decoded, each value the packet's JSON text (refused past
// the text limit) or its table; and their texts when a capture wants them.
struct ResultSink : codec::RecordSink {
    lua_State* L = nullptr;
    int array = 0;
    bool tables = false;
    std::vector<codec::ReplyText>* texts = nullptr;
    int count = 0;
    std::string text;  // reused from packet to packet

    bool packet(int code, CJsonSerialize& record) override {
        if (!tables || texts) {
            text.clear();
            record.appendJson(text);
            text += '\n';
            if (!tables && text.size() + 1 > static_cast<size_t>(codec::kTextSize)) return false;
        }
        ++count;
        if (L) {
            // No room on the stack fails the packet (no Lua error here).
            if (!lua_checkstack(L, 4)) return false;
            lua_createtable(L, 0, 1);
            static const char digits[] = "0123456789abcdef";
            const unsigned c = static_cast<unsigned>(code) & 0xffffu;
            const char key[4] = {digits[c >> 12], digits[(c >> 8) & 15], digits[(c >> 4) & 15], digits[c & 15]};
            lua_pushlstring(L, key, 4);
            if (tables)
                luatables::pushRecord(L, record);
            else
                lua_pushlstring(L, text.data(), text.size());
            lua_rawset(L, -3);
            lua_rawseti(L, array, count);
        }
        if (texts) texts->push_back(codec::ReplyText{code, text});
        return true;
    }
};

}  // namespace

// What every reply logs and reads first.
struct NormalRequest::Incoming {
    eng::HttpResponse* response = nullptr;
    Request* request = nullptr;
    int code = 0;
    bool succeed = false;
    std::vector<char>* body = nullptr;
};

NormalRequest* NormalRequest::getInstance() {
    return &eng::Context::current().service<NormalRequest>();  // one per engine context
}

void NormalRequest::responseNetData(eng::HttpResponse* response) {
    Incoming in;
    in.response = response;
    in.request = answered();
    const Lines& lines = in.request && in.request->mode == Mode::RawJson ? kJsonLines : kGameLines;
    if (!response) {
        eng::log("%s", lines.noResponse);
        return;
    }
    in.code = static_cast<int>(response->status());
    in.succeed = response->ok();
    eng::logDebug(lines.status, in.code, tagOf(response));
    in.body = response->body();
    if (!in.body || in.body->empty()) {
        eng::log("%s", lines.noBody);
        in.succeed = false;
    }
    // Cleared while the request was in flight (or never queued): nobody
    // waits for the reply.
    if (!in.request) {
        ENG_ASSERT(false, "packetList.size() <= 0");
        return;
    }
    if (!in.succeed) {
        // The request stays queued, with its handlers.
        TrafficCapture::current().answered(in.code, in.body, false, nullptr);
        callWithCode(in.request->onFail(), in.code);
        return;
    }
    if (in.request->mode == Mode::RawJson)
        responseJsonNetData(in);
    else
        responseGameNetData(in);
}

void NormalRequest::responseGameNetData(Incoming& in) {
    const std::vector<char>& body = *in.body;
    eng::logDebug("@@HTTP@@ receive headCMD: %02x %02x =>>>>>>>>>>>>>>>>>>>>> length:%d",
                  static_cast<unsigned char>(body[0]), body.size() > 1 ? static_cast<unsigned char>(body[1]) : 0,
                  static_cast<int>(body.size()));
    Request& request = *in.request;
    TrafficCapture& capture = TrafficCapture::current();
    std::vector<codec::ReplyText> texts;
    ResultSink sink;
    sink.tables = request.mode == Mode::GameTable;
    sink.texts = capture.active() ? &texts : nullptr;
    eng::ScriptStack* stack = request.ok.stack();
    lua_State* L = stack ? stack->state() : nullptr;
    const int top = L ? lua_gettop(L) : 0;
    if (L) {
        lua_newtable(L);
        sink.L = L;
        sink.array = lua_gettop(L);
    }
    const bool decoded = NetData::getInstance()->initData(in.body, sink).isOk();
    // Kept in the registry while the next request is posted.
    const int result = L && decoded ? luaL_ref(L, LUA_REGISTRYINDEX) : LUA_NOREF;
    if (L) lua_settop(L, top);
    capture.answered(in.code, in.body, decoded, sink.texts);
    if (!decoded) {
        callWithCode(request.onFail(), in.code);
        return;
    }
    // The request leaves the queue, and the next one is posted, before any
    // script runs; its handlers go when this call ends.
    const eng::ScriptCallback ok = std::move(request.ok);
    const eng::ScriptCallback fail = std::move(request.fail);
    const bool failIsOk = request.failIsOk;
    postNetContinue(true);
    if (sink.count == 0)
        callWithCode(failIsOk ? ok : fail, -2);
    else
        callWithData(ok, [result](lua_State* S) { lua_rawgeti(S, LUA_REGISTRYINDEX, result); });
    if (L) luaL_unref(L, LUA_REGISTRYINDEX, result);
}

void NormalRequest::responseJsonNetData(Incoming& in) {
    TrafficCapture::current().answered(in.code, in.body, true, nullptr);
    const eng::ScriptCallback ok = std::move(in.request->ok);
    const eng::ScriptCallback fail = std::move(in.request->fail);  // released with the request
    postNetContinue(true);
    if (!ok) return;
    const std::vector<char>& body = *in.body;
    // Masked as the capture masks texts: an account server's reply carries
    // tokens.
    if (eng::logShown(eng::LogLevel::Debug))
        eng::logDebug("jsonStr: %s", TrafficCapture::current().forLog(std::string(body.begin(), body.end())).c_str());
    callWithData(ok, [&body](lua_State* L) { lua_pushlstring(L, body.data(), body.size()); });
}
