// A traffic capture (idle_host --capture) as demo_server --replay answers
// from it: the captured replies by the request's command code (all a server
// sees of a request), in the order of the capture.
#pragma once

#include <deque>
#include <map>
#include <string>

namespace demo {

struct CapturedReply {
    int status = 200;  // a capture line without a reply: 502, a gateway error
    std::string body;
    int line = 0;
};
using CapturedReplies = std::map<unsigned, std::deque<CapturedReply>>;

// The command code of a request body (its first two bytes, high first); 0
// for a body shorter than that.
unsigned requestCode(const std::string& body);

// Reads the capture's text into `out`; false with `error` ("NAME line N
// ...") when the text is not a capture: a first line that says nothing of
// its secrets, a line that is not JSON (nested past the reader's limit
// included) or not an exchange.
bool readCapture(const std::string& text, const std::string& name, CapturedReplies& out, int& total,
                 std::string& error);

}  // namespace demo
