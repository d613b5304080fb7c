-- GBK/UTF-8 conversion from the script side.
-- usage: luajit text_convert_test.lua BUILD/lib
package.cpath = arg[1] .. "/?.so;" .. package.cpath
package.path = (arg[0]:match("^(.*)/") or ".") .. "/lib/?.lua;" .. package.path
require("Custom")
local check = require("check")
local eq, hex = check.eq, check.hex

local UTF8 = "\228\184\173\230\150\135"  -- 中文
local GBK = "\214\208\206\196"

check.case("the four conversions and locStrToUtf", function()
    eq(hex(UTF_TO_GB2312(UTF8)), "D6 D0 CE C4", "UTF_TO_GB2312")
    eq(hex(u2a(UTF8)), "D6 D0 CE C4", "u2a")
    eq(a2u(GBK), UTF8, "a2u")
    eq(GB2312_TO_UTF(GBK), UTF8, "GB2312_TO_UTF")
    eq(u2a("plain ascii"), "plain ascii", "ASCII")
    eq(a2u(""), "", "empty")
    eq(a2u("\129\32"), "", "an invalid GBK sequence empties the result")
    eq(u2a("\240\159\152\128"), "", "a character GBK lacks empties the result")
end)

check.case("locStrToUtf gives what GB2312_TO_UTF gives", function()
    for _, s in ipairs({ GBK, "abc", "", "\129\32", "\255\255", "x" .. GBK .. "y" }) do
        eq(locStrToUtf(s), GB2312_TO_UTF(s), hex(s))
    end
end)

-- code_convert takes its lengths as size_t values, which no native hands
-- out; for the test a Point (two floats, 8 bytes) is viewed as one: a
-- subnormal x of n * 2^-149 has the bit pattern n.
local keep = {}
local function size_t(n)
    local p = Point:new_local(n * 2 ^ -149, 0)
    keep[#keep + 1] = p
    return tolua.cast(p, "size_t")
end

check.case("code_convert returns the result code, then the converted text", function()
    local out = "untouched"
    local rc, text = code_convert("UTF-8", "GBK", UTF8, size_t(6), out, size_t(32))
    eq(rc, 0, "result")
    eq(hex(text), "D6 D0 CE C4", "converted text")
    -- out and the literal are one interned string: compare its bytes with
    -- a text that does not share them.
    eq(hex(out), "75 6E 74 6F 75 63 68 65 64", "the Lua string passed as out (the interned literal) is not written")
end)

check.case("code_convert stays within the Lua string and the out length", function()
    local rc, text = code_convert("UTF-8", "GBK", UTF8, size_t(4096), "", size_t(32))
    eq(rc, 0, "an in length past the string converts the string")
    eq(hex(text), "D6 D0 CE C4", "whole string")
    rc, text = code_convert("UTF-8", "GBK", UTF8, size_t(6), "", size_t(3))
    eq(rc, -1, "out too small")
    eq(hex(text), "D6 D0", "what fitted stays")
    rc, text = code_convert("NO-SUCH-CHARSET", "GBK", "abc", size_t(3), "", size_t(8))
    eq(rc, -1, "unknown charset")
    eq(text, "", "out stays zero-filled")
    rc, text = code_convert("UTF-8", "GBK", "abc", size_t(3), "", size_t(0))
    eq(rc, -1, "no room at all")
end)

check.case("code_convert lengths must be size_t values", function()
    check.fails(function() code_convert("UTF-8", "GBK", "abc", 3, "", 8) end,
                "error in function 'code_convert'", "'size_t' expected")
end)

check.done()
