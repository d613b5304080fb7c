// What `wire decode` and `wire replay` share: hex to bytes, a reply decoded
// as the transport decodes it, and the replay of a capture's text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Classes/Protocol/WireStatus.h"

// Hex digits (white space between them ignored) appended to `out`; false
// with `error` for another character or an odd count.
bool parseHex(const std::string& text, std::vector<char>& out, std::string& error);

// A reply decoded as the transport decodes it; no session is involved.
struct Decoded {
    WireStatus status;
    std::vector<std::pair<int, std::string>> packets;
};
Decoded decodeBody(const std::vector<char>& body);

// A capture's replies (its text; `name` names it) decoded again with
// today's records and compared with what the capture says the script got:
// one line per difference and a summary appended to `out`. 0: the same; 1:
// something differs; 2: lines that are no exchange, or (with `error`) not a
// capture at all.
int replayCapture(const std::string& text, const std::string& name, std::string& out, std::string& error);
