#include <gtest/gtest.h>

#include "Classes/AppShell/ByteBuffer.h"
#include "Classes/AppShell/LuaCppGlobal.h"
#include "Classes/AppShell/Utils.h"
#include "Classes/Protocol/Records/LoginRecords.h"
#include "Classes/Protocol/stHead.h"
#include "engine/core/Log.h"
#include "hex.h"

TEST(stHead, WritesTheSessionValuesWhateverItHeld) {
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    g->setOnlyId(1);
    g->setHashKey(-1);
    g->setServerId(3);
    stHead h;
    h.dwOnlyID = 99;
    h.serverID = 98;
    ByteBuffer b;
    eng::LogCapture log;
    h.toBuffer(&b);
    EXPECT_EQ(toHex(b.getBuffer(), static_cast<size_t>(b.getLength())), "01000000ffffffff03000000");
    EXPECT_TRUE(log.contains("______>>>send dwHashKey   =[redacted], SERVER_ID:3"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("4294967295"), std::string::npos) << line;
}

TEST(stHead, ReadingAReplyHeaderRefreshesTheSession) {
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    g->setOnlyId(11);
    std::vector<char> v = fromHex("07000000 2a000000 05000000");
    ByteReader r(v);
    stHead h;
    eng::LogCapture log;
    ASSERT_TRUE(h.initStruct(&r));
    EXPECT_EQ(g->getHashKey(), 42);
    EXPECT_EQ(g->getServerId(), 5);
    EXPECT_EQ(g->getOnlyId(), 11u);
    EXPECT_EQ(h.Serialize(), "{\"dwHashKey\":42,\"dwOnlyID\":7,\"serverID\":5}\n");
    EXPECT_TRUE(log.contains("______>>>received DW_HASH_KEY =[redacted], tempDwHashKey:[redacted], SERVER_ID:5"));
}

TEST(stHead, ACutHeaderDoesNotReachTheSession) {
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    g->setHashKey(-1);
    g->setServerId(0);
    std::vector<char> v = fromHex("07000000 2a000000 05");
    ByteReader r(v);
    stHead h;
    EXPECT_FALSE(h.initStruct(&r));
    EXPECT_EQ(g->getHashKey(), -1);
    EXPECT_EQ(g->getServerId(), 0);
}

TEST(SharedRecords, FreshValues) {
    stHead h;
    EXPECT_EQ(h.Serialize(), "{\"dwHashKey\":4294967295,\"dwOnlyID\":0,\"serverID\":0}\n");
    Value v;
    ByteBuffer b;
    v.toBuffer(&b);
    EXPECT_EQ(toHex(b.getBuffer(), static_cast<size_t>(b.getLength())), "0100000000");
    SWebAppReady fresh;
    EXPECT_EQ(toHex(fresh.getBuffer()->getBuffer(), 2), "03ff");
    EXPECT_EQ(fresh.getBuffer()->getLength(), 2);
}
