// Native objects as scripts hold them (tolua++ boxes: a userdata holding the
// object's pointer, tagged by its metatable), made safe against scripts that
// use them wrongly.
#pragma once

#include <tolua++.h>

namespace eng {

// Called by every generated `delete` before the object is freed: the box at
// `index` is emptied (every later method raises "invalid 'self'", and the
// collector finds nothing to free), and the object's entries in tolua++'s
// object and collection tables are dropped, so a new object that gets the
// same memory is a fresh box of its own.
void releaseLuaObject(lua_State* L, int index);

// Wraps the event functions of every class table opened so far (__gc,
// __index, __newindex and the operators), so that a script calling one by
// hand with a value that is not one of its objects gets a Lua error instead
// of a crash inside tolua++. Calling __gc on an object empties its box when
// the object was freed. Idempotent; call after opening a binding.
void guardClassEvents(lua_State* L);

// Empties every box that holds `object` (it is ending): later methods on
// the script's handle raise "invalid 'self'", and a new object that gets
// the same memory gets a fresh box. Needs guardClassEvents to have seen the
// classes' box tables. Nothing when no script holds the object.
void forgetLuaObject(lua_State* L, void* object);

// True (with tolua++'s error filled in) when the argument at `lo` is nil or
// an object emptied by delete: a value or reference parameter must not be
// either, or the native would dereference a null pointer.
int isNilOrDeleted(lua_State* L, int lo, tolua_Error* err);

// Argument checks for bindings whose natives must not get null (tolua++
// lets nil through for objects and strings). Like tolua++'s checks they
// return 0 with `err` filled (tolua_error then names the function, the
// argument's position and the expected type, at the script's line); an
// object that has ended raises at once, naming the same. An absent argument
// with `def` passes, as in tolua++. At position 1 (self) nil passes, so the
// native's "invalid 'self'" still reports it.
int isRequiredObject(lua_State* L, int lo, const char* type, int def, tolua_Error* err);
int isRequiredString(lua_State* L, int lo, int def, tolua_Error* err);
// Logs that `function` found no file `name`, with the calling script's
// file:line and every path tried (the search folders in order).
void logMissingFile(lua_State* L, const char* function, const char* name);

// A function at `lo` (never nil).
int isFunction(lua_State* L, int lo, tolua_Error* err);

// tolua++'s error report (tolua_error: "#f" argument and "#v" value
// reports, or a plain message), starting with the file:line of the nearest
// script frame: tolua++'s own names the frame just above the native, which
// is no script where a native is called from an operator (a + b reaches
// .add through tolua++'s event function) or in a tail call. Does not return.
[[noreturn]] void raiseScriptError(lua_State* L, const char* msg, tolua_Error* err);

}  // namespace eng

// Every binding reports through it.
#define tolua_error(L, msg, err) (::eng::raiseScriptError((L), (msg), (err)))

// The generated bindings check value and reference parameters with this.
#define tolua_isvaluenil(L, lo, err) (::eng::isNilOrDeleted((L), (lo), (err)))
