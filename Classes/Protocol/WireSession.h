// The session values a packet header carries: the player's only id, the
// session hash key and the server id. Requests are written with the values
// the caller passes in; decoding a reply reports the values its header
// carried. The codec itself never reads or writes the session globals: the
// entry points (CJsonParse::newBuffByJson, NetData::initData) take the
// values from LuaCppGlobal and give the reply's back to it.
#pragma once

#include <cstdint>
#include <optional>

struct WireSession {
    uint32_t onlyId = 0;
    uint32_t hashKey = 0xFFFFFFFFu;  // -1 until a reply gives one
    int32_t serverId = 0;

    bool operator==(const WireSession& o) const {
        return onlyId == o.onlyId && hashKey == o.hashKey && serverId == o.serverId;
    }
    bool operator!=(const WireSession& o) const { return !(*this == o); }
};

// Hears each header a reply's decoding reads, in wire order, as it is read
// (the transport gives each one to the session then, as the session's log
// lines tell).
class HeaderListener {
public:
    virtual ~HeaderListener() = default;
    virtual void header(const WireSession& values) = 0;
};

// The values of the last header read from a reply, when one was read; the
// listener, when there is one, hears every header read.
struct HeaderSeen : std::optional<WireSession> {
    HeaderListener* listener = nullptr;
    void seen(const WireSession& values) {
        emplace(values);
        if (listener) listener->header(values);
    }
};
