-- CJsonParse.readJsonFile from the script side: compact JSON text of a
-- file, or "" when the file is missing or not JSON.
-- usage: luajit json_file_test.lua BUILD/lib
package.cpath = arg[1] .. "/?.so;" .. package.cpath
local here = arg[0]:match("^(.*)/") or "."
package.path = here .. "/lib/?.lua;" .. package.path
require("Custom")
local check = require("check")
local eq = check.eq

check.case("a JSON file comes back as compact text", function()
    local text = CJsonParse:readJsonFile(here .. "/data/sample.json")
    eq(text, '{"list":[1,2.5,true,null],"name":"\229\188\160\228\184\137","nested":{"a":{"b":"c"}}}\n')
end)

check.case("a missing or broken file gives the empty string", function()
    eq(CJsonParse:readJsonFile(here .. "/data/no-such-file.json"), "", "missing")
    eq(CJsonParse:readJsonFile(here .. "/data/broken.json"), "", "broken")
    eq(CJsonParse:readJsonFile(""), "", "empty path")
end)

check.done()
