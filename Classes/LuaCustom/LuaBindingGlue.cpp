#include "Classes/LuaCustom/LuaBindingGlue.h"
#include "Classes/LuaCustom/lua_Custom.h"
#include "Classes/LuaCustom/NetTable.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/wire/TextConvert.h"
#include "engine/bind/EngineBinding.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptCallback.h"
#include "engine/script/lua_objects.h"
#include "engine/script/lua_number.h"

int luaHandlerCheck(lua_State* L, int index, const char*, int def, tolua_Error* err) {
    if (def && lua_gettop(L) < std::abs(index)) return 1;
    if (lua_isfunction(L, index)) return 1;
    err->index = index;
    err->array = 0;
    err->type = "function";
    return 0;
}

void* luaHandlerRef(lua_State* L, int index, int) {
    static int id;
    id = 0;
    // The generated code converts the arguments before it checks self: a
    // call on an ended or deleted object (or on nil) raises "invalid 'self'"
    // next, and nothing would ever drop a function registered for it.
    tolua_Error err;
    if (index > 1 && eng::isNilOrDeleted(L, 1, &err)) return &id;
    // Owned by the native from here (eng::ScriptCallback::adopt).
    id = eng::ScriptCallback::fromStack(L, index).release();
    return &id;
}

int luaNameCheck(lua_State* L, int index, const char*, int def, tolua_Error* err) {
    return eng::isRequiredString(L, index, def, err);
}

void* luaNameRef(lua_State* L, int index, int) {
    static LuaName name;
    const char* s = lua_tostring(L, index);
    name.text = s ? s : "";
    return &name;
}

int luaBytesCheck(lua_State* L, int index, const char*, int def, tolua_Error* err) {
    return tolua_isstring(L, index, def, err);
}

namespace {

// The count as the int parameter after `index` receives it.
int luaByteCount(lua_State* L, int index) { return eng::luanum::Number(lua_tonumber(L, index + 1)); }

}  // namespace

void* luaBytesRef(lua_State* L, int index, int) {
    static LuaBytes value;
    size_t have = 0;
    const char* text = lua_tolstring(L, index, &have);
    const int want = luaByteCount(L, index);
    value.data = text;
    if (text && want > 0 && static_cast<size_t>(want) > have) {
        // Anchored on the stack below the results until the call returns.
        char* padded = static_cast<char*>(lua_newuserdata(L, static_cast<size_t>(want)));
        std::memcpy(padded, text, have);
        std::memset(padded + have, 0, static_cast<size_t>(want) - have);
        value.data = padded;
    }
    return &value;
}

void* luaTextRef(lua_State* L, int index, int) {
    static LuaText value;
    value.size = 0;
    value.data = lua_tolstring(L, index, &value.size);
    return &value;
}

void byteBufferPutChars(ByteBuffer* self, LuaText text, int length) {
    const int room = self->getSize() - self->getLength();
    if (length <= 0 || !text.data || length > room || static_cast<size_t>(length) <= text.size) {
        // Nothing to pad: the native takes the text as it is, or refuses
        // (and logs) before reading it.
        self->putChars(text.data, length);
        return;
    }
    std::vector<char> padded(static_cast<size_t>(length), '\0');
    std::memcpy(padded.data(), text.data, text.size);
    self->putChars(padded.data(), length);
}

int byteBufferGetBuffer(ByteBuffer* self, lua_State* L) {
    const char* bytes = self->getBuffer();
    if (!bytes) {
        lua_pushnil(L);
    } else {
        const int size = std::max(self->getSize(), 0);
        const void* nul = std::memchr(bytes, 0, static_cast<size_t>(size));
        const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : static_cast<size_t>(size);
        lua_pushlstring(L, bytes, n);
    }
    return lua_gettop(L);
}

std::string byteBufferGetString(ByteBuffer* self, int length) {
    // Only written bytes can be read: a script's huge count must not size
    // the allocation. The text (up to its first NUL) is the same.
    const int left = std::max(self->getLength() - self->getIndex(), 0);
    char* block = self->getString(std::min(length, left));
    std::string text = block ? block : "";
    std::free(block);
    return text;
}

int luaCodeConvert(const char* from, const char* to, const std::string& in, size_t inLength, std::string& out,
                   size_t outLength) {
    const size_t n = std::min(inLength, in.size());
    const size_t room = std::min(outLength, 8 * n + 64);
    std::vector<char> buffer(room + 1, '\0');  // the extra NUL ends the text
    const int result = code_convert(from, to, in.data(), n, buffer.data(), room);
    out.assign(buffer.data());
    return result;
}

// Generated from Custom.pkg.
int tolua_CustomBinding_open(lua_State* L);

namespace {

// require "Custom" in a state where the module is open returns it: loading
// Custom.so there would bring a second core whose handler registry numbers
// from 1 in the same Lua registry and overwrites the first one's ids.
int openModule(lua_State* L) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    return 1;
}

void registerAsLoaded(lua_State* L) {
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "loaded");
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        lua_setfield(L, -2, "Custom");
    }
    lua_pop(L, 1);
    lua_getfield(L, -1, "preload");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, openModule);
        lua_setfield(L, -2, "Custom");
    }
    lua_pop(L, 2);
}

}  // namespace

int tolua_Custom_open(lua_State* L) {
    const int top = lua_gettop(L);
    tolua_CustomBinding_open(L);
    nettable::open(L);
    eng::guardClassEvents(L);
    // The field's text with its length, as the engine's labels give it.
    luaL_getmetatable(L, "LuaTextField");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, eng::luaLabelGetString);
        lua_setfield(L, -2, "getString");
    }
    lua_pop(L, 1);
    registerAsLoaded(L);
    lua_settop(L, top);
    return 1;
}

int luaopen_Custom(lua_State* L) { return tolua_Custom_open(L); }
