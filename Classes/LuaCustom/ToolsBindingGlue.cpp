/*
 * Turns file reads and string list lookups into values a script binding can return. Both file
 * functions finish in pushContent, which leaves one value on the Lua stack.
 */
#include "Classes/LuaCustom/ToolsBindingGlue.h"

#include <lua.hpp>

#include "Classes/LuaCustom/ToolsForLua.h"

namespace {

int pushContent(lua_State* L, bool ok, const std::string& content) {
    // Success is judged by ok, not by length, so a readable empty file gives "" rather than nil.
    if (ok) {
        lua_pushlstring(L, content.data(), content.size());
    } else {
        lua_pushnil(L);
    }
    return lua_gettop(L);
}

}  // namespace

const char* stringVectorGet(const std::vector<std::string>* list, int i) {
    if (!list || i < 0 || static_cast<size_t>(i) >= list->size()) return nullptr;
    // The pointer borrows the list's own string and dies with that element.
    return (*list)[static_cast<size_t>(i)].c_str();
}

int toolsGetData(lua_State* L, const char* name, const char* relativeTo) {
    std::string content;
    const bool ok = ToolsForLua::getData(name ? name : "", relativeTo ? relativeTo : "", content);
    return pushContent(L, ok, content);
}

int toolsGetDataFromResources(lua_State* L, const char* name, unsigned int& size) {
    std::string content;
    const bool ok = ToolsForLua::getDataFromResources(name ? name : "", size, content);
    return pushContent(L, ok, content);
}
