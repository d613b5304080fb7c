#include "Classes/NetUtils/LuaNetWork.h"

#include <lua.hpp>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "Classes/NetUtils/LuaTables.h"
#include "Classes/NetUtils/NormalRequest.h"
#include "Classes/Protocol/FastJson.h"
#include "engine/script/ScriptCallback.h"

void LuaNetWork::sendGameData(int kind, std::string& json, std::string& url, int okHandler, int failHandler) {
    NormalRequest::getInstance()->HttpPostData(okHandler, failHandler, kind, json.c_str(), url.c_str(),
                                               static_cast<int>(json.length()));
}

void LuaNetWork::sendJsonData(std::string& json, std::string& url, int okHandler, int failHandler) {
    sendGameData(-1, json, url, okHandler, failHandler);
}

void LuaNetWork::repeatNet() { NormalRequest::getInstance()->repeatNet(); }

void LuaNetWork::clearPacketList() { NormalRequest::getInstance()->clearPacketList(); }


// LuaNetWork:sendGameTable(kind, request, url, onOk, onFail): request is a
// table (or a JSON text); the reply reaches onOk as
// {data = {{["0106"] = table}, ...}}. Returns true when queued, or nil and
// a message (nothing queued) when the arguments are wrong or the table is
// one cjson.encode refuses.
int LuaNetWork::sendGameTable(lua_State* L) {
    auto refuse = [L](const std::string& why) {
        lua_pushnil(L);
        luatables::pushWhere(L, ("LuaNetWork:sendGameTable: " + why).c_str());
        return 2;
    };
    // Called as LuaNetWork:sendGameTable(...) like the class's other
    // functions, or with a dot.
    const int b = lua_type(L, 1) == LUA_TTABLE ? 1 : 0;
    auto arg = [b](int i) { return b + i; };
    if (lua_type(L, arg(1)) != LUA_TNUMBER) return refuse("argument #1 must be a request kind (number)");
    const double kind = lua_tonumber(L, arg(1));
    if (!(kind >= INT_MIN && kind <= INT_MAX) || kind != std::floor(kind) || kind == -1)
        return refuse("argument #1 must be a whole request kind other than -1");
    const int type = lua_type(L, arg(2));
    if (type != LUA_TTABLE && type != LUA_TSTRING) return refuse("argument #2 must be a table or a JSON text");
    if (lua_type(L, arg(3)) != LUA_TSTRING) return refuse("argument #3 must be the URL (string)");
    for (int i = 4; i <= 5; ++i)
        if (!lua_isnoneornil(L, arg(i)) && !lua_isfunction(L, arg(i)))
            return refuse("argument #" + std::to_string(i) + " must be a function or nil");
    std::shared_ptr<fastjson::Document> doc;
    std::string json;
    if (type == LUA_TTABLE) {
        doc = std::make_shared<fastjson::Document>();
        const WireStatus st = luatables::toDocument(L, arg(2), *doc);
        if (!st.isOk()) return refuse(st.message());
    } else {
        size_t n = 0;
        const char* s = lua_tolstring(L, arg(2), &n);
        json.assign(s, n);
    }
    const std::string url = lua_tostring(L, arg(3));
    // Anything but a function is no handler, as nil is on sendGameData's road.
    NormalRequest::getInstance()->HttpPostTable(eng::ScriptCallback::fromStack(L, arg(4)),
                                                eng::ScriptCallback::fromStack(L, arg(5)), static_cast<int>(kind),
                                                std::move(doc), json, url);
    lua_pushboolean(L, 1);
    return 1;
}
