/*
 * Parses a capture held in memory, one JSON object per line, into queues of replies. The first
 * line must describe the capture itself; the lines after it are exchanges whose packet and reply
 * fromHex decodes. requestCode then takes the queue's key from the decoded packet, so replies to
 * the same command stay in file order.
 */
#include "Capture.h"

#include <json/json.h>

#include <memory>

namespace demo {
namespace {

bool fromHex(const std::string& hex, std::string& out) {
    // An odd length cannot be split into pairs; an empty text passes and leaves `out` empty.
    if (hex.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int v = 0;
        for (size_t j = i; j < i + 2; ++j) {
            char c = hex[j];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            // Adds one digit of the pair: "1e" gives 1 * 16 + 14 = 30.
            v = v * 16 + d;
        }
        out += static_cast<char>(v);
    }
    return true;
}

}  // namespace

unsigned requestCode(const std::string& body) {
    // Without the casts to unsigned char, a byte from 0x80 up could turn negative and spoil the
    // code.
    return body.size() >= 2 ? (static_cast<unsigned>(static_cast<unsigned char>(body[0])) << 8) |
                                  static_cast<unsigned char>(body[1])
                            : 0;
}

bool readCapture(const std::string& text, const std::string& name, CapturedReplies& out, int& total,
                 std::string& error) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    total = 0;
    int lineNo = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        Json::Value v;
        std::string errors;
        bool parsed = false;
        try {
            parsed = reader->parse(line.data(), line.data() + line.size(), &v, &errors);
        } catch (...) {
            parsed = false;  // nested past the reader's limit
        }
        const std::string where = name + " line " + std::to_string(lineNo);
        // A blank line between exchanges fails here too; a newline at the very end does not, as
        // the loop stops there.
        if (!parsed || !v.isObject()) {
            error = where + " is not JSON";
            return false;
        }
        if (lineNo == 1) {
            if (!v["secretsMasked"].isBool()) {
                error = name + " is not a traffic capture";
                return false;
            }
            continue;
        }
        CapturedReply c;
        std::string packet;
        if (!v["packet"].isString() || !v["reply"].isString() || !v["status"].isInt() ||
            !fromHex(v["packet"].asString(), packet) || !fromHex(v["reply"].asString(), c.body)) {
            error = where + " is not an exchange";
            return false;
        }
        const int status = v["status"].asInt();
        // A status of 0, for example, is stored as 502.
        c.status = status >= 100 && status <= 599 ? status : 502;
        c.line = lineNo;
        out[requestCode(packet)].push_back(c);
        ++total;
    }
    return true;
}

}  // namespace demo
