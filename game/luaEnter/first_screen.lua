-- The sample game's first screen: a background, the title in Chinese with a
-- stroke, and a button that reacts to a touch (the title changes and the
-- button hops).
local FirstScreen = {}

function FirstScreen.show()
    local scene = Scene:create()
    local background = Sprite:create("res/background.png")
    if background then
        background:setAnchorPoint(0, 0)
        scene:addChild(background, -1)
    else
        scene:addChild(ColorLayer:create(20, 24, 70, 255, 720, 1280), -1)
    end

    local title = TtfLabel:create("挂机英雄传", "", 96)
    title:setFontFillColor(RgbColor(255, 226, 120))
    title:enableStroke(RgbColor(110, 40, 0), 6)
    title:enableShadow(Size(6, -6), 0.6, 4)
    title:setPosition(360, 900)
    scene:addChild(title)

    local hint = TtfLabel:create("点击按钮开始冒险", "", 40)
    hint:setPosition(360, 560)
    scene:addChild(hint)

    local label = TtfLabel:create("开始", "", 48)
    label:enableStroke(RgbColor(120, 50, 10), 3)
    local button = MenuItem:createWithSprites(Sprite:create("res/button.png"),
                                              Sprite:create("res/button_pressed.png"), function(item)
        Engine.log("sample game: button pressed")
        hint:setString("冒险开始了！")
        item:runAction(Sequence:create(MoveTo:create(0.1, 360, 700), MoveTo:create(0.1, 360, 680)))
    end)
    button:setPosition(360, 680)
    label:setPosition(140, 48)
    button:addChild(label)
    local menu = Menu:create()
    menu:addChild(button)
    scene:addChild(menu)

    Engine.runScene(scene)
    Engine.log("sample game: first screen shown")
    return { scene = scene, button = button, hint = hint }
end

return FirstScreen
