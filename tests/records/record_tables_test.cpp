// Checks run over every row of the kind and code tables, so a record added
// to a table is covered without a test of its own: the layout listing
// against the golden file, the empty request's size, a reply's round trip
// through bytes and JSON, and every strict prefix of a packet failing.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/Protocol/RecordTable.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "Classes/NetUtils/codec/WireCodec.h"
#include "Classes/NetUtils/traffic/RecordLayout.h"
#include "Classes/Protocol/stHead.h"
#include "engine/core/Log.h"
#include "engine/core/Sanitizer.h"
#include "record_fixtures.h"

namespace {

const char* kGolden = TEST_SOURCE_DIR "/golden/record_layouts.txt";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Records that read a text their requests never send (a zero length goes
// out instead) cannot write back what they read.
bool writesWhatItReads(CJsonSerialize& rec) {
    for (const auto& s : rec.wireLayout()) {
        if (s.kind == CJsonSerialize::Step::LengthText && !s.sendText) return false;
        if (s.kind == CJsonSerialize::Step::Nested && !writesWhatItReads(*s.nested)) return false;
    }
    return true;
}

class RecordTables : public ::testing::Test {};

}  // namespace

TEST_F(RecordTables, LayoutsMatchTheGoldenListing) {
    const std::string actual = layout::describeAll();
    const std::string golden = readFile(kGolden);
    if (actual != golden) {
        std::ofstream("record_layouts.actual.txt", std::ios::binary) << actual;
        // Point at the first differing line: that is the record to review.
        std::istringstream a(actual), g(golden);
        std::string la, lg;
        int line = 1;
        while (std::getline(a, la) && std::getline(g, lg) && la == lg) ++line;
        FAIL() << "record layouts differ from " << kGolden << " at line " << line << ":\n  golden: " << lg
               << "\n  actual: " << la << "\nWhen the change is intended: wire layout --all > " << kGolden;
    }
}

TEST_F(RecordTables, EmptyRequestHasTheLayoutsMinimalSize) {
    for (const RequestKind* k : allRequestKinds()) {
        std::string packet;
        ASSERT_TRUE(codec::encodeRequest(k->kind, "{}", WireSession(), packet).isOk()) << "kind " << k->kind;
        EXPECT_EQ(packet.size(), 2 + layout::minimalRequestSize(k->make()->record()))
            << "kind " << k->kind << " " << k->name;
        EXPECT_EQ(code2(k->code), packet.substr(0, 2)) << "kind " << k->kind;
    }
}

TEST_F(RecordTables, ZeroBodyIsReadExactlyAndEveryPrefixFails) {
    for (const ResponseCode* c : allResponseCodes()) {
        std::unique_ptr<AnyRecord> rec = c->make();
        for (int listCount : {0, 2}) {
            std::string body = listCount == 0 ? std::string(layout::minimalSize(rec->record()), '\0')
                                              : layout::sampleBody(rec->record(), static_cast<unsigned>(c->code), 2);
            std::string packet = code2(c->code) + body;
            const Reply whole = decode(packet);
            ASSERT_TRUE(whole.ok) << c->name << " lists of " << listCount;
            EXPECT_EQ(whole.left, 0u) << c->name << " leaves bytes unread";
            for (size_t n = 0; n < packet.size(); ++n)
                ASSERT_FALSE(decode(packet.substr(0, n)).ok) << c->name << " decodes from " << n << " of "
                                                           << packet.size() << " bytes";
        }
    }
}

TEST_F(RecordTables, RepliesRoundTripThroughBytesAndJson) {
    for (const ResponseCode* c : allResponseCodes()) {
        for (unsigned seed : {1u, 2u}) {
            std::unique_ptr<AnyRecord> probe = c->make();
            const std::string body = layout::sampleBody(probe->record(), seed + static_cast<unsigned>(c->code), 2);

            std::unique_ptr<AnyRecord> rec = c->make();
            std::vector<char> bytes(body.begin(), body.end());
            ByteReader r(bytes);
            // What the header said is what it writes back.
            HeaderSeen header;
            ASSERT_TRUE(rec->record().readWire(&r, &header)) << c->name;
            ByteBuffer out(1 << 20);
            rec->record().writeWire(&out, header.value_or(WireSession()));
            if (writesWhatItReads(rec->record())) {
                EXPECT_EQ(toHex(out.getBuffer(), static_cast<size_t>(out.getLength())), toHex(body.data(), body.size()))
                << c->name << " writes other bytes than it read";
            }

            const std::string text = rec->record().Serialize();
            std::unique_ptr<AnyRecord> back = c->make();
            ASSERT_TRUE(back->record().DeSerialize(text.c_str())) << c->name << ": " << text;
            EXPECT_EQ(back->record().Serialize(), text) << c->name;
        }
    }
}

// The reply writer writes straight from the fields; it must give exactly what
// jsoncpp gives for the same document, whatever the fields hold.
TEST_F(RecordTables, TextWriterMatchesJsoncppOnEveryRecord) {
    eng::LogCapture quiet;
    for (const ResponseCode* c : allResponseCodes()) {
        for (unsigned seed = 1; seed <= 8; ++seed) {
            std::unique_ptr<AnyRecord> probe = c->make();
            const std::string body = layout::sampleBody(probe->record(), seed * 7919u + static_cast<unsigned>(c->code),
                                                        static_cast<int>(seed % 3), true);
            std::unique_ptr<AnyRecord> rec = c->make();
            std::vector<char> bytes(body.begin(), body.end());
            ByteReader r(bytes);
            if (!rec->record().readWire(&r)) continue;  // a special reader refused the wild bytes
            const std::string text = rec->record().Serialize();
            // The document of the record written again, and jsoncpp's own
            // writing of what it reads: the same bytes.
            EXPECT_EQ(text, CJsonSerialize::JsonValueToString(rec->record().DoSerialize()))
                << c->name << " seed " << seed;
            EXPECT_EQ(text, jsonText(valueOf(rec->record()))) << c->name << " seed " << seed;
        }
    }
}

// DeSerialize reads plain texts with a quick reader of its own and leaves
// everything else to jsoncpp; both must fill every record the same way.
TEST_F(RecordTables, QuickJsonReaderAgreesWithJsoncpp) {
    eng::LogCapture quiet;
    const std::vector<std::string> shapes = {
        "{}", R"({"head":null})", R"({"head":{"dwOnlyID":5}})", R"({"x":[1,{"y":[]}],"z":"\u4e57"})",
        R"({"a":1,"a":2})", R"({"n":1.5})", R"({"n":-0})", R"({"n":012})", R"({"n":true,"m":false,"o":null})",
        R"( {"s":"x"} trailing)", R"(/*c*/{})", R"({"n":18446744073709551615})", R"({"n":-9223372036854775808})",
        R"({"n":4294967296})", R"({"n":-1})", R"({"s":"line\nbreak"})", "{\"s\":\"raw\ttab\"}",
    };
    for (const RequestKind* k : allRequestKinds()) {
        std::vector<std::string> texts = shapes;
        // The record's own text, and the same with every value swapped for
        // each of a few kinds of value the fields may not take.
        std::unique_ptr<AnyRecord> probe = k->make();
        const std::string body = layout::sampleBody(probe->record(), static_cast<unsigned>(k->kind) + 5u, 2);
        std::vector<char> bytes(body.begin(), body.end());
        ByteReader r(bytes);
        if (probe->record().readWire(&r)) {
            const std::string own = probe->record().Serialize();
            texts.push_back(own);
            for (const char* v : {"true", "-1", "\"7\"", "[1,2]", "{}", "null", "4294967295", "\"张\""}) {
                std::string t = own;
                for (size_t at = t.find("\":"); at != std::string::npos; at = t.find("\":", at + 2)) {
                    size_t valueEnd = t.find_first_of(",}", at + 2);
                    if (valueEnd == std::string::npos || t[at + 2] == '{' || t[at + 2] == '[') continue;
                    t.replace(at + 2, valueEnd - (at + 2), v);
                    break;  // one field per text
                }
                texts.push_back(t);
            }
        }
        for (const std::string& t : texts) {
            std::unique_ptr<AnyRecord> quick = k->make();
            std::unique_ptr<AnyRecord> slow = k->make();
            const bool q = quick->record().DeSerialize(t.c_str());
            fastjson::Document classic;
            const bool s = classic.readClassic(t.data(), t.size()) && slow->record().DoDeSerialize(classic);
            ASSERT_EQ(q, s) << k->name << ": " << t;
            EXPECT_EQ(quick->record().Serialize(), slow->record().Serialize()) << k->name << ": " << t;
            ByteBuffer a(1 << 16), b(1 << 16);
            quick->record().writeWire(&a);
            slow->record().writeWire(&b);
            EXPECT_EQ(toHex(a.getBuffer(), static_cast<size_t>(a.getLength())),
                      toHex(b.getBuffer(), static_cast<size_t>(b.getLength())))
                << k->name << ": " << t;
        }
    }
}

// Under AddressSanitizer a freed record is seen when it is used again: its
// block is not kept for the next record of its size.
TEST(RecordBlocksDeathTest, AFreedRecordIsSeenUnderAddressSanitizer) {
#if !GTEST_HAS_DEATH_TEST  // the browser build's test framework
    GTEST_SKIP() << "no death tests here";
#else
    if (ENG_ASAN) {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        EXPECT_DEATH(
            {
                std::unique_ptr<AnyRecord> record = findResponseCode(0x0106)->make();
                const volatile char* bytes = reinterpret_cast<const volatile char*>(record.get());
                record.reset();
                std::printf("%d\n", bytes[sizeof(void*)]);
            },
            "heap-use-after-free");
    } else {
        GTEST_SKIP() << "records' blocks are kept outside AddressSanitizer";
    }
#endif
}

// A thread that frees records another made keeps their blocks for its own
// next records, and lets them go when it ends like one that made them.
TEST(RecordBlocks, AThreadThatOnlyFreesRecordsKeepsNoneOfThemPastItsEnd) {
#if ENG_ASAN || !defined(__GLIBC__)
    GTEST_SKIP() << "no block is kept under ASan; the heap's count is glibc's";
#else
    constexpr size_t kBlock = size_t{1} << 20;
    using Blocks = RecordBlocks<kBlock>;
    const auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    void* blocks[3];
    for (void*& b : blocks) b = Blocks::take();
    const size_t held = inUse();
    std::thread([&] {
        for (void* b : blocks) Blocks::give(b);
    }).join();
    EXPECT_LE(inUse() + 2 * kBlock, held) << "the blocks went back to the heap";
#endif
}
