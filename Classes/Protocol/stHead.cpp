#include "Classes/Protocol/stHead.h"

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/Utils.h"
#include "engine/core/Log.h"

// Both directions walk the three fields as SetPropertys declares them.

void stHead::toBuffer(ByteBuffer* buf, const WireSession& session) {
    eng::logDebug("       ");
    dwOnlyID = session.onlyId;
    dwHashKey = session.hashKey;
    serverID = session.serverId;
    // Here the header reads the session's hash key and server id: the lines
    // of those two reads (the session getters' own).
    eng::logDebug("getHashKey: [redacted]");
    eng::logDebug("getServerId: %d", serverID);
    // The hash key is a session secret: the line keeps its shape, not the value.
    eng::logDebug("______>>>send dwHashKey   =%s, SERVER_ID:%d", "[redacted]", serverID);
    writeWire(buf);
}

bool stHead::initStruct(ByteReader* r) {
    if (!r) return false;
    // A cut header is not a header: nothing of it is kept or reported.
    const WireSession before = values();
    if (!readWire(r)) {
        dwOnlyID = before.onlyId;
        dwHashKey = before.hashKey;
        serverID = before.serverId;
        return false;
    }
    eng::logDebug("______>>>received DW_HASH_KEY =%s, tempDwHashKey:%s, SERVER_ID:%d", "[redacted]", "[redacted]", serverID);
    return true;
}
