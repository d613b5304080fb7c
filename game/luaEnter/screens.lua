-- The sample game's screens, built with the Custom widgets:
--   login:  an account field and a round "进入" button (a CustomMenu with
--           the pixel test: its transparent corners do not react);
--   heroes: the hero list scrolling inside a CustomClippingLayer with two
--           arrow buttons, a locked hero greyed out, and a hero card (a
--           CustomTouchSprite) that a drag puts on the team slot.
-- A headless run drives them with a short scripted sequence of touches and
-- text (IDLE_SAMPLE_INTERACTIVE=1 leaves them to the mouse and keyboard)
-- and, when IDLE_SAMPLE_SHOTS names a folder, writes a screenshot of each
-- screen there (login.png, heroes.png, heroes-dragged.png). With
-- IDLE_SAMPLE_FRAME_TIMES=1 the hero screen logs what its frames cost
-- ("screens: heroes frames: 48, mean 1.23 ms, max 2.34 ms"), measured the
-- same way in every build.
local Screens = {}

local WIDTH, HEIGHT = 720, 1280
local HERO_NAMES = { [101] = "关羽", [102] = "张飞", [103] = "诸葛亮", [104] = "赵云" }

local function log(text)
    Engine.log("screens: " .. text)
end

function Screens.available()
    return CustomMenu ~= nil and CustomClippingLayer ~= nil and CustomTouchSprite ~= nil
end

local function scripted()
    return os.getenv("IDLE_SAMPLE_INTERACTIVE") ~= "1"
end

-- Touches in design points (origin bottom left), at any surface size:
-- Engine.touch takes view pixels.
local function touch(phase, x, y)
    local vx, vy = Engine.designToView(x, y)
    Engine.touch(phase, vx, vy)
end

local function tap(x, y)
    touch("began", x, y)
    touch("ended", x, y)
end

local function shot(name)
    local folder = os.getenv("IDLE_SAMPLE_SHOTS")
    if not folder or folder == "" then return end
    local path = folder .. "/" .. name .. ".png"
    if Engine.screenshot(path) then log("screenshot " .. path) else log("screenshot failed: " .. path) end
end

-- Runs the steps one after the other, `gap` frames apart.
local function sequence(gap, steps)
    local index, wait = 1, gap
    Engine.schedule(function()
        if index > #steps then return end
        wait = wait - 1
        if wait > 0 then return end
        wait = gap
        local step = steps[index]
        index = index + 1
        step()
    end)
end

local function background(scene)
    local picture = Sprite:create("res/background.png")
    if picture then
        picture:setAnchorPoint(0, 0)
        scene:addChild(picture, -1)
    else
        scene:addChild(ColorLayer:create(20, 24, 70, 255, WIDTH, HEIGHT), -1)
    end
end

local function label(parent, text, size, x, y, color)
    local l = TtfLabel:create(text, "", size)
    if color then l:setFontFillColor(color) end
    l:setPosition(x, y)
    parent:addChild(l)
    return l
end

-- A short shake of a node, with the Shake action when the module has it.
local function shake(node, x, y)
    if Shake and Shake.create then
        node:runAction(Shake:create(0.3, 8))
    else
        node:runAction(Sequence:create(MoveTo:create(0.05, x + 8, y), MoveTo:create(0.05, x, y)))
    end
end

-- A button of pictures with the widgets' menu: `pixelTest` makes its
-- transparent parts let touches through.
local function button(parent, normal, pressed, x, y, pixelTest, onPress)
    local item = MenuItem:createWithSprites(Sprite:create(normal), Sprite:create(pressed), onPress)
    item:setPosition(x, y)
    local menu = CustomMenu:createWithItem(item, 0, true, pixelTest)
    parent:addChild(menu)
    return menu, item
end

-- The account field: the script-facing text field when the module has it.
local function accountField(parent, x, y)
    local field
    if LuaTextField and LuaTextField.textFieldWithPlaceHolder then
        field = LuaTextField:textFieldWithPlaceHolder("输入账号", "", 40)
    else
        field = TextField:create("输入账号", "", 40)
    end
    field:setPosition(x, y)
    parent:addChild(field)
    return field
end

-- The login screen; `onLogin(account)` runs when the round button is
-- pressed.
function Screens.login(onLogin)
    local scene = Scene:create()
    background(scene)
    local title = label(scene, "挂机英雄传", 96, 360, 1000, RgbColor(255, 226, 120))
    title:enableStroke(RgbColor(110, 40, 0), 6)
    label(scene, "账号", 40, 160, 760)
    local fieldBack = ColorLayer:create(255, 255, 255, 50, 400, 72)
    fieldBack:setPosition(230, 724)
    scene:addChild(fieldBack)
    local field = accountField(scene, 430, 760)
    local hint = label(scene, "点击圆形按钮进入游戏", 36, 360, 380)

    local pressed = false
    local menu, item = button(scene, "res/round_button.png", "res/round_button_pressed.png", 360, 560, true,
        function()
            if pressed then return end
            pressed = true
            local account = field:getString()
            if account == "" then account = "demo" end
            hint:setString("正在登录 " .. account .. " ...")
            log("login pressed with account " .. account)
            onLogin(account)
        end)
    label(item, "进入", 48, 100, 100):enableStroke(RgbColor(120, 50, 10), 3)
    menu:registerCustomEvent(function(t) log(string.format("login button began at %d,%d", t.x, t.y)) end,
                             function() log("login button: moved away") end,
                             function() shake(item, 360, 560) end)
    Engine.runScene(scene)
    log("login screen shown")
    if not scripted() then field:attachWithIme() end  -- the keyboard types the account

    if scripted() then
        sequence(6, {
            function() field:attachWithIme() end,
            function() Engine.insertText("demo") end,
            -- The button's top left corner is outside its disc: refused.
            function() tap(275, 645) end,
            function()
                if not pressed then log("a tap on the button's transparent corner was refused") end
                shot("login")
            end,
            function() field:detachWithIme(); tap(360, 560) end,
        })
    end
    return scene
end

-- The hero screen for `heroes` (the HeroList of a 1e01 reply); `whenDone`
-- runs after the scripted sequence (never in an interactive run).
function Screens.heroes(heroes, whenDone)
    local scene = Scene:create()
    background(scene)
    label(scene, "我的英雄", 72, 360, 1160, RgbColor(255, 226, 120)):enableStroke(RgbColor(110, 40, 0), 5)

    -- The list: rows of 120 points inside a 440 x 360 window at (60, 640).
    local ROW, VISIBLE = 120, 360
    local clip = CustomClippingLayer:create()
    clip:setPosition(60, 640)
    clip:setClippingRect(Rect(0, 0, 440, VISIBLE))
    scene:addChild(clip)
    local rows = Node:create()
    clip:addChild(rows)
    local list = {}
    for _, h in ipairs(heroes) do list[#list + 1] = h end
    -- One locked hero at the end: greyed out.
    list[#list + 1] = { nHeroID = 0, nHeroLevel = 0, locked = true }
    for i, h in ipairs(list) do
        local y = VISIBLE - i * ROW
        local back = ColorLayer:create(0, 0, 0, 110, 440, ROW - 10)
        back:setPosition(0, y + 5)
        rows:addChild(back)
        local icon
        if h.locked and GraySprite and GraySprite.create then
            icon = GraySprite:create("res/hero_icon.png")
        else
            icon = Sprite:create("res/hero_icon.png")
            if h.locked then icon:setColor(RgbColor(90, 90, 90)) end
        end
        icon:setPosition(70, y + ROW / 2)
        rows:addChild(icon)
        local name = h.locked and "未解锁" or (HERO_NAMES[tonumber(h.nHeroID)] or ("#" .. tostring(h.nHeroID)))
        local text = h.locked and name or string.format("%s  %d级", name, tonumber(h.nHeroLevel) or 0)
        local line = label(rows, text, 40, 270, y + ROW / 2, h.locked and RgbColor(150, 150, 150) or nil)
        line:setAnchorPoint(0.5, 0.5)
    end
    local offset, maxOffset = 0, math.max(0, #list * ROW - VISIBLE)
    local function scroll(by)
        local target = math.max(0, math.min(maxOffset, offset + by))
        if target == offset then return end
        offset = target
        rows:stopAllActions()
        rows:runAction(MoveTo:create(0.15, 0, offset))
        log("list scrolled to " .. offset)
    end
    button(scene, "res/arrow_up.png", "res/arrow_up.png", 580, 940, true, function() scroll(-ROW) end)
    button(scene, "res/arrow_down.png", "res/arrow_down.png", 580, 700, true, function() scroll(ROW) end)

    -- The team slot and the hero card: dragging the card puts it there.
    local slot = ColorLayer:create(255, 226, 120, 60, 180, 240)
    slot:setPosition(450, 180)
    scene:addChild(slot)
    label(scene, "出战", 36, 540, 440)
    local card = CustomTouchSprite:create("res/hero_card.png", true)
    card:setPosition(200, 300)
    scene:addChild(card)
    local status = label(scene, "拖动英雄卡到出战位", 36, 250, 120)
    local dragged = false
    card:registerCustomEvent(function() dragged = false end,
                             function()
                                 if not dragged then return end
                                 card:runAction(MoveTo:create(0.2, 540, 300))
                                 status:setString("英雄已出战")
                                 log("the hero card went to the team slot")
                             end,
                             function() dragged = true end)
    Engine.runScene(scene)
    log(string.format("hero screen shown with %d heroes", #heroes))
    if os.getenv("IDLE_SAMPLE_FRAME_TIMES") == "1" then
        -- The first frames load the pictures and lay out the labels.
        local skip, count, sum, most, id = 2, 0, 0, 0, nil
        id = Engine.schedule(function()
            if skip > 0 then skip = skip - 1 return end
            local ms = Engine.frameSeconds() * 1000
            count, sum, most = count + 1, sum + ms, math.max(most, ms)
            if count == 48 then
                Engine.unschedule(id)
                log(string.format("heroes frames: %d, mean %.2f ms, max %.2f ms", count, sum / count, most))
            end
        end)
    end

    if scripted() then
        sequence(8, {
            function() shot("heroes") end,
            function() tap(580, 700) end,                           -- scroll down a row
            -- The widget counts a move from 10 view pixels: 30 points is one at
            -- half the design size too.
            function() touch("began", 200, 300); touch("moved", 230, 300) end,
            function() touch("ended", 205, 300) end,                -- ends on the card: dragged
            function() end,
            function() shot("heroes-dragged") end,
            function() if whenDone then whenDone() end end,
        })
    end
    return scene
end

return Screens
