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

}  // namespace eng

// The generated bindings check value and reference parameters with this.
#define tolua_isvaluenil(L, lo, err) (::eng::isNilOrDeleted((L), (lo), (err)))
