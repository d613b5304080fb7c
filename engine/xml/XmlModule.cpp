#include "engine/xml/XmlModule.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Files.h"
#include "engine/core/Settings.h"
#include "engine/xml/XmlDocument.h"

namespace eng {

namespace {

// Pushes the element as a table, emptying the tree's texts as they are
// pushed, so a large document is not held twice. Depth is bounded by the
// reader.
void pushElement(lua_State* L, XmlElement& el) {
    luaL_checkstack(L, 8, "XML nesting");
    lua_createtable(L, 0, 4);
    lua_pushlstring(L, el.name.data(), el.name.size());
    lua_setfield(L, -2, "name");
    lua_createtable(L, 0, static_cast<int>(el.attributes.size()));
    for (const auto& a : el.attributes) {
        lua_pushlstring(L, a.first.data(), a.first.size());
        lua_pushlstring(L, a.second.data(), a.second.size());
        lua_rawset(L, -3);
    }
    lua_setfield(L, -2, "attrs");
    std::string text = el.text();
    lua_pushlstring(L, text.data(), text.size());
    lua_setfield(L, -2, "text");
    std::string().swap(text);
    lua_createtable(L, static_cast<int>(el.children.size()), 0);
    int i = 0;
    for (XmlNode& c : el.children) {
        if (c.element) {
            pushElement(L, *c.element);
            c.element.reset();
        } else {
            lua_pushlstring(L, c.text.data(), c.text.size());
            std::string().swap(c.text);
        }
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "children");
}

int parsed(lua_State* L, const char* text, size_t n) {
    XmlElement root;
    const std::string error = parseXml(text, n, root, xmlMaxTextBytes());
    if (!error.empty()) {
        return pushXmlFailure(L, error);
    }
    pushElement(L, root);
    return 1;
}

int xmlParse(lua_State* L) {
    size_t n = 0;
    const char* text = luaL_checklstring(L, 1, &n);
    return parsed(L, text, n);
}

int xmlLoad(lua_State* L) { return readXmlFile(L, luaL_checkstring(L, 1), parsed); }

// Numbers count as text, so a child 5 is written as "5"; booleans do not.
bool isText(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER; }

// The value must be a string or a number, since lua_tolstring returns null for other types. It
// also changes a number to a string in its stack slot.
std::string textAt(lua_State* L, int index) {
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);  // a number becomes its text on a copy below
    return std::string(s, n);
}

// Reads the table at `index` into `el`; returns "" or why it is no element.
// `budget` is what is left of the bound: each name, value and text read
// takes its bytes, and each element its own size as well (the tree is
// built before it is written), so a table that holds one table many times
// (2^26 elements from 27 tables) stops at the bound instead of filling
// memory.
std::string readElement(lua_State* L, int index, int depth, XmlElement& el, size_t& budget) {
    if (depth > kMaxXmlDepth) return "nesting deeper than 256 levels (or a table inside itself)";
    if (!lua_checkstack(L, 6)) return "nesting too deep for the Lua stack";
    if (!lua_istable(L, index)) return std::string("an element is a table, not a ") + luaL_typename(L, index);
    const auto spend = [&budget](size_t bytes) {
        if (bytes > budget) return false;
        budget -= bytes;
        return true;
    };
    lua_getfield(L, index, "name");
    if (lua_type(L, -1) != LUA_TSTRING) {
        lua_pop(L, 1);
        return "an element needs a string name";
    }
    el.name = textAt(L, -1);
    lua_pop(L, 1);
    if (!spend(sizeof(XmlElement) + sizeof(XmlNode) + el.name.size())) return xmlTooLongError(Files::maxReadBytes());

    lua_getfield(L, index, "attrs");
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            if (lua_type(L, -2) != LUA_TSTRING || !isText(L, -1)) {
                lua_pop(L, 3);
                return "attributes of <" + el.name + "> map names to strings";
            }
            lua_pushvalue(L, -1);  // tolstring on a copy: lua_next needs the key as it was
            std::string value = textAt(L, -1);
            lua_pop(L, 1);
            el.attributes.emplace_back(textAt(L, -2), std::move(value));
            lua_pop(L, 1);
            if (!spend(el.attributes.back().first.size() + el.attributes.back().second.size() + 4)) {
                lua_pop(L, 2);
                return xmlTooLongError(Files::maxReadBytes());
            }
        }
        // A table has no order: sorted by name, so the text is the same each time.
        std::sort(el.attributes.begin(), el.attributes.end());
    } else if (!lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return "attrs of <" + el.name + "> is not a table";
    }
    lua_pop(L, 1);

    lua_getfield(L, index, "children");
    if (lua_istable(L, -1)) {
        const int list = lua_gettop(L);
        const size_t n = lua_objlen(L, list);
        for (size_t i = 1; i <= n; ++i) {
            lua_rawgeti(L, list, static_cast<int>(i));
            XmlNode node;
            if (isText(L, -1)) {
                lua_pushvalue(L, -1);
                node.text = textAt(L, -1);
                lua_pop(L, 1);
                if (!spend(node.text.size())) {
                    lua_pop(L, 2);
                    return xmlTooLongError(Files::maxReadBytes());
                }
            } else {
                node.element = std::make_unique<XmlElement>();
                const std::string e = readElement(L, lua_gettop(L), depth + 1, *node.element, budget);
                if (!e.empty()) {
                    lua_pop(L, 2);
                    return e;
                }
            }
            lua_pop(L, 1);
            el.children.push_back(std::move(node));
        }
    } else if (lua_isnil(L, -1)) {
        // No children: the text field, when there is one, is the content.
        lua_getfield(L, index, "text");
        if (isText(L, -1)) {
            XmlNode node;
            node.text = textAt(L, -1);
            if (!spend(node.text.size())) {
                lua_pop(L, 2);
                return xmlTooLongError(Files::maxReadBytes());
            }
            if (!node.text.empty()) el.children.push_back(std::move(node));
        }
        lua_pop(L, 1);
    } else {
        lua_pop(L, 1);
        return "children of <" + el.name + "> is not a table";
    }
    lua_pop(L, 1);
    return std::string();
}

int xmlSerialize(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    XmlElement root;
    size_t budget = Files::maxReadBytes();
    std::string error = readElement(L, 1, 1, root, budget);
    std::string out;
    if (error.empty()) error = writeXml(root, out);
    if (error.empty() && out.size() > Files::maxReadBytes()) error = xmlTooLongError(Files::maxReadBytes());
    if (!error.empty()) {
        return pushXmlFailure(L, error);
    }
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

}  // namespace

int pushXmlFailure(lua_State* L, const std::string& message) {
    lua_pushnil(L);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

int readXmlFile(lua_State* L, const char* path, int (*read)(lua_State*, const char*, size_t)) {
    std::string data;
    if (!Files::get().readAll(Files::get().resolvePath(path), "rb", data))
        return pushXmlFailure(L, std::string("cannot read ") + path);
    return read(L, data.data(), data.size());
}

std::string xmlTooLongError(size_t maxBytes) {
    return "the text would be larger than files.maxReadBytes (" + std::to_string(maxBytes) + " bytes)";
}

size_t xmlMaxTextBytes() {
    return static_cast<size_t>(Settings::get().integer(setting::kXmlMaxTextBytes));
}

bool openXml(lua_State* L) {
    if (!L) return false;
    static const luaL_Reg functions[] = {
        {"parse", xmlParse}, {"load", xmlLoad}, {"serialize", xmlSerialize}, {nullptr, nullptr}};
    const int top = lua_gettop(L);
    luaL_register(L, "Xml", functions);  // the global, and package.loaded.Xml
    lua_settop(L, top);
    return openXmlTags(L);
}

}  // namespace eng
