#include <gtest/gtest.h>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/AppShell/wire/Utils.h"
#include "Classes/NetUtils/NetData.h"
#include "Classes/Protocol/Records/LoginRecords.h"
#include "Classes/Protocol/stHead.h"
#include "engine/core/Log.h"
#include "hex.h"

TEST(stHead, WritesTheSessionValuesWhateverItHeld) {
    stHead h;
    h.dwOnlyID = 99;
    h.serverID = 98;
    ByteBuffer b;
    eng::LogCapture log;
    h.toBuffer(&b, WireSession{1, 0xFFFFFFFFu, 3});
    EXPECT_EQ(toHex(b.getBuffer(), static_cast<size_t>(b.getLength())), "01000000ffffffff03000000");
    EXPECT_EQ(h.values(), (WireSession{1, 0xFFFFFFFFu, 3}));
    // The header reads the session's hash key and server id between its two lines.
    const std::vector<std::string> expected = {"       ", "getHashKey: [redacted]", "getServerId: 3",
                                               "______>>>send dwHashKey   =[redacted], SERVER_ID:3"};
    EXPECT_EQ(log.lines(), expected);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("4294967295"), std::string::npos) << line;
}

// Reading keeps the header's values in the record and reports them to the
// reader's caller; the session globals change only through the entry point
// that applies them (NetData), never inside the record.
TEST(stHead, ReadingAReplyHeaderReportsItsValuesAndLeavesTheSession) {
    LuaCppGlobal* g = LuaCppGlobal::getInstance();
    g->setOnlyId(11);
    std::vector<char> v = fromHex("07000000 2a000000 05000000");
    ByteReader r(v);
    stHead h;
    eng::LogCapture log;
    ASSERT_TRUE(h.initStruct(&r));
    EXPECT_EQ(h.Serialize(), "{\"dwHashKey\":42,\"dwOnlyID\":7,\"serverID\":5}\n");
    EXPECT_TRUE(log.contains("______>>>received DW_HASH_KEY =[redacted], tempDwHashKey:[redacted], SERVER_ID:5"));
    EXPECT_EQ(g->getHashKey(), -1);
    EXPECT_EQ(g->getServerId(), 0);

    // A record that carries the header reports it; the entry point applies
    // the hash key and server id and leaves the session's only id.
    std::vector<char> packet = fromHex("07000000 2a000000 05000000");
    SWebAppReady rec;
    ByteReader pr(packet);
    HeaderSeen seen;
    ASSERT_TRUE(rec.readWire(&pr, &seen));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, (WireSession{7, 42, 5}));
    EXPECT_EQ(g->getHashKey(), -1) << "reading alone leaves the session";
    // The same header in a reply the entry point decodes (0x0215, the time).
    std::vector<char> reply = fromHex("0215 07000000 2a000000 05000000 0100000000000000");
    codec::TextSink texts;
    ASSERT_TRUE(NetData::getInstance()->initData(&reply, texts).isOk());
    EXPECT_EQ(g->getHashKey(), 42);
    EXPECT_EQ(g->getServerId(), 5);
    EXPECT_EQ(g->getOnlyId(), 11u);
}

TEST(stHead, ACutHeaderIsNeitherKeptNorReported) {
    std::vector<char> v = fromHex("07000000 2a000000 05");
    ByteReader r(v);
    stHead h;
    EXPECT_FALSE(h.initStruct(&r));
    EXPECT_EQ(h.values(), WireSession());
    SWebAppReady rec;
    ByteReader pr(v);
    HeaderSeen seen;
    EXPECT_FALSE(rec.readWire(&pr, &seen));
    EXPECT_FALSE(seen.has_value());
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
