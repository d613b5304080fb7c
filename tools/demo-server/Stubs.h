// Stub replies for the demo server (demo_server --stub FILE): a JSON-lines
// file, one stub a line,
//   {"request":"0404","reply":"0404","json":{"nErrorCode":0}}
// answers a request of command code "request" (four hex digits) with one
// packet of code "reply", written by the core's reply record of that code
// from "json" (a missing key has the record's default). Blank lines and
// lines starting with '#' are skipped. A request may be stubbed once.
// Loaded before the server starts; read-only afterwards (any thread).
#pragma once

#include <map>
#include <string>

#include "DomainReplies.h"

namespace demo {

class Stubs {
public:
    // False with `error` ("FILE line N: ...") when the file cannot be read or
    // a line is not a stub whose reply the record accepts.
    bool load(const std::string& path, std::string& error);
    // True when `requestCode` is stubbed: `reply` then holds the packet (its
    // header carrying `session`) and `what` names it for the log.
    bool answer(unsigned requestCode, const Session& session, std::string& reply, std::string& what) const;
    size_t size() const { return stubs_.size(); }

private:
    struct Stub {
        int reply = 0;
        std::string json;
        int line = 0;
    };
    std::map<unsigned, Stub> stubs_;
};

}  // namespace demo
