// The Lua script engine (LuaJIT): the state, script execution, the stack
// operations used to call script handlers, and the handler registry that
// turns a Lua function into an integer id. Main thread only (the thread that
// owns the Lua state). A script error is logged with its traceback and never
// ends the process.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct lua_State;

namespace eng {

class Object;

// A value the engine pushes to Lua: nil, integer, number, boolean, string,
// array (table with keys 1..n) or dictionary (string-keyed table).
struct ScriptValue {
    enum Kind { Nil, Int, Number, Bool, String, Array, Dict };
    Kind kind = Nil;
    long long i = 0;
    double n = 0;
    bool b = false;
    std::string s;
    std::vector<ScriptValue> array;
    std::map<std::string, ScriptValue> dict;

    ScriptValue() = default;
    static ScriptValue integer(long long v);
    static ScriptValue number(double v);
    static ScriptValue boolean(bool v);
    static ScriptValue string(std::string v);
    static ScriptValue makeArray();
    static ScriptValue makeDict();
};

// Lua function <-> integer id. Ids start at `firstId` (1 by default) and are
// never reused while the state lives; 0 means "no handler". A state made
// after another one (the host's reload) starts where that one stopped, so an
// id kept from the old state names nothing in the new one.
class HandlerRegistry {
public:
    explicit HandlerRegistry(lua_State* L, int firstId = 1) : L_(L), next_(firstId > 0 ? firstId : 1) {}
    int nextId() const { return next_; }
    // Stores the function at stack `index` (must be a function); returns its id.
    int add(int index);
    // Pushes the function of `id`, or nil when it is unknown/removed; returns
    // true when a function was pushed.
    bool push(int id);
    void remove(int id);
    bool contains(int id);
    size_t size() const { return live_; }

private:
    lua_State* L_;
    int next_ = 1;
    size_t live_ = 0;
};

class ScriptStack {
public:
    explicit ScriptStack(lua_State* L, int firstHandlerId = 1);
    lua_State* state() const { return L_; }

    void clean();                        // empties the Lua stack
    void pushString(const char* s);
    void pushString(const char* s, size_t len);
    void pushInt(long long v);
    void pushBool(bool v);
    void pushNumber(double v);
    void pushValue(const ScriptValue& v);
    void pushTable(const std::map<std::string, ScriptValue>& dict);

    // Calls the handler `id` with the `nargs` values on top of the stack
    // (they are consumed). A missing handler or a script error is logged;
    // returns the first result as an int (a boolean as 0/1; a number
    // truncated and held to the int range, never 0 unless it is 0), or 0.
    int invokeHandler(int id, int nargs);
    void dropHandler(int id);
    HandlerRegistry& handlers() { return handlers_; }

private:
    void pushValueAt(const ScriptValue& v, int depth);
    lua_State* L_;
    HandlerRegistry handlers_;
};

// The engine's Lua extension opener: makes Debian's lua-cjson loadable with
// require "cjson" by putting the folder that holds a cjson.so built for this
// machine into package.cpath. Returns false (and logs) when none is found.
bool openLuaExtensions(lua_State* L);

// Every engine's state also has a global table `Engine` for scripts:
//   Engine.quit()            asks the frame loop to end (Loop::requestQuit)
//   Engine.frameCount()      frames run so far (number)
//   Engine.frameSeconds()    how long the last frame took to run (seconds)
//   Engine.log(text)         one line in the engine's log (tostring of text)
//   Engine.writablePath()    the writable folder (where io.open puts a relative path)
//   Engine.schedule(fn)      calls fn(dt) every animated frame; returns an id
//   Engine.unschedule(id)    stops it; returns true when the id was scheduled
class ScriptEngine {
public:
    // The context's engine, created on first use with the standard libraries
    // open and the script search path following Files' search paths; it
    // ends with the context. Its print() writes info lines "print: ..." to
    // the log, and its io.open opens a relative path in the writable folder.
    static ScriptEngine* mainEngine();
    // The engine that Application registered (see makeCurrent).
    static ScriptEngine* current();
    static void makeCurrent(ScriptEngine* engine);
    // Whether `engine` is still alive in the current context (objects that
    // hold handler ids may outlive it); makes nothing.
    static bool exists(const ScriptEngine* engine);
    // The current engine, else the main one, if either lives; makes
    // nothing (safe while the context ends).
    static ScriptEngine* existing();
    // The engine that runs on L's Lua state (L may be one of its coroutines):
    // the current or the default engine when one runs there; otherwise a new
    // engine that wraps L without owning it (a stand-alone interpreter that
    // loaded the Custom module), opens the engine types binding on it and
    // becomes the current engine. It ends with the context (a stand-alone
    // interpreter's context lives as long as the process). Null only for null L.
    static ScriptEngine* attach(lua_State* L);
    // Ends the main engine (its Lua state, its handlers and its scheduled
    // functions) so that the next mainEngine() makes a fresh one; the
    // engines attached to foreign states are left alone.
    static void resetMain();

    // Called after each uncaught script error (a failed chunk or handler),
    // with the message and its traceback (cut past 16 KiB) and how often it
    // has come in a row: 1 when it is new and logged, 2, 3, ... for the same
    // message again, which is not logged again (the log tells the count,
    // "[LUA ERROR] the error above repeated N times", when another error
    // comes, the state is reset or the context ends). One per context (the
    // host's error panel and --exit-on-error). Empty: none.
    using ErrorListener = std::function<void(const std::string& message, int repeats)>;
    static void setErrorListener(ErrorListener listener);

    lua_State* state() const { return L_; }
    ScriptStack& luaStack() { return stack_; }

    // Runs a file; errors are logged with traceback; returns true on success.
    bool runFile(const std::string& path);
    bool runString(const std::string& code, const std::string& chunkName = "=string");

    // Puts `path` (a folder) in front of package.path for require().
    void addModuleFolder(const std::string& folder);

    // The references scripts hold with obj:retain() (see docs/lua-module.md):
    // a script's release gives back only its own retains, through the
    // frame's pool, and the engine gives back what is left when it ends.
    void retainForScript(Object* object);
    bool releaseForScript(Object* object);  // false: the script holds none
    int scriptReferences(const Object* object) const;
    // Gives back every retain the scripts hold on `object`, through the pool
    // (its handle was emptied by delete, so no release can reach it).
    void dropScriptReferences(Object* object);

    ~ScriptEngine();

private:
    struct Registry;
    static Registry& registry();
    explicit ScriptEngine(int firstHandlerId);
    explicit ScriptEngine(lua_State* foreign);  // see attach
    // Logs the error message on top of L's stack and tells the listener.
    static void reportError(lua_State* L);
    friend class ScriptStack;
    bool runChunk(const std::string& code, const std::string& chunkName);
    void syncPackagePath();  // package.path = extra folders + search paths + Lua's own
    void openEngineTable();
    static int luaSchedule(lua_State* L);
    static int luaUnschedule(lua_State* L);
    static int luaFileSearcher(lua_State* L);
    static void objectEnded(void* self, Object* object);

    lua_State* L_;
    ScriptStack stack_;
    std::vector<std::string> luaFolders_;
    std::string basePackagePath_;
    unsigned syncedRevision_ = 0;
    std::map<int, int> scheduled_;  // loop callback id -> handler id
    bool ownsState_ = true;         // false for an attached state
    std::unordered_map<const Object*, int> scriptRefs_;
};

}  // namespace eng
