// Stub replies for the demo server (demo_server --stub FILE): a JSON-lines
// file, one stub a line,
//   {"request":"0404","reply":"0404","json":{"nErrorCode":0}}
// answers a request of command code "request" (four hex digits) with one
// packet of code "reply", written by the core's reply record of that code
// from "json" (a missing key has the record's default). Blank lines and
// lines starting with '#' are skipped. A request may be stubbed once.
// Loaded before the server starts; read-only afterwards (any thread).
//
// A line is refused, naming the file, the line and the reason, when it is
// not one JSON object (nested past kMaxDepth included), has a key other
// than the three, a code that is not four hex digits ("0X04"), or "json"
// that the record refuses or would send otherwise than written: a key the
// record does not have, 1.5 for an integer, 300 for a byte. The file must
// be a regular file (a FIFO or a folder is refused at once) of at most
// kMaxFileBytes.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "DomainReplies.h"

namespace demo {

// Reads the regular file `path` whole, without blocking; false with `why`
// for anything else (a folder, a FIFO, a device) or past `maxBytes`.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& text, std::string& why);

class Stubs {
public:
    static constexpr size_t kMaxFileBytes = 16u << 20;
    static constexpr unsigned kMaxDepth = 1000;

    // False with `error` ("FILE line N: ...") when the file cannot be read or
    // a line is not a stub whose reply the record holds as written.
    bool load(const std::string& path, std::string& error);
    // The same for the file's text; `name` names it in the error.
    bool loadText(const std::string& text, const std::string& name, std::string& error);
    // True when `requestCode` is stubbed: `reply` then holds the packet (its
    // header carrying `session`) and `what` names it for the log.
    bool answer(unsigned requestCode, const Session& session, std::string& reply, std::string& what) const;
    size_t size() const { return stubs_.size(); }
    // Each stubbed request code with the code of its reply.
    std::map<unsigned, unsigned> replyCodes() const {
        std::map<unsigned, unsigned> out;
        for (const auto& kv : stubs_) out[kv.first] = static_cast<unsigned>(kv.second.reply);
        return out;
    }

private:
    struct Stub {
        int reply = 0;
        std::string json;
        int line = 0;
    };
    std::map<unsigned, Stub> stubs_;
};

}  // namespace demo
