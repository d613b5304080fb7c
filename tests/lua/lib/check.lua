-- Tiny test helper for the Lua tests.
--   local check = require("check")
--   check.case("name", function() check.eq(actual, expected) end)
--   check.done()   -- prints "N passed, N failed"; exits 1 on failure
-- A case passes when its function returns without error; the first failed
-- check ends it and is reported with the case's name.
local check = {}

local passed, failed = 0, 0

local function show(v)
    if type(v) == "string" then return string.format("%q", v) end
    return tostring(v)
end

function check.case(name, fn)
    local ok, err = pcall(fn)
    if ok then
        passed = passed + 1
    else
        failed = failed + 1
        print("FAIL " .. name .. ": " .. tostring(err))
    end
end

function check.eq(actual, expected, what)
    if actual ~= expected then
        error((what and what .. ": " or "") .. "expected " .. show(expected) .. ", got " .. show(actual), 2)
    end
end

function check.truthy(value, what)
    if not value then error((what or "value") .. " is " .. show(value), 2) end
end

-- fn must raise an error whose text contains every plain string given.
function check.fails(fn, ...)
    local ok, err = pcall(fn)
    if ok then error("call did not fail", 2) end
    err = tostring(err)
    for i = 1, select("#", ...) do
        local text = select(i, ...)
        if not string.find(err, text, 1, true) then
            error("error text lacks " .. show(text) .. ": " .. err, 2)
        end
    end
    return err
end

-- Bytes of a string as "02 01 00 00".
function check.hex(s)
    return (string.gsub(s, ".", function(c) return string.format("%02X ", c:byte()) end):gsub(" $", ""))
end

function check.summary()
    return string.format("%d passed, %d failed", passed, failed)
end

-- In a stand-alone interpreter: print the closing line and exit with the
-- result. (The host's scripts print summary() and quit the frame loop.)
function check.done()
    print(check.summary())
    os.exit(failed == 0 and 0 or 1)
end

function check.failedCount() return failed end

return check
