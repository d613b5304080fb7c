// The `Engine` functions for keys and coordinates (part of the engine
// binding, opened by openEngineBinding). Main thread only.
//   Engine.onKey(fn)            fn(key, pressed) for every key from now on
//                               (key names as in InputEvent: "escape", "q",
//                               "left"); nil gives Esc and Ctrl+Q back to the
//                               host, which closes the window on them
//   Engine.designToView(x, y)   design points (origin bottom left) -> view
//                               pixels (origin top left), what Engine.touch takes
//   Engine.viewToDesign(x, y)   the other way
#pragma once

struct lua_State;

namespace eng {

// Sets the functions above into the table on top of L's stack.
void setEngineInputFunctions(lua_State* L);

}  // namespace eng
