-- A tour of the protocol after the sample login (luaEnter/login.lua starts
-- it): requests of every domain of the game, one after the other, each
-- reply summed up in one log line that starts with its domain:
--   tour: items: bag: 3 items in 60 cells, first 精钢长剑 x1
-- Some replies are bundles of several packets (a hero draw, the offline
-- income, the activities); a step names every packet it needs.
-- The run ends with "tour: done, N exchanges in M domains", or with
-- "tour: failed: DOMAIN: reason" at the first exchange that went wrong.

local Tour = {}

local TIME_LIMIT_SECONDS = 20

-- The client's own tables name what the server sends by id.
local ITEMS = { [10101] = "精钢长剑", [20305] = "玄铁重甲", [30201] = "红宝石" }
local HEROES = { [101] = "关羽", [102] = "张飞", [103] = "诸葛亮", [104] = "赵云" }
local SKILLS = { [1] = "烈火斩", [2] = "金钟罩", [3] = "凌波微步" }

local function nameOf(names, id)
    return names[tonumber(id)] or ("#" .. tostring(id))
end

-- JSON null (cjson.null) and a missing list both read as empty.
local function list(v)
    if type(v) == "table" then return v end
    return {}
end

-- The economy's big number: value x 1000^(unit - 1) / 1,000,000.
local UNITS = { "", "K", "M", "B", "T" }
local function money(v)
    if type(v) ~= "table" then return "?" end
    local unit, value = tonumber(v.btID) or 1, tonumber(v.nValue) or 0
    return string.format("%g", value / 1000000) .. (UNITS[unit] or ("e" .. 3 * (unit - 1)))
end

local function names(entries, key, limit)
    local out = {}
    for i = 1, math.min(#entries, limit or #entries) do out[i] = tostring(entries[i][key]) end
    return table.concat(out, ", ")
end

-- One step: the domain, the request (kind and JSON fields: every key of its
-- record, as --watch and --strict ask; {} leaves a list as its record
-- starts it, empty), the reply codes
-- it must bring, and its summary from the decoded packets (by code).
local STEPS = {
    { "items", 3, { item = {}, nOpenCellCount = 0, nOpenItemCellCount = 0 }, { "0303" }, function(p)
        local bag = p["0303"]
        local items = list(bag.item)
        local first = items[1] or {}
        return string.format("bag: %d items in %d cells, first %s x%s", #items, bag.nOpenCellCount,
            nameOf(ITEMS, first.dwBaseID), tostring(first.dwCount))
    end },
    { "heroes", 19, { HeroList = {} }, { "1e01" }, function(p)
        local heroes = list(p["1e01"].HeroList)
        Tour.heroes = heroes  -- for the hero screen after the tour
        local fighting, best = 0, heroes[1] or {}
        for _, h in ipairs(heroes) do
            if h.btState == 1 then fighting = fighting + 1 end
            if (h.nHeroLevel or 0) > (best.nHeroLevel or 0) then best = h end
        end
        return string.format("%d heroes, %d in the fight, best %s level %s", #heroes, fighting,
            nameOf(HEROES, best.nHeroID), tostring(best.nHeroLevel))
    end },
    { "heroes", 137, { nType = 1 }, { "1302", "1e02" }, function(p)
        local got = list(p["1302"].HeroGet)[1] or {}
        return string.format("hero draw: %s level %s, %d hero added", nameOf(HEROES, got.nHeroID),
            tostring(got.nHeroLevel), #list(p["1e02"].HeroList))
    end },
    { "fights", 53, {
        Gold = { btID = 1, nValue = 0 }, ItemList = {}, nChapteID = 0, nExp = 0, nFightNum = 0,
        nLayer = 0, nNewLevel = 0, nOffLineTime = 0, nOldLevel = 0,
    }, { "0709", "0238", "0249" }, function(p)
        local r = p["0709"]
        return string.format("offline: %d fights in %g h at chapter %d layer %d, +%s gold, +%d exp, level %d -> %d,"
            .. " %d kinds of drops; gold now %s", r.nFightNum, r.nOffLineTime / 3600, r.nChapteID, r.nLayer,
            money(r.Gold), r.nExp, r.nOldLevel, r.nNewLevel, #list(r.ItemList), money(p["0249"].gold))
    end },
    { "fights", 54, { PeopleSkill = {} }, { "1f01" }, function(p)
        local skills = list(p["1f01"].PeopleSkill)
        local first = skills[1] or {}
        return string.format("skills: %d, first %s level %s", #skills, nameOf(SKILLS, first.nSkillID),
            tostring(first.nLevel))
    end },
    { "social", 75, { btType = 1 }, { "0a02" }, function(p)
        local friends, online = list(p["0a02"].friedsInfo), {}
        for _, f in ipairs(friends) do
            if f.boOnline == true then online[#online + 1] = f end
        end
        return string.format("friends: %d, %d online: %s", #friends, #online, names(online, "szName"))
    end },
    { "social", 39, {}, { "0802" }, function(p)
        local mails, unread = list(p["0802"].mailsummaryVOitem), 0
        for _, m in ipairs(mails) do
            if m.boRead == 0 then unread = unread + 1 end
        end
        local first = mails[1] or {}
        return string.format("mail: %d, %d unread, first \"%s\" from %s", #mails, unread, tostring(first.szTitle),
            tostring(first.szSenderName))
    end },
    { "social", 56, { btChatType = 1 }, { "023b" }, function(p)
        local lines = list(p["023b"].ChatList)
        local last = lines[#lines] or {}
        return string.format("chat: %d lines, last %s: %s", #lines, tostring(last.szSrcName), tostring(last.szChatMsg))
    end },
    { "alliance", 84, {}, { "1a03" }, function(p)
        local alliances = list(p["1a03"].AllianceList)
        local first = alliances[1] or {}
        return string.format("alliances: %d, first %s level %s (%s/%s members)", #alliances,
            tostring(first.szAllianceName), tostring(first.nAllianceLevel), tostring(first.nNowMemberCount),
            tostring(first.nMaxMemberCount))
    end },
    { "alliance", 46, { nType = 1 }, { "1b02" }, function(p)
        local r = p["1b02"]
        local top = list(r.RankerListVO)[1] or {}
        local mine = list(r.SelfInfotVO)[1] or {}
        return string.format("ranking: top %s level %s, mine %s (up %s)", tostring(top.szName), tostring(top.nLvl),
            tostring(mine.nRank), tostring(mine.nChangeRank))
    end },
    { "arena", 103, {}, { "1602" }, function(p)
        local r = p["1602"]
        return string.format("rank %d, %d challenges left, opponents %s", r.nNewRanking, r.nChallengeNum,
            names(list(r.challengeList), "szName"))
    end },
    { "store", 59, { nBigType = 1 }, { "0402" }, function(p)
        local goods = list(p["0402"].itemlist)
        local first = goods[1] or {}
        return string.format("shop: %d goods, first %s for %s gold (%s%% of the price)", #goods,
            nameOf(ITEMS, first.nID), money(list(first.NeedGold)[1]), tostring(first.nDiscount))
    end },
    { "store", 13, {
        ItemList = {}, bFirst = 0, nMothCardEndTime = 0, nNowPoint = 0, nVipLevel = 0,
    }, { "0266" }, function(p)
        local r = p["0266"]
        local offers = list(r.ItemList)
        return string.format("VIP: level %d, %d points, %d offers, first \"%s\"", r.nVipLevel, r.nNowPoint, #offers,
            tostring((offers[1] or {}).szDescription))
    end },
    { "store", 7, {
        nAddGold = { btID = 1, nValue = 0 }, nBuyCount = 0, nMaxBuyCount = 0, nNeedZhuGold = 0,
    }, { "0405" }, function(p)
        local r = p["0405"]
        return string.format("money tree: shaken %d of %d times, next +%s gold for %d diamonds", r.nBuyCount,
            r.nMaxBuyCount, money(r.nAddGold), r.nNeedZhuGold)
    end },
    { "store", 144, {}, { "1915", "1916" }, function(p)
        local stages, ready = list(p["1916"].SubActiveList), 0
        for _, s in ipairs(stages) do
            if s.nState == 1 then ready = ready + 1 end
        end
        local big = list(p["1915"].BigActiveList)
        return string.format("activities: %d (%s), %d stages, %d ready", #big, names(big, "szName"), #stages, ready)
    end },
    { "store", 12, { info = {}, nStep = 0 }, { "091b" }, function(p)
        return string.format("guide quests: step %d, %d done", p["091b"].nStep, #list(p["091b"].info))
    end },
    { "store", 111, {}, { "2104" }, function(p)
        return string.format("sign-in: %d of %d days", #list(p["2104"].listDay), p["2104"].nAllDay)
    end },
    { "store", 124, { listAchieve = {} }, { "2107" }, function(p)
        return string.format("achievements: %d in progress", #list(p["2107"].listAchieve))
    end },
}

local cjson, url, onEnd
local ended = false

local function finish(failure)
    if ended then return end
    ended = true
    if failure then
        Engine.log("tour: failed: " .. failure)
    else
        local domains, seen = 0, {}
        for _, step in ipairs(STEPS) do
            if not seen[step[1]] then
                seen[step[1]] = true
                domains = domains + 1
            end
        end
        Engine.log(string.format("tour: done, %d exchanges in %d domains", #STEPS, domains))
    end
    onEnd(failure)
end

-- {data = {{["0303"] = json}, ...}} -> decoded packets by code
local function packetsOf(result)
    local byCode = {}
    if type(result) ~= "table" or type(result.data) ~= "table" then return byCode end
    for _, packet in ipairs(result.data) do
        for code, json in pairs(packet) do
            local ok, value = pcall(cjson.decode, json)
            if ok and type(value) == "table" then byCode[code] = value end
        end
    end
    return byCode
end

local function run(index)
    if ended then return end
    local step = STEPS[index]
    if not step then
        finish()
        return
    end
    local domain, kind, fields, codes, summary = step[1], step[2], step[3], step[4], step[5]
    local function onOk(result)
        if ended then return end
        local packets = packetsOf(result)
        for _, code in ipairs(codes) do
            if not packets[code] then
                finish(string.format("%s: no %s packet in the reply to kind %d", domain, code, kind))
                return
            end
        end
        local ok, line = pcall(summary, packets)
        if not ok then
            finish(string.format("%s: the reply to kind %d: %s", domain, kind, tostring(line)))
            return
        end
        Engine.log("tour: " .. domain .. ": " .. line)
        run(index + 1)
    end
    local function onFail(result)
        finish(string.format("%s: kind %d got %s", domain, kind, tostring(result and result.data)))
    end
    LuaNetWork:sendGameData(kind, cjson.encode(fields), url, onOk, onFail)
end

-- Runs the tour against `serverUrl` (the session is the login's), then
-- calls `whenDone(failure)`: failure is nil, or the reason. Returns false,
-- after one log line, when IDLE_SAMPLE_TOUR is "off" (a run of the login
-- alone, e.g. to capture just the login).
function Tour.start(serverUrl, json, whenDone)
    if os.getenv("IDLE_SAMPLE_TOUR") == "off" then
        Engine.log("tour: IDLE_SAMPLE_TOUR is off, skipping the tour")
        return false
    end
    url, cjson, onEnd = serverUrl, json, whenDone
    local deadline = os.time() + TIME_LIMIT_SECONDS
    Engine.schedule(function()
        if not ended and os.time() > deadline then finish("no reply within " .. TIME_LIMIT_SECONDS .. " s") end
    end)
    run(1)
    return true
end

return Tour
