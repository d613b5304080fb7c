-- The engine types binding (opened with the module): value types with the
-- constructors a script expects, and objects passing between the engine's
-- binding and Custom.
-- usage: luajit engine_types_test.lua BUILD/lib
package.cpath = arg[1] .. "/?.so;" .. package.cpath
package.path = (arg[0]:match("^(.*)/") or ".") .. "/lib/?.lua;" .. package.path
require("Custom")
local check = require("check")
local eq = check.eq

check.case("value types construct with defaults and expose their fields", function()
    local p = Point:new(1.5, -2)
    eq(p.x, 1.5, "x")
    eq(p.y, -2, "y")
    p.x = 3
    eq(p.x, 3, "x set")
    p:delete()
    eq(Point().x, 0, "default point")
    local s = Size(4, 5)
    eq(s.width * s.height, 20, "size")
    local c = RgbColor(255, 128, 0)
    eq(c.r + c.g + c.b, 383, "colour")
    eq(tolua.type(Rect()), "eng::Rect", "type name")
end)

check.case("point arithmetic and comparison", function()
    local a, b = Point(1, 2), Point(4, 6)
    local d = b - a
    eq(d.x, 3, "sub x")
    eq(d.y, 4, "sub y")
    eq((a * 2).y, 4, "mul")
    eq(d:length(), 5, "length")
    eq(a:distance(b), 5, "distance")
    eq(a == Point(1, 2), true, "eq")
    eq(a == b, false, "not eq")
end)

check.case("rectangles give copies of their parts and test points on the border", function()
    local r = Rect(10, 20, 30, 40)
    eq(r:getMinX() + r:getMaxX() + r:getMinY() + r:getMaxY(), 10 + 40 + 20 + 60, "edges")
    local o = r:getOrigin()
    o.x = 99
    eq(r:getOrigin().x, 10, "the origin is a copy")
    r:setSize(Size(1, 1))
    eq(r:getSize().width, 1, "setSize")
    local cases = { { 10, 20, true }, { 11, 21, true }, { 9.9, 20, false }, { 11, 21.5, false } }
    for _, c in ipairs(cases) do
        eq(r:containsPoint(Point(c[1], c[2])), c[3], c[1] .. "," .. c[2])
    end
    check.fails(function() r:containsPoint(Size(1, 1)) end, "error in function 'containsPoint'")
end)

check.case("engine objects pass into Custom functions", function()
    -- ToolsForLua.getDirection takes two engine points
    eq(type(ToolsForLua:getDirection(Point(0, 0), Point(0, 10))), "number", "getDirection")
    check.fails(function() ToolsForLua:getDirection(Point(0, 0), Size(0, 10)) end,
                "error in function 'getDirection'")
end)

check.case("the scene types are registered with their bases", function()
    local bases = {
        Node = "Object", Sprite = "Node", Layer = "Node", Menu = "Layer", MenuItem = "Node",
        TtfLabel = "Sprite", TextField = "TtfLabel", IntervalAction = "Action", Texture = "Object",
    }
    for class, base in pairs(bases) do
        eq(getmetatable(_G[class]), _G[base], class .. " derives from " .. base)
    end
end)

check.done()
