/*
 * Setting the only id selects whose sound switches are loaded, and later switch changes are stored
 * under that same id. The other session values live only in memory. Lifecycle events go to a
 * single registered script handler, which receives the event's name.
 */
#include "Classes/AppShell/session/LuaCppGlobal.h"

#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"

namespace {

// The id comes first in the key: for id 42 it is "42" followed by the setting's own key, so
// players sharing a device keep separate choices.
std::string soundKey(unsigned int onlyId) { return std::to_string(onlyId) + eng::setting::kSoundSwitch.key; }
std::string effectSoundKey(unsigned int onlyId) {
    return std::to_string(onlyId) + eng::setting::kEffectSoundSwitch.key;
}

}  // namespace

LuaCppGlobal* LuaCppGlobal::getInstance() {
    return &eng::Context::current().service<LuaCppGlobal>();  // one per engine context
}

void LuaCppGlobal::setOnlyId(unsigned long id) {
    onlyId = static_cast<unsigned int>(id);
    // Id 0 is stored but loads nothing, so both switches keep their present values.
    if (id == 0) return;
    eng::Settings& settings = eng::Settings::get();
    soundSwitch = settings.flag(eng::setting::kSoundSwitch, onlyId);
    effectSoundSwitch = settings.flag(eng::setting::kEffectSoundSwitch, onlyId);
}

// The hash key authenticates the session: its value never goes to the log.
long LuaCppGlobal::getHashKey() {
    eng::logDebug("getHashKey: [redacted]");
    return hashKey;
}

void LuaCppGlobal::setHashKey(long key) {
    eng::logDebug("setHashKey: [redacted]");
    hashKey = static_cast<int>(key);
}

int LuaCppGlobal::getServerId() {
    eng::logDebug("getServerId: %d", serverId);
    return serverId;
}

void LuaCppGlobal::setServerId(int id) {
    eng::logDebug("setServerId: %d", id);
    // An id out of range is logged but still stored: 1000 passes quietly, 1001 and -1 warn.
    if (id > 1000 || id < 0) eng::logWarning("serverId > 1000 || serverId < 0");
    serverId = id;
}

// Call setOnlyId first, because the value is saved under whichever id is current. The flush
// follows at once, so the choice doesn't wait for a later save.
void LuaCppGlobal::setSoundSwitch(bool on) {
    soundSwitch = on;
    eng::Settings& settings = eng::Settings::get();
    settings.setBool(soundKey(onlyId), on);
    settings.flush();
}

void LuaCppGlobal::setEffectSoundSwitch(bool on) {
    effectSoundSwitch = on;
    eng::Settings& settings = eng::Settings::get();
    settings.setBool(effectSoundKey(onlyId), on);
    settings.flush();
}

// A replaced or unregistered handler is also released from the handler
// registry: nothing else holds its id, so keeping it would leak the function.
void LuaCppGlobal::registerLuaScriptHandler(int handler) {
    // Registering the current id again must change nothing: replacing the handler releases the old
    // id, which here is the very function to keep.
    if (handler == scriptHandler.id()) return;
    scriptHandler = eng::ScriptCallback::adopt(handler);
}

void LuaCppGlobal::unregisterLuaScriptHandler() { scriptHandler.drop(); }

void LuaCppGlobal::applicationDidEnterBackground() { callHandler("applicationDidEnterBackground"); }

void LuaCppGlobal::applicationWillEnterForeground() { callHandler("applicationWillEnterForeground"); }

void LuaCppGlobal::callHandler(const char* event) {
    eng::ScriptStack* stack = scriptHandler.stack();
    // Without a stack to push on, the event is dropped. Otherwise its name is the handler's one
    // argument.
    if (!stack) return;
    stack->pushString(event);
    scriptHandler.call(1);
}
