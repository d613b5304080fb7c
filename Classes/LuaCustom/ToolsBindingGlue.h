// Glue for the generated script binding of ToolsForLua, MD5 and the string
// list: the unqualified type names that the binding declares (vector<string>,
// ifstream, byte) and the functions that push results tolua++ cannot express
// (byte-exact file content or nil). Include only from the generated binding.
#pragma once

#include <fstream>
#include <string>
#include <vector>

struct lua_State;

using std::ifstream;
using std::string;
using std::vector;
typedef unsigned char byte;

// Element i (0-based) of the list, or null (nil in Lua) when i is out of range.
const char* stringVectorGet(const std::vector<std::string>* list, int i);

// Push the file's content as a Lua string (embedded NULs kept) or nil, and
// return its stack index; tolua++ pushes a copy of that value as the result.
int toolsGetData(lua_State* L, const char* name, const char* relativeTo);
int toolsGetDataFromResources(lua_State* L, const char* name, unsigned int& size);
