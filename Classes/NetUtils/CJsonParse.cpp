#include "Classes/NetUtils/CJsonParse.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <vector>
#include <utility>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/Protocol/CJsonSerialize.h"
#include "Classes/Protocol/FastJson.h"
#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"

namespace {

// Read anew for each packet, so a request that waited in HttpUtil's queue carries the values of
// the moment it is posted.
WireSession sessionValues() {
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    return WireSession{g->headerOnlyId(), static_cast<uint32_t>(g->headerHashKey()), g->headerServerId()};
}

// The keys warned about in this run (at most kMaxWarnedKeys pairs: a
// script that makes keys from text must not grow it without end), and the
// run's own strictness and development mode.
constexpr size_t kMaxWarnedKeys = 1000;
struct KeyWarnings {
    std::set<std::pair<int, std::string>> warned;
    bool capped = false;
    bool strict = false;
    bool development = false;
};

KeyWarnings& keyWarnings() { return eng::Context::current().service<KeyWarnings>(); }

codec::KeyCheck keyCheck() {
    codec::KeyCheck check;
    check.strict = keyWarnings().strict || eng::Settings::get().flag(eng::setting::kNetStrictRequests);
    return check;
}

// A key the record does not declare, once per kind and key. Strictly the
// key refuses the request and the refusal line names it instead.
void warnUnknownKeys(int kind, const codec::KeyCheck& check) {
    if (check.unknown.empty() || check.strict) return;
    KeyWarnings& w = keyWarnings();
    for (const std::string& key : check.unknown) {
        if (w.warned.size() >= kMaxWarnedKeys && !w.warned.count({kind, key})) {
            if (!w.capped)
                eng::logWarning("newBuffByJson: unknown-key warnings are capped at %zu kind and key pairs; "
                                "no further ones are logged in this run",
                                kMaxWarnedKeys);
            w.capped = true;
            continue;
        }
        if (w.warned.insert({kind, key}).second)
            eng::logWarning("newBuffByJson: kind %d has no key \"%s\": it is ignored", kind, key.c_str());
    }
}

// One line with the kind and the reason for a request that gives no packet;
// a text the record cannot take (not JSON, a value that does not fit, a
// character GBK lacks) also logs the deserialiser's own line first.
// The lines are warnings: a request that is not sent is shown at any level
// short of errors only.
void logRefusal(int kind, const WireStatus& st) {
    switch (st.code()) {
        case WireStatus::Code::Ok: return;
        case WireStatus::Code::Empty: eng::logWarning("参数错误..."); return;
        case WireStatus::Code::Refused: return;  // the record logged why
        case WireStatus::Code::TooLarge:
            eng::logWarning("newBuffByJson: kind %d %s, request refused", kind, st.message().c_str());
            return;
        case WireStatus::Code::BadJson:
        case WireStatus::Code::TextRefused:
            eng::logWarning("json反序列化错误...");
            eng::logWarning("newBuffByJson: kind %d refused: %s", kind, st.message().c_str());
            return;
        default: eng::logWarning("newBuffByJson: kind %d refused: %s", kind, st.message().c_str()); return;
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

namespace {

// Edit distance of the two names, letters compared without case.
size_t distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// " (did you mean nItemID?)" when one of the record's keys is close.
std::string nearestKey(const RequestKind& entry, const std::string& key) {
    std::unique_ptr<AnyRecord> rec = entry.make();
    const fastjson::Document fields = rec->record().DoSerialize();
    const fastjson::FastValue root(&fields, 0);
    if (!root.isObject()) return std::string();
    std::string best;
    size_t bestDistance = 3;  // two edits at most
    for (const std::string& name : root.getMemberNames()) {
        const size_t d = distance(key, name);
        if (d < bestDistance && d < name.size()) {
            best = name;
            bestDistance = d;
        }
    }
    return best.empty() ? std::string() : " (did you mean " + best + "?)";
}

}  // namespace

namespace {

// The sentence of a checked request (see checkRequest).
std::string mistakeOf(int kind, const WireStatus& st, const codec::KeyCheck& keys, bool* refused) {
    if (refused) *refused = !st.isOk();
    const RequestKind* entry = findRequestKind(kind);
    if (!entry) return st.message();
    const std::string head = "kind " + std::to_string(kind) + " (" + entry->name + ")";
    if (!st.isOk()) return head + " refused: " + st.message();
    if (!keys.unknown.empty())
        return head + ": unknown key \"" + keys.unknown.front() + "\"" + nearestKey(*entry, keys.unknown.front());
    if (!keys.missing.empty())
        return head + ": missing key \"" + keys.missing.front() + "\" (an omitted key sends its type's zero)";
    return std::string();
}

}  // namespace

std::string CJsonParse::checkRequest(int kind, const SourceValue& root, bool* refused) {
    codec::KeyCheck keys = keyCheck();
    const WireStatus st = codec::checkRequest(kind, root, sessionValues(), keys);
    return mistakeOf(kind, st, keys, refused);
}

std::string CJsonParse::checkRequest(int kind, const char* json, bool* refused) {
    codec::KeyCheck keys = keyCheck();
    const WireStatus st = codec::checkRequest(kind, json, sessionValues(), keys);
    return mistakeOf(kind, st, keys, refused);
}

void CJsonParse::setStrict(bool on) { keyWarnings().strict = on; }

void CJsonParse::setDevelopment(bool on) { keyWarnings().development = on; }

bool CJsonParse::development() {
    const KeyWarnings& w = keyWarnings();
    return w.development || w.strict || eng::Settings::get().flag(eng::setting::kNetStrictRequests);
}
