#include "Console.h"

#include <lua.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/core/Log.h"

// What the reader thread hands over. The thread owns a share: it may
// outlive the console (a read that blocks for ever is not waited for).
struct Console::Shared {
    struct Line {
        std::string text;
        bool tooLong = false;  // past kMaxLineBytes: dropped, never run cut
    };
    std::mutex mutex;
    std::condition_variable taken;  // the main thread took the lines
    std::deque<Line> lines;
    size_t pendingBytes = 0;
    bool ended = false;
};

namespace {

// Longer lines are dropped whole (a cut one would run its start as a
// statement nobody typed, its rest lost), and a chunk left open past this is
// dropped: a console is typed into. A chunk is tried again with each line
// added, so its bound also bounds that work.
const size_t kMaxLineBytes = 64 * 1024;
// What the lines read ahead of the frames may take (a line costs its bytes
// and its string): past it the reader waits for the next frame, so input
// piped faster than the game runs it is not all held (`yes ""` held 720 MB
// in 4 s).
const size_t kMaxPendingBytes = 4 * 1024 * 1024;
size_t pendingCost(const Console::Shared::Line& line) { return line.text.size() + sizeof line; }

// The next line of `in` without its newline, at most kMaxLineBytes of it
// kept while the rest is read (input without newlines is not held whole);
// false at the end of input with nothing read.
bool readLine(std::FILE* in, Console::Shared::Line& line) {
    line.text.clear();
    line.tooLong = false;
    bool any = false;
    flockfile(in);
    for (int c; (c = getc_unlocked(in)) != EOF;) {
        any = true;
        if (c == '\n') break;
        if (line.text.size() < kMaxLineBytes)
            line.text += static_cast<char>(c);
        else
            line.tooLong = true;
    }
    funlockfile(in);
    return any;
}

// Protected: tostring, or a global table whose __index raises, may fail.
int toText(lua_State* L) {
    lua_getglobal(L, "tostring");
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

int traceback(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    if (!msg) msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    luaL_traceback(L, L, msg, 1);
    return 1;
}

// "x\ty" of the values at base+1..top, through tostring.
std::string shown(lua_State* L, int base) {
    std::string out;
    const int top = lua_gettop(L);
    for (int i = base + 1; i <= top; ++i) {
        lua_pushcfunction(L, toText);
        lua_pushvalue(L, i);
        const char* s = nullptr;
        if (lua_pcall(L, 1, 1, 0) == 0) s = lua_tostring(L, -1);
        if (i > base + 1) out += '\t';
        out += s ? s : "(no text)";
        lua_pop(L, 1);
    }
    return out;
}

}  // namespace

Console::Console() : shared_(std::make_shared<Shared>()) {
    std::shared_ptr<Shared> shared = shared_;
    std::thread([shared] {
        Shared::Line line;
        while (readLine(stdin, line)) {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->taken.wait(lock, [&] { return shared->pendingBytes < kMaxPendingBytes; });
            shared->pendingBytes += pendingCost(line);
            shared->lines.push_back(line);
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->ended = true;
    }).detach();
    eng::log("console: reading Lua lines from standard input");
}

Console::~Console() = default;

void Console::runPending(lua_State* L) {
    if (!L) return;
    std::deque<Shared::Line> lines;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        lines.swap(shared_->lines);
        shared_->pendingBytes = 0;
        ended = shared_->ended;
        shared_->ended = false;
    }
    shared_->taken.notify_one();
    for (const Shared::Line& line : lines) {
        if (line.tooLong) {
            eng::log("console: error: a line past %zu bytes; dropped%s", kMaxLineBytes,
                     partial_.empty() ? "" : " with the unfinished chunk before it");
            partial_.clear();
            continue;
        }
        partial_ += line.text;
        partial_ += '\n';
        if (run(L, partial_)) {
            partial_.clear();
        } else if (partial_.size() > kMaxLineBytes) {
            eng::log("console: error: an unfinished chunk past %zu bytes; dropped", kMaxLineBytes);
            partial_.clear();
        }
    }
    if (ended) {
        if (!partial_.empty()) eng::log("console: end of input inside an unfinished chunk; dropped");
        partial_.clear();
        eng::log("console: end of input");
    }
}

bool Console::run(lua_State* L, const std::string& chunk) {
    const int top = lua_gettop(L);
    lua_pushcfunction(L, traceback);
    // An expression first (its values are shown), else a statement.
    const std::string expression = "return " + chunk;
    bool loaded = luaL_loadbuffer(L, expression.data(), expression.size(), "=console") == 0;
    if (!loaded) {
        lua_pop(L, 1);
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=console") != 0) {
            const char* msg = lua_tostring(L, -1);
            // Lua says where it stopped: at the end of the text means the
            // chunk goes on in the next lines. Only the message's end says
            // so: a token quoted before it may hold "<eof>" too.
            static const char kAtEnd[] = "'<eof>'";
            const size_t len = msg ? std::strlen(msg) : 0;
            const bool open = len >= sizeof kAtEnd - 1 && std::strcmp(msg + len - (sizeof kAtEnd - 1), kAtEnd) == 0;
            if (!open) eng::log("console: error: %s", msg ? msg : "?");
            lua_settop(L, top);
            return !open;
        }
    }
    if (lua_pcall(L, 0, LUA_MULTRET, top + 1) != 0) {
        const char* msg = lua_tostring(L, -1);
        eng::log("console: error: %s", msg ? msg : "?");
    } else if (lua_gettop(L) > top + 1) {
        const std::string values = shown(L, top + 1);
        eng::log("console: %s", values.c_str());
    }
    lua_settop(L, top);
    return true;
}
