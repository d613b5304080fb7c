// Session state shared by native code and scripts: account, player name, the
// player's only id, the session hash key and server id carried by every
// packet header, the two sound switches (stored per only id) and the script
// handler of lifecycle events. Main thread only. Created on first use; one
// per engine context, which the host keeps for the whole run.
#pragma once

namespace eng {
class Context;
}

#include <string>

#include "engine/script/ScriptCallback.h"

class LuaCppGlobal {
public:
    static LuaCppGlobal* getInstance();

    std::string getAccount() { return account; }
    void setAccount(std::string v) { account = std::move(v); }
    std::string getPlayerName() { return playerName; }
    void setPlayerName(std::string v) { playerName = std::move(v); }

    unsigned long getOnlyId() { return onlyId; }
    void setOnlyId(unsigned long id);

    long getHashKey();
    void setHashKey(long key);
    int getServerId();
    void setServerId(int id);

    bool getSoundSwitch() { return soundSwitch; }
    bool getEffectSoundSwitch() { return effectSoundSwitch; }
    void setSoundSwitch(bool on);
    void setEffectSoundSwitch(bool on);

    // The three values a request's header carries, without the getters' log
    // lines: the transport reads them for every request it encodes.
    unsigned int headerOnlyId() const { return onlyId; }
    int headerHashKey() const { return hashKey; }
    int headerServerId() const { return serverId; }

    int getTargetPlatform() { return 2; }

    void registerLuaScriptHandler(int handler);
    void unregisterLuaScriptHandler();
    int getScriptHandler() const { return scriptHandler.id(); }

    void applicationDidEnterBackground();
    void applicationWillEnterForeground();

private:
    friend class eng::Context;
    LuaCppGlobal() = default;
    void callHandler(const char* event);

    std::string account;
    std::string playerName;
    unsigned int onlyId = 0;
    int hashKey = -1;
    int serverId = 0;
    bool soundSwitch = true;
    bool effectSoundSwitch = true;
    eng::ScriptCallback scriptHandler;
};
