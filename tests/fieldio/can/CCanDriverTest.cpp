/*
 * Tests the driver that moves frames between a send queue, a CAN port and a receive handler on its
 * own threads. The fixture owns the queue, a fake port and a capture of the diagnostic log, all of
 * which outlive the drivers created in the tests. The fake is told to refuse opens, fail or hold
 * sends, or break, and the tests then check which frames got through and which log lines appeared.
 * Since the threads run on their own, the tests wait for sent frames, opens or log lines before
 * they compare.
 */
#include "fieldio/can/CCanDriver.h"

#include "core/log/CountedLog.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "platform/Clock.h"
#include "tests/fieldio/can/FakeCanPort.h"
#include "tests/support/CountedLines.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace {

// Forwards to a fake the test keeps, so the driver may own "its" port.
class PortRef : public CanPort {
public:
    // Keeps a reference, so destroying the driver's port object leaves the fake with its records
    // for the test to inspect.
    explicit PortRef(FakeCanPort& port)
        : m_port(port)
    {
    }
    bool Open() override { return m_port.Open(); }
    void Close() override { m_port.Close(); }
    bool IsOpen() const override { return m_port.IsOpen(); }
    bool Send(const CanMessage& msg) override { return m_port.Send(msg); }
    CanReceive Receive(CanMessage& msg, int timeoutMs, const WakeFd& stop) override
    {
        return m_port.Receive(msg, timeoutMs, stop);
    }
    std::string LastError() const override { return m_port.LastError(); }
    int LastErrorCode() const override { return m_port.LastErrorCode(); }

private:
    FakeCanPort& m_port;
};

struct LoggedLine {
    std::string channel;
    std::string text;
};

// Collects the diagnostic-log lines made while it lives.
class LogCapture {
public:
    LogCapture()
        : m_listener(&LogCapture::Listen, this)
    {
    }

    // Returns a copy made under the lock, since driver threads may add lines meanwhile. Count
    // walks such a copy without locking the mutex itself.
    std::vector<LoggedLine> Lines() const
    {
        std::scoped_lock guard(m_lock);
        return m_lines;
    }
    int Count(const std::string& channel, const std::string& text) const
    {
        int n = 0;
        for (const auto& l : Lines())
            n += l.channel == channel && l.text == text;
        return n;
    }

private:
    static void Listen(const LogEntry& entry, void* user)
    {
        // The listener is a plain function, so the object comes back through the user pointer. A
        // channel without a name is stored as an empty string, because a std::string must not be
        // built from null.
        auto* self = static_cast<LogCapture*>(user);
        const char* name = LogChannelName(entry.channel);
        std::scoped_lock guard(self->m_lock);
        self->m_lines.push_back({name ? name : "", entry.text});
    }

    mutable std::mutex m_lock;
    std::vector<LoggedLine> m_lines;
    ScopedLogListener m_listener; // last: it ends before the lines go
};

CanMessage Frame(std::uint32_t id, std::uint8_t first = 0)
{
    CanMessage msg;
    msg.id = id;
    msg.length = 1;
    msg.data[0] = first;
    return msg;
}

class CCanDriverTest : public ::testing::Test {
protected:
    CCanDriver MakeDriver(CanDriverTimings timings = {})
    {
        // The returned object is built directly in the caller's variable, so the driver need not
        // be movable. Its factory ignores the port name and wraps the fixture's one fake, which is
        // why a reopen meets the same fake again.
        return CCanDriver(
            m_queue,
            [this](const std::string&, std::string&) -> std::unique_ptr<CanPort> {
                return std::make_unique<PortRef>(m_port);
            },
            timings);
    }

    LogCapture m_log;
    CanSendQueue m_queue;
    FakeCanPort m_port;
};

} // namespace

TEST(CanDriverTexts, LogTextsStandExactlyInEveryLanguage)
{
    struct Case {
        std::uint32_t number;
        const char* text;
    };
    // The double space in the "In" texts and the width in "%5d" count, as the tests below compare
    // whole lines.
    const Case cases[] = {
        {840, "CAN-In  off"},
        {841, "CAN-In  on"},
        {843, "CAN-Out off"},
        {844, "CAN-Out on"},
        {845, "Read error: %d"},
        {847, "Write error: %5d %d"},
        {848, "Write-Queue %d Overload"},
    };
    for (const auto& c : cases)
        for (unsigned column : {0u, 1u, 2u})
            EXPECT_STREQ(GetLangText(c.number, column), c.text) << c.number << " column " << column;
}

TEST_F(CCanDriverTest, StartAndStopLogTheirStatesAndStopIsHarmlessWithoutStart)
{
    {
        CCanDriver idle = MakeDriver();
        idle.Stop();
    }
    EXPECT_TRUE(m_log.Lines().empty());

    CCanDriver driver = MakeDriver();
    ASSERT_TRUE(driver.Start("CID1:"));
    EXPECT_EQ(m_log.Count("CAN", "CAN-In  on"), 1);
    EXPECT_EQ(m_log.Count("CAN", "CAN-Out on"), 1);
    driver.Stop();
    // The repeated stop must log nothing; the counts below would otherwise be 2.
    driver.Stop();
    EXPECT_EQ(m_log.Count("CAN", "CAN-In  off"), 1);
    EXPECT_EQ(m_log.Count("CAN", "CAN-Out off"), 1);
    EXPECT_FALSE(m_port.IsOpen());
}

TEST_F(CCanDriverTest, APortThatCannotOpenFailsTheStartWithItsCause)
{
    // The one refusal is used up by Start, which must return false, log the port's own error text
    // and never announce "on". The later Stop then has no "off" to log.
    m_port.RefuseOpens(1);
    CCanDriver driver = MakeDriver();
    EXPECT_FALSE(driver.Start("CID1:"));
    EXPECT_FALSE(driver.Running());
    EXPECT_EQ(m_log.Count("CAN", "fake port failure"), 1);
    EXPECT_EQ(m_log.Count("CAN", "CAN-In  on"), 0);
    driver.Stop();
    EXPECT_EQ(m_log.Count("CAN", "CAN-In  off"), 0);
}

TEST_F(CCanDriverTest, QueuedFramesGoOutInOrderBeforeAndAfterTheStart)
{
    // Frames queued before the start wait; the keep-alive queued while the send part opens
    // follows them; later frames follow it.
    for (std::uint8_t i = 0; i < 3; ++i)
        m_queue.Push(Frame(0x15080051, i));
    CCanDriver driver = MakeDriver();
    driver.SetSendOpenHook([this] { m_queue.Push(Frame(0x15080000)); });
    ASSERT_TRUE(driver.Start("CID1:"));
    for (std::uint8_t i = 0; i < 100; ++i)
        m_queue.Push(Frame(0x15080050, i));
    // 3 frames queued early, 1 from the hook and 100 after the start. That fixes the positions
    // checked below: 0 to 2, then 3, then 4 to 103.
    ASSERT_TRUE(m_port.WaitForSent(104, 5000));
    auto sent = m_port.Sent();
    ASSERT_EQ(sent.size(), 104u);
    for (std::uint8_t i = 0; i < 3; ++i)
        EXPECT_EQ(sent[i].id, 0x15080051u);
    EXPECT_EQ(sent[3].id, 0x15080000u);
    for (std::uint8_t i = 0; i < 100; ++i) {
        EXPECT_EQ(sent[4 + i].id, 0x15080050u);
        EXPECT_EQ(sent[4 + i].data[0], i);
    }
}

TEST_F(CCanDriverTest, ABacklogAbove150IsLoggedOnceAndEveryFrameIsSent)
{
    // 151 is the first backlog above the limit. The frames are queued before the driver exists, so
    // it meets the full backlog at once.
    for (int i = 0; i < 151; ++i)
        m_queue.Push(Frame(0x15080050 + i));
    CCanDriver driver = MakeDriver();
    ASSERT_TRUE(driver.Start("CID1:"));
    ASSERT_TRUE(m_port.WaitForSent(151, 5000));
    EXPECT_EQ(m_log.Count("CAN-OUT", "Write-Queue 151 Overload"), 1);
    // Searches for the word alone, so an overload line with another count or on another channel is
    // found too.
    int overloads = 0;
    for (const auto& l : m_log.Lines())
        overloads += l.text.find("Overload") != std::string::npos;
    EXPECT_EQ(overloads, 1);
}

TEST_F(CCanDriverTest, AFailedWriteIsLoggedAndDroppedAndTheNextGoesOut)
{
    m_port.FailSends(1);
    CCanDriver driver = MakeDriver();
    ASSERT_TRUE(driver.Start("CID1:"));
    m_queue.Push(Frame(0x15081234));
    m_queue.Push(Frame(0x15080052));
    // The count takes in successful sends, so the refused first frame is missing and the second
    // one stands at index 0.
    ASSERT_TRUE(m_port.WaitForSent(1, 5000));
    EXPECT_EQ(m_port.Sent()[0].id, 0x15080052u);
    // 0x1234, the low 16 bits of the identifier, is 4660; padded to five places it leaves two
    // spaces after the colon. The 5 is the fake's error code.
    EXPECT_EQ(m_log.Count("CAN-OUT", "Write error:  4660 5"), 1);
}

// A partner that keeps the bus busy makes every send fail: their line reaches the log at most once
// a minute, the next one with the count of that minute.
TEST_F(CCanDriverTest, FailedWritesReachTheLogOnceAMinuteWithTheirCount)
{
    constexpr int FRAMES = 100;
    FakeClock clock{0};
    ScopedClock useClock{clock};
    m_port.FailSends(FRAMES);
    CCanDriver driver = MakeDriver();
    ASSERT_TRUE(driver.Start("CID1:"));
    for (int i = 0; i < FRAMES; ++i) {
        m_queue.Push(Frame(0x15080000u + static_cast<std::uint32_t>(i)));
        // 100 steps of 100 ms add up to 10 seconds, so all the failures fall within one minute
        // however the send thread keeps pace.
        clock.Advance(100);
    }
    m_queue.Push(Frame(0x15080200));
    // This frame was queued last and is the first to succeed, so its arrival shows that the 100
    // failures are over before the clock moves on.
    ASSERT_TRUE(m_port.WaitForSent(1, 5000));
    clock.Advance(CountedLog::INTERVAL_MS);
    FlushCountedLogs();
    std::vector<std::string> lines;
    for (const auto& l : m_log.Lines())
        if (l.channel == "CAN-OUT")
            lines.push_back(l.text);
    // The first failure, with low bits 0, is logged at once. The other 99 are held back and come
    // out with the flush as one line, bearing the last of them, 0x63 = 99, and their count.
    EXPECT_EQ(WithoutEventTimes(lines),
              (std::vector<std::string>{"Write error:     0 5",
                                        "Write error:    99 5 (99 times in the last minute)"}));
}

TEST_F(CCanDriverTest, QueueingNeverWaitsForAFrameBeingWritten)
{
    m_port.HoldSends(true);
    CCanDriver driver = MakeDriver();
    ASSERT_TRUE(driver.Start("CID1:"));
    m_queue.Push(Frame(1)); // the send thread takes it and blocks in the write
    auto queued = std::async(std::launch::async, [this] {
        for (std::uint8_t i = 0; i < 5; ++i)
            m_queue.Push(Frame(2, i));
    });
    bool done = queued.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // Released before the result is judged: if the pushes did wait for the write, they can now
    // finish and queued.wait() returns instead of hanging.
    m_port.HoldSends(false);
    queued.wait();
    EXPECT_TRUE(done) << "CanSend waited for the bus";
    ASSERT_TRUE(m_port.WaitForSent(6, 5000));
}

TEST_F(CCanDriverTest, ReceivedFramesReachTheHandlerInOrder)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::uint32_t> ids;
    // Declared after the mutex, the condition and the list, so the driver is gone before the
    // objects its handler uses.
    CCanDriver driver = MakeDriver();
    driver.SetReceiveHandler([&](const CanMessage& msg) {
        std::scoped_lock guard(lock);
        ids.push_back(msg.id);
        changed.notify_all();
    });
    ASSERT_TRUE(driver.Start("CID1:"));
    for (std::uint32_t id : {0x1F5u, 0x08u, 0x500u})
        m_port.Inject(Frame(id));
    std::unique_lock guard(lock);
    // The predicate is checked before waiting, so frames handled before this point are not missed.
    // The lock guard is destroyed before the driver, so a handler still waiting for the mutex can
    // finish.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return ids.size() == 3; }));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x1F5, 0x08, 0x500}));
}

TEST_F(CCanDriverTest, AFailedPortIsReopenedAfterTheBackOffAndLoggedOncePerChange)
{
    constexpr int BACKOFF_MS = 100;
    CCanDriver driver = MakeDriver({BACKOFF_MS, 10000});
    ASSERT_TRUE(driver.Start("CID1:"));
    // Set before the break, so the very first reopen already meets a refusal.
    m_port.RefuseOpens(3);
    m_port.Break();
    // Three refused reopens, then one that works: about four back-offs.
    ASSERT_TRUE(m_port.WaitForOpen(5000));
    auto opens = m_port.OpenTimes();
    ASSERT_EQ(opens.size(), 5u); // the start, three refused, one good
    // Starts at 2 because the gap between the start and the first reopen depends on when the port
    // broke. The three gaps checked lie between consecutive reopens; 10 ms are allowed for timer
    // inaccuracy.
    for (std::size_t i = 2; i < opens.size(); ++i)
        EXPECT_GE(opens[i] - opens[i - 1], std::chrono::milliseconds(BACKOFF_MS - 10)) << i;
    // A failed port is not read while it is down: one failing read, then back-offs only.
    EXPECT_LE(m_port.ReceiveCalls(), 4);
    // Three refused opens still give one line each for the read error and its cause, since repeats
    // of the same state are not logged.
    EXPECT_EQ(m_log.Count("CAN-IN", "Read error: 5"), 1);
    EXPECT_EQ(m_log.Count("CAN-IN", "fake port failure"), 1);

    // After the reopen, frames flow again and "on" is logged once.
    m_port.Inject(Frame(0x1F5));
    EXPECT_TRUE(WaitUntil([&] { return m_log.Count("CAN-IN", "CAN-In  on") > 0; }));
    // Start logged its "on" under "CAN", so the one line under "CAN-IN" comes from the reopen.
    EXPECT_EQ(m_log.Count("CAN-IN", "CAN-In  on"), 1);
    EXPECT_EQ(m_log.Count("CAN-IN", "Read error: 5"), 1);
}

TEST_F(CCanDriverTest, StopEndsTheThreadsWhileTheyWaitForFramesOrTheBackOff)
{
    // The unbroken case runs first: the port is still good for it, and the log holds no read error
    // yet when the broken case waits for one.
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "during the back-off" : "while waiting for a frame");
        CCanDriver driver = MakeDriver({60000, 60000});
        ASSERT_TRUE(driver.Start("CID1:"));
        if (broken) {
            m_port.Break();
            // The read error shows that the receiving side has noticed the failure; stopping
            // sooner might end an ordinary wait for a frame instead.
            EXPECT_TRUE(WaitUntil([&] { return m_log.Count("CAN-IN", "Read error: 5") > 0; }));
        }
        auto start = std::chrono::steady_clock::now();
        driver.Stop();
        // Half the minute of the waits it ends.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}
