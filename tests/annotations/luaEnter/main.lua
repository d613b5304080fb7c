-- Every name the host binds for scripts is in the editor annotations, and
-- every name the hand-written annotations give is bound: walks the globals
-- of the running host (classes, their functions and fields, module tables)
-- and the annotation files named after "--" on the host's command line.
local stock = {}
for name in ([[_G _VERSION arg assert bit collectgarbage coroutine debug dofile error gcinfo getfenv
    getmetatable io ipairs jit load loadfile loadstring math module newproxy next os package pairs pcall print
    rawequal rawget rawlen rawset require select setfenv setmetatable string table tonumber tostring type
    unpack xpcall tolua]]):gmatch("%S+") do
    stock[name] = true
end

-- What the annotations name: classes and tables with their members, and
-- global functions.
local annotated, members, handNames = {}, {}, {}
local function member(owner, name, hand)
    members[owner] = members[owner] or {}
    members[owner][name] = true
    if hand then handNames[#handNames + 1] = owner .. "." .. name end
end
for i = 1, #arg do
    local path = arg[i]
    local hand = path:match("hand%.lua$") ~= nil
    local current
    for line in io.lines(path) do
        local class = line:match("^%-%-%-@class %(exact%) ([%w_.]+)") or line:match("^%-%-%-@class ([%w_.]+)")
        if class then
            current = class
            annotated[class] = true
        elseif line:match("^%-%-%-@field") then
            local field = line:match("^%-%-%-@field ([%w_]+)")
            if current and field then member(current, field, hand) end
        elseif not line:match("^%-%-%-") then
            current = nil
        end
        local owner, fn = line:match("^function ([%w_]+)[:.]([%w_]+)%(")
        if owner then member(owner, fn, hand) end
        local global = line:match("^function ([%w_]+)%(")
        if global then
            annotated[global] = true
            if hand then handNames[#handNames + 1] = global end
        end
        local tableName = line:match("^([%w_]+) = ")
        if tableName then annotated[tableName] = true end
    end
end

-- A class's members include its bases' (tolua++ keeps them in the base).
local function bases(name)
    local chain = {}
    local mt = rawget(_G, name) and getmetatable(rawget(_G, name))
    while mt do
        for n, v in pairs(_G) do
            if v == mt then chain[#chain + 1] = n end
        end
        mt = getmetatable(mt)
    end
    return chain
end
local function hasMember(owner, name)
    if members[owner] and members[owner][name] then return true end
    for _, b in ipairs(bases(owner)) do
        if members[b] and members[b][name] then return true end
    end
    return false
end

local missing, count = {}, 0
local names = {}
for name in pairs(_G) do names[#names + 1] = name end
table.sort(names)
for _, name in ipairs(names) do
    local value = _G[name]
    if not stock[name] then
        count = count + 1
        if not annotated[name] then missing[#missing + 1] = name end
        if type(value) == "table" then
            local keys = {}
            for key in pairs(value) do keys[#keys + 1] = key end
            if type(value[".get"]) == "table" then
                for key in pairs(value[".get"]) do keys[#keys + 1] = key end
            end
            table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
            for _, key in ipairs(keys) do
                -- tolua++'s own entries (events, operators, the box tables)
                if type(key) == "string" and not key:match("^[._]") and not key:match("^tolua_") then
                    count = count + 1
                    if not hasMember(name, key) then missing[#missing + 1] = name .. "." .. key end
                end
            end
        end
    end
end
-- The hand-written annotations name nothing that is not bound.
local unbound = {}
for _, full in ipairs(handNames) do
    local owner, key = full:match("^([%w_]+)%.([%w_]+)$")
    local value = owner and rawget(_G, owner) or rawget(_G, full)
    if owner and type(value) == "table" then
        local found = rawget(value, key) ~= nil or (type(value[".get"]) == "table" and value[".get"][key] ~= nil)
        -- instance methods of a class that has no global table
        if not found then unbound[#unbound + 1] = full end
    elseif not owner and value == nil then
        unbound[#unbound + 1] = full
    end
end
for _, m in ipairs(missing) do Engine.log("annotations: bound but not annotated: " .. m) end
for _, u in ipairs(unbound) do Engine.log("annotations: annotated but not bound: " .. u) end
Engine.log(("annotations: %d names bound, %d missing, %d not bound"):format(count, #missing, #unbound))
Engine.quit()
