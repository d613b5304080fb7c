// Request encoding for the transport: a request kind and the script's UTF-8
// JSON text (or a document built from a script's table) become the server's
// binary packet, its header carrying the session globals' values, through
// the codec (WireCodec.h). Also reads JSON resource files for scripts
// (JsonFile.cpp).
// Main thread only; no state between calls.
#pragma once

#include <string>

#include "Classes/Protocol/WireStatus.h"
#include "engine/core/SettingsTable.h"

namespace fastjson {
class Document;
}

class SourceValue;

class CJsonParse {
public:
    // The packet of request kind `kind` for the script's UTF-8 JSON text in
    // `out`; when none is produced `out` is empty, the status says why and
    // one line logs it ("newBuffByJson: kind 62 refused: field ...").
    static WireStatus newBuffByJson(int kind, const char* json, std::string& out);
    // The same from a document built by hand (a script's table, see
    // NetTable), with the same log lines; the status says why on failure.
    static WireStatus encode(int kind, const fastjson::Document& doc, std::string& packet);
    // The same from a value read from elsewhere (a script's table read in
    // place, see JsonSource.h).
    static WireStatus encode(int kind, const SourceValue& root, std::string& packet);
    // The file's JSON, re-written compactly with a final newline, or "".
    static std::string readJsonFile(const char* path);

    // A request's top-level keys are checked against its record: a key the
    // record does not declare is logged once per kind and key in a run, for
    // the first 1000 pairs (it is ignored, so the field a misspelt key meant
    // sends its type's zero). Strictly (the
    // stored setting kStrictKey, or setStrict for this run, as the host's
    // --strict does) an unknown or a missing key refuses the request with
    // the refusal line ("newBuffByJson: kind 62 refused: unknown key ...").
    static constexpr const char* kStrictKey = eng::setting::kNetStrictRequests.key;
    static void setStrict(bool on);
    // Development (the host's --watch or --strict, or the stored
    // kStrictKey): a script's request mistake raises at its call (see
    // LuaNetWork::sendGameTable) instead of only being logged.
    static void setDevelopment(bool on);
    // What a script did wrong in the request `root` of `kind`, as it stands
    // with the session of this moment: "" when it encodes with no unknown
    // and no missing top-level key, else one sentence naming the kind, the
    // field and the nearest key when one is close ("kind 62
    // (SGBuySTHFromStore): unknown key "nItemId" (did you mean nItemID?)").
    // Logs nothing. `refused` tells a request that gives no packet from
    // one that is only sent with a key mistake.
    static std::string checkRequest(int kind, const SourceValue& root, bool* refused = nullptr);
    // The same for a JSON text (sendGameData's request).
    static std::string checkRequest(int kind, const char* json, bool* refused = nullptr);
    static bool development();
};
