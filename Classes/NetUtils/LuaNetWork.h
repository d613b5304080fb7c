// The scripts' view of the network. Static functions; main thread only.
#pragma once

#include <string>

struct lua_State;

class LuaNetWork {
public:
    static void sendGameData(int kind, std::string& json, std::string& url, int okHandler, int failHandler);
    static void sendJsonData(std::string& json, std::string& url, int okHandler, int failHandler);
    // LuaNetWork:sendGameTable(kind, request, url, onOk, onFail), the table
    // path's sendGameData (a Lua function; NetTable's opening registers it).
    static int sendGameTable(lua_State* L);
    static void repeatNet();
    static void clearPacketList();
};
