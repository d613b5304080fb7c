/*
 * Forwards the scripts' network calls to the request queue of the NormalRequest singleton and
 * keeps no state of its own.
 */
#include "Classes/NetUtils/LuaNetWork.h"

#include "Classes/NetUtils/NormalRequest.h"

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
