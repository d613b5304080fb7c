/*
 * Writes a JSON-lines file of traffic: one object for a request together with its reply, with
 * secret-looking members masked in the texts unless secrets are asked for. posted() keeps the
 * request's kind, text, packet bytes in hex and start time in members, and answered() joins the
 * reply to them and writes the line, so the calls must come in that order; a second request before
 * the reply replaces the first. The file is opened by open(), or from the stored settings at the
 * first request. The packet and reply bytes are written whole in either mode. An exception or a
 * failed write ends the capture.
 */
#include "Classes/NetUtils/inspect/TrafficCapture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <json/json.h>
#include <memory>

#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"

namespace traffic {

const std::vector<std::string>& secretKeyWords() {
    static const std::vector<std::string> words = {"password", "passwd", "pwd",  "token",  "secret",
                                                   "key",      "md5",    "sign", "session"};
    return words;
}

// A match anywhere in the lower-cased name counts, so "hashKey" is masked through "key", and so is
// a harmless name such as "monkey". The cast to unsigned char matters because tolower is undefined
// for negative char values.
bool isSecretKey(const std::string& key) {
    std::string lower = key;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& w : secretKeyWords())
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

namespace {

// Works in place and replaces whatever stands under a secret name, even a whole object or array.
// The result tells maskParsed whether the original text may be handed back as it was.
bool maskValue(Json::Value& v) {
    bool masked = false;
    if (v.isObject()) {
        for (const std::string& name : v.getMemberNames()) {
            if (isSecretKey(name)) {
                v[name] = "[masked]";
                masked = true;
            } else {
                // The recursive call stands left of the ||. The other way round, the first masked
                // member would short-circuit the walk and leave its later siblings unmasked.
                masked = maskValue(v[name]) || masked;
            }
        }
    } else if (v.isArray()) {
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) masked = maskValue(v[i]) || masked;
    }
    return masked;
}

// A '/' outside strings starts a comment (the parser skips comments even
// when told not to allow them); a comment could hold anything.
bool hasComment(const std::string& text) {
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // An escaped character cannot end the string: in "a\"/b" the quote after the backslash
            // is skipped, so the slash still counts as inside.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '/') {
            return true;
        }
    }
    return false;
}

// A text with nothing to mask and no comment comes back byte for byte. Otherwise it is rewritten
// from the parsed value, so its spacing is lost and its members come out in jsoncpp's sorted
// order.
std::string maskParsed(const std::string& text) {
    Json::CharReaderBuilder builder;
    // Nothing after the value may carry a secret past the mask; comments
    // are dropped by rewriting the text.
    builder["failIfExtra"] = true;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    // Without a parse there is no telling which part is a secret, so the whole text is replaced.
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return "[masked: not JSON]";
    const bool masked = maskValue(v);
    if (!masked && !hasComment(text)) return text;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    std::string out = Json::writeString(writer, v);
    // The writer ends without a newline, so the one that the text had is put back.
    if (!text.empty() && text.back() == '\n') out += '\n';
    return out;
}

}  // namespace

std::string maskSecrets(const std::string& text) {
    // The reader throws past its nesting limit; nothing leaves the mask.
    try {
        return maskParsed(text);
    } catch (...) {
        return "[masked: not JSON]";
    }
}

// Two lowercase digits per byte without separators: the bytes 0x14 0x01 give "1401". The unsigned
// cast keeps b >> 4 within 0 to 15 for bytes from 0x80 up.
std::string toHex(const char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(p[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace traffic

namespace {

// One JSON object on one line, its members in the order given (jsoncpp
// would sort them; a reader of the file wants the time first).
std::string oneLine(const std::vector<std::pair<const char*, Json::Value>>& members) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    std::string out = "{";
    for (const auto& m : members) {
        // A size above 1 means a member already follows the brace, so the comma goes only between
        // members. Newlines inside a text are escaped by the JSON writer and cannot split the
        // line.
        if (out.size() > 1) out += ',';
        out += Json::writeString(writer, Json::Value(m.first)) + ":" + Json::writeString(writer, m.second);
    }
    return out + "}\n";
}

std::string utcNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the second: a count ending in 5123 prints as .123.
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

}  // namespace

TrafficCapture& TrafficCapture::current() { return eng::Context::current().service<TrafficCapture>(); }

TrafficCapture::~TrafficCapture() { close(); }

// Closes a running capture first, so a failure leaves none active, and the stored setting is not
// tried afterwards either. On false, `error` (when given) says what failed.
bool TrafficCapture::open(const std::string& path, bool withSecrets, std::string* error) {
    close();
    settingsRead_ = true;  // an explicit capture wins over the stored one
    // Reads errno, so it must follow the failing call directly; the branches that fail without a
    // system call set errno themselves.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    if (path.empty()) {
        errno = ENOENT;
        return fail("no file name");
    }
    // A new file each time, created private: an old file (or a link planted
    // in its place) is removed, never truncated or followed. Anything else
    // at the name is not ours to remove (as root, a device node would go).
    struct stat old;
    // lstat looks at the name itself; stat would follow a link and judge its target. A missing
    // file is the plain case and falls through.
    if (::lstat(path.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
            errno = EEXIST;
            return fail("not a regular file or link, left in place");
        }
        // ENOENT here means that the file vanished between the two calls, which is the wanted
        // outcome.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail("cannot replace the old file");
    } else if (errno != ENOENT) {
        return fail("cannot look at the old file");
    }
    // O_EXCL makes this fail if something has appeared at the name since the unlink.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create the file");
    // The umask can take bits away from the mode given to open; this sets exactly 0600 whatever it
    // was.
    if (::fchmod(fd, 0600) != 0) {
        // close may overwrite errno, which fail() still has to report.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return fail("cannot make the file private");
    }
    // Set only once the file is ready; every earlier return leaves fd_ at the -1 that close() gave
    // it.
    fd_ = fd;
    secrets_ = withSecrets;
    pending_ = false;
    Json::Value note = withSecrets
                        ? "This traffic capture holds session secrets (hash key, login keys) in its texts and in "
                          "the packet and reply bytes. Keep it private."
                        : "This traffic capture holds session secrets in the packet and reply bytes (the texts "
                          "have them masked). Keep it private.";
    Json::Value words(Json::arrayValue);
    for (const std::string& w : traffic::secretKeyWords()) words.append(w);
    // The first line describes the capture and has none of the members of a traffic record, so a
    // reader of the file must expect it. If it cannot be written, the capture is closed but the
    // new file stays on disk.
    if (!writeLine(oneLine({{"note", note}, {"secretsMasked", !withSecrets}, {"maskedKeysContaining", words}}))) {
        if (error) *error = "cannot write the file";
        close();
        return false;
    }
    eng::log("traffic capture: writing %s%s", path.c_str(), withSecrets ? " (with secrets)" : "");
    return true;
}

// May be called with nothing open. Clearing pending_ keeps the reply to an earlier request out of
// a file opened later.
void TrafficCapture::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_ = false;
}

// The flag is set before anything can fail, so the settings are tried once and a bad path is not
// retried at each request. A failure is only logged.
void TrafficCapture::openFromSettings() {
    settingsRead_ = true;
    eng::Settings& settings = eng::Settings::get();
    std::string path = settings.text(eng::setting::kTrafficCapture);
    if (path.empty()) return;
    // A relative name goes under the writable folder. The two are joined as they stand, so the
    // folder has to end in a slash.
    if (path[0] != '/') path = eng::Files::get().writableFolder() + path;
    std::string error;
    if (!open(path, settings.flag(eng::setting::kTrafficCaptureSecrets), &error))
        eng::log("traffic capture: %s: %s", path.c_str(), error.c_str());
}

// write may take only part of the line: of 1000 bytes it may accept 600, and the next round sends
// the remaining 400.
bool TrafficCapture::writeLine(const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure too; retrying it could loop forever.
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Raw text needs a running capture as well as secrets_, because that flag keeps its value after
// close().
std::string TrafficCapture::forLog(const std::string& text) const {
    return active() && secrets_ ? text : traffic::maskSecrets(text);
}

// Building the record allocates and may throw; catching it here costs the capture and not the
// caller's request.
void TrafficCapture::posted(int kind, const char* json, const char* packet, int len) {
    try {
        record(kind, json, packet, len);
    } catch (...) {
        eng::log("traffic capture: cannot record a request; capture stopped");
        close();
    }
}

void TrafficCapture::answered(long status, const std::vector<char>* body, bool decoded,
                              const std::vector<std::map<int, char*>>* packets) {
    try {
        recordReply(status, body, decoded, packets);
    } catch (...) {
        eng::log("traffic capture: cannot record a reply; capture stopped");
        close();
    }
}

void TrafficCapture::record(int kind, const char* json, const char* packet, int len) {
    if (!settingsRead_ && !active()) openFromSettings();
    if (!active()) return;
    pending_ = true;
    kind_ = kind;
    std::string text = json ? json : "";
    // Masked before it is stored, so without secrets the raw text is not kept in the member until
    // the reply.
    json_ = secrets_ ? text : traffic::maskSecrets(text);
    packetHex_ = packet && len > 0 ? traffic::toHex(packet, static_cast<size_t>(len)) : std::string();
    time_ = utcNow();
    // The duration comes from the steady clock, since the wall clock used for time_ can be set
    // back or forward in between.
    start_ = std::chrono::steady_clock::now();
}

void TrafficCapture::recordReply(long status, const std::vector<char>* body, bool decoded,
                                 const std::vector<std::map<int, char*>>* packets) {
    if (!active() || !pending_) return;
    // Cleared before the line is built, so a second reply to the same request writes nothing.
    pending_ = false;
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    // Stays an empty array when the reply was not decoded; its bytes are still written as hex.
    Json::Value texts(Json::arrayValue);
    if (decoded && packets) {
        for (const auto& packet : *packets) {
            Json::Value entry(Json::objectValue);
            for (const auto& kv : packet) {
                char key[8];
                // The mask keeps a negative code to four digits, so that -1 becomes "ffff" and
                // fits the buffer.
                std::snprintf(key, sizeof key, "%04x", static_cast<unsigned>(kv.first) & 0xffffu);
                std::string text = kv.second ? kv.second : "";
                entry[key] = secrets_ ? text : traffic::maskSecrets(text);
            }
            texts.append(entry);
        }
    }
    const std::string reply = body && !body->empty() ? traffic::toHex(body->data(), body->size()) : std::string();
    // The time is that of the request, and "ms" is how long its reply took from there.
    const std::string line = oneLine({{"time", time_},
                                      {"kind", kind_},
                                      {"json", json_},
                                      {"packet", packetHex_},
                                      {"status", static_cast<Json::Int64>(status)},
                                      {"ms", static_cast<Json::Int64>(ms)},
                                      {"reply", reply},
                                      {"decoded", decoded},
                                      {"texts", texts}});
    if (!writeLine(line)) {
        eng::log("traffic capture: write failed (%s); capture stopped", std::strerror(errno));
        close();
    }
}
