// Traffic captures: every exchange of the request queue written as one JSON
// line, for protocol debugging and for replaying a session offline
// (`wire replay`, `demo_server --replay`).
//
// The file is created readable and writable by its owner only. An existing
// regular file or symbolic link of that name is replaced (a link is removed,
// never followed); anything else there (a folder, a FIFO, a device) is
// refused and left in place. Its first line is
// a JSON object whose "note" says that the file holds session secrets;
// "secretsMasked" tells whether the JSON texts were masked. Each further
// line is one exchange:
//
//   {"time":"2026-12-23T18:40:01.123Z","kind":1,"json":"...","packet":"0105...",
//    "status":200,"ms":3,"reply":"1401...","decoded":true,"texts":[{"0106":"..."}]}
//
// time: when the request was posted (UTC); kind: the request kind (-1 for
// raw JSON); json: the script's JSON text; packet: the posted bytes in hex;
// status: the HTTP status (0 when none arrived); ms: milliseconds from the
// post to the reply; reply: the reply body in hex; decoded: whether the
// reply was decoded (the script got its texts, or -2 for a reply without
// packets) rather than failed; texts: one {code: text} per packet, the
// texts exactly as the script received them (empty for raw JSON requests,
// whose text is the reply body itself).
//
// Masking (unless the capture was opened with secrets): in "json" and in
// each text, the value of every secret-looking key (isSecretKey) at any
// depth becomes the string "[masked]". The hex fields stay whole, which is
// why the file is private: a replay needs the real bytes. The log lines that
// print a raw JSON request and its reply ("Send JsonData json:...",
// "jsonStr: ...", debug level) are masked the same way unless the capture
// keeps its secrets. Recording never changes what the queue does: a text
// that cannot be parsed (nested too deep, say) is written with only its
// secret pairs masked (maskSecrets) and the request goes out as it would
// without a capture.
//
// The host opens a capture with --capture FILE (--capture-secrets to keep the
// texts unmasked). A build without a command line uses the stored settings:
// "traffic.capture" names the file (relative names are in the writable
// folder) and "traffic.captureSecrets" (bool) keeps the secrets; they are
// read when the first request is posted. Main thread only.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "Classes/NetUtils/codec/WireCodec.h"
#include "engine/core/Status.h"

namespace eng {
class Context;
}

namespace traffic {

// The names that mark a secret: "password", "passwd", "pwd", "token",
// "secret", "key", "md5", "sign", "session". They cover the protocol's
// session hash key ("dwHashKey"), the login key ("mkey"), the login tokens
// ("logintoken", "tokencheck"), the password hash ("szPassMd5Str") and what
// account servers' raw JSON calls such things ("password", "token",
// "sessionId", "sign").
const std::vector<std::string>& secretKeyWords();
// The words of a key, in lower case: split at anything but letters and
// digits and where the case changes ("szCDKey": sz, cd, key; "dwHashKey":
// dw, hash, key; digits stay with the word before them: "Md5").
std::vector<std::string> keyWords(const std::string& key);
// True when the key's last word (or the one before a last "id", "str",
// "text" or "value") is a secret name, alone or run together with one of
// the qualifiers m, app, api, cd, hash, login, access, auth, pass, check,
// id, str: "key", "_key", "szCDKey", "vGameAppkey", "mkey", "sessionId",
// "szOnlyKeyID" are secrets; "monkey", "keyCount", "nPassLayer" are not.
bool isSecretKey(const std::string& key);

// `text` with every secret value masked, written compactly (its final
// newline kept). A text without secret keys and comments comes back
// unchanged, byte for byte; comments are dropped. A text that is not JSON
// keeps everything but the values of `name=value` and `"name": value`
// pairs whose name is a secret, which become [masked] and "[masked]".
std::string maskSecrets(const std::string& text);

std::string toHex(const char* p, size_t n);

}  // namespace traffic

class TrafficCapture {
public:
    static TrafficCapture& current();  // one per engine context
    ~TrafficCapture();

    // Starts a new capture file at `path`; not ok when it cannot be created
    // (IoError; Invalid for a name that is taken by something else than a
    // file or a link). A capture already open is closed.
    eng::Status open(const std::string& path, bool withSecrets);
    void close();
    bool active() const { return fd_ >= 0; }

    // The text as the log may show it: whole when this capture keeps its
    // secrets, masked otherwise (also when no capture runs).
    std::string forLog(const std::string& text) const;

    // The queue posted a request (kind -1: raw JSON), with these bytes.
    // Neither call throws or changes the exchange.
    void posted(int kind, const char* json, const char* packet, int len);
    // Its reply was handled: the status, the body (may be null), whether it
    // reached the success handler and the texts it received.
    void answered(long status, const std::vector<char>* body, bool decoded,
                  const std::vector<codec::ReplyText>* packets);

private:
    friend class eng::Context;
    TrafficCapture() = default;
    void openFromSettings();
    void record(int kind, const char* json, const char* packet, int len);
    void recordReply(long status, const std::vector<char>* body, bool decoded,
                     const std::vector<codec::ReplyText>* packets);
    bool writeLine(const std::string& line);

    int fd_ = -1;
    bool secrets_ = false;
    bool settingsRead_ = false;
    bool pending_ = false;
    int kind_ = 0;
    std::string json_, packetHex_, time_;
    std::chrono::steady_clock::time_point start_;
};
