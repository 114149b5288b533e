#pragma once

#include "dsfg/bus/C_DSfGBus.h"
#include "dsfg/stack/DsfgStackParts.h"
#include "platform/can/CanMessage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// Hands one CAN frame to the CAN driver; true when it was queued.
using DsfgCanSend = DsfgCanBus::SendFunction;

// The archives of the stack as a bus asks them: the ordinals from the stream itself, the element
// texts and CRC start value when the stream offers them (DsfgBusArchive).
class DsfgBusArchives {
public:
    void Set(std::span<DsfgArchiveStream* const> streams);
    std::span<DsfgBusArchive* const> Get() const { return m_pointers; }

private:
    std::vector<std::unique_ptr<DsfgBusArchive>> m_archives;
    std::vector<DsfgBusArchive*> m_pointers;
};

// A bus as the manager drives it (Interface: DsfgBus or DsfgCanBus).
template <class Interface> class DsfgManagedBus : public C_DSfGBus, public Interface {
public:
    void setBusIndex(int index) override { C_DSfGBus::setBusIndex(index); }
    void setOwnEntities(const DsfgAddressLetters& letters) override
    {
        C_DSfGBus::setOwnEntities(letters);
    }
    void setArchives(std::span<DsfgArchiveStream* const> archives) override
    {
        m_archiveViews.Set(archives);
        C_DSfGBus::setArchives(m_archiveViews.Get());
    }
    void sendAttention(std::uint32_t kind, char entity, int stream) override
    {
        C_DSfGBus::sendAttention(kind, entity, stream);
    }
    void sendFreeze() override { C_DSfGBus::sendFreeze(); }
    void sendTimeSync() override { C_DSfGBus::sendTimeSync(); }
    void secondTick() override { C_DSfGBus::secondTick(); }

private:
    DsfgBusArchives m_archiveViews;
};

inline constexpr std::size_t DSFG_CAN_BLOCK = 1024; // text of one block in the controller's stream
inline constexpr std::uint8_t DSFG_STREAM_START = 0xAE;
inline constexpr std::uint8_t DSFG_STREAM_END = 0xAF;

// A DSfG bus reached through a bus controller on the CAN bus. The controller does the bus timing;
// the device exchanges with it a byte stream of blocks (0xAE, sender, receiver, then the last flag
// and the block text when receiving, the framed block when sending, 0xAF) and a few status frames.
//
// Identifiers (11-bit), bus 0 / bus 1: 600/650 acknowledgement (type, receiver), 601/651 online,
// 602/652 participant mask, 603/653 error bits, 604/654 status words, 605/655 own-address mask (to
// the controller), 606/656 received stream, 607/657 stream to send.
class C_CANInterface : public DsfgManagedBus<DsfgCanBus> {
public:
    using C_DSfGBus::setArchives;
    using DsfgManagedBus::setArchives;
    void setSendFunction(SendFunction send) override { m_send = std::move(send); }
    void setCanIds(std::uint32_t telegramId, std::uint32_t patternId) override;
    // The central station's write queue: each block in one write that never waits.
    void setWriteQueue(C_Queue* writeDfue) override;
    // A controller that comes online (again) learns the device's addresses at once.
    void setOnline(bool online) override;
    void setParticipantMask(std::uint32_t mask) override { setParticipants(mask); }
    void setStatusWords(std::uint32_t first, std::uint32_t second) override
    {
        C_DSfGBus::setStatusWords(first, second);
    }
    // The bytes of one 606/656 frame through the receive state machine.
    void receiveBytes(const std::uint8_t* bytes, int count) override;
    void Acknowledge(int type, char receiver) override;
    void lowLevelError(int busIndex, std::uint32_t bits) override;

    void send() override;
    int addInstance(const DsfgEntityRow& row) override;
    int removeInstance(char address) override;

    // Cuts bytes into frames of up to eight bytes on the telegram identifier; 1 when every frame
    // was queued.
    int canPutDSFG_TXD(std::span<const std::uint8_t> bytes);
    // The own-address mask on the pattern identifier.
    int canPutDSFG_ADRPATT(std::uint32_t mask);

    int receiveState() const { return m_state; }

private:
    DsfgCanSend m_send;
    std::uint32_t m_telegramId = 0;
    std::uint32_t m_patternId = 0;
    std::array<char, DSFG_CAN_BLOCK + 1> m_receive{};
    std::size_t m_received = 0;
    char m_sender = 0;
    char m_receiver = 0;
    bool m_last = false;
    int m_state = 0;
};

// A bus behind a bus coupler: it answers and collects like any bus, but never sends.
class C_DSfGCoupler : public DsfgManagedBus<DsfgBus> {
public:
    void send() override {}
};

// The bus makers of the stack's parts: C_CANInterface for the CAN buses, C_DSfGCoupler for the
// coupler buses.
void AddDsfgBusParts(DsfgStackParts& parts);
