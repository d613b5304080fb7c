// The Lua extensions of the native build: lua-cjson as Debian installs it
// for this machine's architecture, found through package.cpath.
#include <glob.h>

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/script/Script.h"

namespace eng {
namespace {

// ELF class, byte order and machine of a shared object, to skip folders
// that hold a cjson.so for another architecture.
bool elfIdentity(const char* path, unsigned char out[4]) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    // Twenty bytes reach just past the machine field at offset 18; a shorter file is refused.
    unsigned char h[20];
    size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (n != sizeof h || std::memcmp(h, "\177ELF", 4) != 0) return false;
    // Bytes 4 and 5 are the class and the byte order, 18 and 19 the machine. They are compared
    // raw, so the byte order needs no conversion.
    out[0] = h[4];
    out[1] = h[5];
    out[2] = h[18];
    out[3] = h[19];
    return true;
}

bool builtForThisMachine(const std::string& so) {
    static unsigned char self[4];
    // Read on the first call and kept, since the running executable's identity does not change.
    static bool haveSelf = elfIdentity("/proc/self/exe", self);
    unsigned char other[4];
    if (!elfIdentity(so.c_str(), other)) return false;
    // If the program's own identity could not be read, every file with a readable ELF header
    // passes.
    return !haveSelf || std::memcmp(self, other, 4) == 0;
}

// Collects candidate folders in order of preference, then keeps those whose cjson.so fits. That
// order carries over into package.cpath.
std::vector<std::string> cjsonFolders() {
    std::vector<std::string> candidates;
#ifdef ENG_LIB_ARCH
    if (std::strlen(ENG_LIB_ARCH) > 0) candidates.push_back(std::string("/usr/lib/") + ENG_LIB_ARCH + "/lua/5.1/");
#endif
#if defined(__x86_64__)
    candidates.push_back("/usr/lib/x86_64-linux-gnu/lua/5.1/");
#elif defined(__aarch64__)
    candidates.push_back("/usr/lib/aarch64-linux-gnu/lua/5.1/");
#elif defined(__i386__)
    candidates.push_back("/usr/lib/i386-linux-gnu/lua/5.1/");
#elif defined(__arm__)
    candidates.push_back("/usr/lib/arm-linux-gnueabihf/lua/5.1/");
#endif
    glob_t g;
    if (::glob("/usr/lib/*/lua/5.1/cjson.so", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) {
            std::string p = g.gl_pathv[i];
            // Cuts the file name off but keeps the slash, so the result compares equal to the
            // folders spelled out above.
            candidates.push_back(p.substr(0, p.size() - std::strlen("cjson.so")));
        }
    }
    ::globfree(&g);
    candidates.push_back("/usr/local/lib/lua/5.1/");
    candidates.push_back("/usr/lib/lua/5.1/");

    std::vector<std::string> found;
    for (const auto& folder : candidates) {
        bool seen = false;
        // The same folder can come from the build macro, the list above and the glob; it is kept
        // once.
        for (const auto& f : found) seen = seen || f == folder;
        if (!seen && builtForThisMachine(folder + "cjson.so")) found.push_back(folder);
    }
    return found;
}

}  // namespace

// Extends the search path and loads nothing itself. It returns true also when the entries were
// already there, and leaves the Lua stack as it found it.
bool openLuaExtensions(lua_State* L) {
    if (!L) return false;
    std::vector<std::string> folders = cjsonFolders();
    if (folders.empty()) {
        logWarning("Lua extensions: no lua-cjson for this machine found; require \"cjson\" will fail");
        return false;
    }
    int top = lua_gettop(L);
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        log("Lua extensions: the package library is not open");
        return false;
    }
    lua_getfield(L, -1, "cpath");
    std::string cpath = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    std::string front;
    for (const auto& f : folders) {
        std::string entry = f + "?.so";
        // The added semicolons make whole entries match: "/a/?.so" is not found inside
        // "/b/a/?.so". A second call therefore adds nothing.
        if ((";" + cpath + ";").find(";" + entry + ";") == std::string::npos) front += entry + ";";
    }
    if (!front.empty()) {
        // Each new entry ends in a semicolon, so the old path can follow directly; the folders
        // found here are searched first.
        cpath = front + cpath;
        lua_pushlstring(L, cpath.data(), cpath.size());
        lua_setfield(L, -2, "cpath");
    }
    lua_settop(L, top);
    return true;
}

}  // namespace eng
