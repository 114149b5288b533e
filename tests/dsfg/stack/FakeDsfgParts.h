/*
 * Supplies fakes for the parts of the stack, and FakeParts, which bundles factories for them into
 * a DsfgStackParts. The factories copy what they need from FakePartsSetup, so the setup may be
 * gone by the time a part is made. Calls are mostly turned into one line of text that starts with
 * a mark for the part, such as "A0 idleTick" or "M save", while several plain queries only return
 * an answer. A test then compares the lines of the one journal. Its mutex lets parts write from
 * another thread while the test reads.
 */
#pragma once

#include "dsfg/stack/C_Queue.h"
#include "dsfg/stack/DsfgStackParts.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Fakes of every part of the stack that write what they are asked into one shared journal, in
// the order of the calls, so a test sees the manager's sequence across parts.
class DsfgJournal {
public:
    void Add(std::string entry)
    {
        std::scoped_lock guard(m_lock);
        m_entries.push_back(std::move(entry));
    }
    // Returns a copy, so the caller can walk it without the lock while parts go on adding.
    std::vector<std::string> Entries() const
    {
        std::scoped_lock guard(m_lock);
        return m_entries;
    }
    // The entries since the last Take.
    std::vector<std::string> Take()
    {
        // Only the mark moves and no entry is removed, so Entries and Contains still see
        // everything. With five entries and a mark of 3, this returns the last two and sets the
        // mark to 5. Reading and moving under one lock keeps an entry from being skipped or
        // returned twice.
        std::scoped_lock guard(m_lock);
        std::vector<std::string> taken(m_entries.begin() + long(m_taken), m_entries.end());
        m_taken = m_entries.size();
        return taken;
    }
    // Compares whole entries, not parts of them: "A1" does not find "A1 clearAll".
    bool Contains(const std::string& entry) const
    {
        std::scoped_lock guard(m_lock);
        for (const auto& e : m_entries) {
            if (e == entry)
                return true;
        }
        return false;
    }

private:
    // Mutable because the const readers must lock it too.
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
    // Number of entries Take has already returned. It cannot exceed the size, since entries are
    // never removed.
    std::size_t m_taken = 0;
};

// Upper-case digits without prefix or leading zeros: 512 becomes "200" and 0 becomes "0". A 32-bit
// value needs at most eight digits, so the buffer is large enough.
inline std::string Hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// Archive of one stream whose lines start with "A" and the stream number. Commands are journaled,
// while queries are answered by arithmetic on their arguments and leave no line.
class FakeArchive : public DsfgArchiveStream {
public:
    FakeArchive(DsfgJournal& journal, int stream)
        : m_journal(journal)
        , m_name("A" + std::to_string(stream))
        , m_stream(stream)
    {
    }
    // Writes to the journal during destruction, so a test can see when the archive goes in
    // relation to other calls.
    ~FakeArchive() override { Log("destroyed"); }
    // The kind is written in hex and the flag in decimal: kind 16 with flag 1 on stream 2 gives
    // "A2 trigger 10 1".
    void trigger(std::uint32_t kind, int flag) override
    {
        Log("trigger " + Hex(kind) + " " + std::to_string(flag));
    }
    void idleTick() override { Log("idleTick"); }
    void closeWrittenFiles() override { Log("closeWrittenFiles"); }
    void clearAll() override { Log("clearAll"); }
    void clearByTrigger(std::uint32_t mask) override { Log("clearByTrigger " + Hex(mask)); }
    void clearGroup(int group) override { Log("clearGroup " + std::to_string(group)); }
    void setCrc12Preset(std::uint16_t preset) override { Log("crc " + Hex(preset)); }
    // Reads answer from the stream and group, so a test sees which archive answered.
    std::int64_t firstOrdinal(int group) override { return 1000 * m_stream + group; }
    // For stream 2 and group 14 the first ordinal is 2014 and the last 2514, so the two queries
    // cannot be mistaken for each other.
    std::int64_t lastOrdinal(int group) override { return 1000 * m_stream + group + 500; }
    std::int64_t findOrdinalByTime(std::uint32_t seconds, int group, int direction) override
    {
        // All three arguments enter the sum: 100 seconds, group 3 and direction -1 give 102,
        // direction 1 gives 104.
        return std::int64_t(seconds) + group + direction;
    }
    // Writes only bytes 0 and 135, so the buffer must have at least 136 bytes. Just the low byte
    // of the ordinal is kept: 2514 is stored as 210.
    int copyRecord(int group, std::int64_t ordinal, std::uint8_t* buffer) override
    {
        buffer[0] = std::uint8_t(group);
        buffer[135] = std::uint8_t(ordinal);
        return 1;
    }
    std::uint32_t groupCapacity(int group) override { return 24 + std::uint32_t(group); }
    std::uint32_t groupCount(int group) override { return std::uint32_t(group); }
    // Odd groups count as listed and even ones do not, so a test can meet both answers.
    int isGroupListed(int group) override { return group % 2; }

private:
    void Log(const std::string& what) { m_journal.Add(m_name + " " + what); }
    DsfgJournal& m_journal;
    std::string m_name;
    int m_stream;
};

// Its lines start with "M" and carry no stream number of their own; calls for one stream add it as
// an argument. Flags are written in decimal here, not in hex.
class FakeMeans : public DsfgMeanValues {
public:
    explicit FakeMeans(DsfgJournal& journal)
        : m_journal(journal)
    {
    }
    void setStreams(int count) override { Log("setStreams " + std::to_string(count)); }
    int addAnalysis(int stream) override
    {
        Log("addAnalysis " + std::to_string(stream));
        return 1;
    }
    void addHourToDayMonth() override { Log("addHourToDayMonth"); }
    void publishAll(std::uint32_t flag) override { Log("publishAll " + std::to_string(flag)); }
    void resetCycle(std::uint32_t flag) override { Log("resetCycle " + std::to_string(flag)); }
    void resetAll() override { Log("resetAll"); }
    void resetStream(int stream) override { Log("resetStream " + std::to_string(stream)); }
    void resetStreamCycle(int stream, std::uint32_t flag) override
    {
        Log("resetStreamCycle " + std::to_string(stream) + " " + std::to_string(flag));
    }
    int save() override
    {
        Log("save");
        return 1;
    }

private:
    void Log(const std::string& what) { m_journal.Add("M " + what); }
    DsfgJournal& m_journal;
};

// Fires at the times its test names for its kind; every question is journaled with its time.
class FakeCycle : public DsfgPeriodCycle {
public:
    // Keeps its own copy of the times, so the caller may pass a temporary set, as the factory in
    // FakeParts does.
    FakeCycle(DsfgJournal& journal, std::uint32_t kind, const std::set<std::int64_t>& fires)
        : m_journal(journal)
        , m_kind(kind)
        , m_fires(fires)
    {
    }
    int Trigger(std::int64_t t) override
    {
        // Journaled before the answer is looked up, so a question that fires nothing is seen as
        // well.
        m_journal.Add("C" + std::to_string(m_kind) + " asked " + std::to_string(t));
        // Nothing is remembered between calls: asking twice for a listed time fires twice.
        return m_fires.count(t) ? 1 : 0;
    }

private:
    DsfgJournal& m_journal;
    std::uint32_t m_kind;
    std::set<std::int64_t> m_fires;
};

// Serves as both CAN bus and coupler bus. The name given by the factory, such as "B0" or "K0",
// tells them apart in the journal.
class FakeBus : public DsfgCanBus {
public:
    FakeBus(DsfgJournal& journal, std::string name)
        : m_journal(journal)
        , m_name(std::move(name))
    {
    }
    ~FakeBus() override { Log("destroyed"); }
    void setBusIndex(int index) override { Log("setBusIndex " + std::to_string(index)); }
    void setOwnEntities(const DsfgAddressLetters& letters) override
    {
        Log("setOwnEntities " + std::string(letters.begin(), letters.end()));
    }
    void setArchives(std::span<DsfgArchiveStream* const> archives) override
    {
        // Only the number of archives is journaled, and the span is not kept.
        Log("setArchives " + std::to_string(archives.size()));
    }
    void sendAttention(std::uint32_t kind, char entity, int stream) override
    {
        // The entity is a char and is appended as a letter directly before the stream: kind 16,
        // entity A and stream 2 give "attention 10 A2".
        Log("attention " + Hex(kind) + " " + entity + std::to_string(stream));
    }
    void sendFreeze() override { Log("sendFreeze"); }
    void sendTimeSync() override { Log("sendTimeSync"); }
    void secondTick() override { Log("secondTick"); }
    void setSendFunction(SendFunction send) override
    {
        m_send = std::move(send);
        Log("setSendFunction");
    }
    void setCanIds(std::uint32_t telegram, std::uint32_t pattern) override
    {
        Log("setCanIds " + std::to_string(telegram) + " " + std::to_string(pattern));
    }
    // Leaves no line. The pointer is kept in a public member for the test to look at, and the bus
    // does not own the queue.
    void setWriteQueue(C_Queue* queue) override { writeQueue = queue; }
    void Acknowledge(int type, char receiver) override
    {
        Log("Acknowledge " + std::to_string(type) + " " + receiver);
    }
    void setOnline(bool online) override { Log("setOnline " + std::to_string(online)); }
    void setParticipantMask(std::uint32_t mask) override { Log("participants " + Hex(mask)); }
    void lowLevelError(int busIndex, std::uint32_t bits) override
    {
        Log("lowLevelError " + std::to_string(busIndex) + " " + Hex(bits));
    }
    void setStatusWords(std::uint32_t a, std::uint32_t b) override
    {
        Log("statusWords " + Hex(a) + " " + Hex(b));
    }
    // Echoes the received bytes back through the send function, as a bus answers.
    void receiveBytes(const std::uint8_t* bytes, int count) override
    {
        Log("receiveBytes " + std::to_string(count));
        // The count must fit both the data of a CanMessage and its one-byte length, since copy_n
        // checks no bounds.
        CanMessage answer;
        answer.id = 607;
        answer.length = std::uint8_t(count);
        std::copy_n(bytes, count, answer.data.begin());
        // Until setSendFunction has been called there is nothing to send with, so the bytes are
        // only journaled.
        if (m_send)
            (void)m_send(answer);
    }

    C_Queue* writeQueue = nullptr;

private:
    void Log(const std::string& what) { m_journal.Add(m_name + " " + what); }
    DsfgJournal& m_journal;
    std::string m_name;
    SendFunction m_send; // unguarded, as a bus's own members are: the manager thread's alone
};

class FakeDfueLink : public DsfgDfueLink {
public:
    explicit FakeDfueLink(DsfgJournal& journal)
        : m_journal(journal)
    {
    }
    void start() override { m_journal.Add("L start"); }
    void stop() override { m_journal.Add("L stop"); }
    void restart() override { m_journal.Add("L restart"); }
    // Answers 1 whatever was called before, also after stop, and leaves no line.
    int isRunning() override { return 1; }
    void Disconnect() override { m_journal.Add("L Disconnect"); }
    void sessionEnded() override { m_journal.Add("L sessionEnded"); }

private:
    DsfgJournal& m_journal;
};

// Returns the one result chosen by the test from both onReceive and secondTick. Only the first of
// these is journaled.
class FakeFraming : public DsfgDfueFraming {
public:
    FakeFraming(DsfgJournal& journal, int receiveResult)
        : m_journal(journal)
        , m_receiveResult(receiveResult)
    {
    }
    void setBuses(std::span<DsfgBus* const> buses) override
    {
        m_journal.Add("F setBuses " + std::to_string(buses.size()));
    }
    int onReceive(std::span<const std::uint8_t> bytes) override;
    void onLinkClosed() override { m_journal.Add("F onLinkClosed"); }
    void onSendComplete() override { m_journal.Add("F onSendComplete"); }
    // A framing that asks to disconnect on receive asks it on the second tick too.
    int secondTick() override { return m_receiveResult; }

private:
    DsfgJournal& m_journal;
    int m_receiveResult;
};

class FakeValues : public DsfgStreamValues {
public:
    FakeValues(DsfgJournal& journal, std::uint32_t status, std::map<int, std::uint32_t> masks)
        : m_journal(journal)
        , m_status(status)
        , m_masks(std::move(masks))
    {
    }
    void setEvent(int stream, std::int64_t time, std::int32_t event) override
    {
        m_journal.Add("V setEvent " + std::to_string(stream) + " " + std::to_string(time) + " " +
                      std::to_string(event));
    }
    // Every stream gets the same status. The line in the journal shows which stream was asked for.
    std::uint32_t streamStatus(int stream) override
    {
        m_journal.Add("V streamStatus " + std::to_string(stream));
        return m_status;
    }
    std::uint32_t groupTriggerMask(int group) override
    {
        // Uses find because operator[] would add an entry for each unknown group. A group without
        // an entry has mask 0.
        auto it = m_masks.find(group);
        return it == m_masks.end() ? 0 : it->second;
    }

private:
    DsfgJournal& m_journal;
    std::uint32_t m_status;
    std::map<int, std::uint32_t> m_masks;
};

// What a test sets for the fakes it lends.
struct FakePartsSetup {
    // When one of these four flags is false, FakeParts leaves the matching factories unset, so a
    // test can run the stack without those parts.
    bool means = true;
    bool values = true;
    bool buses = true;
    // Covers two factories, the link and the framing, which are therefore lent or left out
    // together.
    bool dfue = true;
    int receiveResult = 1;
    std::uint32_t streamStatus = 0;
    std::map<int, std::uint32_t> groupMasks;
    // Maps a kind to the times at which its cycle fires. A kind without an entry gets a cycle that
    // never fires.
    std::map<std::uint32_t, std::set<std::int64_t>> cycleFires;
};

inline int FakeFraming::onReceive(std::span<const std::uint8_t> bytes)
{
    // The bytes are taken as characters, so received text stays readable: the bytes of "abc" give
    // "F onReceive abc".
    m_journal.Add("F onReceive " + std::string(bytes.begin(), bytes.end()));
    return m_receiveResult;
}

// Parts made of the fakes above, journaled into journal (which must outlive them).
inline DsfgStackParts FakeParts(DsfgJournal& journal, const FakePartsSetup& setup = {})
{
    DsfgStackParts parts;
    parts.makeArchive = [&journal](int stream, int count) {
        // Journaled before the archive exists, so this line precedes all lines of the archive
        // itself.
        journal.Add("make A" + std::to_string(stream) + " of " + std::to_string(count));
        return std::make_unique<FakeArchive>(journal, stream);
    };
    if (setup.means)
        parts.makeMeans = [&journal] { return std::make_unique<FakeMeans>(journal); };
    // The times are copied into the lambda. A reference to setup would dangle, because the default
    // argument is a temporary that ends with the call to FakeParts.
    parts.makeCycle = [&journal, fires = setup.cycleFires](std::uint32_t kind,
                                                           std::int64_t dayStart) {
        journal.Add("make C" + std::to_string(kind) + " at " + std::to_string(dayStart));
        // The captured map is const inside the lambda, so it is searched with find, and a missing
        // kind gets an empty set.
        auto it = fires.find(kind);
        return std::make_unique<FakeCycle>(
            journal, kind, it == fires.end() ? std::set<std::int64_t>{} : it->second);
    };
    if (setup.buses) {
        parts.makeCanBus = [&journal](int index) {
            return std::make_unique<FakeBus>(journal, "B" + std::to_string(index));
        };
        parts.makeCouplerBus = [&journal](int index) {
            return std::make_unique<FakeBus>(journal, "K" + std::to_string(index));
        };
    }
    if (setup.dfue) {
        // The fake link needs no queues, so the set is accepted to match the factory and ignored.
        parts.makeDfueLink = [&journal](C_QueueSet&) {
            return std::make_unique<FakeDfueLink>(journal);
        };
        parts.makeDfueFraming = [&journal, result = setup.receiveResult](C_Queue*, C_Queue*) {
            return std::make_unique<FakeFraming>(journal, result);
        };
    }
    if (setup.values) {
        // Each call passes a fresh copy of the masks, so the factory can be called again and give
        // the same answers.
        parts.makeValues = [&journal, status = setup.streamStatus, masks = setup.groupMasks] {
            return std::make_unique<FakeValues>(journal, status, masks);
        };
    }
    return parts;
}
