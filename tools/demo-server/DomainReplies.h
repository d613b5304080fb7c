// The demo server's answers to the game's requests after the login: the
// bag, heroes, fights, friends, mail and chat, alliances and rankings, the
// arena, the store and its neighbours. Each answer is plausible data (real-
// looking lists, Chinese names) written through the core's own reply
// records, so the bytes are whatever those records' layouts say.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

// The session values the replies' headers carry.
struct Session {
    uint32_t onlyId = 0;
    uint32_t hashKey = 0;
    int32_t serverId = 0;
};

// True when `requestCode` is one of the requests answered here: `reply`
// then holds the reply body (one packet, or a bundle of several where the
// game server sends several) and `what` names it for the server's log.
// False for any other code, and when a reply could not be built (`what`
// then says why). Safe to call from several threads.
bool domainReply(unsigned requestCode, const Session& session, std::string& reply, std::string& what);

// One reply packet (its command code first) from the JSON of the reply
// record of `code`, written by that record; false with `why` when there is
// no such record or the JSON does not fit it. Safe from several threads.
bool encodeReply(int code, const std::string& json, const Session& session, std::string& packet, std::string& why);

// The JSON the reply record of `code` holds after reading `json` (every key,
// each value as the record keeps it); false with `why` as encodeReply.
bool replyAsRead(int code, const std::string& json, std::string& read, std::string& why);

}  // namespace demo
