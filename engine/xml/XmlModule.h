// The XML modules for scripts. The global table `Xml` (also what
// require "Xml" returns) with
//   Xml.parse(text)      -> element, or nil and a message
//   Xml.load(path)       -> element of a file found through the search paths,
//                           or nil and a message
//   Xml.serialize(el)    -> text, or nil and a message
// An element is a plain table {name = "a", attrs = {k = "v"}, children =
// {element or text, ...}, text = "its own text"}. And the global table
// `xml` (also require "xml" and require "LuaXml") over tag tables, whose
// [0] is the tag name (XmlTagModule.cpp says what each function does).
// Main thread only (the Lua state's thread).
#pragma once

#include <cstddef>
#include <string>

#include "engine/core/SettingsTable.h"

struct lua_State;

namespace eng {

// The setting that bounds a document's expanded text, and its value
// (setting::kXmlMaxTextBytes).
constexpr const char* kXmlMaxTextKey = setting::kXmlMaxTextBytes.key;
size_t xmlMaxTextBytes();
// The writers' message for a text past files.maxReadBytes (what xml.load
// and Xml.load read back).
std::string xmlTooLongError(size_t maxBytes);

// What both modules answer: nil and `message` (returns 2); and the text of
// the file at `path`, found through the search paths, handed to `read`, or
// nil and "cannot read PATH".
int pushXmlFailure(lua_State* L, const std::string& message);
int readXmlFile(lua_State* L, const char* path, int (*read)(lua_State*, const char*, size_t));

// Registers both modules in L. False when L is null.
bool openXml(lua_State* L);
// Registers only `xml` (openXml does it too).
bool openXmlTags(lua_State* L);

}  // namespace eng
