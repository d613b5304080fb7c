#include "Classes/NetUtils/CJsonParse.h"

#include <cstring>
#include <set>
#include <utility>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"

namespace {

WireSession sessionValues() {
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    return WireSession{g->headerOnlyId(), static_cast<uint32_t>(g->headerHashKey()), g->headerServerId()};
}

// The keys warned about in this run, and the run's own strictness.
struct KeyWarnings {
    std::set<std::pair<int, std::string>> warned;
    bool strict = false;
};

KeyWarnings& keyWarnings() { return eng::Context::current().service<KeyWarnings>(); }

codec::KeyCheck keyCheck() {
    codec::KeyCheck check;
    check.strict = keyWarnings().strict || eng::Settings::get().flag(eng::setting::kNetStrictRequests);
    return check;
}

// A key the record does not declare, once per kind and key.
void warnUnknownKeys(int kind, const codec::KeyCheck& check) {
    if (check.unknown.empty()) return;
    KeyWarnings& w = keyWarnings();
    for (const std::string& key : check.unknown)
        if (w.warned.insert({kind, key}).second)
            eng::logWarning("newBuffByJson: kind %d has no key \"%s\": it is ignored", kind, key.c_str());
}

// One line with the kind and the reason for a request that gives no packet;
// a text the record cannot take (not JSON, a value that does not fit, a
// character GBK lacks) also logs the deserialiser's own line first.
void logRefusal(int kind, const WireStatus& st) {
    switch (st.code()) {
        case WireStatus::Code::Ok: return;
        case WireStatus::Code::Empty: eng::log("参数错误..."); return;
        case WireStatus::Code::Refused: return;  // the record logged why
        case WireStatus::Code::TooLarge:
            eng::log("newBuffByJson: kind %d %s, request refused", kind, st.message().c_str());
            return;
        case WireStatus::Code::BadJson:
        case WireStatus::Code::TextRefused:
            eng::log("json反序列化错误...");
            eng::log("newBuffByJson: kind %d refused: %s", kind, st.message().c_str());
            return;
        default: eng::log("newBuffByJson: kind %d refused: %s", kind, st.message().c_str()); return;
    }
}

}  // namespace

WireStatus CJsonParse::newBuffByJson(int kind, const char* json, std::string& out) {
    codec::KeyCheck check = keyCheck();
    WireStatus st = codec::encodeRequest(kind, json, sessionValues(), out, &check);
    warnUnknownKeys(kind, check);
    logRefusal(kind, st);
    return st;
}

WireStatus CJsonParse::encode(int kind, const fastjson::Document& doc, std::string& packet) {
    codec::KeyCheck check = keyCheck();
    WireStatus st = codec::encodeRequest(kind, doc, sessionValues(), packet, &check);
    warnUnknownKeys(kind, check);
    logRefusal(kind, st);
    return st;
}

WireStatus CJsonParse::encode(int kind, const SourceValue& root, std::string& packet) {
    codec::KeyCheck check = keyCheck();
    WireStatus st = codec::encodeRequest(kind, root, sessionValues(), packet, &check);
    warnUnknownKeys(kind, check);
    logRefusal(kind, st);
    return st;
}

void CJsonParse::setStrict(bool on) { keyWarnings().strict = on; }
