#include "Classes/NetUtils/LuaNetWork.h"

#include <lua.hpp>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/LuaTables.h"
#include "Classes/NetUtils/NormalRequest.h"
#include "Classes/Protocol/FastJson.h"
#include "engine/script/ScriptCallback.h"

void LuaNetWork::sendGameData(int kind, std::string& json, std::string& url, int okHandler, int failHandler) {
    NormalRequest::getInstance()->HttpPostData(okHandler, failHandler, kind, json.c_str(), url.c_str(),
                                               static_cast<int>(json.length()));
}

void LuaNetWork::sendJsonData(std::string& json, std::string& url, int okHandler, int failHandler) {
    // Kind -1 makes the queue post the text as it stands instead of encoding it into a packet.
    sendGameData(-1, json, url, okHandler, failHandler);
}

void LuaNetWork::repeatNet() { NormalRequest::getInstance()->repeatNet(); }

void LuaNetWork::clearPacketList() { NormalRequest::getInstance()->clearPacketList(); }


// LuaNetWork:sendGameTable(kind, request, url, onOk, onFail): request is a
// table (or a JSON text); the reply reaches onOk as
// {data = {{["0106"] = table}, ...}}. Wrong arguments raise at the calling
// line, as every native function's do (self is argument #1; a call with a
// dot is taken too and counted the same way), and so does a table that
// cjson.encode refuses. The table is checked with the session of this
// moment: in development (CJsonParse::development) a mistake (an unknown
// or missing top-level key, a value of the wrong type, a request its record
// refuses) raises and nothing is queued. Otherwise the request is queued,
// and the result is true, or false and the reason when its record refuses
// it (it is then posted with an empty body, as a request the encoder cannot
// convert is, and the server's answer reaches onOk): exactly the tables for
// which NetTable.encode gives nil.
int LuaNetWork::sendGameTable(lua_State* L) {
    auto raise = [L](const std::string& why) {
        luatables::pushWhere(L, ("LuaNetWork:sendGameTable: " + why).c_str());
        return lua_error(L);
    };
    // Argument n as counted with self first.
    const int b = lua_type(L, 1) == LUA_TTABLE || lua_isnoneornil(L, 1) ? 0 : -1;
    auto arg = [b](int n) { return n + b; };
    if (b == 0 && lua_isnoneornil(L, 1)) return raise("argument #1 must be LuaNetWork (call it with a colon)");
    if (lua_type(L, arg(2)) != LUA_TNUMBER) return raise("argument #2 must be a request kind (number)");
    const double kind = lua_tonumber(L, arg(2));
    if (!(kind >= INT_MIN && kind <= INT_MAX) || kind != std::floor(kind) || kind == -1)
        return raise("argument #2 must be a whole request kind other than -1");
    const int type = lua_type(L, arg(3));
    if (type != LUA_TTABLE && type != LUA_TSTRING) return raise("argument #3 must be a table or a JSON text");
    if (lua_type(L, arg(4)) != LUA_TSTRING) return raise("argument #4 must be the URL (string)");
    for (int i = 5; i <= 6; ++i)
        if (!lua_isnoneornil(L, arg(i)) && !lua_isfunction(L, arg(i)))
            return raise("argument #" + std::to_string(i) + " must be a function or nil");
    if (!lua_isnone(L, arg(7))) return raise("no argument #7 is taken");
    std::shared_ptr<fastjson::Document> doc;
    std::string json;
    std::string mistake;
    bool refused = false;
    if (type == LUA_TTABLE) {
        bool encodable = true;
        mistake = luatables::check(L, static_cast<int>(kind), arg(3), refused, encodable);
        if (!encodable) return raise("argument #3: " + mistake);
        if (!mistake.empty() && CJsonParse::development()) return raise(mistake);
        doc = std::make_shared<fastjson::Document>();
        const WireStatus st = luatables::toDocument(L, arg(3), *doc);
        if (!st.isOk()) return raise("argument #3: " + st.message());
    } else {
        size_t n = 0;
        const char* s = lua_tolstring(L, arg(3), &n);
        json.assign(s, n);
    }
    const std::string url = lua_tostring(L, arg(4));
    // A nil handler is none: nothing is called.
    NormalRequest::getInstance()->HttpPostTable(eng::ScriptCallback::fromStack(L, arg(5)),
                                                eng::ScriptCallback::fromStack(L, arg(6)), static_cast<int>(kind),
                                                std::move(doc), json, url);
    if (!refused) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    lua_pushlstring(L, mistake.data(), mistake.size());
    return 2;
}
