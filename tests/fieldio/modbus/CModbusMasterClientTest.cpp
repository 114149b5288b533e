#include "fieldio/modbus/CModbusMasterClient.h"

#include "tests/fieldio/modbus/ModbusTestPeers.h"

#include <gtest/gtest.h>

#include <memory>

using namespace mbtest;
using namespace std::chrono_literals;

namespace {

// A master polling a libmodbus server, and a client of it.
struct Polled {
    std::unique_ptr<LibModbusServer> server = std::make_unique<LibModbusServer>();
    CModbusMaster master{FastTimings()};
    CModbusMasterClient client;

    Polled() { client.SetMaster(&master); }
    ~Polled()
    {
        master.Stop();
        client.Clear();
    }
    void Start()
    {
        ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(server->Port())));
    }
    // True once a read of start was seen after this call.
    bool ReadAgain(int start)
    {
        server->ClearRequests();
        return WaitUntil(
            [&] {
                for (const auto& r : server->Requests())
                    if (r.start == start)
                        return true;
                return false;
            },
            3s);
    }
};

} // namespace

TEST(CModbusMasterClient, BlocksBecomeValidOnTheirFirstReadAndKeepTheLastWordsWhenTheLinkIsLost)
{
    Polled p;
    p.server->SetHolding(10, 111);
    p.server->SetHolding(11, 112);
    ASSERT_TRUE(p.client.Subscribe(10, 2));
    std::uint16_t words[2] = {};
    EXPECT_EQ(p.client.CopyOut(10, 2, words), 0u);
    EXPECT_EQ(p.client.AllValid(), 0u);
    p.Start();
    ASSERT_TRUE(WaitUntil([&] { return p.client.AllValid() == 1; }, 5s));
    EXPECT_EQ(p.client.CopyOut(10, 2, words), 1u);
    EXPECT_EQ(words[0], 111);
    EXPECT_EQ(words[1], 112);

    // The server goes away: the block keeps its flag and its last words.
    p.server.reset();
    ASSERT_TRUE(WaitUntil([&] { return p.master.CommError() == 1; }, 5s));
    words[0] = words[1] = 0;
    EXPECT_EQ(p.client.CopyOut(10, 2, words), 1u);
    EXPECT_EQ(words[0], 111);
    EXPECT_EQ(words[1], 112);
}

TEST(CModbusMasterClient, AllValidAnswersForTheWholeList)
{
    Polled p;
    EXPECT_EQ(p.client.AllValid(), 1u); // nothing subscribed
    ASSERT_TRUE(p.client.Subscribe(10, 2));
    ASSERT_TRUE(p.client.Subscribe(40, 1));
    EXPECT_EQ(p.client.AllValid(), 0u);
    p.Start();
    ASSERT_TRUE(WaitUntil([&] { return p.client.AllValid() == 1; }, 5s));
    // A new, never read block: asked again, not valid yet.
    p.master.Stop();
    ASSERT_TRUE(p.client.Subscribe(60, 1));
    EXPECT_EQ(p.client.AllValid(), 0u);
    p.client.Unsubscribe(60);
    EXPECT_EQ(p.client.AllValid(), 1u);
}

TEST(CModbusMasterClient, SharedBlockKeepsItsCountAndIsPolledUntilItsLastSubscriberLeaves)
{
    Polled p;
    CModbusMasterClient other;
    other.SetMaster(&p.master);
    ASSERT_TRUE(p.client.Subscribe(100, 2));
    ASSERT_TRUE(other.Subscribe(100, 5)); // shares the block and its count of 2
    p.Start();
    ASSERT_TRUE(p.ReadAgain(100));
    for (const auto& r : p.server->Requests())
        if (r.start == 100) {
            EXPECT_EQ(r.count, 2);
        }

    p.client.Unsubscribe(100);
    p.server->SetHolding(100, 4242);
    std::uint16_t word = 0;
    EXPECT_TRUE(WaitUntil([&] { return other.CopyOut(100, 1, &word) == 1 && word == 4242; }, 5s));

    ASSERT_TRUE(p.client.Subscribe(200, 1)); // so that polling goes on
    other.Unsubscribe(100);
    ASSERT_TRUE(p.ReadAgain(200));
    ASSERT_TRUE(p.ReadAgain(200));
    for (const auto& r : p.server->Requests())
        EXPECT_NE(r.start, 100);
    EXPECT_EQ(other.CopyOut(100, 1, &word), 0u); // the block is gone
    other.Clear();
}

TEST(CModbusMasterClient, SubscriptionsNoReadCanCoverAreRefusedAndOverlapsAreLogged)
{
    LogFollower log(CHANNEL);
    CModbusMaster master;
    CModbusMasterClient client;
    client.SetMaster(&master);
    EXPECT_FALSE(client.Subscribe(0, 101));
    EXPECT_FALSE(client.Subscribe(0, 0));
    EXPECT_TRUE(client.Subscribe(0, 100));
    EXPECT_TRUE(client.Subscribe(10, 5));
    EXPECT_EQ(log.Count("register block 10 (5 registers) overlaps block 0 (100 registers)"), 1);
    EXPECT_EQ(log.Count("subscription of 101 registers from 0 refused: one read covers 1 to 100"),
              1);
    // The poll reads the block list as it is: the refused subscriptions added nothing.
    ModbusPollRange range;
    master.NextPollRange(range);
    EXPECT_EQ(range.start, 0);
    EXPECT_EQ(range.count, 100);
    client.Clear();
}
