// The scripts' table path (see Classes/NetUtils/LuaTables.h): the global
// NetTable with decode and encode; opening it also registers
// LuaNetWork.sendGameTable (LuaNetWork.cpp, beside sendGameData), which
// queues a request from a table (or a JSON text) whose reply reaches its
// handler as tables. Opened with the Custom module.
#pragma once

struct lua_State;

namespace nettable {

void open(lua_State* L);

}  // namespace nettable
