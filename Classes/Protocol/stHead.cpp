#include "Classes/Protocol/stHead.h"

#include "Classes/AppShell/ByteBuffer.h"
#include "Classes/AppShell/LuaCppGlobal.h"
#include "Classes/AppShell/Utils.h"
#include "engine/core/Log.h"

void stHead::toBuffer(ByteBuffer* buf) {
    eng::logDebug("       ");
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    dwOnlyID = static_cast<uint32_t>(g->getOnlyId());
    dwHashKey = static_cast<uint32_t>(g->getHashKey());
    serverID = g->getServerId();
    // The hash key is a session secret: the line keeps its shape, not the value.
    eng::logDebug("______>>>send dwHashKey   =%s, SERVER_ID:%d", "[redacted]", serverID);
    if (!buf) return;
    buf->putDWORD(dwOnlyID);
    buf->putDWORD(dwHashKey);
    buf->putInt(serverID);
}

bool stHead::initStruct(ByteReader* r) {
    if (!r) return false;
    uint32_t onlyId = Utils::get_DWORD_ByBuffer(r);
    uint32_t key = Utils::get_DWORD_ByBuffer(r);
    int32_t server = Utils::getIntByBuffer(r);
    // A cut header must not reach the session.
    if (r->failed()) return false;
    dwOnlyID = onlyId;
    LuaCppGlobal::getInstance()->setHashKey(static_cast<int32_t>(key));
    dwHashKey = key;
    LuaCppGlobal::getInstance()->setServerId(server);
    serverID = server;
    eng::logDebug("______>>>received DW_HASH_KEY =%s, tempDwHashKey:%s, SERVER_ID:%d", "[redacted]", "[redacted]", serverID);
    return true;
}
