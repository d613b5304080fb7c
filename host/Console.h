// The host's console (--console): Lua lines from standard input, run in the
// running game's script state between frames, so an author can look into a
// live scene. A line that is an expression prints its values; a statement
// runs; a line that leaves a chunk open (a `for` without its `end`) waits
// for the lines that close it. Results and errors go to the log as
// "console: ..." lines; an error there is the console's, not the game's (no
// error panel, no --exit-on-error). Standard input is read on a thread of
// its own; the lines are run on the main thread.
#pragma once

#include <memory>
#include <string>

struct lua_State;

class Console {
public:
    Console();  // starts reading
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Runs the lines read since the last call in L (null: kept for later).
    void runPending(lua_State* L);

    // Runs one chunk of console input in L; false when it is not whole yet
    // (the caller adds the next line and tries again).
    static bool run(lua_State* L, const std::string& chunk);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::string partial_;
};
