/*
 * Reads a file of stubs, one JSON object per line, and answers requests from it. load reads the
 * file and passes its text to loadText, which checks each line, tries it on the reply record and
 * stores it in stubs_ under its request code. The trial uses replyAsRead and `difference` to catch
 * values the record would change, then encodeReply to see that the packet can be written. answer
 * later looks up the code and encodes the stored JSON again with the session of the request.
 */
#include "Stubs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace demo {
namespace {

// Four hex digits ("0404"), as codes are written in replies and captures:
// nothing else ("0X04", " 404", "+404" are refused).
bool parseCode(const Json::Value& v, unsigned& out) {
    if (!v.isString() || v.asString().size() != 4) return false;
    const std::string s = v.asString();
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Four digits keep the result within 0xffff: "1e02" gives 0x1e02.
    out = static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 16));
    return true;
}

std::string shortJson(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    std::string text = Json::writeString(w, v);
    // Keeps error lines short: 37 bytes and three dots make 40.
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

// A scalar as a number, when it is one (texts that are numbers too, as
// 64-bit values are written).
bool numberOf(const Json::Value& v, double& out) {
    if (v.isNumeric() && !v.isBool()) {
        out = v.asDouble();
        return true;
    }
    if (v.isString() && !v.asString().empty()) {
        const std::string s = v.asString();
        char* end = nullptr;
        out = std::strtod(s.c_str(), &end);
        // The whole text must be used up, so "36x" is no number. strtod skips leading blanks,
        // hence the look at the first character.
        return *end == '\0' && !std::isspace(static_cast<unsigned char>(s[0]));
    }
    return false;
}

// Equal, or equal once narrowed to a float (a float field gives 0.1 back as
// 0.10000000149011612); narrowed only within a float's range, where the
// conversion is defined.
bool sameNumber(double a, double b) {
    if (a == b) return true;
    const double top = std::numeric_limits<float>::max();
    return std::fabs(a) <= top && std::fabs(b) <= top && static_cast<float>(a) == static_cast<float>(b);
}

// Where what the line says differs from what the record holds after
// reading it ("" when the record holds every value as written): a key the
// record does not have, a list longer than it keeps, a number it changes
// (1.5 for an integer, 300 for a byte). Keys the line leaves out take the
// record's defaults and are not compared.
std::string difference(const Json::Value& given, const Json::Value& held, const std::string& path) {
    // A null in the line asks for no particular value, so there is nothing to compare.
    if (given.isNull()) return std::string();
    if (given.isObject()) {
        if (!held.isObject()) return path + ": an object where the record holds " + shortJson(held);
        for (const std::string& key : given.getMemberNames()) {
            const std::string sub = path + "." + key;
            // Skipped at the top level only; a "head" deeper in the JSON is compared like any
            // other key.
            if (path == "json" && key == "head") continue;  // the header carries the session
            if (!held.isMember(key)) return sub + ": not a key of the record";
            // Recurses with the longer path and returns the first difference found, such as
            // "json.nExp: 1.5 is read as 1".
            std::string d = difference(given[key], held[key], sub);
            if (!d.empty()) return d;
        }
        return std::string();
    }
    if (given.isArray()) {
        if (!held.isArray()) return path + ": a list where the record holds " + shortJson(held);
        // A shorter list passes: two elements given where the record keeps four are compared one
        // by one, and the other two are ignored.
        if (given.size() > held.size())
            return path + ": " + std::to_string(given.size()) + " elements where the record keeps " +
                   std::to_string(held.size());
        for (Json::ArrayIndex i = 0; i < given.size(); ++i) {
            std::string d = difference(given[i], held[i], path + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return std::string();
    }
    if (given.isString() && held.isString() && given.asString() == held.asString()) return std::string();
    if (given.isBool() && held.isBool() && given.asBool() == held.asBool()) return std::string();
    double a = 0, b = 0;
    // A number in the line may come back as a text, as 64-bit values do: 3600 matches "3600". The
    // reverse, a text that the record holds as a number, counts as a difference.
    if (given.isNumeric() && !held.isBool() && numberOf(given, a) && numberOf(held, b) && sameNumber(a, b))
        return std::string();
    return path + ": " + shortJson(given) + " is read as " + shortJson(held);
}

}  // namespace

// Does not clear `text` until the file has passed the type and size checks. A failure during
// reading can leave part of the content there, so use it only when the result is true.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& text, std::string& why) {
    // O_NONBLOCK: a FIFO without a writer does not hold the start.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok || !S_ISREG(st.st_mode)) {
        // The reason is taken before close, which may change errno.
        why = !ok ? std::strerror(errno)
                  : S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file (a FIFO, device or socket)";
        ::close(fd);
        return false;
    }
    // Refuses a file that is too large before reading a byte of it.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        why = "larger than " + std::to_string(maxBytes) + " bytes";
        ::close(fd);
        return false;
    }
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before any data came; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // The file can grow after fstat, so the limit is checked again on the bytes really read.
        if (text.size() > maxBytes) {
            why = "larger than " + std::to_string(maxBytes) + " bytes";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool Stubs::load(const std::string& path, std::string& error) {
    std::string text, why;
    if (!readRegularFile(path, kMaxFileBytes, text, why)) {
        error = path + ": cannot be read: " + why;
        return false;
    }
    // The path doubles as the name that begins every error message.
    return loadText(text, path, error);
}

// Stops at the first bad line; the stubs of the lines before it are in stubs_ by then.
bool Stubs::loadText(const std::string& text, const std::string& name, std::string& error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // A repeated key would otherwise silently replace the earlier value.
    builder["rejectDupKeys"] = true;
    // Text after the object's closing brace makes the line an error.
    builder["failIfExtra"] = true;
    builder["stackLimit"] = static_cast<int>(kMaxDepth);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        const std::string where = name + " line " + std::to_string(number) + ": ";
        const size_t first = line.find_first_not_of(" \t\r");
        // Blank lines and '#' lines are skipped after being counted, so error messages give the
        // file's real line numbers.
        if (first == std::string::npos || line[first] == '#') continue;
        Json::Value stub;
        std::string why;
        bool parsed = false;
        try {
            parsed = reader->parse(line.data(), line.data() + line.size(), &stub, &why);
        } catch (const std::exception&) {
            // The reader throws past its depth limit.
            why = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
        }
        if (!parsed || !stub.isObject()) {
            // A line such as [1] parses without an error, so `why` is empty and the message ends
            // early.
            error = where + "not a JSON object" + (why.empty() ? "" : ": " + why);
            return false;
        }
        // A misspelt "json" would otherwise go unnoticed and send the record's defaults.
        for (const std::string& key : stub.getMemberNames())
            if (key != "request" && key != "reply" && key != "json") {
                error = where + "unknown key \"" + key + "\" (a stub has \"request\", \"reply\" and \"json\")";
                return false;
            }
        unsigned request = 0, reply = 0;
        // A missing key reads as null, which parseCode refuses.
        if (!parseCode(stub["request"], request) || !parseCode(stub["reply"], reply)) {
            error = where + "\"request\" and \"reply\" must be command codes of four hex digits";
            return false;
        }
        // isMember comes first because stub["json"] would add the key as null, and the "{}"
        // default below would no longer apply.
        if (stub.isMember("json") && !stub["json"].isObject()) {
            error = where + "\"json\" must be an object";
            return false;
        }
        auto old = stubs_.find(request);
        if (old != stubs_.end()) {
            char code[8];
            std::snprintf(code, sizeof code, "%04x", request);
            error = where + "request " + code + " is stubbed already (line " + std::to_string(old->second.line) + ")";
            return false;
        }
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        Stub s;
        s.reply = static_cast<int>(reply);
        s.json = stub.isMember("json") ? Json::writeString(writer, stub["json"]) : "{}";
        s.line = number;
        // Read by the record now, so a stub the record refuses, or would send
        // otherwise than the line says, stops the start.
        std::string held;
        if (!replyAsRead(s.reply, s.json, held, why)) {
            error = where + why;
            return false;
        }
        Json::Value heldJson;
        std::string ignored;
        bool readBack = false;
        try {
            // The same reader and depth limit serve the record's text; a throw leaves readBack
            // false, which is reported as a difference.
            readBack = reader->parse(held.data(), held.data() + held.size(), &heldJson, &ignored);
        } catch (const std::exception&) {
        }
        const std::string differs =
            readBack ? difference(stub.isMember("json") ? stub["json"] : Json::Value(Json::objectValue), heldJson, "json")
                     : std::string("json: the record's text does not read back");
        if (!differs.empty()) {
            error = where + differs;
            return false;
        }
        std::string packet;
        // Tries the write with an empty session and drops the packet, so a reply too large for the
        // buffer is found at load time.
        if (!encodeReply(s.reply, s.json, Session{}, packet, why)) {
            error = where + why;
            return false;
        }
        // Stored last, once every check has passed.
        stubs_[request] = s;
    }
    return true;
}

// Encodes on each call because the header depends on the session. When no stub exists `what` is
// left alone; when encoding fails it names the line and the reason.
bool Stubs::answer(unsigned requestCode, const Session& session, std::string& reply, std::string& what) const {
    auto it = stubs_.find(requestCode);
    if (it == stubs_.end()) return false;
    std::string why;
    if (!encodeReply(it->second.reply, it->second.json, session, reply, why)) {
        what = "stub of line " + std::to_string(it->second.line) + ": " + why;
        return false;
    }
    what = "stub of line " + std::to_string(it->second.line);
    return true;
}

}  // namespace demo
