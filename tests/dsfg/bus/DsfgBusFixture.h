#pragma once

#include "dsfg/bus/C_CANInterface.h"
#include "dsfg/bus/DsfgTelegram.h"
#include "dsfg/values/DsfgCalendar.h"
#include "tests/dsfg/values/DsfgTestFixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

inline const std::string US(1, DSFG_US), FS(1, DSFG_FS), GS(1, DSFG_GS);

// A block as the bus controller received it from the device.
struct SentBlock {
    char sender = 0;
    char receiver = 0;
    DsfgTelegramNode node;
    std::string data; // without the final FS of an empty block
    bool checkOk = false;
    bool last = false;
};

// A CAN bus with the entities A (Q of stream 1), C (R of stream 1) and D, online, that records
// the frames it sends; at 29.02.2024 12:00:00 UTC.
class DsfgBusFixture : public DsfgVarsFixture {
protected:
    void SetUp() override
    {
        DsfgVarsFixture::SetUp();
        clock.Set(1709208000000);
        bus.setCanIds(607, 605);
        bus.setSendFunction([this](const CanMessage& m) {
            frames.push_back(m);
            return sendWorks;
        });
        bus.setArchives(std::span<DsfgBusArchive* const>(archives));
        bus.setCheckSender(true);
        bus.setClockSync([this](int, std::int64_t d, char sender) {
            syncs.push_back({d, sender});
        });
        std::array<char, 17> letters{};
        letters[0] = 'A';
        letters[12] = 'C';
        letters[16] = 'D';
        bus.setOwnEntities(letters);
        bus.setOnline(true);
        frames.clear();
    }

    // The header of a request with mask 255.
    static std::string Header(int number, char dno, char nty, char dfo, char deb,
                              int blockCount = 1, int blockNumber = 1)
    {
        std::string h = US + "255" + US + std::to_string(number) + US + std::to_string(blockCount) +
                        US + std::to_string(blockNumber) + US + dno + US + nty + US + dfo + US +
                        deb + US + "0";
        return h;
    }
    // One block the way the controller delivers it: 0xAE, sender, receiver, last flag, text,
    // 0xAF, cut into frames of cut bytes.
    void Deliver(char sender, char receiver, bool last, const std::string& text,
                 std::size_t cut = 8)
    {
        std::string stream;
        stream += static_cast<char>(0xAE);
        stream += sender;
        stream += receiver;
        stream += last ? '\1' : '\0';
        stream += text;
        stream += static_cast<char>(0xAF);
        Feed(stream, cut);
    }
    void Feed(const std::string& stream, std::size_t cut = 8)
    {
        for (std::size_t at = 0; at < stream.size(); at += cut) {
            CanMessage msg;
            msg.id = 606;
            msg.length = static_cast<std::uint8_t>(std::min(cut, stream.size() - at));
            std::memcpy(msg.data.data(), stream.data() + at, msg.length);
            Route(msg);
        }
    }
    void Ack(int type, char receiver = 0)
    {
        CanMessage msg;
        msg.id = 600;
        msg.length = 2;
        msg.data[0] = static_cast<std::uint8_t>(type);
        msg.data[1] = static_cast<std::uint8_t>(receiver);
        Route(msg);
    }
    // A frame of the controller to the bus, as the manager routes the frames of bus 1.
    void Route(const CanMessage& msg)
    {
        const auto u32 = [&msg] {
            return msg.data[0] | msg.data[1] << 8 | msg.data[2] << 16 |
                   static_cast<std::uint32_t>(msg.data[3]) << 24;
        };
        switch (msg.id) {
        case 600:
            bus.Acknowledge(msg.data[0], static_cast<char>(msg.data[1]));
            break;
        case 601:
            bus.setOnline(msg.data[0] != 0);
            break;
        case 602:
            bus.setParticipantMask(u32());
            break;
        case 603:
            bus.lowLevelError(0, msg.data[0] | msg.data[1] << 8);
            break;
        case 606:
            bus.receiveBytes(msg.data.data(), msg.length);
            break;
        default:
            break;
        }
    }
    // The blocks in the 607 frames so far (the frames are used up).
    std::vector<SentBlock> Sent()
    {
        std::string stream;
        for (const CanMessage& m : frames)
            if (m.id == 607)
                stream.append(reinterpret_cast<const char*>(m.data.data()), m.length);
        frames.clear();
        std::vector<SentBlock> blocks;
        std::size_t at = 0;
        while ((at = stream.find(static_cast<char>(0xAE), at)) != std::string::npos) {
            std::size_t end = stream.find(static_cast<char>(0xAF), at);
            if (end == std::string::npos || end < at + 6)
                break;
            SentBlock b;
            b.sender = stream[at + 1];
            b.receiver = stream[at + 2];
            std::string framed = stream.substr(at + 3, end - at - 3);
            std::string body = framed.substr(1, framed.size() - 2);
            b.checkOk =
                framed[0] == DSFG_STX && DsfgXor(body) == static_cast<std::uint8_t>(framed.back());
            b.last = body.back() == DSFG_ETX;
            std::string text = body.substr(0, body.size() - 1);
            std::size_t dataStart = 0;
            char separator = 0;
            b.node.telegramTime = 0;
            EXPECT_TRUE(ReadDsfgHeader(text, b.last ? DsfgBlockEnd::Last : DsfgBlockEnd::NotLast,
                                       b.node, dataStart, separator))
                << text;
            b.data = text.substr(std::min(dataStart, text.size()));
            blocks.push_back(b);
            at = end + 1;
        }
        return blocks;
    }
    // Acknowledges every block until the bus sends no more; the blocks in the order sent.
    std::vector<SentBlock> AckAll()
    {
        std::vector<SentBlock> all;
        for (int guard = 0; guard < 200; ++guard) {
            std::vector<SentBlock> now = Sent();
            if (now.empty())
                break;
            all.insert(all.end(), now.begin(), now.end());
            Ack(0);
        }
        return all;
    }
    // The data of a telegram's blocks joined.
    static std::string Joined(const std::vector<SentBlock>& blocks)
    {
        std::string text;
        for (const SentBlock& b : blocks)
            text += b.data;
        return text;
    }

    struct Sync {
        std::int64_t difference;
        char sender;
    };

    std::array<DsfgBusArchive*, 4> archives{};
    C_CANInterface bus;
    std::vector<CanMessage> frames;
    std::vector<Sync> syncs;
    bool sendWorks = true;
};
