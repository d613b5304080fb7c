/*
 * Reads and builds WebSocket frames and splits URLs, all in memory with no input or output of its
 * own. WsReader::feed takes bytes in pieces of any size: it gathers a header until headerDone
 * accepts it, collects the payload, and lets frameDone turn it into an event. A failure or a close
 * frame sets done_, after which feed takes nothing more. Utf8Check keeps its place between calls,
 * so text is checked as it arrives even when a character is split. wsClientFrame and
 * wsClosePayload make the outgoing side.
 */
#include "engine/ws/WsProtocol.h"

#include <algorithm>
#include <cstring>

namespace eng {

// need_ is the number of continuation bytes still due, and lo_ to hi_ the range allowed for the
// next one. E2 82 AC sets need_ to 2, then 1, then 0, and may be split between calls at any point.
bool Utf8Check::add(const char* p, size_t n) {
    lastRead_ = 0;
    for (size_t i = 0; i < n && ok_; ++i) {
        lastRead_ = i + 1;
        const uint8_t b = static_cast<uint8_t>(p[i]);
        if (need_ > 0) {
            if (b < lo_ || b > hi_) {
                ok_ = false;
                break;
            }
            // Only the byte right after the lead has a narrowed range; later ones get the full 80
            // to BF again.
            --need_;
            lo_ = 0x80;
            hi_ = 0xBF;
            continue;
        }
        if (b < 0x80) continue;
        lo_ = 0x80;
        hi_ = 0xBF;
        // C0 and C1 could only begin overlong forms, so they fall through to the failure below, as
        // do stray continuation bytes and F5 upwards.
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 2;
            if (b == 0xE0) lo_ = 0xA0;  // overlong
            if (b == 0xED) hi_ = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 3;
            if (b == 0xF0) lo_ = 0x90;  // overlong
            if (b == 0xF4) hi_ = 0x8F;  // past U+10FFFF
        } else {
            ok_ = false;
        }
    }
    return ok_;
}

bool isUtf8(const std::string& text) {
    Utf8Check check;
    return check.add(text.data(), text.size()) && check.complete();
}

// Stops at the first bad byte or at max, and gives back only whole characters. Two 3-byte
// characters with max 4: whole becomes 3 after the third byte, the fourth leaves a character
// unfinished, and 3 bytes are returned.
std::string utf8Prefix(const std::string& text, size_t max) {
    Utf8Check check;
    size_t whole = 0;  // end of the last whole character
    for (size_t i = 0; i < text.size() && i < max; ++i) {
        if (!check.add(&text[i], 1)) break;
        if (check.complete()) whole = i + 1;
    }
    return text.substr(0, whole);
}

bool isSendableCloseCode(int code) {
    // Also judges the codes a server sends, in frameDone. It leaves out 1005, which here stands
    // for a close without a code, and 1006, for no close at all.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

void WsReader::fail(std::vector<WsEvent>& events, int code, const char* reason, const std::string& why) {
    done_ = true;
    message_.clear();
    message_.shrink_to_fit();
    WsEvent e;
    e.kind = WsEvent::Fail;
    e.code = code;
    e.reason = reason;
    e.why = why;
    events.push_back(std::move(e));
}

// Returns how many bytes were taken, which is less than n only when a failure or a close frame
// ended the reading.
size_t WsReader::feed(const char* p, size_t n, std::vector<WsEvent>& events) {
    size_t at = 0;
    while (at < n && !done_) {
        if (!inPayload_) {
            // One byte at a time, since a header may be split across calls; it is at most 10 bytes
            // long.
            head_[headLen_++] = static_cast<uint8_t>(p[at++]);
            if (!headerDone(events)) continue;
            if (done_) break;
            inPayload_ = true;
            // An empty payload is finished here, because the code below runs only if more bytes
            // follow in this call.
            if (left_ == 0) {
                inPayload_ = false;
                frameDone(events);
            }
            continue;
        }
        // Compared in 64 bits so a large left_ is not cut where size_t is smaller; the result
        // never passes n - at.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n - at));
        // Control frames may arrive between the fragments of a message, so they have a buffer of
        // their own and leave message_ and utf8_ alone.
        if (opcode_ >= 8) {
            control_.append(p + at, take);
        } else {
            if (!binary_ && !utf8_.add(p + at, take)) {
                fail(events, 1007, "invalid UTF-8", "text message that is not UTF-8");
                // Counts up to and including the byte that broke the text.
                return at + utf8_.lastRead();
            }
            message_.append(p + at, take);
        }
        at += take;
        left_ -= take;
        if (left_ == 0) {
            inPayload_ = false;
            frameDone(events);
        }
    }
    return at;
}

// Whether the header is whole (then its checks have run; done_ tells a
// failure).
bool WsReader::headerDone(std::vector<WsEvent>& events) {
    // Runs after each header byte, so a bad first or second byte fails at once without waiting for
    // the length.
    if (headLen_ == 1) {
        const uint8_t b = head_[0];
        if (b & 0x70) {
            fail(events, 1002, "protocol error", "frame with a reserved bit set");
            return true;
        }
        const int op = b & 0x0F;
        if (op != kWsContinuation && op != kWsText && op != kWsBinary && op != kWsClose && op != kWsPing &&
            op != kWsPong) {
            fail(events, 1002, "protocol error", "frame with the reserved opcode " + std::to_string(op));
            return true;
        }
        if (op >= 8 && !(b & 0x80)) {
            fail(events, 1002, "protocol error", "fragmented control frame");
            return true;
        }
        return false;
    }
    if (headLen_ == 2) {
        if (head_[1] & 0x80) {
            fail(events, 1002, "protocol error", "frame masked by the server");
            return true;
        }
        // This also rules out the markers 126 and 127, so a control frame's header is always 2
        // bytes.
        if ((head_[0] & 0x0F) >= 8 && (head_[1] & 0x7F) > 125) {
            fail(events, 1002, "protocol error", "control frame longer than 125 bytes");
            return true;
        }
    }
    if (headLen_ < 2) return false;
    const int len7 = head_[1] & 0x7F;
    const size_t need = len7 == 126 ? 4 : len7 == 127 ? 10 : 2;
    if (headLen_ < need) return false;

    uint64_t length = static_cast<uint64_t>(len7);
    if (len7 == 126) {
        // Lengths are sent high byte first: bytes 1 and 0 give 256.
        length = (static_cast<uint64_t>(head_[2]) << 8) | head_[3];
    } else if (len7 == 127) {
        length = 0;
        for (size_t i = 2; i < 10; ++i) length = (length << 8) | head_[i];
        if (length >> 63) {
            fail(events, 1002, "protocol error", "frame length with its top bit set");
            return true;
        }
    }
    // Ready for the next frame's header; the bytes in head_ are still read just below.
    headLen_ = 0;
    fin_ = (head_[0] & 0x80) != 0;
    opcode_ = head_[0] & 0x0F;
    left_ = length;
    if (opcode_ >= 8) {
        control_.clear();
        return true;
    }
    if (opcode_ == kWsContinuation && !inMessage_) {
        fail(events, 1002, "protocol error", "continuation frame with no message begun");
        return true;
    }
    if (opcode_ != kWsContinuation && inMessage_) {
        fail(events, 1002, "protocol error", "new message inside a fragmented one");
        return true;
    }
    if (opcode_ != kWsContinuation) {
        inMessage_ = true;
        binary_ = opcode_ == kWsBinary;
        // Renewed for each message and not for each frame, since a character may straddle two
        // fragments.
        utf8_ = Utf8Check();
    }
    // Refused at the header: none of an oversized message is read or kept.
    if (length > max_ || message_.size() > max_ - length) {
        fail(events, 1009, "message too big", "message larger than " + std::to_string(max_) + " bytes");
        return true;
    }
    return true;
}

void WsReader::frameDone(std::vector<WsEvent>& events) {
    if (opcode_ < 8) {
        // More fragments follow; message_ and the UTF-8 state carry over to them.
        if (!fin_) return;
        if (!binary_ && !utf8_.complete()) {
            fail(events, 1007, "invalid UTF-8", "text message that is not UTF-8");
            return;
        }
        WsEvent e;
        e.kind = WsEvent::Message;
        e.binary = binary_;
        // Swapping with a fresh string hands over the bytes without a copy and leaves message_
        // empty for the next message.
        e.data.swap(message_);
        inMessage_ = false;
        events.push_back(std::move(e));
        return;
    }
    WsEvent e;
    if (opcode_ == kWsPing || opcode_ == kWsPong) {
        e.kind = opcode_ == kWsPing ? WsEvent::Ping : WsEvent::Pong;
        e.data.swap(control_);
        events.push_back(std::move(e));
        return;
    }
    // Close.
    if (control_.size() == 1) {
        fail(events, 1002, "protocol error", "close frame of 1 byte");
        return;
    }
    e.kind = WsEvent::Close;
    e.code = 1005;
    if (control_.size() >= 2) {
        // Cast first because char may be signed: 03 E8 must give 1000.
        e.code = (static_cast<uint8_t>(control_[0]) << 8) | static_cast<uint8_t>(control_[1]);
        if (!isSendableCloseCode(e.code)) {
            fail(events, 1002, "protocol error", "close code " + std::to_string(e.code) + " is not one to send");
            return;
        }
        e.reason = control_.substr(2);
        if (!isUtf8(e.reason)) {
            fail(events, 1007, "invalid UTF-8", "close reason that is not UTF-8");
            return;
        }
    }
    done_ = true;
    events.push_back(std::move(e));
}

// Makes one complete, masked frame. The length takes the shortest of three forms: 300 bytes give
// FE 01 2C after the first byte. The 14 reserved bytes are the longest header: 2, 8 of length and
// 4 of mask.
std::string wsClientFrame(int opcode, const char* payload, size_t n, const uint8_t mask[4]) {
    std::string f;
    f.reserve(n + 14);
    f += static_cast<char>(0x80 | (opcode & 0x0F));
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int k = 7; k >= 0; --k) f += static_cast<char>((static_cast<uint64_t>(n) >> (8 * k)) & 0xFF);
    }
    f.append(reinterpret_cast<const char*>(mask), 4);
    const size_t at = f.size();
    f.append(payload, n);
    // Masks the copy in f, so the caller's payload is not changed.
    for (size_t i = 0; i < n; ++i) f[at + i] = static_cast<char>(f[at + i] ^ mask[i & 3]);
    return f;
}

std::string wsClosePayload(int code, const std::string& reason) {
    // 1005 is never sent as a code; it becomes an empty payload, which frameDone reads back as
    // 1005.
    if (code == 1005) return std::string();
    std::string p;
    p += static_cast<char>((code >> 8) & 0xFF);
    p += static_cast<char>(code & 0xFF);
    // 2 bytes of code and 123 of reason make 125, the most a control frame may carry.
    p += utf8Prefix(reason, 123);
    return p;
}

}  // namespace eng

namespace eng {

// out is meant for use only when this returns true, as a later failure leaves it partly filled.
bool parseWsUrl(const std::string& url, WsUrl& out, std::string& error) {
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            error = "not a WebSocket URL (a space, control or non-ASCII byte): " + url;
            return false;
        }
    const size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) {
        error = "not a WebSocket URL: " + url;
        return false;
    }
    std::string scheme = url.substr(0, sep);
    // Lower-cases ASCII letters. Other characters may change too, but only W, w, S and s can come
    // out as the letters compared below.
    for (char& c : scheme) c = static_cast<char>(c | 0x20);
    if (scheme != "ws" && scheme != "wss") {
        error = "not a ws:// or wss:// URL: " + url;
        return false;
    }
    out = WsUrl();
    out.tls = scheme == "wss";
    const size_t start = sep + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    const std::string authority = url.substr(start, end - start);
    // A # is refused anywhere, an @ only before the path, where it would mark user information.
    if (url.find('#') != std::string::npos || authority.find('@') != std::string::npos) {
        error = "not a WebSocket URL (user information or a fragment): " + url;
        return false;
    }
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            error = "not a WebSocket URL: " + url;
            return false;
        }
        out.host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            error = "not a WebSocket URL: " + url;
            return false;
        }
        if (!rest.empty()) portText = rest.substr(1);
        // A colon with no port after it gets a text that is no number, so it fails below instead
        // of falling back to the default port.
        if (rest == ":") portText = "x";
    } else {
        const size_t colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = colon + 1 < authority.size() ? authority.substr(colon + 1) : "x";
    }
    if (out.host.empty() || out.host.find_first_of("[]") != std::string::npos ||
        (authority[0] != '[' && out.host.find(':') != std::string::npos)) {
        error = "not a WebSocket URL: " + url;
        return false;
    }
    out.port = out.tls ? 443 : 80;
    if (!portText.empty()) {
        long port = 0;
        // At most 5 digits, so stol can't overflow; 65536 to 99999 are caught by the range test.
        bool ok = portText.size() <= 5;
        for (char c : portText) ok = ok && c >= '0' && c <= '9';
        if (ok) port = std::stol(portText);
        if (!ok || port < 1 || port > 65535) {
            error = "bad port in " + url;
            return false;
        }
        out.port = static_cast<int>(port);
    }
    out.path = end < url.size() ? url.substr(end) : "/";
    // A query straight after the host still needs a path: ?x=1 becomes /?x=1.
    if (out.path[0] != '/') out.path = "/" + out.path;
    // Puts back the brackets taken off above, and names the port only when it is not the scheme's
    // default.
    out.hostHeader = authority[0] == '[' ? "[" + out.host + "]" : out.host;
    if (out.port != (out.tls ? 443 : 80)) out.hostHeader += ":" + std::to_string(out.port);
    return true;
}

}  // namespace eng
