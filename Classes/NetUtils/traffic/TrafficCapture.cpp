#include "Classes/NetUtils/traffic/TrafficCapture.h"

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

namespace {

// Run together in lower case with a secret name, before or after it, these
// still make the word a secret: "mkey", "vGameAppkey", "logintoken",
// "tokencheck", "sessionid".
const char* const kQualifiers[] = {"m", "app", "api", "cd", "hash", "login", "access", "auth", "pass", "check", "id", "str"};
// A last word that only says what kind of value the name holds: the word
// before it decides ("sessionId", "szPassMd5Str", "szOnlyKeyID").
const char* const kTypeWords[] = {"id", "str", "text", "value"};

bool oneOf(const std::string& word, const char* const* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (word == list[i]) return true;
    return false;
}

bool isSecretWord(const std::string& word) {
    for (const std::string& name : secretKeyWords()) {
        if (word == name) return true;
        if (word.size() <= name.size()) continue;
        const size_t rest = word.size() - name.size();
        if (word.compare(rest, name.size(), name) == 0 &&
            oneOf(word.substr(0, rest), kQualifiers, sizeof kQualifiers / sizeof *kQualifiers))
            return true;
        if (word.compare(0, name.size(), name) == 0 &&
            oneOf(word.substr(name.size()), kQualifiers, sizeof kQualifiers / sizeof *kQualifiers))
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> keyWords(const std::string& key) {
    std::vector<std::string> words;
    std::string word;
    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto end = [&]() {
        if (!word.empty()) words.push_back(word);
        word.clear();
    };
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (!isUpper(c) && !isLower(c) && !isDigit(c)) {
            end();
            continue;
        }
        if (isUpper(c) && !word.empty()) {
            const char before = key[i - 1];
            const bool nextLower = i + 1 < key.size() && isLower(key[i + 1]);
            // "dwHash" | "Key"; "CD" | "Key" (the capital that starts a word)
            if (isLower(before) || isDigit(before) || (isUpper(before) && nextLower)) end();
        }
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    end();
    return words;
}

bool isSecretKey(const std::string& key) {
    std::vector<std::string> words = keyWords(key);
    if (words.size() > 1 && oneOf(words.back(), kTypeWords, sizeof kTypeWords / sizeof *kTypeWords)) words.pop_back();
    return !words.empty() && isSecretWord(words.back());
}

namespace {

bool maskValue(Json::Value& v) {
    bool masked = false;
    if (v.isObject()) {
        for (const std::string& name : v.getMemberNames()) {
            if (isSecretKey(name)) {
                v[name] = "[masked]";
                masked = true;
            } else {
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

bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// Where the value that starts at `i` ends: past its closing quote for a
// string, past its closing bracket for a list or an object (strings in it
// skipped), else at the first delimiter; the text's end when it never ends.
// Whether c is one of `set`: a NUL byte of the text never is (strchr finds
// the set's own end), so a value goes on past one.
bool among(const char* set, char c) { return c != '\0' && std::strchr(set, c); }

size_t valueEnd(const std::string& text, size_t i, const char* delimiters) {
    const size_t n = text.size();
    if (i < n && text[i] == '"') {
        for (size_t j = i + 1; j < n; ++j) {
            if (text[j] == '\\')
                ++j;
            else if (text[j] == '"')
                return j + 1;
        }
        return n;
    }
    if (i < n && (text[i] == '[' || text[i] == '{')) {
        int depth = 0;
        for (size_t j = i; j < n; ++j) {
            const char c = text[j];
            if (c == '"') {
                j = valueEnd(text, j, delimiters) - 1;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if ((c == ']' || c == '}') && --depth == 0) {
                return j + 1;
            }
        }
        return n;
    }
    size_t j = i;
    while (j < n && !among(delimiters, text[j])) ++j;
    return j;
}

// A text that is not JSON: the values of `name=value` and `"name": value`
// pairs of secret names are masked, the rest is kept. Quoted texts that are
// not a pair's name are searched for `name=value` pairs (a query string).
std::string maskPairs(const std::string& text, bool quoted = true) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"' && quoted) {
            const size_t end = valueEnd(text, i, "");  // past the closing quote, or the text's end
            const bool closed = end > i + 1 && text[end - 1] == '"' && end <= n;
            const size_t inner = closed ? end - 1 - (i + 1) : n - (i + 1);
            size_t colon = end;
            // JSON allows any of its white space before the colon, line ends too.
            while (colon < n && among(" \t\r\n", text[colon])) ++colon;
            if (closed && colon < n && text[colon] == ':' && isSecretKey(text.substr(i + 1, inner))) {
                size_t value = colon + 1;
                while (value < n && among(" \t\r\n", text[value])) ++value;
                out.append(text, i, value - i);
                out += "\"[masked]\"";
                i = valueEnd(text, value, ",}] \t\r\n");
                continue;
            }
            out += '"';
            out += maskPairs(text.substr(i + 1, inner), false);
            if (closed) out += '"';
            i = end;
            continue;
        }
        if (nameChar(c) && (i == 0 || !nameChar(text[i - 1]))) {
            size_t end = i;
            while (end < n && nameChar(text[end])) ++end;
            if (end < n && text[end] == '=' && isSecretKey(text.substr(i, end - i))) {
                out.append(text, i, end + 1 - i);
                out += "[masked]";
                i = valueEnd(text, end + 1, quoted ? "&;, \t\r\n" : "&;, \t\r\n\"");
                continue;
            }
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::string maskParsed(const std::string& text) {
    Json::CharReaderBuilder builder;
    // Nothing after the value may carry a secret past the mask; comments
    // are dropped by rewriting the text.
    builder["failIfExtra"] = true;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return maskPairs(text);
    const bool masked = maskValue(v);
    if (!masked && !hasComment(text)) return text;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    std::string out = Json::writeString(writer, v);
    if (!text.empty() && text.back() == '\n') out += '\n';
    return out;
}

}  // namespace

std::string maskSecrets(const std::string& text) {
    // The reader throws past its nesting limit; nothing leaves the mask.
    try {
        return maskParsed(text);
    } catch (...) {
        return maskPairs(text);
    }
}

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
        if (out.size() > 1) out += ',';
        out += Json::writeString(writer, Json::Value(m.first)) + ":" + Json::writeString(writer, m.second);
    }
    return out + "}\n";
}

std::string utcNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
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

eng::Status TrafficCapture::open(const std::string& path, bool withSecrets) {
    close();
    settingsRead_ = true;  // an explicit capture wins over the stored one
    auto fail = [](const char* what) { return eng::Status::ioError(std::string(what) + ": " + std::strerror(errno)); };
    if (path.empty()) {
        errno = ENOENT;
        return fail("no file name");
    }
    // A new file each time, created private: an old file (or a link planted
    // in its place) is removed, never truncated or followed. Anything else
    // at the name is not ours to remove (as root, a device node would go).
    struct stat old;
    if (::lstat(path.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
            errno = EEXIST;
            return eng::Status::invalid(std::string("not a regular file or link, left in place: ") +
                                        std::strerror(errno));
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail("cannot replace the old file");
    } else if (errno != ENOENT) {
        return fail("cannot look at the old file");
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create the file");
    if (::fchmod(fd, 0600) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return fail("cannot make the file private");
    }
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
    if (!writeLine(oneLine({{"note", note}, {"secretsMasked", !withSecrets}, {"maskedKeysContaining", words}}))) {
        close();
        return eng::Status::ioError("cannot write the file");
    }
    eng::log("traffic capture: writing %s%s", path.c_str(), withSecrets ? " (with secrets)" : "");
    return eng::Status::ok();
}

void TrafficCapture::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_ = false;
}

void TrafficCapture::openFromSettings() {
    settingsRead_ = true;
    eng::Settings& settings = eng::Settings::get();
    std::string path = settings.text(eng::setting::kTrafficCapture);
    if (path.empty()) return;
    if (path[0] != '/') path = eng::Files::get().writableFolder() + path;
    const eng::Status st = open(path, settings.flag(eng::setting::kTrafficCaptureSecrets));
    if (!st.isOk()) eng::log("traffic capture: %s: %s", path.c_str(), st.message().c_str());
}

bool TrafficCapture::writeLine(const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string TrafficCapture::forLog(const std::string& text) const {
    return active() && secrets_ ? text : traffic::maskSecrets(text);
}

void TrafficCapture::posted(int kind, const char* json, const char* packet, int len) {
    try {
        record(kind, json, packet, len);
    } catch (...) {
        eng::log("traffic capture: cannot record a request; capture stopped");
        close();
    }
}

void TrafficCapture::answered(long status, const std::vector<char>* body, bool decoded,
                              const std::vector<codec::ReplyText>* packets) {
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
    json_ = secrets_ ? text : traffic::maskSecrets(text);
    packetHex_ = packet && len > 0 ? traffic::toHex(packet, static_cast<size_t>(len)) : std::string();
    time_ = utcNow();
    start_ = std::chrono::steady_clock::now();
}

void TrafficCapture::recordReply(long status, const std::vector<char>* body, bool decoded,
                                 const std::vector<codec::ReplyText>* packets) {
    if (!active() || !pending_) return;
    pending_ = false;
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    Json::Value texts(Json::arrayValue);
    if (decoded && packets) {
        for (const codec::ReplyText& packet : *packets) {
            Json::Value entry(Json::objectValue);
            char key[8];
            std::snprintf(key, sizeof key, "%04x", static_cast<unsigned>(packet.code) & 0xffffu);
            entry[key] = secrets_ ? packet.text : traffic::maskSecrets(packet.text);
            texts.append(entry);
        }
    }
    const std::string reply = body && !body->empty() ? traffic::toHex(body->data(), body->size()) : std::string();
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
