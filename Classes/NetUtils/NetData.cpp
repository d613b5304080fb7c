#include "Classes/NetUtils/NetData.h"

#include <cstring>
#include <string>

#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/AppShell/wire/Utils.h"
#include "engine/core/Context.h"

NetData* NetData::getInstance() {
    return &eng::Context::current().service<NetData>();  // one per engine context
}


namespace {

// Each header of a reply goes to the session as it is read, as the session's
// log lines (and their complaint about a server id out of range) tell.
// The session is looked up once per reply, not once per packet.
struct SessionHeaders : HeaderListener {
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    void header(const WireSession& values) override {
        g->setHashKey(static_cast<int32_t>(values.hashKey));
        g->setServerId(values.serverId);
    }
};

}  // namespace

bool NetData::initStruct(ByteReader* bytes, char* out, int* code) {
    if (!bytes) return false;
    codec::TextSink sink;
    SessionHeaders session;
    HeaderSeen header;
    header.listener = &session;
    WireStatus st = codec::decodePacket(*bytes, code, out ? &sink : nullptr, &header);
    if (!st.isOk()) return false;
    if (out) std::memcpy(out, sink.packets.back().text.c_str(), sink.packets.back().text.size() + 1);
    return true;
}

WireStatus NetData::initData(const std::vector<char>* bytes, codec::RecordSink& sink) {
    if (!bytes) return WireStatus::empty("no body");
    return initData(bytes->data(), bytes->size(), sink);
}

WireStatus NetData::initData(const char* data, size_t size, codec::RecordSink& sink) {
    SessionHeaders session;
    codec::ReplyResult r = codec::decodeReply(data, size, sink, &session);
    // After its packets a bundle's own header is in force again: server id,
    // then hash key.
    if (r.bundleHeaderAgain && r.header) {
        session.g->setServerId(r.header->serverId);
        session.g->setHashKey(static_cast<int32_t>(r.header->hashKey));
    }
    return r.status;
}
