#include "engine/script/Script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lua.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Object.h"
#include "engine/core/Sanitizer.h"
#include "engine/script/lua_engine_types.h"
#include "engine/script/lua_objects.h"


namespace eng {
namespace {

// Names the table in Lua's registry that maps handler ids to functions; every HandlerRegistry on
// one state works on that same table.
const char* const kHandlersKey = "eng.handlers";
// Deeper values are cut off (pushed as nil) so a runaway structure cannot
// exhaust the C stack or the Lua stack.
const int kMaxPushDepth = 200;

// Error handler for protected calls: the message with a traceback. It runs
// no script code: an error object's __tostring may itself fail or never end
// (one that calls tostring on itself spins for ever), so an error that is
// not a string or a number is named by its type only.
int traceback(lua_State* L) {
    const char* msg = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER ? lua_tostring(L, 1) : nullptr;
    if (!msg) msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    // Level 1 starts the trace at the function that raised the error, leaving this handler out.
    luaL_traceback(L, L, msg, 1);
    return 1;
}

// Lua calls this for an error outside any protected call. Once it returns, Lua ends the process,
// so the log line is the last word.
int panic(lua_State* L) {
    const char* msg = lua_tostring(L, -1);
    logError("[LUA PANIC] %s", msg ? msg : "(no message)");
    return 0;
}


// Sanitizer builds give Lua the C allocator: LuaJIT's own arena is invisible
// to the leak checker, which then reports every C block that only Lua
// objects point to (lua-cjson's buffers, for one).
void* systemAlloc(void*, void* block, size_t, size_t size) {
    // Lua asks for a free by passing size 0. Other sizes go to realloc, which also serves new
    // blocks, as it accepts a null pointer.
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

lua_State* newState() {
#if ENG_ASAN
    // If no state can be made on this allocator, the default one below is tried.
    if (lua_State* L = lua_newstate(systemAlloc, nullptr)) return L;
#else
    (void)systemAlloc;
#endif
    return luaL_newstate();
}

// Works just for C closures that carry the engine as light userdata in upvalue 1, as
// luaFileSearcher, luaSchedule and luaUnschedule do.
ScriptEngine* engineOf(lua_State* L) {
    return static_cast<ScriptEngine*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Pushes the chunk of the script file `path`, read as every file is (a
// regular file only, without blocking, at most files.maxReadBytes), or an
// error message; false for the message. C++ values end before any Lua error
// is raised from the message.
bool loadScriptFile(lua_State* L, const std::string& path) {
    std::string code, error;
    {
        InputFile file;
        const size_t bound = Files::maxReadBytes();
        Status st = file.open(path);
        if (st.isOk() && file.size() <= bound) st = file.read(bound + 1, code);
        if (!st.isOk())
            error = st.message();
        else if (file.size() > bound || code.size() > bound)
            error = "larger than files.maxReadBytes (" + std::to_string(bound) + " bytes)";
    }
    if (!error.empty()) {
        lua_pushfstring(L, "cannot read %s: %s", path.c_str(), error.c_str());
        return false;
    }
    // As Lua's own loader: a "#" first line is skipped (its line counted).
    if (!code.empty() && code[0] == '#') {
        size_t eol = code.find('\n');
        code.erase(0, eol == std::string::npos ? code.size() : eol);
    }
    const std::string chunkName = "@" + path;
    return luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str()) == 0;
}

// 0: the module's chunk is pushed; 1: not found, the "no file" lines are
// pushed; 2: found but not loadable, the error is pushed.
int searchScriptFile(lua_State* L, const char* name, const char* templates) {
    std::string module = name, tried;
    for (char& c : module)
        if (c == '.') c = '/';
    const std::string all = templates;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        std::string candidate = all.substr(start, end - start);
        start = end + 1;
        if (candidate.empty()) continue;
        for (size_t q = candidate.find('?'); q != std::string::npos; q = candidate.find('?', q + module.size()))
            candidate.replace(q, 1, module);
        struct stat st;
        if (::stat(candidate.c_str(), &st) != 0) {
            tried += "\n\tno file '" + candidate + "'";
            continue;
        }
        if (loadScriptFile(L, candidate)) return 0;
        lua_pushfstring(L, "error loading module '%s' from file '%s':\n\t%s", name, candidate.c_str(),
                        lua_tostring(L, -1));
        return 2;
    }
    lua_pushlstring(L, tried.data(), tried.size());
    return 1;
}

// loadfile(name) and dofile(name) read as require does; without a name they
// read standard input as Lua's own do (upvalue 1).
// Lua's own function (upvalue 1) with every argument, for standard input.
int callLuasOwn(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

int luaLoadfile(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return callLuasOwn(L);
    const char* path = luaL_checkstring(L, 1);
    const bool hasEnv = lua_gettop(L) >= 3 && !lua_isnil(L, 3);
    if (!loadScriptFile(L, path)) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (hasEnv) {
        lua_pushvalue(L, 3);
        lua_setfenv(L, -2);
    }
    return 1;
}

int luaDofile(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return callLuasOwn(L);
    const char* path = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    if (!loadScriptFile(L, path)) return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

void boundFileLoaders(lua_State* L) {
    lua_getglobal(L, "loadfile");
    lua_pushcclosure(L, luaLoadfile, 1);
    lua_setglobal(L, "loadfile");
    lua_getglobal(L, "dofile");
    lua_pushcclosure(L, luaDofile, 1);
    lua_setglobal(L, "dofile");
}

int luaQuit(lua_State*) {
    Loop::get().requestQuit();
    return 0;
}

int luaFrameCount(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(Loop::get().frameCount()));
    return 1;
}

int luaFrameSeconds(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(Loop::get().lastFrameSeconds()));
    return 1;
}

int luaLog(lua_State* L) {
    lua_getglobal(L, "tostring");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    const char* text = lua_tostring(L, -1);
    log("%s", text ? text : "");
    // A script's own line is written at once: a script that then never
    // returns (or is killed) still shows it.
    flushLog();
    return 0;
}

// print() of the host's scripts: one info line "print: a\tb" in the log, so
// it comes in order with every other line (standard output is buffered
// through a pipe and would show at exit).
int luaPrint(lua_State* L) {
    const int n = lua_gettop(L);
    bool text = true;
    {
        std::string line = "print: ";
        lua_getglobal(L, "tostring");
        for (int i = 1; i <= n && text; ++i) {
            lua_pushvalue(L, -1);
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            text = s != nullptr;
            if (!text) break;
            if (i > 1) line += '\t';
            line.append(s, len);
            lua_pop(L, 1);
        }
        if (text) log("%s", line.c_str());
    }
    // (outside the block: the line is gone before the error jumps away)
    if (!text) return luaL_error(L, "'tostring' must return a string to 'print'");
    return 0;
}

int luaWritablePath(lua_State* L) {
    const std::string& folder = Files::get().writableFolder();
    lua_pushlstring(L, folder.data(), folder.size());
    return 1;
}

// A file that io opens for reading is read as every other file: false, with
// nil and the reason pushed, for one that is not a regular file (a FIFO
// would hold the main thread) or is past files.maxReadBytes. A name that
// cannot be opened is left to io's own message.
bool refusedForReading(lua_State* L, const char* path) {
    std::string why;
    {
        int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        const size_t bound = Files::maxReadBytes();
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            why = "not a regular file";
        else if (static_cast<uint64_t>(st.st_size) > bound)
            why = "larger than files.maxReadBytes (" + std::to_string(bound) + " bytes)";
        ::close(fd);
    }
    if (why.empty()) return false;
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", path, why.c_str());
    return true;
}

// io.open of a relative path opens it in the writable folder (the only
// folder a phone lets the game write, and the one the browser keeps between
// visits), not in whatever the process's working directory happens to be.
int luaOpenInWritable(lua_State* L) {
    size_t len = 0;
    const char* path = luaL_checklstring(L, 1, &len);  // reported as io.open's own check
    if (path && len > 0 && path[0] != '/') {
        std::string full = Files::get().writableFolder();
        if (!full.empty() && full.back() != '/') full += '/';
        full.append(path, len);
        lua_pushlstring(L, full.data(), full.size());
        lua_replace(L, 1);
    }
    const char* mode = lua_isstring(L, 2) ? lua_tostring(L, 2) : "r";
    const bool reads = std::strpbrk(mode, "wa+") == nullptr;
    if (reads && lua_isstring(L, 1) && refusedForReading(L, lua_tostring(L, 1))) return 2;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// io.lines(name) reads as io.open does; a refused file raises, as io.lines
// raises for a file it cannot open. Without a name it reads standard input.
int luaLinesBounded(lua_State* L) {
    if (lua_isstring(L, 1) && refusedForReading(L, lua_tostring(L, 1))) return lua_error(L);
    return callLuasOwn(L);
}

// What one logged script error may take: a message past it is cut (a
// storm of huge messages must not fill the disk).
const size_t kMaxLoggedErrorBytes = 16 * 1024;

std::string boundedError(const char* msg, size_t len) {
    if (len <= kMaxLoggedErrorBytes) return std::string(msg, len);
    size_t cut = kMaxLoggedErrorBytes;
    while (cut > 0 && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return std::string(msg, cut) + "\n... (" + std::to_string(len - cut) + " more bytes)";
}

}  // namespace

// ---- ScriptValue ----

ScriptValue ScriptValue::integer(long long v) {
    // Each factory sets the kind and the one field that goes with it; pushValueAt reads just the
    // field the kind selects.
    ScriptValue r;
    r.kind = Int;
    r.i = v;
    return r;
}
ScriptValue ScriptValue::number(double v) {
    ScriptValue r;
    r.kind = Number;
    r.n = v;
    return r;
}
ScriptValue ScriptValue::boolean(bool v) {
    ScriptValue r;
    r.kind = Bool;
    r.b = v;
    return r;
}
ScriptValue ScriptValue::string(std::string v) {
    ScriptValue r;
    r.kind = String;
    r.s = std::move(v);
    return r;
}
ScriptValue ScriptValue::makeArray() {
    ScriptValue r;
    r.kind = Array;
    return r;
}
ScriptValue ScriptValue::makeDict() {
    ScriptValue r;
    r.kind = Dict;
    return r;
}

// ---- HandlerRegistry ----

namespace {
// Leaves one table on the stack, making and storing it on first use. Making it takes two free
// slots, which add and push check for beforehand.
void pushHandlerTable(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kHandlersKey);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kHandlersKey);
}
}  // namespace

namespace {

// A handler's number answer as an int: truncated and held to the int range,
// and a non-zero number (NaN too) never reads as 0, since handlers answer
// non-zero to refuse or block.
int answerOf(double n) {
    if (n == 0) return 0;
    if (n != n) return 1;
    if (n >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (n <= static_cast<double>(INT_MIN)) return INT_MIN;
    // The range checks must come before this cast, which is undefined for doubles outside int.
    // Examples: 2.9 gives 2, 0.4 gives 1, -0.4 gives -1, 1e12 gives INT_MAX.
    const int i = static_cast<int>(n);
    return i != 0 ? i : (n > 0 ? 1 : -1);
}

}  // namespace

// Stores the function under a new id and leaves the caller's value on the stack. 0 means no
// handler was added.
int HandlerRegistry::add(int index) {
    if (!L_) return 0;
    // The pushes below would shift a relative index, so it is made absolute: with three values on
    // the stack, -1 becomes 3. Pseudo-indices such as the registry are left alone.
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L_) + index + 1;
    if (!lua_isfunction(L_, index)) {
        logWarning("HandlerRegistry: value at stack index %d is a %s, not a function", index, luaL_typename(L_, index));
        return 0;
    }
    if (!lua_checkstack(L_, 2)) return 0;
    // Ids count up and are not handed out again after remove(), so a stale id finds nothing
    // instead of a stranger's function.
    int id = next_++;
    pushHandlerTable(L_);
    lua_pushvalue(L_, index);
    lua_rawseti(L_, -2, id);
    lua_pop(L_, 1);
    ++live_;
    return id;
}

// Leaves exactly one value, the function or nil with a false result; without a state or stack room
// it pushes nothing.
bool HandlerRegistry::push(int id) {
    if (!L_) return false;
    if (!lua_checkstack(L_, 2)) return false;
    pushHandlerTable(L_);
    lua_rawgeti(L_, -1, id);
    lua_remove(L_, -2);
    if (lua_isfunction(L_, -1)) return true;
    lua_pop(L_, 1);
    lua_pushnil(L_);
    return false;
}

void HandlerRegistry::remove(int id) {
    if (!L_ || id <= 0) return;
    pushHandlerTable(L_);
    lua_rawgeti(L_, -1, id);
    bool present = !lua_isnil(L_, -1);
    lua_pop(L_, 1);
    // live_ goes down just for an entry that existed, so a second remove of the same id changes
    // nothing.
    if (present) {
        lua_pushnil(L_);
        lua_rawseti(L_, -2, id);
        --live_;
    }
    lua_pop(L_, 1);
}

bool HandlerRegistry::contains(int id) {
    if (!L_ || id <= 0) return false;
    pushHandlerTable(L_);
    lua_rawgeti(L_, -1, id);
    bool present = lua_isfunction(L_, -1);
    lua_pop(L_, 2);
    return present;
}

// ---- ScriptStack ----

ScriptStack::ScriptStack(lua_State* L, int firstHandlerId) : L_(L), handlers_(L, firstHandlerId) {}

// Empties the whole stack, not just what this class pushed, so it must not run while a caller
// still needs values there.
void ScriptStack::clean() {
    if (L_) lua_settop(L_, 0);
}

void ScriptStack::pushString(const char* s) {
    if (!L_ || !lua_checkstack(L_, 1)) return;
    if (s)
        lua_pushstring(L_, s);
    else
        lua_pushnil(L_);
}

// With a length, zero bytes inside the text survive; the overload above stops at the first one.
void ScriptStack::pushString(const char* s, size_t len) {
    if (!L_ || !lua_checkstack(L_, 1)) return;
    if (s)
        lua_pushlstring(L_, s, len);
    else
        lua_pushnil(L_);
}

void ScriptStack::pushInt(long long v) {
    // Lua numbers here are doubles, so integers are exact up to 2^53; 9007199254740993 arrives as
    // 9007199254740992.
    if (L_ && lua_checkstack(L_, 1)) lua_pushnumber(L_, static_cast<lua_Number>(v));
}

void ScriptStack::pushBool(bool v) {
    if (L_ && lua_checkstack(L_, 1)) lua_pushboolean(L_, v ? 1 : 0);
}

void ScriptStack::pushNumber(double v) {
    if (L_ && lua_checkstack(L_, 1)) lua_pushnumber(L_, v);
}

void ScriptStack::pushValue(const ScriptValue& v) {
    if (L_) pushValueAt(v, 0);
}

void ScriptStack::pushTable(const std::map<std::string, ScriptValue>& dict) {
    if (!L_ || !lua_checkstack(L_, 1)) return;
    lua_createtable(L_, 0, static_cast<int>(dict.size()));
    for (const auto& kv : dict) {
        // The table itself counts as level 0, so its values start at depth 1.
        pushValueAt(kv.second, 1);
        lua_setfield(L_, -2, kv.first.c_str());
    }
}

void ScriptStack::pushValueAt(const ScriptValue& v, int depth) {
    // Always pushes exactly one value when the stack has room.
    if (!lua_checkstack(L_, 3)) return;
    // Depth 200 is still pushed and depth 201 becomes nil, so the table around it stays well
    // formed with that entry absent.
    if (depth > kMaxPushDepth) {
        logWarning("ScriptStack: value nested deeper than %d levels, pushed as nil", kMaxPushDepth);
        lua_pushnil(L_);
        return;
    }
    switch (v.kind) {
        case ScriptValue::Nil: lua_pushnil(L_); break;
        case ScriptValue::Int: lua_pushnumber(L_, static_cast<lua_Number>(v.i)); break;
        case ScriptValue::Number: lua_pushnumber(L_, v.n); break;
        case ScriptValue::Bool: lua_pushboolean(L_, v.b ? 1 : 0); break;
        case ScriptValue::String: lua_pushlstring(L_, v.s.data(), v.s.size()); break;
        case ScriptValue::Array: {
            lua_createtable(L_, static_cast<int>(v.array.size()), 0);
            // Lua arrays start at 1. A Nil item leaves its index empty, but the key still
            // advances, so later items keep their places.
            int key = 1;
            for (const auto& item : v.array) {
                pushValueAt(item, depth + 1);
                lua_rawseti(L_, -2, key++);
            }
            break;
        }
        case ScriptValue::Dict: {
            lua_createtable(L_, 0, static_cast<int>(v.dict.size()));
            for (const auto& kv : v.dict) {
                lua_pushlstring(L_, kv.first.data(), kv.first.size());
                pushValueAt(kv.second, depth + 1);
                lua_rawset(L_, -3);
            }
            break;
        }
    }
}

// Takes the top nargs values as arguments and removes them whether the call succeeds, fails or
// finds no handler. A true answer reads as 1, a number goes through answerOf, and anything else,
// an error included, reads as 0.
int ScriptStack::invokeHandler(int id, int nargs) {
    if (!L_) return 0;
    int top = lua_gettop(L_);
    if (nargs < 0 || nargs > top) {
        logError("[LUA ERROR] invokeHandler: %d arguments requested, %d on the stack", nargs, top);
        // Clamped so that base stays between 0 and top, and the settop calls below cannot reach
        // outside the stack.
        nargs = nargs < 0 ? 0 : top;
    }
    // The last slot that belongs to the caller. With five values and two arguments base is 3;
    // after the inserts below, slot 4 holds the traceback handler, 5 the function, and 6 and 7 the
    // arguments.
    int base = top - nargs;
    if (!lua_checkstack(L_, 3)) {
        lua_settop(L_, base);
        return 0;
    }
    if (!handlers_.push(id)) {
        logError("[LUA ERROR] function refid '%d' does not reference a Lua function", id);
        lua_settop(L_, base);
        return 0;
    }
    lua_insert(L_, base + 1);                // function below its arguments
    lua_pushcfunction(L_, traceback);
    lua_insert(L_, base + 1);                // error handler below the function
    int result = 0;
    if (lua_pcall(L_, nargs, 1, base + 1) != 0) {
        ScriptEngine::reportError(L_);
    } else if (lua_isboolean(L_, -1)) {
        result = lua_toboolean(L_, -1);
    } else if (lua_isnumber(L_, -1)) {
        // lua_isnumber also accepts strings that convert, so an answer of "2" counts as 2.
        result = answerOf(lua_tonumber(L_, -1));
    }
    lua_settop(L_, base);
    return result;
}

void ScriptStack::dropHandler(int id) { handlers_.remove(id); }

// ---- ScriptEngine ----

namespace {

// Threads of one Lua state share its registry table.
bool sameState(lua_State* a, lua_State* b) {
    if (a == b) return true;
    // With no room on either stack the question cannot be settled, and the states count as
    // different.
    if (!a || !b || !lua_checkstack(a, 1) || !lua_checkstack(b, 1)) return false;
    lua_pushvalue(a, LUA_REGISTRYINDEX);
    lua_pushvalue(b, LUA_REGISTRYINDEX);
    bool same = lua_topointer(a, -1) == lua_topointer(b, -1);
    lua_pop(a, 1);
    lua_pop(b, 1);
    return same;
}

// obj:retain() / obj:release(): a script keeps an object across frames.
Object* scriptSelf(lua_State* L, const char* function) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "eng::Object", 0, &err) || lua_isnil(L, 1))
        luaL_error(L, "bad argument #1 (self) to '%s' (eng::Object expected, got %s)", function, luaL_typename(L, 1));
    Object* o = static_cast<Object*>(tolua_tousertype(L, 1, nullptr));
    // A handle of the right type can still hold null. luaL_error jumps out and does not return, so
    // callers need no null check of their own.
    if (!o) luaL_error(L, "invalid 'self' in function '%s'", function);
    return o;
}

int luaObjectRetain(lua_State* L) {
    Object* o = scriptSelf(L, "retain");
    // attach() matches by state, not by thread, so a call from a coroutine reaches the same engine
    // and the same counts.
    ScriptEngine::attach(L)->retainForScript(o);
    // Leaves just self to return, so a script can write local o = obj:retain().
    lua_settop(L, 1);
    return 1;
}

int luaObjectRelease(lua_State* L) {
    Object* o = scriptSelf(L, "release");
    // Scripts can give back just what they retained themselves; one release too many is a Lua
    // error instead of a lost C++ reference.
    if (!ScriptEngine::attach(L)->releaseForScript(o))
        return luaL_error(L, "release without a matching retain in function 'release'");
    return 0;
}

void openEngineTypes(lua_State* L) {
    int top = lua_gettop(L);
    tolua_EngineTypes_open(L);
    guardClassEvents(L);
    luaL_getmetatable(L, "eng::Object");
    if (lua_istable(L, -1)) {
        // The two methods are added by hand once the types are open; if that metatable is absent,
        // they are left out.
        lua_pushcfunction(L, luaObjectRetain);
        lua_setfield(L, -2, "retain");
        lua_pushcfunction(L, luaObjectRelease);
        lua_setfield(L, -2, "release");
    }
    lua_settop(L, top);
}

}  // namespace

// The script engines of one context. Made after the loop and the files so
// that it goes before them: an engine's destructor unschedules its callbacks.
struct ScriptEngine::Registry {
    Registry() {
        Loop::get();
        Files::get();
    }
    ~Registry() {
        flushRepeats();
        current = nullptr;
        attached.clear();
        main.reset();
    }
    ScriptEngine* current = nullptr;
    std::unique_ptr<ScriptEngine> main;
    int nextHandlerId = 1;  // where the next main engine's ids start
    ErrorListener errorListener;
    // The last error reported, and how often it came again in a row since
    // it was logged: a failing scheduled function fails every frame, and
    // its traceback is logged once with a count.
    struct LastError {
        bool any = false;
        size_t hash = 0, size = 0;
        std::string shown;  // the bounded text that was logged
        int repeats = 0;
    } lastError;
    void flushRepeats() {
        if (lastError.repeats > 0)
            logError("[LUA ERROR] the error above repeated %d times", lastError.repeats);
        lastError = LastError();
    }
    std::vector<std::unique_ptr<ScriptEngine>> attached;
};

ScriptEngine::Registry& ScriptEngine::registry() { return Context::current().service<Registry>(); }

// Makes the main engine on first use, or anew after resetMain(). It does not become current by
// itself.
ScriptEngine* ScriptEngine::mainEngine() {
    Registry& r = registry();
    if (!r.main) r.main.reset(new ScriptEngine(r.nextHandlerId));
    return r.main.get();
}

void ScriptEngine::resetMain() {
    Registry* r = Context::current().findService<Registry>();
    if (!r || !r->main) return;
    r->nextHandlerId = r->main->stack_.handlers().nextId();
    r->flushRepeats();  // the new state's errors count on their own
    if (r->current == r->main.get()) r->current = nullptr;
    // reset() clears the pointer before the engine ends: while its state
    // closes, nothing finds it as a live engine.
    r->main.reset();
}

void ScriptEngine::setErrorListener(ErrorListener listener) { registry().errorListener = std::move(listener); }

void ScriptEngine::reportError(lua_State* L) {
    size_t len = 0;
    const char* msg = lua_tolstring(L, -1, &len);
    if (!msg) {
        msg = "(error object is not a string)";
        len = std::strlen(msg);
    }
    Registry* r = Context::current().findService<Registry>();
    if (!r) {
        std::string text = boundedError(msg, len);
        logError("[LUA ERROR] %s", text.c_str());
        return;
    }
    Registry::LastError& last = r->lastError;
    const size_t hash = std::hash<std::string_view>()(std::string_view(msg, len));
    int repeats = 1;
    if (last.any && last.hash == hash && last.size == len) {
        repeats = ++last.repeats + 1;
    } else {
        r->flushRepeats();
        last.any = true;
        last.hash = hash;
        last.size = len;
        last.shown = boundedError(msg, len);
        logError("[LUA ERROR] %s", last.shown.c_str());
    }
    if (r->errorListener) {
        ErrorListener listener = r->errorListener;  // it may replace itself
        const std::string text = last.shown;      // and the listener may report again
        listener(text, repeats);
    }
}

// Returns the current or the main engine if it runs on L's state. Otherwise it makes an engine for
// the foreign state, which the registry keeps and which becomes the current one.
ScriptEngine* ScriptEngine::attach(lua_State* L) {
    if (!L) return nullptr;
    Registry& r = registry();
    for (ScriptEngine* e : {r.current, r.main.get()}) {
        if (e && e->L_ && sameState(e->L_, L)) return e;
    }
    // A coroutine must outlive the engine that keeps it: anchor it.
    if (lua_checkstack(L, 1)) {
        // lua_pushthread returns 1 for the main thread, which lives as long as its state and needs
        // no anchor.
        if (lua_pushthread(L) == 1)
            lua_pop(L, 1);
        else
            luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ScriptEngine* engine = new ScriptEngine(L);
    r.attached.emplace_back(engine);
    if (r.current) log("ScriptEngine: attached to another Lua state, which becomes the current one");
    makeCurrent(engine);
    return engine;
}

// Adds the engine types to a state somebody else opened, and leaves its libraries, panic handler
// and module loaders alone. With ownsState_ false the destructor does not close it.
ScriptEngine::ScriptEngine(lua_State* foreign) : L_(foreign), stack_(foreign), ownsState_(false) {
    int top = lua_gettop(L_);
    lua_getglobal(L_, "package");
    if (lua_istable(L_, -1)) {
        lua_getfield(L_, -1, "path");
        // Kept as the tail that syncPackagePath() appends if the search folders change later.
        basePackagePath_ = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "";
    }
    lua_settop(L_, top);
    syncedRevision_ = Files::get().searchFoldersRevision();  // leave package.path to its owner
    Context::current().watchObjectEnds(this, &ScriptEngine::objectEnded);
    openEngineTypes(L_);
}

ScriptEngine* ScriptEngine::current() { return registry().current; }

// Compares addresses without following the pointer, so it can be asked about an engine that has
// already ended.
bool ScriptEngine::exists(const ScriptEngine* engine) {
    Registry* r = Context::current().findService<Registry>();
    if (!r || !engine) return false;
    if (r->main.get() == engine) return true;
    for (const auto& e : r->attached)
        if (e.get() == engine) return true;
    return false;
}

// Unlike mainEngine(), makes nothing, neither the registry nor an engine, and returns null when
// there is none.
ScriptEngine* ScriptEngine::existing() {
    Registry* r = Context::current().findService<Registry>();
    if (!r) return nullptr;
    return r->current ? r->current : r->main.get();
}

void ScriptEngine::makeCurrent(ScriptEngine* engine) { registry().current = engine; }

ScriptEngine::ScriptEngine(int firstHandlerId) : L_(newState()), stack_(L_, firstHandlerId) {
    if (!L_) {
        logError("ScriptEngine: cannot create the Lua state");
        return;
    }
    lua_atpanic(L_, panic);
    luaL_openlibs(L_);
    lua_pushcfunction(L_, luaPrint);
    lua_setglobal(L_, "print");
    lua_getglobal(L_, "io");
    if (lua_istable(L_, -1)) {
        lua_getfield(L_, -1, "open");
        lua_pushcclosure(L_, luaOpenInWritable, 1);
        lua_setfield(L_, -2, "open");
        lua_getfield(L_, -1, "lines");
        lua_pushcclosure(L_, luaLinesBounded, 1);
        lua_setfield(L_, -2, "lines");
    }
    lua_pop(L_, 1);
#if ENG_ASAN
    // The JIT keeps biased pointers to its own buffers, which the leak
    // checker cannot follow: every compiled trace would read as a leak.
    // (After the libraries: opening the jit library switches it on.)
    luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
#endif
    lua_getglobal(L_, "package");
    lua_getfield(L_, -1, "path");
    basePackagePath_ = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "";
    // require()'s Lua-file searcher is ours: package.path follows the file
    // search paths even when they change while scripts run, and a module is
    // read as every file is (bounded, regular, never blocking).
    lua_getfield(L_, -2, "loaders");
    if (lua_istable(L_, -1)) {
        lua_pushlightuserdata(L_, this);
        lua_pushcclosure(L_, &ScriptEngine::luaFileSearcher, 1);
        lua_rawseti(L_, -2, 2);
    }
    lua_pop(L_, 3);
    boundFileLoaders(L_);
    syncPackagePath();
    openEngineTable();
    Context::current().watchObjectEnds(this, &ScriptEngine::objectEnded);
    openEngineTypes(L_);
}

int ScriptEngine::luaFileSearcher(lua_State* L) {
    ScriptEngine* self = engineOf(L);
    if (self->syncedRevision_ != Files::get().searchFoldersRevision()) self->syncPackagePath();
    const char* name = luaL_checkstring(L, 1);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "path");
    const char* templates = lua_tostring(L, -1);
    if (!templates) return luaL_error(L, "'package.path' must be a string");
    if (searchScriptFile(L, name, templates) == 2) return lua_error(L);
    return 1;
}

ScriptEngine::~ScriptEngine() {
    // First of all, because the scheduled callbacks hold a bare pointer to this engine.
    for (const auto& s : scheduled_) Loop::get().unschedule(s.first);
    scheduled_.clear();
    // What scripts still retain goes back while the handles can still be
    // emptied.
    while (!scriptRefs_.empty()) {
        auto it = scriptRefs_.begin();
        Object* o = const_cast<Object*>(it->first);
        const int n = it->second;
        // Erased before the releases: an object that ends may lead back into scriptRefs_. For the
        // same reason the loop starts again from begin() each time.
        scriptRefs_.erase(it);
        for (int i = 0; i < n; ++i) o->release();
    }
    // Comes after the releases, whose ended objects must still reach objectEnded, and before
    // lua_close, so that objects ending during the close do not touch the closing state.
    Context::current().unwatchObjectEnds(this);
    if (Registry* r = Context::current().findService<Registry>())
        if (r->current == this) r->current = nullptr;
    if (L_ && ownsState_) lua_close(L_);
    // Engines end with their context, after its last drain: what the state's
    // collector and the retains above handed to the pool goes now.
    std::vector<Object*>& pool = Context::current().autoreleasePool();
    // Draining can put further objects in the pool, hence the repeats; the limit of 100 rounds
    // stops objects that keep refilling it.
    for (int round = 0; round < 100 && !pool.empty(); ++round) Object::drainPool();
}

void ScriptEngine::objectEnded(void* self, Object* object) {
    // self is the engine that its constructor passed to watchObjectEnds.
    auto* engine = static_cast<ScriptEngine*>(self);
    if (engine->L_) forgetLuaObject(engine->L_, object);
}

// Takes one real reference for each count in scriptRefs_; the two must stay equal, since the
// destructor releases exactly as often as the map says.
void ScriptEngine::retainForScript(Object* object) {
    if (!object) return;
    object->retain();
    ++scriptRefs_[object];
}

bool ScriptEngine::releaseForScript(Object* object) {
    auto it = scriptRefs_.find(object);
    if (it == scriptRefs_.end()) return false;
    // After two retains the first release leaves 1, the second erases the entry, and a third finds
    // none and returns false.
    if (--it->second == 0) scriptRefs_.erase(it);
    // Through the pool: the object outlives the script call that let go.
    object->autorelease();
    return true;
}

// Gives back all script retains of one object at once. They go through the pool, so the object
// outlives the current call.
void ScriptEngine::dropScriptReferences(Object* object) {
    auto it = scriptRefs_.find(object);
    if (it == scriptRefs_.end()) return;
    const int n = it->second;
    scriptRefs_.erase(it);
    for (int i = 0; i < n; ++i) object->autorelease();
}

int ScriptEngine::scriptReferences(const Object* object) const {
    auto it = scriptRefs_.find(object);
    return it == scriptRefs_.end() ? 0 : it->second;
}

// Builds the path afresh from the saved base, so repeated syncs do not make it grow; what a script
// wrote to package.path meanwhile is lost. With module folder "mods/" and search folder "res/" it
// reads "mods/?.lua;res/?.lua;" and then the base.
void ScriptEngine::syncPackagePath() {
    if (!L_) return;
    const Files& files = Files::get();
    std::string path;
    for (const auto& f : luaFolders_) path += f + "?.lua;";
    for (const auto& f : files.searchFolders()) path += f + "?.lua;";
    path += basePackagePath_;
    int top = lua_gettop(L_);
    lua_getglobal(L_, "package");
    if (lua_istable(L_, -1)) {
        lua_pushlstring(L_, path.data(), path.size());
        lua_setfield(L_, -2, "path");
    }
    lua_settop(L_, top);
    syncedRevision_ = files.searchFoldersRevision();
}

void ScriptEngine::addModuleFolder(const std::string& folder) {
    std::string f = folder;
    // With the slash added, "mods" and "mods/" count as the same folder.
    if (!f.empty() && f.back() != '/') f += '/';
    for (auto it = luaFolders_.begin(); it != luaFolders_.end(); ++it) {
        if (*it == f) {
            luaFolders_.erase(it);
            break;
        }
    }
    // The latest folder is searched first, and adding one again moves it to the front: a, b, a
    // ends as a, b.
    luaFolders_.insert(luaFolders_.begin(), f);
    syncPackagePath();
}

bool ScriptEngine::runChunk(const std::string& code, const std::string& chunkName) {
    if (!L_) return false;
    if (syncedRevision_ != Files::get().searchFoldersRevision()) syncPackagePath();
    int top = lua_gettop(L_);
    // Sits at top + 1, the index lua_pcall gets as its error handler. A syntax error comes from
    // luaL_loadbuffer instead and is reported without a traceback.
    lua_pushcfunction(L_, traceback);
    bool ok = false;
    if (luaL_loadbuffer(L_, code.data(), code.size(), chunkName.c_str()) != 0) {
        reportError(L_);
    } else if (lua_pcall(L_, 0, 0, top + 1) != 0) {
        reportError(L_);
    } else {
        ok = true;
    }
    lua_settop(L_, top);
    return ok;
}

bool ScriptEngine::runFile(const std::string& path) {
    Files& files = Files::get();
    std::string full = files.resolvePath(path);
    std::string code;
    if (!files.readAll(full, "rb", code)) {
        logError("[LUA ERROR] cannot open script %s", full.c_str());
        return false;
    }
    // Lua 5.1 chokes on a byte-order mark and on a "#!" first line; blank
    // them out but keep the line numbers.
    if (code.compare(0, 3, "\xEF\xBB\xBF") == 0) code.erase(0, 3);
    if (!code.empty() && code[0] == '#') {
        size_t eol = code.find('\n');
        code.erase(0, eol == std::string::npos ? code.size() : eol);
    }
    // The leading "@" tells Lua the chunk name is a file name, so messages read as path and line.
    return runChunk(code, "@" + full);
}

bool ScriptEngine::runString(const std::string& code, const std::string& chunkName) {
    return runChunk(code, chunkName);
}

void ScriptEngine::openEngineTable() {
    lua_newtable(L_);
    lua_pushcfunction(L_, luaQuit);
    lua_setfield(L_, -2, "quit");
    lua_pushcfunction(L_, luaFrameCount);
    lua_setfield(L_, -2, "frameCount");
    lua_pushcfunction(L_, luaFrameSeconds);
    lua_setfield(L_, -2, "frameSeconds");
    lua_pushcfunction(L_, luaLog);
    lua_setfield(L_, -2, "log");
    lua_pushcfunction(L_, luaWritablePath);
    lua_setfield(L_, -2, "writablePath");
    lua_pushlightuserdata(L_, this);
    lua_pushcclosure(L_, &ScriptEngine::luaSchedule, 1);
    lua_setfield(L_, -2, "schedule");
    lua_pushlightuserdata(L_, this);
    lua_pushcclosure(L_, &ScriptEngine::luaUnschedule, 1);
    lua_setfield(L_, -2, "unschedule");
    lua_setglobal(L_, "Engine");
}

int ScriptEngine::luaSchedule(lua_State* L) {
    ScriptEngine* self = engineOf(L);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // The function is on the calling thread's stack, which is not the
    // engine's own when a coroutine calls: move a copy over.
    lua_State* home = self->L_;
    int handler = 0;
    if (L == home) {
        handler = self->stack_.handlers().add(1);
    } else {
        lua_pushvalue(L, 1);
        // lua_xmove works only between threads of one state, which holds here because L is a
        // coroutine of the engine's own state.
        lua_xmove(L, home, 1);
        handler = self->stack_.handlers().add(-1);
        lua_pop(home, 1);
    }
    // The callback holds the engine by bare pointer, which the destructor covers by unscheduling
    // every id in scheduled_. An error in the function is logged by invokeHandler and does not
    // reach the loop.
    int id = Loop::get().schedule([self, handler](double dt) {
        self->stack_.pushNumber(dt);
        self->stack_.invokeHandler(handler, 1);
    });
    // Links the loop's id, which the script receives, to the handler id; luaUnschedule needs both
    // to let go of callback and function.
    self->scheduled_[id] = handler;
    lua_pushnumber(L, id);
    return 1;
}

int ScriptEngine::luaUnschedule(lua_State* L) {
    ScriptEngine* self = engineOf(L);
    int id = static_cast<int>(luaL_checkinteger(L, 1));
    auto it = self->scheduled_.find(id);
    // Ids this engine did not schedule are refused with false, so a script cannot stop a callback
    // that C++ gave the loop.
    bool found = it != self->scheduled_.end();
    if (found) {
        Loop::get().unschedule(id);
        self->stack_.handlers().remove(it->second);
        self->scheduled_.erase(it);
    }
    lua_pushboolean(L, found ? 1 : 0);
    return 1;
}

}  // namespace eng
