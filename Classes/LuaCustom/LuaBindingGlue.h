// Glue for the generated Custom binding, where tolua++ alone cannot give the
// module's contract. Include only from the generated binding (it puts the
// opaque value type names DWORD, int64 and BYTE in the global namespace).
#pragma once

#include <cstddef>
#include <string>

#include <tolua++.h>

class ByteBuffer;

// Opaque value types: a parameter of one of these types takes only a
// userdata of exactly that type name, whose value is read through its pointer.
typedef unsigned int DWORD;
typedef long long int64;
typedef unsigned char BYTE;

// The module's constant in the global table.
enum { EstUserLogin = 0 };

// --- Script handlers ------------------------------------------------------
// tolua++ has no parameter type for "a Lua function kept by native code".
// A LuaHandler parameter must be a function (not nil); its conversion stores
// the function in the engine's handler registry and yields the integer id
// that the native operation keeps (0 if the registry is unavailable).
typedef int LuaHandler;
int luaHandlerCheck(lua_State* L, int index, const char* type, int def, tolua_Error* err);
// Returns a pointer to the new id (the generated code copies it at once).
void* luaHandlerRef(lua_State* L, int index, int def);

// --- Byte counts bounded by the Lua string ----------------------------------
// A string argument followed by its byte count. The natives read `length`
// bytes from the text, so a count longer than the Lua string would read past
// it. The count is converted exactly as the generated code converts the int
// parameter (engine/lua_number.h), so the copy and the native agree on it.
//
// LuaBytes (ByteBuffer(bytes, length)): the conversion hands the native the
// Lua string itself when it is long enough, otherwise a zero-padded copy of
// `length` bytes that lives on the Lua stack until the call returns (the
// buffer the native builds is that long anyway).
struct LuaBytes {
    const char* data = nullptr;
    operator const char*() const { return data; }
};
// Accepts what tolua++'s string check accepts (a string or a number).
int luaBytesCheck(lua_State* L, int index, const char* type, int def, tolua_Error* err);
// Reads the count from the argument after `index`. Returns a pointer to the
// converted value (copied at once).
void* luaBytesRef(lua_State* L, int index, int def);

// LuaText (putChars): the Lua string and its size, no copy; the glue pads
// only what the buffer can take.
struct LuaText {
    const char* data = nullptr;
    size_t size = 0;
};
void* luaTextRef(lua_State* L, int index, int def);

// LuaName: a string argument the native takes as std::string; nil (which
// tolua++ would pass as a null pointer) is refused by the argument check.
struct LuaName {
    const char* text = "";
    operator std::string() const { return text; }
};
int luaNameCheck(lua_State* L, int index, const char* type, int def, tolua_Error* err);
void* luaNameRef(lua_State* L, int index, int def);
// putChars(text, length): a put the buffer cannot take is refused before a
// byte is read or padded; one that fits and passes the text is zero-padded
// in a copy no larger than the buffer.
void byteBufferPutChars(ByteBuffer* self, LuaText text, int length);

// --- ByteBuffer results ---------------------------------------------------
// getBuffer: the bytes up to the first NUL, never past the capacity (a full
// buffer has no NUL); nil after clear(). Returns the stack index of the
// pushed value for tolua++ to hand back.
int byteBufferGetBuffer(ByteBuffer* self, lua_State* L);
// getString: the native's block as a string (up to its first NUL), released
// after copying; the native leaves it to the caller.
std::string byteBufferGetString(ByteBuffer* self, int length);

// --- code_convert ---------------------------------------------------------
// The native writes into `out`; from a script that would be memory Lua owns.
// This converts min(inLength, #in) bytes into a private zero-filled buffer of
// outLength bytes (at most 8 * input + 64, more than any conversion needs)
// and stores the converted text, up to its first NUL, in `out`, which tolua++
// returns as a second result after the native's result code.
int luaCodeConvert(const char* from, const char* to, const std::string& in, size_t inLength, std::string& out,
                   size_t outLength);
