-- Lua language-server annotations of a package, written from tolua++'s own
-- parse of it (loaded with tolua++5.1 -L in place of the generator rules,
-- which it loads first): every class with its base, its functions with
-- their parameter and result types (one definition per overload), its
-- fields and constants, and the package's global functions and constants.
-- The C++ that tolua++ writes beside it is thrown away. Environment:
-- IDLE_TOLUA_RULES the generator rules, IDLE_ANNOTATIONS_OUT the file to write.
dofile(os.getenv("IDLE_TOLUA_RULES"))

-- tolua++ clears a function's "static" before the output is done: note it
-- while the function's code is made.
local functionSupcode = classFunction.supcode
function classFunction:supcode(localConstructor)
    self.annotatedStatic = self.mod ~= nil and string.find(self.mod, "static") ~= nil
    return functionSupcode(self, localConstructor)
end

-- Native type names to the names scripts see.
local renamed = { ["vector<string>"] = "StringVector" }
-- Userdata only natives hand out (no class of their own for scripts).
local opaque = { size_t = true, DWORD = true, int64 = true, BYTE = true, byte = true, const = true,
                 ifstream = true }
local integers = { char = true, short = true, int = true, long = true, unsigned = true, ["long long"] = true }

local function luaName(t)
    t = string.gsub(t, "^eng::", "")
    return renamed[t] or t
end

-- The Lua type of a declaration (mod, type, ptr); nil for what scripts do
-- not pass (a lua_State*).
local function luaType(mod, ctype, ptr)
    mod = mod or ""
    ptr = ptr or ""
    if ctype == "const" then return "userdata" end  -- `char const*`: the opaque type
    local t = string.gsub(ctype or "", "^const%s+", "")
    t = string.gsub(t, "%s*const$", "")
    while string.find(t, "[*&]$") do
        ptr = string.sub(t, -1) .. ptr
        t = string.gsub(string.sub(t, 1, -2), "%s+$", "")
    end
    if t == "lua_State" then return nil end
    if t == "void" and ptr == "" then return "nil" end
    if t == "void" then return "lightuserdata" end
    if t == "bool" then return "boolean" end
    if t == "float" or t == "double" then return "number" end
    if t == "char" and string.find(ptr, "*", 1, true) then return "string" end
    if integers[t] or string.find(mod, "unsigned") or string.find(mod, "long") then return "integer" end
    if t == "std::string" or t == "string" or t == "LuaText" or t == "LuaName" or t == "LuaBytes" then
        return "string"
    end
    if t == "LuaHandler" then return "function" end
    if t == "lua_Object" then return "any" end
    if opaque[t] then return "userdata" end
    return luaName(t)
end

local lines = {}
local function put(s) lines[table.getn(lines) + 1] = s end

local function args(f)
    local params, results = {}, {}
    local i = 1
    while f.args and f.args[i] do
        local a = f.args[i]
        local t = luaType(a.mod, a.type, a.ptr)
        if t and t ~= "nil" then
            local name = a.name ~= "" and a.name or ("arg" .. i)
            if name == "end" or name == "in" then name = name .. "_" end
            local optional = a.def ~= nil and a.def ~= ""
            params[table.getn(params) + 1] = { name = name, type = t, optional = optional }
            -- a number passed by reference comes back as a result too
            if (a.ptr == "&" or a.ret == "&") and (t == "integer" or t == "number" or t == "string" or t == "boolean")
                and not string.find(a.mod or "", "const") then
                results[table.getn(results) + 1] = t
            end
        end
        i = i + 1
    end
    return params, results
end

local function writeFunction(owner, f)
    local params, extra = args(f)
    local names = {}
    for _, p in ipairs(params) do
        put("---@param " .. p.name .. (p.optional and "?" or "") .. " " .. p.type)
        names[table.getn(names) + 1] = p.name
    end
    local result
    if f.name == "new" or f.lname == "new" then
        result = luaName(f.type)
    else
        result = luaType(f.mod, f.type, f.ptr)
    end
    local maybe = f.ptr == "*" and f.lname ~= "new" and result ~= "string"
    if result and result ~= "nil" and result ~= "" then put("---@return " .. result .. (maybe and "?" or "")) end
    for _, r in ipairs(extra) do put("---@return " .. r) end
    local sep = owner and ":" or ""
    put("function " .. (owner or "") .. sep .. f.lname .. "(" .. table.concat(names, ", ") .. ") end")
    put("")
    -- new_local and the class call make the same object, collected by Lua.
    if owner and f.lname == "new" then
        for _, p in ipairs(params) do put("---@param " .. p.name .. (p.optional and "?" or "") .. " " .. p.type) end
        put("---@return " .. luaName(f.type))
        put("function " .. owner .. ":new_local(" .. table.concat(names, ", ") .. ") end")
        put("")
    end
end

local operators = { [".add"] = "add", [".sub"] = "sub", [".mul"] = "mul", [".div"] = "div", [".eq"] = "eq",
                    [".lt"] = "lt", [".le"] = "le", [".unm"] = "unm", [".concat"] = "concat" }

local function writeClass(c)
    local name = luaName(c.lname or c.name)
    local base = c.base ~= nil and c.base ~= "" and luaName(c.base) or nil
    local fields, functions, ops = {}, {}, {}
    local i = 1
    while c[i] do
        local e = c[i]
        local mt = getmetatable(e)
        if mt == classOperator then
            local op = operators[e.lname]
            if op then
                local params = args(e)
                ops[table.getn(ops) + 1] = "---@operator " .. op .. (params[1] and ("(" .. params[1].type .. ")") or "")
                    .. ": " .. luaType(e.mod, e.type, e.ptr)
            end
        elseif mt == classFunction then
            functions[table.getn(functions) + 1] = e
        elseif mt == classVariable then
            fields[table.getn(fields) + 1] = "---@field " .. e.lname .. " " .. (luaType(e.mod, e.type, e.ptr) or "any")
        elseif mt == classEnumerate then
            local j = 1
            while e.lnames and e.lnames[j] do
                fields[table.getn(fields) + 1] = "---@field " .. e.lnames[j] .. " integer"
                j = j + 1
            end
        end
        i = i + 1
    end
    put("---@class " .. name .. (base and (": " .. base) or ""))
    for _, l in ipairs(fields) do put(l) end
    for _, l in ipairs(ops) do put(l) end
    put(name .. " = {}")
    put("")
    for _, f in ipairs(functions) do writeFunction(name, f) end
end

local function walk(container)
    local i = 1
    while container[i] do
        local e = container[i]
        local mt = getmetatable(e)
        if mt == classClass then
            writeClass(e)
        elseif mt == classNamespace or mt == classModule then
            walk(e)
        elseif mt == classFunction then
            writeFunction(nil, e)
        elseif mt == classDefine then
            put("---@type integer")
            put(e.lname .. " = nil")
            put("")
        elseif mt == classVariable then
            put("---@type " .. (luaType(e.mod, e.type, e.ptr) or "any"))
            put(e.lname .. " = nil")
            put("")
        end
        i = i + 1
    end
end

function post_output_hook(package)
    put("---@meta")
    put("-- The " .. package.name .. " binding's classes and functions as scripts see them, written")
    put("-- from its package by the build (engine/script/lua_annotations_tolua.lua).")
    put("")
    walk(package)
    local out = assert(io.open(os.getenv("IDLE_ANNOTATIONS_OUT"), "w"))
    out:write(table.concat(lines, "\n"), "\n")
    out:close()
end
