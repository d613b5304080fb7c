// The engine's binding for scripts on top of the scene layer: the scene
// types (tolua++, lua_engine_scene.pkg) and the functions of the global
// `Engine` table that reach the stage and the input queue. Hosts open it on
// the script engine's state before the Custom module. Main thread only.
#pragma once

struct lua_State;

namespace eng {

// Opens the binding on L (idempotent). The script engine of L
// (ScriptEngine::attach) holds the handler ids of the functions it stores.
void openEngineBinding(lua_State* L);

// label:getString() for every label class (a text field's too): the text
// with its length, NUL bytes included.
int luaLabelGetString(lua_State* L);

}  // namespace eng

int tolua_EngineScene_open(lua_State* L);
