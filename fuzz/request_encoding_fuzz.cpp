// Request encoding: a request kind and any text through
// CJsonParse::newBuffByJson. The first byte picks the kind from -1..150
// (every table row and a few past it); a first byte of 0xFF takes the next
// four bytes as any int kind. The rest, NUL-terminated, is the script's text.
// For a built kind the record is also filled through jsoncpp alone: the
// quick reader that DeSerialize tries first must agree with it exactly.
// The same bytes are also read as a recipe for a script's table (see
// buildValue), which NetTable.encode reads in place: it must give the
// packet, or the refusal, that cjson.encode's text of it gives on the JSON
// path, and its check the mistake that the text's check names (or cjson's
// error).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <lua.hpp>

#include <cmath>
#include <vector>

#include "Classes/LuaCustom/NetTable.h"
#include "Classes/NetUtils/CJsonParse.h"
#include "Classes/NetUtils/LuaTables.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "engine/script/Script.h"
#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/Protocol/FastJson.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "FuzzSupport.h"

namespace {

// Reads a table recipe: each byte picks what comes next.
struct Recipe {
    const uint8_t* p;
    const uint8_t* end;
    const std::vector<std::string>& keys;  // the record's own keys, to reach its fields
    int budget = 400;                      // values at most, so a run stays short
    // A whole number key past 2^31 - 1: cjson's array test then converts
    // it to an int out of range (undefined; on x86 its verdict depends on
    // the order of the keys). Such a table is not compared.
    bool hugeIndex = false;
    unsigned byte() { return p < end ? *p++ : 0; }
    double raw() {
        double d = 0;
        const size_t n = static_cast<size_t>(end - p) < sizeof d ? static_cast<size_t>(end - p) : sizeof d;
        std::memcpy(&d, p, n);
        p += n;
        return d;
    }
    void text(lua_State* L) {
        const size_t n = byte() % 24;
        const size_t have = static_cast<size_t>(end - p) < n ? static_cast<size_t>(end - p) : n;
        lua_pushlstring(L, reinterpret_cast<const char*>(p), have);
        p += have;
    }
    void key(lua_State* L) {
        switch (byte() % 6) {
            case 0:
            case 1:
                if (!keys.empty()) {
                    const std::string& k = keys[byte() % keys.size()];
                    lua_pushlstring(L, k.data(), k.size());
                    return;
                }
                lua_pushinteger(L, 1);
                return;
            case 2: lua_pushinteger(L, static_cast<lua_Integer>(byte() % 40) - 2); return;
            case 3: {
                const double k = raw();
                hugeIndex = hugeIndex || (k > 2147483647.0 && std::floor(k) == k);
                lua_pushnumber(L, k);
                return;
            }
            case 4: text(L); return;
            default: lua_pushboolean(L, 1); return;  // cjson refuses
        }
    }
    // Pushes one value (a table when depth allows).
    void value(lua_State* L, int depth) {
        if (--budget <= 0 || p >= end) {
            lua_pushinteger(L, 0);
            return;
        }
        switch (byte() % 13) {
            case 0: lua_pushnil(L); return;
            case 1: lua_pushboolean(L, byte() & 1); return;
            case 2: lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int8_t>(byte()))); return;
            case 3: {
                uint32_t v = 0;
                for (int i = 0; i < 4; ++i) v |= byte() << (8 * i);
                lua_pushnumber(L, static_cast<double>(static_cast<int32_t>(v)) * ((v & 1) ? 1.0 : 4096.0));
                return;
            }
            case 4: lua_pushnumber(L, raw()); return;  // reals, NaN, Inf, 2^63 ...
            case 5: text(L); return;
            case 6: lua_pushlightuserdata(L, nullptr); return;  // cjson.null
            case 7: lua_getglobal(L, "print"); return;           // cjson refuses
            case 8:
            case 9: {
                if (depth > 6 || !lua_checkstack(L, 4)) break;
                const unsigned n = byte() % 8;
                lua_createtable(L, 0, static_cast<int>(n));
                for (unsigned i = 0; i < n; ++i) {
                    key(L);
                    value(L, depth + 1);
                    // No script can make a NaN key, and a nil value is no entry.
                    const bool nanKey = lua_type(L, -2) == LUA_TNUMBER && std::isnan(lua_tonumber(L, -2));
                    if (lua_isnil(L, -1) || nanKey) {
                        lua_pop(L, 2);
                        continue;
                    }
                    lua_rawset(L, -3);
                }
                return;
            }
            case 10:
            case 11: {
                if (depth > 6 || !lua_checkstack(L, 4)) break;
                const unsigned n = byte() % 40;
                const unsigned hole = byte();
                lua_createtable(L, static_cast<int>(n), 0);
                for (unsigned i = 1; i <= n; ++i) {
                    value(L, depth + 1);
                    lua_rawseti(L, -2, static_cast<int>(i == hole ? i * 3 : i));
                }
                return;
            }
            default: {
                // Nested past cjson's limit.
                if (byte() % 8 != 0) break;
                lua_newtable(L);
                const int root = lua_gettop(L);
                lua_pushvalue(L, root);
                for (int i = 0; i < 1001; ++i) {
                    lua_newtable(L);
                    lua_pushvalue(L, -1);
                    lua_setfield(L, -3, "x");
                    lua_remove(L, -2);
                }
                lua_pop(L, 1);
                return;
            }
        }
        lua_pushinteger(L, 1);
    }
};

lua_State* tableState() {
    static lua_State* L = nullptr;
    if (!L) {
        L = eng::ScriptEngine::mainEngine()->state();
        nettable::open(L);
    }
    return L;
}

// NetTable.encode of the recipe's table against cjson.encode's text of it
// through the JSON path.
void tablePathAgrees(int kind, const uint8_t* data, size_t size) {
    lua_State* L = tableState();
    const int top = lua_gettop(L);
    std::vector<std::string> keys;
    if (const RequestKind* k = findRequestKind(kind)) {
        std::unique_ptr<AnyRecord> probe = k->make();
        for (const CJsonSerialize::Step& st : probe->record().wireLayout())
            if (st.key) keys.push_back(st.key);
        keys.push_back("head");
    }
    Recipe recipe{data, data + size, keys};
    lua_getglobal(L, "NetTable");
    lua_getfield(L, -1, "encode");
    lua_pushinteger(L, kind);
    recipe.value(L, 0);
    const int table = lua_gettop(L);
    // cjson's text of it, when cjson is there and takes it.
    std::string text, cjsonError;
    bool haveText = false, haveCjson = false;
    lua_getglobal(L, "require");
    lua_pushstring(L, "cjson");
    if (lua_pcall(L, 1, 1, 0) == 0 && lua_istable(L, -1)) {
        haveCjson = true;
        lua_getfield(L, -1, "encode");
        lua_pushvalue(L, table);
        const bool encoded = lua_pcall(L, 1, 1, 0) == 0;
        if (lua_isstring(L, -1)) {
            size_t n = 0;
            const char* t = lua_tolstring(L, -1, &n);
            (encoded ? text : cjsonError).assign(t, n);
            haveText = encoded;
        }
    }
    lua_settop(L, table);
    // sendGameTable's check of the table names the mistake that the text's
    // check names, or cjson's own error where cjson refuses the table.
    bool refused = false, encodable = true;
    const std::string mistake = luatables::check(L, kind, table, refused, encodable);
    const bool called = lua_pcall(L, 2, 2, 0) == 0;
    FUZZ_CHECK(called, "NetTable.encode raised");
    std::string tablePacket;
    const bool havePacket = lua_isstring(L, -2) != 0;
    if (havePacket) {
        size_t n = 0;
        const char* p = lua_tolstring(L, -2, &n);
        tablePacket.assign(p, n);
    } else {
        FUZZ_CHECK(lua_isstring(L, -1), "a refusal says why");
    }
    lua_settop(L, top);
    // Every input ends with what it made collected, so each starts from the
    // same state (and the per-input leak check stays on).
    lua_gc(L, LUA_GCCOLLECT, 0);
    // No cjson on this machine, or a table whose verdict is cjson's
    // undefined behaviour: the table path alone.
    if (!haveCjson || recipe.hugeIndex) return;
    std::string jsonPacket;
    const bool jsonOk = haveText && codec::encodeRequest(kind, text.c_str(), WireSession(), jsonPacket).isOk();
    FUZZ_CHECK(havePacket == jsonOk, "the table and JSON paths disagree on refusing, kind " + std::to_string(kind) +
                                         ": " + (haveText ? text : std::string("(cjson refuses)")));
    FUZZ_CHECK(tablePacket == jsonPacket, "the table and JSON paths give other packets, kind " + std::to_string(kind));
    FUZZ_CHECK(encodable == haveText, "the table check and cjson disagree on encoding, kind " + std::to_string(kind));
    FUZZ_CHECK(refused == !havePacket, "the table check and the packet disagree, kind " + std::to_string(kind));
    // Which unknown key is named first follows the members' order, which
    // the JSON path keeps only for a text its quick reader takes (the
    // classic reader's members come in key order).
    if (haveText && !fastjson::Document().parse(text.data(), text.size())) return;
    FUZZ_CHECK(mistake == (haveText ? CJsonParse::checkRequest(kind, text.c_str()) : cjsonError),
               "the table check names another mistake than the JSON path, kind " + std::to_string(kind) + ": " + mistake +
                   " / " + (haveText ? CJsonParse::checkRequest(kind, text.c_str()) + " of " + text : cjsonError));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    if (size < 1) return 0;
    int kind = static_cast<int>(data[0] % 152) - 1;
    size_t offset = 1;
    if (data[0] == 0xFF && size >= 5) {
        std::memcpy(&kind, data + 1, sizeof kind);
        offset = 5;
    }
    const std::string json(reinterpret_cast<const char*>(data) + offset, size - offset);
    tablePathAgrees(kind, data + offset, size - offset);

    if (const RequestKind* k = findRequestKind(kind)) {
        std::unique_ptr<AnyRecord> quick = k->make();
        std::unique_ptr<AnyRecord> slow = k->make();
        const bool q = quick->record().DeSerialize(json.c_str());
        fastjson::Document classic;
        const bool s = classic.readClassic(json.c_str(), std::strlen(json.c_str())) &&
                       slow->record().DoDeSerialize(classic);
        FUZZ_CHECK(q == s, std::string("quick and jsoncpp readers disagree on accepting, ") + k->name);
        FUZZ_CHECK(quick->record().Serialize() == slow->record().Serialize(),
                   std::string("quick and jsoncpp readers fill the record differently, ") + k->name);
        ByteBuffer a(4096), b(4096);
        quick->record().writeWire(&a);
        slow->record().writeWire(&b);
        FUZZ_CHECK(a.getLength() == b.getLength() && std::memcmp(a.getBuffer(), b.getBuffer(), a.getLength()) == 0,
                   std::string("quick and jsoncpp readers give other bytes, ") + k->name);
    }

    // A packet only for a built kind, inside the record buffer, its command
    // code first; none leaves the output empty.
    std::string out = "left over";
    const bool made = CJsonParse::newBuffByJson(kind, json.c_str(), out).isOk();
    FUZZ_CHECK(made == !out.empty(), "a packet exactly when the status says so");
    if (!made) return 0;
    const RequestKind* entry = findRequestKind(kind);
    FUZZ_CHECK(entry != nullptr, "a packet only for a built kind, kind " + std::to_string(kind));
    FUZZ_CHECK(out.size() >= 2 && out.size() <= 1024, "packet inside the record buffer, len " + std::to_string(out.size()));
    const int code = (static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]);
    FUZZ_CHECK(code == entry->code, "packet starts with the kind's command code");
    return 0;
}
