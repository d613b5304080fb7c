-- ByteBuffer from the script side: constructors and their fallback order,
-- little-endian puts and gets, and the bounds a script cannot get past.
-- usage: luajit bytebuffer_test.lua BUILD/lib
package.cpath = arg[1] .. "/?.so;" .. package.cpath
package.path = (arg[0]:match("^(.*)/") or ".") .. "/lib/?.lua;" .. package.path
require("Custom")
local check = require("check")
local eq, hex = check.eq, check.hex

-- The written bytes from the read position on, NULs included (getString
-- gives text up to its first NUL, so one byte at a time). Consumes them.
local function bytesOf(b)
    local out = {}
    for i = 1, b:getLength() - b:getIndex() do
        local c = b:getString(1)
        out[i] = c == "" and "\0" or c
    end
    return table.concat(out)
end

check.case("constructors are tried (bytes, length), then (n), then ()", function()
    local d = ByteBuffer:new()
    eq(d:getSize(), 1024, "default size")
    eq(d:getLength(), 0, "default length")
    eq(d:getIndex(), 0, "default index")
    local n = ByteBuffer:new(16)
    eq(n:getSize(), 16, "sized")
    eq(n:getLength(), 0, "sized length")
    local r = ByteBuffer:new("\52\18\254\255\255\255", 6)
    eq(r:getSize(), 6, "received size")
    eq(r:getLength(), 6, "received length")
    eq(r:getShort(), 4660, "getShort")
    eq(r:getInt(), -2, "getInt")
    eq(r:getIndex(), 6, "index after gets")
    -- new_local and calling the class take the same three forms
    eq(ByteBuffer:new_local(8):getSize(), 8, "new_local(n)")
    eq(ByteBuffer("ab", 2):getLength(), 2, "ByteBuffer(bytes, length)")
    eq(ByteBuffer():getSize(), 1024, "ByteBuffer()")
    d:delete()
    n:delete()
    r:delete()
end)

check.case("puts append little-endian bytes", function()
    local cases = {
        { "putShort(-2)", function(b) b:putShort(-2) end, "FE FF" },
        { "putShort(70000) keeps 16 bits", function(b) b:putShort(70000) end, "70 11" },
        { "putInt(258)", function(b) b:putInt(258) end, "02 01 00 00" },
        { "putInt(-1)", function(b) b:putInt(-1) end, "FF FF FF FF" },
        { "putLongLongInt(1)", function(b) b:putLongLongInt(1) end, "01 00 00 00 00 00 00 00" },
        { "putLongLongInt(2^33+1)", function(b) b:putLongLongInt(2 ^ 33 + 1) end, "01 00 00 00 02 00 00 00" },
        { "putBool(true)", function(b) b:putBool(true) end, "01" },
        { "putBool(false)", function(b) b:putBool(false) end, "00" },
        { "putChar(65)", function(b) b:putChar(65) end, "41" },
        { "putChar(300) keeps 8 bits", function(b) b:putChar(300) end, "2C" },
        { "putChars pads past the text", function(b) b:putChars("ab", 4) end, "61 62 00 00" },
        { "putChars stops at the count", function(b) b:putChars("abcdef", 3) end, "61 62 63" },
        { "putFloat writes nothing", function(b) b:putFloat(1.5) end, "" },
    }
    for _, c in ipairs(cases) do
        local b = ByteBuffer:new_local()
        c[2](b)
        eq(hex(bytesOf(b)), c[3], c[1])
    end
end)

check.case("putInt(v, pos) overwrites inside the written bytes, else does nothing", function()
    local b = ByteBuffer:new_local()
    b:putInt(1)
    b:putInt(7, 0)
    b:putInt(8, b:getLength())
    eq(b:getLength(), 4, "pos = length changes nothing")
    b:putInt(9)
    eq(hex(bytesOf(b)), "07 00 00 00 09 00 00 00", "overwrite at 0, then the one-argument form appends")
end)

check.case("getBool and getString read the written bytes", function()
    local b = ByteBuffer:new_local("\1\0ABC", 5)
    eq(b:getBool(), true, "getBool 1")
    eq(b:getBool(), false, "getBool 0")
    eq(b:getString(3), "ABC", "getString(3)")
    eq(b:getIndex(), 5, "index after getString")
    eq(b:getString(4), "", "getString past the written bytes")
    eq(b:getIndex(), 5, "nothing consumed past the end")
    eq(b:getInt(), 0, "getInt past the end")
end)

check.case("getBuffer gives the bytes up to the first NUL and never past the capacity", function()
    local b = ByteBuffer:new_local(4)
    b:putChars("xy", 2)
    eq(b:getBuffer(), "xy", "up to the NUL")
    b:putChars("zw", 2)
    eq(b:getBuffer(), "xyzw", "a full buffer has no NUL: stops at the capacity")
    b:clear()
    eq(b:getBuffer(), nil, "no storage after clear")
    b:putInt(1)  -- refused, no storage
    eq(b:getLength(), 0, "puts after clear")
end)

check.case("ByteBuffer(bytes, length) reads at most the Lua string", function()
    local b = ByteBuffer:new_local("ab", 8)
    eq(b:getSize(), 8, "capacity is the length")
    eq(b:getLength(), 8, "all bytes count as written")
    eq(hex(bytesOf(b)), "61 62 00 00 00 00 00 00", "the rest is zero")
    local s = ByteBuffer:new_local("abcdef", 2)
    eq(s:getLength(), 2, "shorter length")
    eq(s:getString(6), "ab", "only length bytes taken")
    eq(ByteBuffer:new_local("ab", -3):getSize(), 0, "negative length")
end)

check.case("puts past the capacity are refused", function()
    local b = ByteBuffer:new_local(6)
    b:putInt(1)
    b:putInt(2)
    eq(b:getLength(), 4, "an int that does not fit")
    b:putChars("abc", 3)
    eq(b:getLength(), 4, "text that does not fit")
    b:putShort(3)
    eq(b:getLength(), 6, "what fits still goes in")
    b:putChars("0123456789", 100000)
    eq(b:getLength(), 6, "a huge count")
end)

check.case("opaque value parameters take no plain values", function()
    local b = ByteBuffer:new_local()
    check.fails(function() b:putDWORD(258) end, "error in function 'putDWORD'", "'DWORD' expected")
    check.fails(function() b:putByte(1) end, "error in function 'putByte'", "'BYTE' expected")
    check.fails(function() b:put_int64(1) end, "error in function 'put_int64'", "'int64' expected")
    check.fails(function() b:putString("abc", 3) end, "error in function 'putString'", "'const' expected")
    eq(b:getLength(), 0, "nothing written")
end)

check.case("numbers out of a parameter's range wrap the same on every CPU", function()
    local b = ByteBuffer:new(32)
    b:putChar(-1)
    b:putChar(257)
    b:putInt(3000000000)
    b:putInt(-1)
    b:putShort(70000)
    b:putInt(0 / 0)
    b:putInt(2.9)
    b:putInt(-2.9)
    eq(hex(bytesOf(b)), "FF 01 00 5E D0 B2 FF FF FF FF 70 11 00 00 00 00 02 00 00 00 FE FF FF FF")
    local g = LuaCppGlobal:getInstance()
    g:setOnlyId(-1)
    eq(g:getOnlyId(), 4294967295, "setOnlyId(-1)")
    g:setOnlyId(0)
    g:setHashKey(3000000000)
    eq(g:getHashKey(), -1294967296, "setHashKey(3e9)")
    g:setHashKey(-1)
end)

check.done()
