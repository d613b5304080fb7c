// The XML module for scripts: the global table `Xml` (also what
// require "xml" returns) with
//   Xml.parse(text)      -> element, or nil and a message
//   Xml.load(path)       -> element of a file found through the search paths,
//                           or nil and a message
//   Xml.serialize(el)    -> text, or nil and a message
// An element is a plain table {name = "a", attrs = {k = "v"}, children =
// {element or text, ...}, text = "its own text"}. Main thread only (the
// Lua state's thread).
#pragma once

struct lua_State;

namespace eng {

// Registers the module in L. False when L is null.
bool openXml(lua_State* L);

}  // namespace eng
