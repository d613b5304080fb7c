// The global table `xml` (also require "xml" and require "LuaXml"): the
// tag-table form of XML that scripts of this game are written against. An
// element is a Lua table whose [0] is its tag name, whose string keys are
// its attributes and whose integer keys 1..n are its children (elements and
// texts). Elements made here share a metatable whose __index is `xml` and
// whose __tostring is xml.str, so `el:find("item")` and `tostring(el)` work.
//
// Reading and writing go through the same expat reader and the same checks
// as the `Xml` functions: what str writes always reads back, and what cannot
// be written gives nil and a message instead of text that is not XML.
#include "engine/xml/XmlModule.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Files.h"
#include "engine/xml/XmlDocument.h"

namespace eng {

namespace {

// Registry keys (addresses unique to this file).
char metatableKey;
char codesKey;

constexpr int kMaxCodes = 256;

int absolute(lua_State* L, int index) { return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1; }
constexpr const char* kNestingError = "nesting deeper than 256 levels (or a table inside itself)";

// The codes registered by xml.registerCode, as (decoded, encoded) pairs in
// registration order.
std::vector<std::pair<std::string, std::string>> registeredCodes(lua_State* L) {
    std::vector<std::pair<std::string, std::string>> codes;
    lua_pushlightuserdata(L, &codesKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) {
        const int n = static_cast<int>(lua_objlen(L, -1));
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            lua_rawgeti(L, -1, 1);
            lua_rawgeti(L, -2, 2);
            size_t dn = 0, en = 0;
            const char* d = lua_tolstring(L, -2, &dn);
            const char* e = lua_tolstring(L, -1, &en);
            if (d && e) codes.emplace_back(std::string(d, dn), std::string(e, en));
            lua_pop(L, 3);
        }
    }
    lua_pop(L, 1);
    return codes;
}

void setElementMetatable(lua_State* L, int index) {
    index = absolute(L, index);
    lua_pushlightuserdata(L, &metatableKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, index);
}

// Appends `cp` to `out` as a character reference.
void appendCharRef(unsigned long cp, std::string& out) {
    char ref[16];
    std::snprintf(ref, sizeof ref, "&#x%lX;", cp);
    out += ref;
}

// Decodes UTF-8 that xmlTextProblem accepted.
std::vector<unsigned long> codePoints(const std::string& s) {
    std::vector<unsigned long> cps;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        unsigned long cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        cps.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return cps;
}

// The registered entity references of a text, replaced by character
// references of what they stand for before the reader sees it. Comments,
// CDATA sections and processing instructions are left as they are.
// The texts they stand for count against `maxTextBytes` as they are
// replaced (a long code referred to many times, even where the reader would
// not count it, such as after the root element, grew without bound): false
// past it.
bool substituteCodes(const char* text, size_t n, const std::vector<std::pair<std::string, std::string>>& codes,
                     size_t maxTextBytes, std::string& out) {
    out.reserve(n);
    size_t i = 0, replacedBytes = 0;
    auto skipTo = [&](const char* end) {
        const char* found = std::search(text + i, text + n, end, end + std::strlen(end));
        const size_t stop = found == text + n ? n : static_cast<size_t>(found - text) + std::strlen(end);
        out.append(text + i, stop - i);
        i = stop;
    };
    auto startsWith = [&](const char* s) {
        const size_t len = std::strlen(s);
        return n - i >= len && std::memcmp(text + i, s, len) == 0;
    };
    while (i < n) {
        if (text[i] == '<') {
            if (startsWith("<!--")) { skipTo("-->"); continue; }
            if (startsWith("<![CDATA[")) { skipTo("]]>"); continue; }
            if (startsWith("<?")) { skipTo("?>"); continue; }
        } else if (text[i] == '&') {
            bool replaced = false;
            for (const auto& code : codes) {
                const std::string& e = code.second;
                if (n - i >= e.size() && std::memcmp(text + i, e.data(), e.size()) == 0) {
                    if (code.first.size() > maxTextBytes - replacedBytes) return false;
                    replacedBytes += code.first.size();
                    for (unsigned long cp : codePoints(code.first)) appendCharRef(cp, out);
                    i += e.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += text[i++];
    }
    return true;
}

void pushTagTable(lua_State* L, XmlElement& el) {
    luaL_checkstack(L, 8, "XML nesting");
    lua_createtable(L, static_cast<int>(el.children.size()), static_cast<int>(el.attributes.size()) + 1);
    lua_pushlstring(L, el.name.data(), el.name.size());
    lua_rawseti(L, -2, 0);
    for (const auto& a : el.attributes) {
        lua_pushlstring(L, a.first.data(), a.first.size());
        lua_pushlstring(L, a.second.data(), a.second.size());
        lua_rawset(L, -3);
    }
    int i = 0;
    for (XmlNode& c : el.children) {
        if (c.element) {
            pushTagTable(L, *c.element);
            c.element.reset();
        } else {
            lua_pushlstring(L, c.text.data(), c.text.size());
            std::string().swap(c.text);
        }
        lua_rawseti(L, -2, ++i);
    }
    setElementMetatable(L, -1);
}

int evaluated(lua_State* L, const char* text, size_t n) {
    const auto codes = registeredCodes(L);
    const size_t maxTextBytes = xmlMaxTextBytes();
    std::string substituted;
    if (!codes.empty()) {
        if (!substituteCodes(text, n, codes, maxTextBytes, substituted))
            return pushXmlFailure(L, "expanded text larger than " + std::to_string(maxTextBytes) + " bytes");
        text = substituted.data();
        n = substituted.size();
    }
    XmlElement root;
    const std::string error = parseXml(text, n, root, maxTextBytes);
    if (!error.empty()) {
        return pushXmlFailure(L, error);
    }
    std::string().swap(substituted);
    pushTagTable(L, root);
    return 1;
}

int tagEval(lua_State* L) {
    size_t n = 0;
    const char* text = luaL_checklstring(L, 1, &n);
    return evaluated(L, text, n);
}

int tagLoad(lua_State* L) { return readXmlFile(L, luaL_checkstring(L, 1), evaluated); }

// Writing: one pass over the script's tables, refusing what is not XML.
struct Writer {
    lua_State* L;
    std::vector<std::pair<std::string, std::string>> codes;
    size_t maxBytes;  // of the text: a table that holds one table many times multiplies it
    std::string out;
    std::string error;

    bool tooLong() {
        if (out.size() <= maxBytes) return false;
        fail(xmlTooLongError(maxBytes));
        return true;
    }

    void escape(const std::string& s, bool attribute) {
        for (size_t i = 0; i < s.size();) {
            bool coded = false;
            for (const auto& code : codes)
                if (s.compare(i, code.first.size(), code.first) == 0) {
                    out += code.second;
                    i += code.first.size();
                    coded = true;
                    break;
                }
            if (coded) continue;
            const char c = s[i++];
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                case '\r': out += "&#13;"; break;
                case '\t': if (attribute) out += "&#9;"; else out += c; break;
                case '\n': if (attribute) out += "&#10;"; else out += c; break;
                default: out += c;
            }
        }
    }

    // The text of a scalar at `index` (string, number or boolean), or false.
    bool scalarText(int index, std::string& text) {
        switch (lua_type(L, index)) {
            case LUA_TSTRING:
            case LUA_TNUMBER: {
                lua_pushvalue(L, index);  // tolstring on a copy: the original may be a key
                size_t n = 0;
                const char* s = lua_tolstring(L, -1, &n);
                text.assign(s, n);
                lua_pop(L, 1);
                break;
            }
            case LUA_TBOOLEAN: text = lua_toboolean(L, index) ? "true" : "false"; break;
            default: return false;
        }
        const std::string problem = xmlTextProblem(text);
        if (!problem.empty()) {
            error = "a text holds " + problem;
            return false;
        }
        return true;
    }

    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    void indent(int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

    // Writes the table at `index` as an element; `tag` names it when it has
    // no [0] (a table under a string key takes the key as its name).
    bool element(int index, int depth, const std::string& fallbackTag) {
        index = absolute(L, index);
        if (depth >= kMaxXmlDepth) return fail(kNestingError);
        if (!lua_checkstack(L, 8)) return fail("nesting too deep for the Lua stack");
        if (tooLong()) return false;
        std::string tag = fallbackTag;
        lua_rawgeti(L, index, 0);
        if (!lua_isnil(L, -1) && !scalarText(-1, tag)) {
            lua_pop(L, 1);
            return fail(error.empty() ? "a tag name is a string" : error);
        }
        lua_pop(L, 1);
        if (!isXmlName(tag)) return fail("\"" + tag + "\" is not a tag name");

        // String keys: attributes, or elements named by the key when the
        // value is a table. Sorted by name, so the text is the same each time.
        std::vector<std::pair<std::string, std::string>> attributes;
        std::vector<std::string> tableKeys;
        lua_pushnil(L);
        while (lua_next(L, index)) {
            if (lua_type(L, -2) == LUA_TSTRING) {
                size_t kn = 0;
                const char* k = lua_tolstring(L, -2, &kn);
                std::string key(k, kn);
                if (lua_istable(L, -1)) {
                    if (key != "_M") tableKeys.push_back(std::move(key));
                } else {
                    std::string value;
                    if (!scalarText(-1, value)) {
                        const std::string type = luaL_typename(L, -1);
                        lua_pop(L, 2);
                        return fail(error.empty() ? "attribute \"" + key + "\" of <" + tag + "> is a " + type +
                                                        ", not a text"
                                                  : error);
                    }
                    if (!isXmlName(key)) {
                        lua_pop(L, 2);
                        return fail("\"" + key + "\" is not an attribute name");
                    }
                    attributes.emplace_back(std::move(key), std::move(value));
                }
            }
            lua_pop(L, 1);
        }
        std::sort(attributes.begin(), attributes.end());
        std::sort(tableKeys.begin(), tableKeys.end());

        indent(depth);
        out += '<';
        out += tag;
        for (const auto& a : attributes) {
            out += ' ';
            out += a.first;
            out += "=\"";
            escape(a.second, true);
            out += '"';
        }
        const int count = static_cast<int>(lua_objlen(L, index));
        lua_rawgeti(L, index, 1);
        const bool oneText = count == 1 && !lua_istable(L, -1) && tableKeys.empty();
        lua_pop(L, 1);
        if (count == 0 && tableKeys.empty()) {
            out += " />\n";
            return true;
        }
        if (oneText) {
            std::string text;
            lua_rawgeti(L, index, 1);
            const bool ok = scalarText(-1, text);
            const char* type = luaL_typename(L, -1);
            lua_pop(L, 1);
            if (!ok) return fail(error.empty() ? std::string("a child of <") + tag + "> is a " + type : error);
            out += '>';
            escape(text, false);
            out += "</" + tag + ">\n";
            return true;
        }
        out += ">\n";
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, index, i);
            if (lua_istable(L, -1)) {
                if (!element(-1, depth + 1, "table")) {
                    lua_pop(L, 1);
                    return false;
                }
            } else {
                std::string text;
                if (!scalarText(-1, text)) {
                    const char* type = luaL_typename(L, -1);
                    lua_pop(L, 1);
                    return fail(error.empty() ? std::string("a child of <") + tag + "> is a " + type : error);
                }
                indent(depth + 1);
                escape(text, false);
                out += '\n';
                if (tooLong()) {
                    lua_pop(L, 1);
                    return false;
                }
            }
            lua_pop(L, 1);
        }
        for (const std::string& key : tableKeys) {
            // Raw, and by the whole key: a key with a NUL byte is not cut
            // into another one that a metatable's __index then answers.
            lua_pushlstring(L, key.data(), key.size());
            lua_rawget(L, index);
            const bool ok = lua_istable(L, -1) ? element(-1, depth + 1, key) : true;
            lua_pop(L, 1);
            if (!ok) return false;
        }
        indent(depth);
        out += "</" + tag + ">\n";
        return true;
    }

    // Any value: a table as an element, a scalar as <type> text </type>.
    bool value(int index, int depth, const std::string& tag) {
        if (lua_istable(L, index)) return element(index, depth, tag.empty() ? "table" : tag);
        const std::string type = luaL_typename(L, index);
        std::string text;
        if (!scalarText(index, text)) return fail(error.empty() ? "a " + type + " cannot be written as XML" : error);
        const std::string name = tag.empty() ? type : tag;
        if (!isXmlName(name)) return fail("\"" + name + "\" is not a tag name");
        indent(depth);
        out += "<" + name + "> ";
        escape(text, false);
        out += " </" + name + ">\n";
        return true;
    }
};

// xml.str(value [, indent [, tag]]): the text, or nil and a message.
int writeValue(lua_State* L, int index, int depth, const std::string& tag, std::string& out, std::string& error) {
    Writer w{L, registeredCodes(L), Files::maxReadBytes(), std::string(), std::string()};
    const int top = lua_gettop(L);
    const bool ok = w.value(index, depth, tag) && !w.tooLong();
    lua_settop(L, top);
    if (!ok) {
        error = w.error;
        return 0;
    }
    out = std::move(w.out);
    return 1;
}

int tagStr(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return 0;
    const lua_Number indent = luaL_optnumber(L, 2, 0);
    const char* tag = luaL_optstring(L, 3, "");
    // A level past the nesting bound could not be written anyway.
    const int depth = indent >= 0 && indent < kMaxXmlDepth ? static_cast<int>(indent) : -1;
    if (depth < 0) luaL_argerror(L, 2, "an indent level from 0 to 255");
    std::string out, error;
    if (!writeValue(L, 1, depth, tag, out, error)) {
        return pushXmlFailure(L, error);
    }
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

// xml.save(value, file): true, or nil and a message. A relative name lands
// in the writable folder.
int tagSave(lua_State* L) {
    luaL_checkany(L, 1);
    const char* file = luaL_checkstring(L, 2);
    std::string path = file;
    std::string out, error;
    if (path.empty()) {
        error = "no file name";
    } else if (writeValue(L, 1, 0, "", out, error)) {
        if (path[0] != '/') path = Files::get().writableFolder() + path;
        if (!Files::get().writeAtomically(path, "<?xml version=\"1.0\"?>\n" + out)) error = "cannot write " + path;
    }
    if (!error.empty()) {
        return pushXmlFailure(L, error);
    }
    lua_pushboolean(L, 1);
    return 1;
}

bool sameText(lua_State* L, int index, const char* wanted) {
    if (lua_type(L, index) != LUA_TSTRING && lua_type(L, index) != LUA_TNUMBER) return false;
    lua_pushvalue(L, index);
    const char* s = lua_tostring(L, -1);
    const bool same = s && std::strcmp(s, wanted) == 0;
    lua_pop(L, 1);
    return same;
}

// The first table at or under `index` (depth first, children in order)
// with the tag, having the attribute key (and value) when given.
bool findFrom(lua_State* L, int index, int depth, const char* tag, const char* key, const char* value) {
    if (depth >= kMaxXmlDepth || !lua_checkstack(L, 4)) return false;
    index = absolute(L, index);
    bool match = true;
    if (tag) {
        lua_rawgeti(L, index, 0);
        match = sameText(L, -1, tag);
        lua_pop(L, 1);
    }
    if (match && key) {
        lua_getfield(L, index, key);
        match = value ? sameText(L, -1, value) : !lua_isnil(L, -1);
        lua_pop(L, 1);
    }
    if (match) {
        lua_pushvalue(L, index);
        return true;
    }
    const int count = static_cast<int>(lua_objlen(L, index));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, index, i);
        if (lua_istable(L, -1) && findFrom(L, -1, depth + 1, tag, key, value)) {
            lua_remove(L, -2);
            return true;
        }
        lua_pop(L, 1);
    }
    return false;
}

const char* optionalText(lua_State* L, int index) {
    const char* s = lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
    return s && *s ? s : nullptr;
}

int tagFind(lua_State* L) {
    lua_pushnil(L);  // what is found, when nothing is
    if (!lua_istable(L, 1)) return 1;
    const char* tag = optionalText(L, 2);
    const char* key = optionalText(L, 3);
    const char* value = key ? optionalText(L, 4) : nullptr;
    if (!findFrom(L, 1, 0, tag, key, value)) return 1;
    if (!lua_getmetatable(L, -1))
        setElementMetatable(L, -1);
    else
        lua_pop(L, 1);
    return 1;
}

void pushNew(lua_State* L, int arg) {
    if (lua_istable(L, arg)) {
        lua_pushvalue(L, arg);
    } else {
        lua_newtable(L);
        if (lua_type(L, arg) == LUA_TSTRING) {
            lua_pushvalue(L, arg);
            lua_rawseti(L, -2, 0);
        } else if (!lua_isnoneornil(L, arg)) {
            luaL_typerror(L, arg, "string or table");
        }
    }
    setElementMetatable(L, -1);
}

int tagNew(lua_State* L) {
    pushNew(L, 1);
    return 1;
}

int tagAppend(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    pushNew(L, 2);
    lua_pushvalue(L, -1);
    lua_rawseti(L, 1, static_cast<int>(lua_objlen(L, 1)) + 1);
    return 1;
}

int tagTag(lua_State* L) {
    if (!lua_istable(L, 1)) return 0;
    if (!lua_isnoneornil(L, 2)) {
        luaL_checkstring(L, 2);
        lua_pushvalue(L, 2);
        lua_rawseti(L, 1, 0);
    }
    lua_rawgeti(L, 1, 0);
    return 1;
}

// An entity reference: &name; or a character reference &#123; / &#x7B;.
bool isEntityReference(const std::string& s) {
    if (s.size() < 3 || s.front() != '&' || s.back() != ';') return false;
    const std::string body = s.substr(1, s.size() - 2);
    if (body[0] != '#') return isXmlName(body);
    const bool hex = body.size() > 1 && body[1] == 'x';
    const size_t from = hex ? 2 : 1;
    if (body.size() <= from) return false;
    for (size_t i = from; i < body.size(); ++i)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(body[i])) : std::isdigit(static_cast<unsigned char>(body[i]))))
            return false;
    return true;
}

// xml.registerCode(decoded, encoded): `decoded` (a text) is written as the
// entity reference `encoded` and read back from it.
int tagRegisterCode(lua_State* L) {
    size_t dn = 0, en = 0;
    const char* d = luaL_checklstring(L, 1, &dn);
    const char* e = luaL_checklstring(L, 2, &en);
    const std::string decoded(d, dn), encoded(e, en);
    if (decoded.empty() || !xmlTextProblem(decoded).empty()) luaL_argerror(L, 1, "a non-empty UTF-8 text of XML characters");
    if (!isEntityReference(encoded)) luaL_argerror(L, 2, "an entity reference such as \"&uuml;\"");
    auto codes = registeredCodes(L);
    codes.erase(std::remove_if(codes.begin(), codes.end(),
                               [&](const std::pair<std::string, std::string>& c) {
                                   return c.first == decoded || c.second == encoded;
                               }),
                codes.end());
    if (static_cast<int>(codes.size()) >= kMaxCodes) luaL_error(L, "xml.registerCode: at most %d codes", kMaxCodes);
    codes.emplace_back(decoded, encoded);
    // Longest first, so a code that begins another is not taken for it.
    std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) {
        return a.first.size() > b.first.size();
    });
    lua_pushlightuserdata(L, &codesKey);
    lua_createtable(L, static_cast<int>(codes.size()), 0);
    int i = 0;
    for (const auto& c : codes) {
        lua_createtable(L, 2, 0);
        lua_pushlstring(L, c.first.data(), c.first.size());
        lua_rawseti(L, -2, 1);
        lua_pushlstring(L, c.second.data(), c.second.size());
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, ++i);
    }
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

}  // namespace

bool openXmlTags(lua_State* L) {
    if (!L) return false;
    static const luaL_Reg functions[] = {{"load", tagLoad},
                                         {"eval", tagEval},
                                         {"str", tagStr},
                                         {"save", tagSave},
                                         {"find", tagFind},
                                         {"new", tagNew},
                                         {"append", tagAppend},
                                         {"tag", tagTag},
                                         {"registerCode", tagRegisterCode},
                                         {nullptr, nullptr}};
    const int top = lua_gettop(L);
    luaL_register(L, "xml", functions);  // the global, and package.loaded.xml
    const int table = lua_gettop(L);
    lua_pushlightuserdata(L, &metatableKey);
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, table);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, tagStr);
    lua_setfield(L, -2, "__tostring");
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaded");
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, table);
            lua_setfield(L, -2, "LuaXml");
        }
    }
    lua_settop(L, top);
    return true;
}

}  // namespace eng
