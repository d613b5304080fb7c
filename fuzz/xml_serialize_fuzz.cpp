// XML written from scripts' tables: the bytes describe a tree of Lua tables
// (names, attributes, texts and children of any bytes, numbers, booleans,
// other types and tables inside themselves), built in both forms the
// modules take: Xml's {name, attrs, children} and xml's tag tables. Besides
// the sanitizers: a write either fails with a message or gives text that
// reads back.
#include <lua.hpp>

#include <cstdint>
#include <string>

#include "engine/xml/XmlModule.h"
#include "FuzzSupport.h"

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string text() {
        const size_t n = byte() % 12;
        std::string s;
        for (size_t i = 0; i < n && at < size; ++i) s += static_cast<char>(data[at++]);
        return s;
    }
};

// Pushes a scalar or an odd value chosen by the next byte.
void pushValue(lua_State* L, Bytes& in) {
    switch (in.byte() % 6) {
        case 0: lua_pushnumber(L, static_cast<int8_t>(in.byte()) / 4.0); break;
        case 1: lua_pushboolean(L, in.byte() & 1); break;
        case 2: lua_pushcfunction(L, [](lua_State*) { return 0; }); break;
        default: {
            const std::string s = in.text();
            lua_pushlstring(L, s.data(), s.size());
        }
    }
}

// Builds a tree at the top of the stack; `root` is the first table, which
// a child may refer to again.
void build(lua_State* L, Bytes& in, int depth, bool tagForm, int root) {
    lua_newtable(L);
    const int t = lua_gettop(L);
    const std::string name = (in.byte() & 7) ? in.text() : "n";
    lua_pushlstring(L, name.data(), name.size());
    if (tagForm) lua_rawseti(L, t, 0); else lua_setfield(L, t, "name");
    if (!tagForm) lua_newtable(L);  // attrs
    const int attrs = tagForm ? t : lua_gettop(L);
    for (int n = in.byte() % 4; n > 0; --n) {
        const std::string key = in.text();
        lua_pushlstring(L, key.data(), key.size());
        pushValue(L, in);
        lua_rawset(L, attrs);
    }
    if (!tagForm) lua_setfield(L, t, "attrs");
    if (!tagForm) lua_newtable(L);  // children
    const int children = tagForm ? t : lua_gettop(L);
    int i = 0;
    for (int n = in.byte() % 4; n > 0 && in.at < in.size; --n) {
        const uint8_t kind = in.byte() % 8;
        if (kind == 0 && root) lua_pushvalue(L, root);
        else if (kind < 4 && depth < 6) build(L, in, depth + 1, tagForm, root ? root : t);
        else pushValue(L, in);
        lua_rawseti(L, children, ++i);
    }
    if (!tagForm) lua_setfield(L, t, "children");
}

lua_State* state() {
    static lua_State* L = [] {
        lua_State* s = luaL_newstate();
        luaL_openlibs(s);
        eng::openXml(s);
        return s;
    }();
    return L;
}

std::string textAt(lua_State* L, int index) {
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return s ? std::string(s, n) : std::string("(not a string)");
}

// Calls module.fn on the value at the top of the stack, replacing it with
// the two results.
void call(lua_State* L, const char* module, const char* fn) {
    lua_getglobal(L, module);
    lua_getfield(L, -1, fn);
    lua_remove(L, -2);
    lua_insert(L, -2);
    FUZZ_CHECK(lua_pcall(L, 1, 2, 0) == 0, textAt(L, -1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    lua_State* L = state();
    for (int form = 0; form < 2; ++form) {
        Bytes in{data, size};
        const bool tagForm = form == 1;
        build(L, in, 0, tagForm, 0);
        call(L, tagForm ? "xml" : "Xml", tagForm ? "str" : "serialize");
        if (lua_isnil(L, -2)) {
            FUZZ_CHECK(lua_type(L, -1) == LUA_TSTRING, "a refusal says why");
        } else {
            const std::string written = textAt(L, -2);
            lua_pushvalue(L, -2);
            call(L, tagForm ? "xml" : "Xml", tagForm ? "eval" : "parse");
            FUZZ_CHECK(!lua_isnil(L, -2), "written text reads back: " + written + " / " + textAt(L, -1));
        }
        lua_settop(L, 0);
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
