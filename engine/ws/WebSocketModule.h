// The WebSocket module for scripts: the global table `WebSocket` (also what
// require "websocket" returns).
//   local ws = WebSocket.open(url, {open = f, message = f(data, binary),
//                                   error = f(why), close = f(code, reason)},
//                             {maxMessageBytes = n, maxQueuedBytes = n, caFile = path})
//   ws:send(data [, binary]) -> true, or nil and why
//   ws:close([code [, reason]]);  ws:state() -> "connecting"|"open"|"closing"|"closed"
//   ws:queuedBytes()
// open gives nil and a message for a URL that is not ws:// or wss://. A
// connection stays alive until its close event, even when the script keeps
// no reference. Main thread only.
#pragma once

struct lua_State;

namespace eng {

bool openWebSocket(lua_State* L);

}  // namespace eng
