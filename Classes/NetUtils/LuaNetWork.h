// The scripts' view of the network. Static functions; main thread only.
#pragma once

#include <string>

class LuaNetWork {
public:
    static void sendGameData(int kind, std::string& json, std::string& url, int okHandler, int failHandler);
    static void sendJsonData(std::string& json, std::string& url, int okHandler, int failHandler);
    static void repeatNet();
    static void clearPacketList();
};
