-- What a careless or hostile script may throw at the binding: byte counts
-- far outside the int range, puts the buffer cannot take, objects used
-- after delete, and the class tables' event functions called by hand. Each
-- must end in a result or a Lua error, never in a crash or a read past the
-- script's string.
-- usage: luajit hostile_calls_test.lua BUILD/lib
package.cpath = arg[1] .. "/?.so;" .. package.cpath
package.path = (arg[0]:match("^(.*)/") or ".") .. "/lib/?.lua;" .. package.path
require("Custom")
local check = require("check")
local eq, fails, hex = check.eq, check.fails, check.hex

-- The written bytes from the read position on, NULs included.
local function bytesOf(b)
    local out = {}
    for i = 1, b:getLength() - b:getIndex() do
        local c = b:getString(1)
        out[i] = c == "" and "\0" or c
    end
    return table.concat(out)
end

-- Counts as the int parameter sees them: truncated, wrapped modulo 2^32.
local counts = {
    { "2^32 + 8", 2 ^ 32 + 8, 8 },
    { "2^32 + 192", 2 ^ 32 + 192, 192 },
    { "-2^32 + 5", -(2 ^ 32) + 5, 5 },
    { "1e300", 1e300, 0 },
}

check.case("a byte count is read the same way by the copy and by the native", function()
    for _, c in ipairs(counts) do
        local b = ByteBuffer:new_local("ab", c[2])
        eq(b:getSize(), c[3], "new size for " .. c[1])
        eq(b:getLength(), c[3], "new length for " .. c[1])
        local want = ("ab" .. string.rep("\0", c[3])):sub(1, c[3])
        eq(hex(bytesOf(b)), hex(want), "new bytes for " .. c[1])

        local p = ByteBuffer:new_local(256)
        p:putChars("xy", c[2])
        eq(p:getLength(), c[3], "putChars length for " .. c[1])
        want = ("xy" .. string.rep("\0", c[3])):sub(1, c[3])
        eq(hex(bytesOf(p)), hex(want), "putChars bytes for " .. c[1])
    end
end)

check.case("a put the buffer cannot take is refused without padding the text", function()
    for _, n in ipairs({ 2 ^ 31 - 1000, -(2 ^ 31) - 1, 1025 }) do
        local b = ByteBuffer:new_local(1024)
        collectgarbage("stop")
        local before = collectgarbage("count")
        b:putChars("x", n)
        local grown = collectgarbage("count") - before
        collectgarbage("restart")
        eq(b:getLength(), 0, "refused put of " .. n)
        check.truthy(grown < 64, "Lua memory grew by " .. grown .. " KiB for a refused put of " .. n)
        b:putChars("ok", 2)
        eq(bytesOf(b), "ok", "the buffer still takes what fits after refusing " .. n)
    end
end)

-- Every class with a destructor: one method to call after delete.
local deletable = {
    { "ByteBuffer", function(f) return ByteBuffer[f](ByteBuffer, 8) end, function(o) return o:getLength() end,
      "getLength" },
    { "stValue", function(f) return stValue[f](stValue, 2, 5000000) end, function(o) return o:getUnit() end,
      "getUnit" },
    { "ToolsForLua", function(f) return ToolsForLua[f](ToolsForLua) end, function(o) return o:delete() end,
      "delete" },
    { "StringVector", function(f) return StringVector[f](StringVector) end, function(o) return o:size() end,
      "size" },
    { "Point", function(f) return Point[f](Point, 1, 2) end, function(o) return o:length() end, "length" },
    { "Size", function(f) return Size[f](Size, 1, 2) end, function(o) return o.width end, "width" },
    { "Rect", function(f) return Rect[f](Rect, 0, 0, 1, 1) end, function(o) return o:getMinX() end, "getMinX" },
    { "RgbColor", function(f) return RgbColor[f](RgbColor, 1, 2, 3) end, function(o) return o.r end, "r" },
}

check.case("after delete every method and a second delete raise invalid 'self'", function()
    for _, c in ipairs(deletable) do
        for _, f in ipairs({ "new", "new_local" }) do
            local o = c[2](f)
            o:delete()
            fails(function() o:delete() end, "invalid 'self'", "'delete'")
            fails(function() c[3](o) end, "invalid 'self'", "'" .. c[4] .. "'")
            o = nil
            collectgarbage()  -- the collector of a deleted object does nothing
            collectgarbage()
        end
    end
end)

check.case("a new object in a deleted one's memory is a live object of its own", function()
    for _, c in ipairs(deletable) do
        for round = 1, 50 do
            local gone = c[2]("new")
            gone:delete()
            local fresh = c[2](round % 2 == 0 and "new" or "new_local")
            check.truthy(not rawequal(fresh, gone), c[1] .. ": a fresh object is not the deleted one")
            if c[4] ~= "delete" then c[3](fresh) end
            fresh:delete()
        end
        collectgarbage()
    end
end)

check.case("the class tables' event functions raise errors on values that are not their objects", function()
    local calls = {
        { "ByteBuffer.__gc(nil)", function() return ByteBuffer.__gc(nil) end },
        { "ByteBuffer.__gc()", function() return ByteBuffer.__gc() end },
        { "stValue.__gc({})", function() return stValue.__gc({}) end },
        { "Point.__gc(1)", function() return Point.__gc(1) end },
        { "ByteBuffer.__gc(newproxy(true))", function() return ByteBuffer.__gc(newproxy(true)) end },
        { "ByteBuffer.__gc(io.stdout)", function() return ByteBuffer.__gc(io.stdout) end },
        { "ByteBuffer.__index({})", function() return ByteBuffer.__index({}) end },
        { "ByteBuffer.__index()", function() return ByteBuffer.__index() end },
        { "stValue.__index(newproxy(true), 'x')", function() return stValue.__index(newproxy(true), "x") end },
        { "LuaCppGlobal.__newindex({})", function() return LuaCppGlobal.__newindex({}) end },
        { "ByteBuffer.__newindex(io.stdout, 'x', 1)", function() return ByteBuffer.__newindex(io.stdout, "x", 1) end },
        { "stValue.__add()", function() return stValue.__add() end },
        { "stValue.__lt(1)", function() return stValue.__lt(1) end },
    }
    for _, c in ipairs(calls) do
        local ok = pcall(c[2])
        eq(ok, false, c[1])
    end
    -- The events still serve their objects.
    local a, b = stValue:new_local(1, 2000000), stValue:new_local(1, 3000000)
    eq((a + b):getValue(), 5000000, "__add")
    eq((a * 3):getValue(), 6000000, "__mul")
    eq(Point:new_local(1, 2) == Point:new_local(1, 2), true, "__eq")
    local buffer = ByteBuffer:new_local(4)
    buffer.note = "kept"
    eq(buffer.note, "kept", "__newindex and __index on an object")
end)

check.case("a deleted object passed as an argument fails the check", function()
    local a, gone = stValue:new_local(1, 2000000), stValue:new(1, 3000000)
    gone:delete()
    fails(function() return a + gone end, "error in function '.add'")
    fails(function() return a:More(gone) end, "error in function 'More'")
    local p, q = Point:new_local(1, 1), Point:new(1, 1)
    q:delete()
    fails(function() return p == q end, "error in function '.eq'")
    fails(function() return p:distance(q) end, "error in function 'distance'")
    local label, offset = TtfLabel:create("hi", "", 12), Size:new(1, 2)
    offset:delete()
    fails(function() label:enableShadow(offset, 1, 1) end, "error in function 'enableShadow'")
end)

check.case("calling __gc by hand on a live object leaves no dangling object", function()
    local owned = ByteBuffer:new_local(8)
    ByteBuffer.__gc(owned)
    fails(function() owned:getLength() end, "invalid 'self'")
    local kept = ByteBuffer:new(8)  -- not Lua's to free: stays alive
    ByteBuffer.__gc(kept)
    eq(kept:getSize(), 8, "an object Lua does not own is not freed")
    kept:delete()
    collectgarbage()
end)

check.done()
