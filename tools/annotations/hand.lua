---@meta
-- The functions the bindings register by hand (no tolua++ package declares
-- them): the Engine table (engine/script/Script.cpp, engine/bind/
-- EngineBinding.cpp, EngineInput.cpp), the scene methods that return two
-- values or take a script function (EngineBinding.cpp), retain and release
-- (Script.cpp), NetTable (Classes/NetUtils/LuaTables.cpp), the XML modules
-- (engine/xml/XmlModule.cpp) and the WebSocket client (engine/ws/
-- WebSocketModule.cpp). The test lua_annotations_cover_bindings fails when
-- a bound name is missing here or a name here is not bound: change this
-- file with the binding.

---@alias TouchPhase "began"|"moved"|"ended"|"cancelled"
---@alias LogLevel "error"|"warning"|"info"|"debug"

---The engine's functions for scripts; coordinates in design points (origin
---bottom left of the 720 x 1280 design area) unless they say view pixels.
---@class Engine
Engine = {}

---Runs the scene from now on; the previous one leaves.
---@param scene Scene
function Engine.runScene(scene) end

---@return Scene?
function Engine.runningScene() end

---A touch phase in view pixels, delivered at the next frame's input phase.
---@param phase TouchPhase
---@param x number
---@param y number
---@param id? integer
function Engine.touch(phase, x, y, id) end

---@param x number
---@param y number
---@return number x
---@return number y
function Engine.designToView(x, y) end

---@param x number
---@param y number
---@return number x
---@return number y
function Engine.viewToDesign(x, y) end

---@param text string
function Engine.insertText(text) end

function Engine.deleteBackward() end

---fn(key, pressed) for every key of the window; nil gives the keys back.
---@param fn? fun(key: string, pressed: boolean)
function Engine.onKey(fn) end

---@param path string
---@return boolean
function Engine.screenshot(path) end

---@return integer
function Engine.removeUnusedTextures() end

---@param level LogLevel
function Engine.setLogLevel(level) end

---@return LogLevel
function Engine.logLevel() end

---Calls fn(dt) every animated frame.
---@param fn fun(dt: number)
---@return integer id
function Engine.schedule(fn) end

---@param id integer
---@return boolean
function Engine.unschedule(id) end

---@return integer
function Engine.frameCount() end

---How long the last frame took to run, in seconds.
---@return number
function Engine.frameSeconds() end

---One info line in the log (tostring of text).
---@param text any
function Engine.log(text) end

---The writable folder (ends with "/"); io.open puts a relative path there.
---@return string
function Engine.writablePath() end

function Engine.quit() end

---@return number x
---@return number y
function Node:getPosition() end

---fn(phase, x, y, id) for every touch while the node runs; true from
---"began" claims the touch. nil removes the listener.
---@param fn? fun(phase: TouchPhase, x: number, y: number, id: integer): boolean?
---@param priority? integer
---@param swallows? boolean
function Node:setTouchListener(fn, priority, swallows) end

---@param x number
---@param y number
---@return boolean
function Node:containsPoint(x, y) end

---@param x number
---@param y number
---@return number x
---@return number y
function Node:convertToNodeSpace(x, y) end

---Keeps the object across frames until a matching release.
---@return self
function Object:retain() end

function Object:release() end

---@param normal Sprite
---@param selected? Sprite
---@param callback fun(item: MenuItem)
---@return MenuItemSprite
function MenuItem:createWithSprites(normal, selected, callback) end

---An action that calls fn(node) once when it runs.
---@param fn fun(node: Node)
---@return CallFunc
function CallFunc:create(fn) end

---The codec without JSON text: script tables in and out.
---@class NetTable
NetTable = {}

---@class NetTablePacket
---@field code string the command code, four hex digits
---@field value table the record

---@param bytes string
---@return NetTablePacket[]? packets
---@return string? err
function NetTable.decode(bytes) end

---@param kind integer
---@param request table|string
---@return string? packet
---@return string? err
function NetTable.encode(kind, request) end

---The check sendGameTable makes in development (an unknown or missing
---top-level key, a wrong type, a request its record refuses), raising
---nothing: true, or nil and the mistake.
---@param kind integer
---@param request table
---@return true? ok
---@return string? mistake
function NetTable.check(kind, request) end

---An element of the Xml module.
---@class XmlElement
---@field name string
---@field attrs table<string, string>
---@field children (XmlElement|string)[]
---@field text string

---@class Xml
Xml = {}

---@param text string
---@return XmlElement? root
---@return string? err
function Xml.parse(text) end

---@param path string
---@return XmlElement? root
---@return string? err
function Xml.load(path) end

---@param element XmlElement
---@return string? text
---@return string? err
function Xml.serialize(element) end

---An element of the tag-table module: [0] its tag, string keys its
---attributes, integer keys its children and texts.
---@class XmlTag: table
---@field [0] string

---The tag-table XML module.
---@class xml
xml = {}

---@param path string
---@return XmlTag? root
---@return string? err
function xml.load(path) end

---@param text string
---@return XmlTag? root
---@return string? err
function xml.eval(text) end

---@param value any
---@param indent? integer
---@param tag? string
---@return string? text
---@return string? err
function xml.str(value, indent, tag) end

---@param value any
---@param file string
---@return true? ok
---@return string? err
function xml.save(value, file) end

---@param value XmlTag
---@param tag? string
---@param key? string
---@param attributeValue? string
---@return XmlTag?
function xml.find(value, tag, key, attributeValue) end

---@param tag string|table
---@return XmlTag
function xml.new(tag) end

---@param value XmlTag
---@param tag string
---@return XmlTag
function xml.append(value, tag) end

---@param value XmlTag
---@param name? string
---@return string
function xml.tag(value, name) end

---@param decoded string
---@param encoded string
function xml.registerCode(decoded, encoded) end

---@class WebSocketHandlers
---@field open? fun()
---@field message? fun(data: string, binary: boolean)
---@field error? fun(why: string)
---@field close? fun(code: integer, reason: string)

---@class WebSocketOptions
---@field maxMessageBytes? integer
---@field maxQueuedBytes? integer
---@field caFile? string

---A connection (WebSocket.open gives it).
---@class WebSocketConnection
local WebSocketConnection = {}

---@param data string
---@param binary? boolean
---@return true? ok
---@return string? why
function WebSocketConnection:send(data, binary) end

---@param code? integer
---@param reason? string
function WebSocketConnection:close(code, reason) end

---@return "connecting"|"open"|"closing"|"closed"
function WebSocketConnection:state() end

---@return integer
function WebSocketConnection:queuedBytes() end

---@class WebSocket
WebSocket = {}

---@param url string
---@param handlers WebSocketHandlers
---@param options? WebSocketOptions
---@return WebSocketConnection? connection
---@return string? err
function WebSocket.open(url, handlers, options) end
