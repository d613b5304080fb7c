// The version file: any bytes are cut into pieces as the updater cuts them,
// grouped into the version list as getVersionList writes it, and decoded as
// the scripts decode it (cjson, as the sample game does). Properties:
// - no piece is empty or holds a separator, and their bytes are the file's
//   bytes less the separators; past the piece bound there are none;
// - the list is "" or JSON that a strict reader reads: null, or an array of
//   objects with a text name, a finite non-negative size and two booleans;
// - cjson decodes the text the scripts get into a table of that many
//   entries, each size a finite number.
#include <json/json.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "Classes/HotUpdate/CustomAssetsManager.h"
#include "FuzzSupport.h"
#include "engine/net/Updater.h"
#include "engine/script/Script.h"

namespace {

constexpr uint64_t kMaxPieces = 512;  // keeps a run fast; the bound's own edge is tested too

// A Lua state with cjson's decode as the global `decode`, made for each
// input and closed after it, so every input starts from the same state and
// the per-input leak check stays on (nullptr when the build has no cjson).
struct Scripts {
    lua_State* L = luaL_newstate();
    Scripts() {
        luaL_openlibs(L);
        bool ok = eng::openLuaExtensions(L);
        if (ok) {
            lua_getglobal(L, "require");
            lua_pushstring(L, "cjson");
            ok = lua_pcall(L, 1, 1, 0) == 0 && lua_istable(L, -1);
        }
        if (ok) {
            lua_getfield(L, -1, "decode");
            lua_setglobal(L, "decode");
        }
        lua_settop(L, 0);
        if (!ok) {
            lua_close(L);
            L = nullptr;
        }
    }
    ~Scripts() {
        if (L) lua_close(L);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    const bool kept = eng::splitVersionFile(body, kMaxPieces, pieces);
    std::string joined, separatorsGone;
    for (const std::string& p : pieces) {
        FUZZ_CHECK(!p.empty(), "an empty piece");
        FUZZ_CHECK(p.find_first_of("&\n") == std::string::npos, p);
        joined += p;
    }
    for (char c : body)
        if (c != '&' && c != '\n') separatorsGone += c;
    FUZZ_CHECK(!kept || joined == separatorsGone, "the pieces are not the file's bytes");
    FUZZ_CHECK(kept || pieces.empty(), "pieces past the bound");
    FUZZ_CHECK(pieces.size() <= kMaxPieces, std::to_string(pieces.size()));

    if (pieces.empty()) return 0;  // getVersionList gives "" without reading further
    const std::string json = CustomAssetsManager::versionListJson(pieces);
    if (json.empty()) return 0;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["allowSpecialFloats"] = false;
    builder["strictRoot"] = false;  // "null" when no group is complete
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value list;
    std::string why;
    bool parsed = false;
    try {
        parsed = reader->parse(json.data(), json.data() + json.size(), &list, &why);
    } catch (...) {
    }
    FUZZ_CHECK(parsed, json + why);
    FUZZ_CHECK(list.isNull() || list.isArray(), json);
    for (const Json::Value& v : list) {
        FUZZ_CHECK(v.isObject() && v["versionName"].isString() && v["bForced"].isBool() && v["bDownLoadApp"].isBool(),
                   json);
        FUZZ_CHECK(v["packageSize"].isNumeric() && std::isfinite(v["packageSize"].asDouble()) &&
                       v["packageSize"].asDouble() >= 0,
                   json);
    }

    Scripts scripts;
    if (lua_State* L = scripts.L) {
        lua_getglobal(L, "decode");
        lua_pushlstring(L, json.data(), json.size());
        FUZZ_CHECK(lua_pcall(L, 1, 1, 0) == 0, json + (lua_tostring(L, -1) ? lua_tostring(L, -1) : ""));
        if (list.isArray()) {
            FUZZ_CHECK(lua_istable(L, -1) && lua_objlen(L, -1) == list.size(), json);
            for (int i = 1; i <= static_cast<int>(list.size()); ++i) {
                lua_rawgeti(L, -1, i);
                lua_getfield(L, -1, "packageSize");
                FUZZ_CHECK(lua_isnumber(L, -1) && std::isfinite(lua_tonumber(L, -1)), json);
                lua_pop(L, 2);
            }
        }
        lua_settop(L, 0);
    }
    return 0;
}
