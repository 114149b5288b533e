#pragma once

#include "dsfg/bus/DsfgBusArchive.h"
#include "dsfg/bus/DsfgTelegram.h"
#include "dsfg/bus/DsfgTelegramNode.h"
#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class C_DSfG_Global;
struct DsfgElementRow;

inline constexpr int DSFG_NODE_LIFETIME = 180;   // seconds a node lives in any list
inline constexpr int DSFG_BLOCK_ROOM = 253;      // header and data of one block we build
inline constexpr int DSFG_MAX_BLOCKS = 32;       // blocks of one telegram
inline constexpr int DSFG_DFUE_BLOCK_DATA = 256; // data of a block copied to the central station
inline constexpr int DSFG_ENTITIES = 32;         // bus addresses 'A'..'`'
inline constexpr std::int64_t DSFG_CAN_GUARD_MS = 30000;
inline constexpr std::int64_t DSFG_DFUE_GUARD_MS = 3000;
// Received telegrams waiting for their last block, and the text one of them may grow to: a
// partner that never finishes its telegrams cannot make the input list grow without bound.
inline constexpr std::size_t DSFG_INPUT_NODES = 64;
inline constexpr std::size_t DSFG_INPUT_TEXT = 99 * 1024;

using DsfgNodeList = std::deque<DsfgTelegramNode>;
// Hands the bytes of one DFÜ block to the link's write queue in one write; false when it had no
// room.
using DsfgDfueWrite = std::function<bool(std::string_view bytes)>;
// Where a clock setting received on a bus goes: bus index, local-time difference in seconds and
// the sender's letter.
using DsfgClockSync = std::function<void(int bus, std::int64_t difference, char sender)>;

// One DSfG bus as the device sees it: the device's own entities on it (one per bus address), the
// received telegrams, the blocks waiting for the bus and for a central station, and the rules for
// when the next block goes out. The reaction to received telegrams and the building of outgoing
// ones are part of it. Every operation runs in the DSfG manager thread.
//
// Times of nodes are DSfG seconds of the program clock. The two send guards (30 s for the bus,
// 3 s for the central station) run on the steady clock, so setting the clock neither stalls nor
// hurries a repetition.
class C_DSfGBus {
public:
    C_DSfGBus();
    virtual ~C_DSfGBus();
    C_DSfGBus(const C_DSfGBus&) = delete;
    C_DSfGBus& operator=(const C_DSfGBus&) = delete;

    // Sends the head of the CAN output list.
    virtual void send() = 0;
    // Takes an entity row at its address: 1, or 0 for an address outside 'A'..'`' or taken.
    virtual int addInstance(const DsfgEntityRow& row);
    // Frees the address of a row of this bus: 1, or 0 when it holds none.
    virtual int removeInstance(char address);

    // Configuration from the manager.
    void setBusIndex(int index) { m_busIndex = index; }
    int busIndex() const { return m_busIndex; }
    void setDfueWriter(DsfgDfueWrite write) { m_writeDfue = std::move(write); }
    // The archives of the streams (index = stream); empties the three lists and resets the
    // separator and both guards.
    void setArchives(std::span<DsfgBusArchive* const> archives);
    // Letters of the entities Q[4], G[4], W[4], R[4] and D; 0 for none.
    void setOwnEntities(std::span<const char, 17> letters);
    void setSignature(DsfgSignatureHook* hook) { m_signature = hook; }
    // The value access; null for the program's own.
    void setValues(C_DSfG_Global* values);
    void setGroupConfig(const C_DSfGGroupConfig& config) { m_groups = config; }
    // Whether a bus block whose header names another sender than the controller reported is
    // dropped (device.ini [dsfg] check_sender, on by default).
    void setCheckSender(bool on) { m_checkSender = on; }
    // The clock synchronisation (the program's own unless set).
    void setClockSync(DsfgClockSync sync) { m_clockSync = std::move(sync); }

    // Own entities.
    const DsfgEntityRow* findOwnEntity(char letter, int stream) const;
    char getOwnAddress(char letter, int stream) const;
    const DsfgEntityRow* firstOwnEntity() const;
    const DsfgEntityRow* entityAt(char address) const;
    bool isOwnAddress(char letter) const;
    bool isParticipant(char letter) const;
    bool isDfueAddress(char letter) const;
    std::string getStreamEntityLetters(int stream) const;
    char analyserLetter() const { return m_analyserLetter; }
    std::uint32_t ownMask() const { return m_ownMask; }

    // Central-station session.
    void loadDfueAddresses();
    std::string getPassword();
    bool matchPassword(std::string_view text);
    bool setPassword(std::string_view text);
    void setDfueSession(bool on);

    // State reported by the bus controller.
    void setOnline(bool online) { m_online = online; }
    bool online() const { return m_online; }
    void setParticipants(std::uint32_t mask) { m_participants = mask; }
    std::uint32_t participants() const { return m_participants; }
    void setStatusWords(std::uint32_t first, std::uint32_t second) { m_status = {first, second}; }

    // Sending.
    void trySend();
    void sendDfue();
    void secondTick();
    void ackOk();
    void outCleanAdr();
    void outBusySort(char receiver);
    void dfueSendComplete();
    // Seconds left of the guards (0 when a block may go).
    int canGuard() const;
    int dfueGuard() const;

    // The lists.
    const DsfgNodeList& inputList() const { return m_input; }
    const DsfgNodeList& canOutput() const { return m_canOut; }
    const DsfgNodeList& dfueOutput() const { return m_dfueOut; }
    // Appends a copy of node with a fresh lifetime and its own copy of text.
    void creatNode(DsfgNodeList& list, const DsfgTelegramNode& node, std::string_view text);

    // Building outgoing telegrams.
    void sendAttention(std::uint32_t kinds, char letter, int stream);
    void sendFreeze();
    void sendTimeSync();
    // A central station's telegram (header and data) to the bus with the sender's D entity.
    int BusPut(std::string_view text, char receiver, char sender);
    void beginBlock(DsfgTelegramNode& node);
    void putChar(DsfgTelegramNode& node, char c);
    void putString(DsfgTelegramNode& node, std::string_view text);
    void validateNode(DsfgNodeList& list, int number, int elementCount, int blockCount, char deb,
                      char nty);
    // The length a header of node takes when counted for the room of a block.
    int headerLength(const DsfgTelegramNode& node) const;

    // Reception. sender: the sender the bus controller reported, 0 when none (a central
    // station's telegram).
    int receiveBlock(bool last, std::string_view text, char receiver, bool fromDfue,
                     char sender = 0);
    void Reaktor();
    bool dsfgReadLiveData(const DsfgTelegramNode& answer, std::string_view address, char* out,
                          std::size_t size);
    void dsfgWriteLiveData(const DsfgTelegramNode& answer, std::string_view address,
                           std::string_view value);
    // The separator of the last header read.
    char separator() const { return m_separator; }

protected:
    // The header context of a block sent by this bus.
    DsfgHeaderContext HeaderContext(const DsfgTelegramNode& node) const;
    // When the head of list is block 1: the data texts of every block of its telegram in the
    // list, in order, which its signature covers; else none.
    static std::vector<std::string_view> TelegramTexts(const DsfgNodeList& list);
    // Drops the nodes of the CAN output list whose lifetime ended.
    void DropExpired(DsfgNodeList& list);
    void StartCanGuard();
    DsfgNodeList m_canOut;

private:
    struct Answer;

    DsfgNodeList& ListFor(char receiver);
    // Puts the full block in the list of the node's receiver and begins the next one.
    void EndBlock(DsfgTelegramNode& node);
    void AttentionFrom(const DsfgEntityRow& row, char nty);
    void Resort();
    void ReactTo(const DsfgTelegramNode& request);
    void CopyToDfue(const DsfgTelegramNode& request);
    void ErrorAnswer(DsfgNodeList& list, DsfgTelegramNode answer, std::string_view message);
    void FinishAnswer(DsfgNodeList& list, DsfgTelegramNode& answer, bool ok);
    void AppendPending(DsfgNodeList& list, DsfgTelegramNode& answer);
    bool StandardQuery(const DsfgTelegramNode& request, DsfgTelegramNode& answer);
    bool RangeQuery(const DsfgTelegramNode& request, DsfgTelegramNode& answer);
    bool ArchiveQuery(const DsfgTelegramNode& request, DsfgTelegramNode& answer, bool byTime);
    bool Setting(const DsfgTelegramNode& request, DsfgTelegramNode& answer);
    // The row's listed elements that have a text, each after GS once elements (the answer's
    // count so far, raised by each) is above 0.
    void PutGroupList(DsfgTelegramNode& answer, const DsfgGroupRow& row, int& elements);
    // GS when an element already went out: an answer's elements are separated, never empty.
    void PutSeparator(DsfgTelegramNode& answer, int elements);
    bool PutValueElement(DsfgTelegramNode& answer, std::string_view address);
    void PutRecord(DsfgTelegramNode& answer, DsfgBusArchive& archive, std::string_view address,
                   std::int64_t ordinal, char separator);
    void TimeSync(const DsfgTelegramNode& request);
    const DsfgEntityRow* Answering(const DsfgTelegramNode& node) const;
    DsfgBusArchive* ArchiveOf(int stream) const;
    C_DSfG_Global& Values();
    // Hands a clock difference from sender to the clock synchronisation, unless this bus is the
    // time source itself.
    void SyncClock(std::int64_t difference, char sender);
    // The value of a row of the answering entity's table (address is the row's): what
    // dsfgReadLiveData gives for that address.
    bool ReadRow(const DsfgEntityRow& entity, const DsfgElementRow& row, std::string_view address,
                 char* out, std::size_t size);
    bool ReadKind5(const DsfgElementRow& row, const DsfgEntityRow& entity, std::string& text);
    bool ReadKind6(const DsfgElementRow& row, const DsfgEntityRow& entity, std::string& text);
    bool ReadKind7(const DsfgElementRow& row, std::string_view address, const DsfgEntityRow& entity,
                   std::string& text);
    bool ReadKind8(const DsfgElementRow& row, const DsfgEntityRow& entity, std::string& text);

    std::array<DsfgEntityRow, DSFG_ENTITIES> m_rows{};
    char m_analyserLetter = 'G';
    DsfgNodeList m_input;
    DsfgNodeList m_dfueOut;
    DsfgDfueWrite m_writeDfue;
    DsfgDfueFramer m_dfueFramer;
    std::string m_block; // the block being built
    int m_room = 0;
    C_DSfGGroupConfig m_groups;
    std::span<DsfgBusArchive* const> m_archives;
    bool m_online = false;
    char m_separator = DSFG_US;
    std::int64_t m_canGuardUntil = 0;  // steady milliseconds; 0 when no guard runs
    std::int64_t m_dfueGuardUntil = 0; // likewise
    std::uint32_t m_ownMask = 0;
    std::uint32_t m_participants = 0;
    std::array<std::uint32_t, 2> m_status{};
    std::string m_password;
    std::string m_dfueAddresses;
    std::string m_code1, m_code2; // access codes of the setting telegram being handled
    int m_busIndex = 0;
    bool m_checkSender = true;
    DsfgSignatureHook* m_signature = nullptr;
    DsfgClockSync m_clockSync;
    std::unique_ptr<C_DSfG_Global> m_ownValues;
    C_DSfG_Global* m_values = nullptr;
};
