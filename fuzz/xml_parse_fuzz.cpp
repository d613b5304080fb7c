// XML documents: any bytes reach the expat reader, directly and through the
// scripts' Xml module. Besides the sanitizers: a refused text says why; an
// accepted one writes out, and the written text reads back and writes the
// same again; the module gives what the C++ reader and writer give.
#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/xml/XmlDocument.h"
#include "engine/xml/XmlModule.h"
#include "FuzzSupport.h"

namespace {

lua_State* moduleState() {
    static lua_State* L = [] {
        lua_State* s = luaL_newstate();
        luaL_openlibs(s);
        eng::openXml(s);
        luaL_loadstring(s, "local text = ... local d, e = Xml.parse(text) "
                           "if not d then return nil, e end return Xml.serialize(d)");
        lua_setglobal(s, "roundTrip");
        // The tag-table form: the same verdict as Xml.parse, and what str
        // writes of it reads back.
        luaL_loadstring(s, "local text, accepted = ... local d, e = xml.eval(text) "
                           "if (d ~= nil) ~= accepted then return 'xml.eval and Xml.parse disagree' end "
                           "if not d then return 'ok' end local s, why = xml.str(d) "
                           "if not s then return 'str refused what eval read: ' .. why end "
                           "if not xml.eval(s) then return 'str wrote what does not read back: ' .. s end "
                           "return 'ok'");
        lua_setglobal(s, "tagForm");
        return s;
    }();
    return L;
}

// Scripts' tables have no attribute order: the module writes them sorted.
void sortAttributes(eng::XmlElement& el) {
    std::sort(el.attributes.begin(), el.attributes.end());
    for (eng::XmlNode& c : el.children)
        if (c.element) sortAttributes(*c.element);
}

std::string luaText(lua_State* L, int index) {
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return s ? std::string(s, n) : std::string("(not a string)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::quietLog();
    const char* text = reinterpret_cast<const char*>(data);
    eng::XmlElement root;
    const std::string error = eng::parseXml(text, size, root);
    std::string written, sorted;
    if (error.empty()) {
        FUZZ_CHECK(!root.name.empty(), "an accepted text has a root");
        FUZZ_CHECK(eng::writeXml(root, written).empty(), "what was read can be written");
        eng::XmlElement again;
        FUZZ_CHECK(eng::parseXml(written.data(), written.size(), again).empty(), written);
        std::string twice;
        FUZZ_CHECK(eng::writeXml(again, twice).empty() && twice == written, written + " / " + twice);
        sortAttributes(root);
        eng::writeXml(root, sorted);
    } else {
        FUZZ_CHECK(root.name.empty() && root.children.empty(), "a refused text leaves no tree");
    }

    lua_State* L = moduleState();
    lua_getglobal(L, "roundTrip");
    lua_pushlstring(L, text, size);
    FUZZ_CHECK(lua_pcall(L, 1, 2, 0) == 0, luaText(L, -1));
    if (error.empty())
        FUZZ_CHECK(luaText(L, -2) == sorted, "the module writes what the writer writes: " + luaText(L, -1));
    else
        FUZZ_CHECK(lua_isnil(L, -2) && luaText(L, -1) == error, "the module gives the reader's message");
    lua_settop(L, 0);
    lua_getglobal(L, "tagForm");
    lua_pushlstring(L, text, size);
    lua_pushboolean(L, error.empty());
    FUZZ_CHECK(lua_pcall(L, 2, 1, 0) == 0 && luaText(L, -1) == "ok", luaText(L, -1));
    lua_settop(L, 0);
    return 0;
}
