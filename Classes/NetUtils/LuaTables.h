// Script tables in place of JSON text, both ways.
//
// A reply's records are written straight into Lua tables: the same content
// that cjson.decode gives of the JSON path's texts (same keys, numbers,
// 64-bit values as decimal strings, texts in UTF-8, cjson.null where the
// text says null). A request is read from a Lua table as the record reader
// reads the text cjson.encode makes of that table: the same packet, and a
// refusal wherever cjson.encode or the record would refuse.
//
// Main thread only; the Lua state is the caller's. Nothing here raises a
// Lua error for bad input: failures come back as a message.
#pragma once

#include <string>

#include "Classes/Protocol/WireStatus.h"

struct lua_State;
class CJsonSerialize;

namespace fastjson {
class Document;
}

namespace luatables {

// Pushes an argument error's message after the calling script's file:line
// (as the auxiliary library's argument errors have it).
void pushWhere(lua_State* L, const char* message);

// Pushes the record's content as a table (or cjson.null for an empty record).
void pushRecord(lua_State* L, CJsonSerialize& record);

// Pushes the table in which a state keeps what its decodes reuse (field
// names, the constructors of the tables), made on first use.
void pushDecodeCache(lua_State* L);

// Pushes the reply's packets as an array of {code = "0106", value = table}
// in wire order; or pushes nothing and says why (the decoder's status).
// `cache` is the index of the table pushDecodeCache gives (an upvalue of
// the calling function, say: no look-up per reply).
WireStatus pushReply(lua_State* L, int cache, const char* bytes, size_t n);

// Reads the value at `index` as cjson.encode would write it into `doc`.
// BadJson, with cjson's reason, where cjson.encode raises an error.
WireStatus toDocument(lua_State* L, int index, fastjson::Document& doc);

// The request packet of `kind` from the table at `index`, or why there is
// none (the table's or the encoder's status).
WireStatus encode(lua_State* L, int kind, int index, std::string& packet);

// What a script did wrong in the request table at `index` (see
// CJsonParse::checkRequest): "" when nothing; `refused` is true when no
// packet would come of it (cjson.encode or the record refuses), and
// `encodable` false when cjson.encode itself refuses the table. Logs nothing.
std::string check(lua_State* L, int kind, int index, bool& refused, bool& encodable);

}  // namespace luatables
