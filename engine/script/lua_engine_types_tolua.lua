-- Customisation of the tolua++ generator for our bindings (loaded with
-- tolua++5.1 -L before a package is parsed). Used by the engine types
-- binding and by the Custom module.

-- 1. Classes declared inside `namespace eng { ... }` keep their qualified
--    C++ type names (eng::Point, eng::Sprite) so that every package refers
--    to them the same way, but they are registered in the enclosing Lua
--    table: scripts write Point:new(x, y), not eng.Point:new(x, y).
local namespaceRegister = classNamespace.register
function classNamespace:register(pre)
    if self.name ~= 'eng' then
        return namespaceRegister(self, pre)
    end
    push(self)
    local i = 1
    while self[i] do
        self[i]:register(pre)
        i = i + 1
    end
    pop()
end

-- 2. Script handlers: a parameter of type LuaHandler must be a function
--    (not nil); the conversion stores it in the engine's handler registry
--    and passes the registry's integer id (see LuaCustom/LuaBindingGlue.h).
_is_functions['LuaHandler'] = 'luaHandlerCheck'
_to_functions['LuaHandler'] = 'luaHandlerRef'

-- 3. LuaBytes: a string argument whose byte count is the next argument; the
--    conversion never lets the native read past the Lua string.
_is_functions['LuaBytes'] = 'luaBytesCheck'
_to_functions['LuaBytes'] = 'luaBytesRef'
--    LuaText: the same string, passed with its size and not copied.
_is_functions['LuaText'] = 'luaBytesCheck'
_to_functions['LuaText'] = 'luaTextRef'
--    LuaName: a string the native needs (a file name, a text it keeps as
--    std::string); nil is refused with an argument error, never handed on.
_is_functions['LuaName'] = 'luaNameCheck'
_to_functions['LuaName'] = 'luaNameRef'

-- Those two are conversions, not Lua types: keep them out of the package's
-- type registration.
function pre_output_hook(package)
    _usertype['LuaHandler'] = nil
    _usertype['LuaBytes'] = nil
    _usertype['LuaText'] = nil
    _usertype['LuaName'] = nil
end

-- 4. "invalid 'self' in function '...'" names the native method. For a
--    method bound through a glue function (tolua_outside) that is its Lua
--    name, not the glue function's.
local functionSupcode = classFunction.supcode
local currentFunction = nil
function classFunction:supcode(localConstructor)
    local outer = currentFunction
    currentFunction = self
    if self.name == 'delete' then
        -- 6. delete empties the script's box before the object is freed
        --    (engine/lua_objects.h): a second delete, any later method and
        --    the collector then find no object.
        local plainOutput = output
        output = function(a, b, c, d, e)
            if type(a) == 'string' and string.find(a, '^%s*Mtolua_delete%(self%);') then
                plainOutput('  eng::releaseLuaObject(tolua_S,1);')
            end
            -- as many arguments as were given (no varargs here, see below)
            if e ~= nil then plainOutput(a, b, c, d, e)
            elseif d ~= nil then plainOutput(a, b, c, d)
            elseif c ~= nil then plainOutput(a, b, c)
            elseif b ~= nil then plainOutput(a, b)
            else plainOutput(a) end
        end
        functionSupcode(self, localConstructor)
        output = plainOutput
    else
        functionSupcode(self, localConstructor)
    end
    currentFunction = outer
end

-- (No varargs in this file: tolua++ rewrites every "...)" when loading it.)
function output_error_hook(fmt, name)
    local f = currentFunction
    if f and name == f.name and string.find(fmt, "invalid 'self'", 1, true)
            and string.find(f.mod or '', 'tolua_outside', 1, true) then
        name = f.lname
    end
    return string.format(fmt, name)
end

-- 5. TOLUA_DECLARE_TYPES(a, b, ...); declares type names with
--    tolua_usertype in the package's type registration although no
--    signature of the package mentions them yet.
function parser_hook(s)
    local b, e, list = string.find(s, '^%s*TOLUA_DECLARE_TYPES%s*(%b())%s*;?')
    if not b then
        return nil
    end
    for name in string.gmatch(string.sub(list, 2, -2), '[^,]+') do
        name = string.gsub(name, '^%s*(.-)%s*$', '%1')
        if name ~= '' then
            _usertype[name] = name
        end
    end
    return string.sub(s, e + 1)
end
