/*
 * Reads a file of stubbed replies into a map keyed by request code, and later encodes the matching
 * entry for each request. Loading checks each stub by encoding it once and stops at the first bad
 * line. Answering encodes again, because the packet depends on the session of the request.
 */
#include "Stubs.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace demo {
namespace {

// Four hex digits ("0404"), as codes are written in replies and captures.
bool parseCode(const Json::Value& v, unsigned& out) {
    if (!v.isString() || v.asString().size() != 4) return false;
    const std::string s = v.asString();
    char* end = nullptr;
    const unsigned long code = std::strtoul(s.c_str(), &end, 16);
    // strtoul accepts a leading sign or space, so "+404" would otherwise pass as 0404. The test on
    // `end` catches text such as "04g4", where reading stops at the g.
    if (*end != '\0' || s[0] == '+' || s[0] == '-' || s[0] == ' ') return false;
    out = static_cast<unsigned>(code);
    return true;
}

}  // namespace

bool Stubs::load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string text;
    int number = 0;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, text)) {
        // Blank and comment lines are counted too, so the number in a message matches the line in
        // an editor.
        ++number;
        const std::string where = path + " line " + std::to_string(number) + ": ";
        const size_t first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos || text[first] == '#') continue;
        Json::Value line;
        std::string why;
        if (!reader->parse(text.data(), text.data() + text.size(), &line, &why) || !line.isObject()) {
            error = where + "not a JSON object" + (why.empty() ? "" : ": " + why);
            return false;
        }
        unsigned request = 0, reply = 0;
        // A missing key yields a null value here, which parseCode refuses because it is not a
        // string.
        if (!parseCode(line["request"], request) || !parseCode(line["reply"], reply)) {
            error = where + "\"request\" and \"reply\" must be command codes of four hex digits";
            return false;
        }
        if (line.isMember("json") && !line["json"].isObject()) {
            error = where + "\"json\" must be an object";
            return false;
        }
        // Keys are parsed numbers, so "040A" and "040a" count as the same request.
        auto old = stubs_.find(request);
        if (old != stubs_.end()) {
            char code[8];
            std::snprintf(code, sizeof code, "%04x", request);
            error = where + "request " + code + " is stubbed already (line " + std::to_string(old->second.line) + ")";
            return false;
        }
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        Stub stub;
        stub.reply = static_cast<int>(reply);
        stub.json = line.isMember("json") ? Json::writeString(writer, line["json"]) : "{}";
        stub.line = number;
        // Written once now, so a stub the record refuses stops the start.
        std::string packet;
        if (!encodeReply(stub.reply, stub.json, Session{}, packet, why)) {
            error = where + why;
            return false;
        }
        // Stubs from earlier lines stay in the map when a later line fails, so a caller should not
        // go on to use the object after false.
        stubs_[request] = stub;
    }
    return true;
}

bool Stubs::answer(unsigned requestCode, const Session& session, std::string& reply, std::string& what) const {
    auto it = stubs_.find(requestCode);
    // `what` stays untouched for a code without a stub, but is set when encoding fails; the caller
    // in main.cpp tells the two cases apart by that.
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
