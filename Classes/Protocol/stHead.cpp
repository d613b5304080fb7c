#include "Classes/Protocol/stHead.h"

#include "Classes/AppShell/ByteBuffer.h"
#include "Classes/AppShell/Utils.h"
#include "engine/core/Log.h"

void stHead::toBuffer(ByteBuffer* buf, const WireSession& session) {
    eng::logDebug("       ");
    dwOnlyID = session.onlyId;
    dwHashKey = session.hashKey;
    serverID = session.serverId;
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
    // A cut header is not a header: nothing of it is kept or reported.
    if (r->failed()) return false;
    dwOnlyID = onlyId;
    dwHashKey = key;
    serverID = server;
    eng::logDebug("______>>>received DW_HASH_KEY =%s, tempDwHashKey:%s, SERVER_ID:%d", "[redacted]", "[redacted]", serverID);
    return true;
}
