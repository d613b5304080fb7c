// The optional script modules of this build: each engine library that
// offers one registers it (idle_script_module in engine/CMakeLists.txt),
// and the build writes their table (ScriptModules.cpp in the build tree).
// The launch opens them in its own order and logs a missing one as
// skipped, so no source names a module the build may lack.
#pragma once

struct lua_State;

struct ScriptModule {
    const char* name;  // "websocket", "xml"
    bool (*open)(lua_State* L);
};

// The module `name` when this build has it, else null.
const ScriptModule* findScriptModule(const char* name);
