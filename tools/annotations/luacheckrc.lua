-- Writes a luacheck configuration whose standard "idle_host" holds every
-- global the host defines for scripts, with their fields (a class's own and
-- its bases'), read from the editor annotations.
-- usage: luajit luacheckrc.lua OUT ANNOTATION_FILE...
local out = assert(arg[1], "usage: luacheckrc.lua OUT ANNOTATION_FILE...")
local globals, fields, bases = {}, {}, {}
local function field(owner, name)
    fields[owner] = fields[owner] or {}
    fields[owner][name] = true
end
for i = 2, #arg do
    local current
    for line in io.lines(arg[i]) do
        local class, base = line:match("^%-%-%-@class ([%w_]+): ([%w_]+)")
        class = class or line:match("^%-%-%-@class ([%w_]+)$")
        if class then
            current = class
            bases[class] = base
        elseif line:match("^%-%-%-@field") then
            local name = line:match("^%-%-%-@field ([%w_]+)")
            if current and name then field(current, name) end
        elseif not line:match("^%-%-%-") then
            current = nil
        end
        local owner, fn = line:match("^function ([%w_]+)[:.]([%w_]+)%(")
        if owner then field(owner, fn) end
        local global = line:match("^function ([%w_]+)%(") or line:match("^([%w_]+) = ")
        if global then globals[global] = true end
    end
end

local names = {}
for name in pairs(globals) do names[#names + 1] = name end
table.sort(names)
local lines = {
    "-- Written by the build (tools/annotations/luacheckrc.lua) from the editor annotations:",
    "-- the standard \"idle_host\" holds every global the host defines for scripts.",
    "stds.idle_host = {",
    "    read_globals = {",
}
for _, name in ipairs(names) do
    local all, seen = {}, {}
    local class = name
    while class and not seen[class] do
        seen[class] = true
        for f in pairs(fields[class] or {}) do all[#all + 1] = f end
        class = bases[class]
    end
    table.sort(all)
    local uniq, last = {}, nil
    for _, f in ipairs(all) do
        if f ~= last then uniq[#uniq + 1] = ("[%q] = {}"):format(f) end
        last = f
    end
    if #uniq > 0 then
        lines[#lines + 1] = ("        [%q] = {fields = {%s}},"):format(name, table.concat(uniq, ", "))
    else
        lines[#lines + 1] = ("        [%q] = {},"):format(name)
    end
end
lines[#lines + 1] = "    },"
lines[#lines + 1] = "}"
lines[#lines + 1] = "std = \"luajit+idle_host\""
local f = assert(io.open(out, "w"))
f:write(table.concat(lines, "\n"), "\n")
f:close()
