#include "fieldio/CModbusSlave.h"

#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/ModbusUserRegisterList.h"
#include "tests/fieldio/ModbusTestFrames.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace modbus_test;

namespace {

// Registers of the built-in table the cases use.
// 7520 TempWarnMax_1 (E, f; no row begins at 7522), 10994 WagoAOPhysMin_14 (N, f; 10996 follows),
// 1001 GCMode (B, M), 1273 ModbusID_0 (N, i, 1..247), 30600 SInputUnit_0 (B, S),
// 6480 DSfG1Password (B, S, secret), 5680 Codewort (N, C).
constexpr ModbusFramingMode ALL_MODES[] = {ModbusFramingMode::Ascii, ModbusFramingMode::Rtu,
                                           ModbusFramingMode::Tcp, ModbusFramingMode::Can};

const char* ModeName(ModbusFramingMode mode)
{
    switch (mode) {
    case ModbusFramingMode::Ascii:
        return "ASCII";
    case ModbusFramingMode::Rtu:
        return "RTU";
    case ModbusFramingMode::Tcp:
        return "TCP";
    default:
        return "CAN";
    }
}

class ModbusSlaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        ResetUserRegisterList();
    }
    void TearDown() override
    {
        ResetUserRegisterList();
        ResetStatusTables();
        ResetAllVarsToDefault();
    }

    // Loads a user list from its text.
    void LoadList(const std::string& text)
    {
        const auto path = m_device.Map("\\SDCARD\\config\\usrmbl.csv");
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        ASSERT_TRUE(LoadUserRegisterList());
    }

    // The reply PDU of one request in CAN mode (the PDU unframed in both directions).
    Bytes Pdu(const std::string& request)
    {
        m_slave.SetFramingMode(ModbusFramingMode::Can);
        return Ask(m_slave, Hex(request));
    }

    TempDevice m_device;
    CModbusSlave m_slave;
};

// One request and its reply, both as PDUs in hex ("" for no reply), with the state the case sets
// up before and checks after.
struct PduCase {
    const char* name;
    std::function<void()> setUp;
    const char* request;
    const char* reply;
    std::function<void()> check;
};

// Cases that every framing answers alike; each runs in all four modes.
std::vector<PduCase> CommonCases()
{
    const auto none = [] {};
    return {
        {"three registers at a float: its words, then no row",
         [] { SetF32(Var::TempWarnMax_1, 1.5f); }, "01 03 1D 60 00 03",
         "01 03 06 00 00 3F C0 FF FF", none},
        {"three registers at a float: its words, then the next row's low word",
         [] {
             SetF32(Var::WagoAOPhysMin_14, -2.0f);
             SetF32(Var::WagoAOPhysMax_14, 1.0f);
         },
         "01 03 2A F2 00 03", "01 03 06 00 00 C0 00 00 00", none},
        {"a read starting inside a float gives 0xFFFF first",
         [] { SetF32(Var::WagoAOPhysMin_14, 1.0f); }, "01 04 2A F3 00 01", "01 04 02 FF FF", none},
        {"function 6 on a float", none, "01 06 2A F2 12 34", "01 86 02", none},
        {"function 16 with two registers stores the float", none,
         "01 10 2A F2 00 02 04 00 00 40 20", "01 10 2A F2 00 02",
         [] { EXPECT_EQ(GetF32(Var::WagoAOPhysMin_14), 2.5f); }},
        {"a write refused by the access rule", none, "01 06 03 E9 00 01", "01 86 03",
         [] { EXPECT_EQ(GetU16(Var::GCMode), 0); }},
        {"an 8-bit 3-character text in swapped pairs and zero bytes",
         [] { SetText(Desc(Var::SInputUnit_0), "abc"); }, "01 03 77 88 00 0A",
         "01 03 14 62 61 00 63 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", none},
        {"unit 0 is answered with unit 0", none, "00 08 00 00 12 34", "00 08 00 00 12 34", none},
        {"another unit is not answered", none, "02 08 00 00 12 34", "", none},
        {"read quantity 0", none, "01 03 03 E9 00 00", "01 83 02", none},
        {"read quantity 128", none, "01 03 03 E9 00 80", "01 83 02", none},
        {"write quantity 0", none, "01 10 2A F2 00 00 00", "01 90 02", none},
        {"write quantity 128", none, "01 10 2A F2 00 80 00", "01 90 02", none},
        {"a read walking past register 65535", none, "01 03 FF FF 00 02", "01 83 02", none},
        {"a write walking past register 65535", none, "01 10 FF FF 00 02 04 00 00 00 00",
         "01 90 02", none},
        {"a register read whose quantity is missing", none, "01 03 03 E9", "01 83 03", none},
        {"function 16 whose data ends before its quantity", none, "01 10 2A F2 00 02 04 00 00 40",
         "01 90 03", [] { EXPECT_EQ(GetF32(Var::WagoAOPhysMin_14), 0.0f); }},
        {"function 16 whose byte count is not twice the quantity", none,
         "01 10 2A F2 00 02 02 00 00 40 20", "01 90 03",
         [] { EXPECT_EQ(GetF32(Var::WagoAOPhysMin_14), 0.0f); }},
        {"function 6 without its value", none, "01 06 04 F9 00", "01 86 03", none},
        {"function 5 without its value", none, "01 05 00 05", "01 85 03", none},
        {"function 8 echoes any sub-function", none, "01 08 00 04 AB CD", "01 08 00 04 AB CD",
         none},
        {"function 20", none, "01 14 07 06 00 04 00 01 00 02", "01 94 02", none},
        {"function 20 cut short", none, "01 14 07 06 00", "01 94 03", none},
        {"an unknown function", none, "01 2B 0E 01 00", "01 AB 01", none},
        {"a lone function code", none, "01 03", "01 83 03", none},
        {"a frame of one byte", none, "01", "", none},
        {"a failed multi-register write leaves the registers before it written", none,
         "01 10 2A F2 00 06 0C 00 00 3F 80 00 00 40 00 00 00 40 40", "01 90 03",
         [] {
             EXPECT_EQ(GetF32(Var::WagoAOPhysMin_14), 1.0f);
             EXPECT_EQ(GetF32(Var::WagoAOPhysMax_14), 2.0f);
         }},
        {"0x43 uses the built-in table and is answered as 3", [] { SetU16(Var::ModbusID_0, 17); },
         "01 43 04 F9 00 01", "01 03 02 00 11", none},
        {"bit 0x40 on an unknown function is removed from the exception", none, "01 6B 00 00 00 01",
         "01 AB 01", none},
    };
}

TEST_F(ModbusSlaveTest, RequestsAreAnsweredAlikeInEveryFraming)
{
    for (ModbusFramingMode mode : ALL_MODES) {
        for (const PduCase& c : CommonCases()) {
            SCOPED_TRACE(std::string(ModeName(mode)) + ": " + c.name);
            SetUp();
            c.setUp();
            m_slave.SetFramingMode(mode);
            EXPECT_EQ(ToHex(Ask(m_slave, Frame(mode, Hex(c.request)))),
                      ToHex(ReplyFrame(mode, Hex(c.reply))));
            c.check();
        }
    }
}

TEST_F(ModbusSlaveTest, AnotherUnitIsNotAnsweredAfterAnAnsweredRequest)
{
    for (ModbusFramingMode mode : ALL_MODES) {
        SCOPED_TRACE(ModeName(mode));
        m_slave.SetFramingMode(mode);
        m_slave.SetUnitAddress(7);
        EXPECT_FALSE(Ask(m_slave, Frame(mode, Hex("07 08 00 00 00 01"))).empty());
        EXPECT_TRUE(Ask(m_slave, Frame(mode, Hex("01 08 00 00 00 01"))).empty());
        EXPECT_TRUE(Ask(m_slave, Frame(mode, Hex("F7 08 00 00 00 01"))).empty());
    }
}

// Where the framings differ: trailers, damaged frames, the channel limit of CAN-carried ports.
TEST_F(ModbusSlaveTest, FramingsDelimitAndCloseFramesTheirOwnWay)
{
    struct Case {
        const char* name;
        ModbusFramingMode mode;
        Bytes request;
        std::string reply;     // hex; "" for no reply
        std::size_t replySize; // checked instead of reply when not 0
    };
    const Bytes read = Hex("01 04 04 F9 00 01");
    Bytes badCrc = Rtu(read);
    badCrc.back() ^= 0x01;
    Bytes badLrc = Ascii(read);
    badLrc[badLrc.size() - 3] = badLrc[badLrc.size() - 3] == '0' ? '1' : '0';
    const std::string ascii = ":010404F90001FD\r\n";
    const std::string asciiReply = ":0104020001F8\r\n";
    const Bytes read127 = Hex("01 03 04 F9 00 7F");
    Bytes restarted = Hex("3A 30 31 30 38 30");
    restarted.insert(restarted.end(), ascii.begin(), ascii.end());
    Bytes twoFrames = Ascii(read);
    const Bytes second = Ascii(Hex("01 08 00 00 00 07"));
    twoFrames.insert(twoFrames.end(), second.begin(), second.end());
    const Case cases[] = {
        {"ASCII reply with LRC and CR LF", ModbusFramingMode::Ascii,
         Bytes(ascii.begin(), ascii.end()), ToHex(Bytes(asciiReply.begin(), asciiReply.end())), 0},
        {"ASCII with lower-case hex digits", ModbusFramingMode::Ascii, Ascii(read, true), "", 0},
        {"ASCII with a wrong LRC", ModbusFramingMode::Ascii, badLrc, "", 0},
        {"ASCII with an odd number of digits", ModbusFramingMode::Ascii,
         Hex("3A 30 31 30 34 30 34 46 39 30 30 30 31 46 0D 0A"), "", 0},
        {"ASCII without LF after CR", ModbusFramingMode::Ascii,
         Hex("3A 30 31 30 34 30 34 46 39 30 30 30 31 46 44 0D 0D"), "", 0},
        {"ASCII colon restarts a frame under way", ModbusFramingMode::Ascii, restarted,
         ToHex(Bytes(asciiReply.begin(), asciiReply.end())), 0},
        {"ASCII of two frames keeps the reply of the last", ModbusFramingMode::Ascii, twoFrames,
         ToHex(Ascii(Hex("01 08 00 00 00 07"))), 0},
        {"RTU with a wrong CRC", ModbusFramingMode::Rtu, badCrc, "", 0},
        {"RTU of three bytes", ModbusFramingMode::Rtu, Hex("01 08 00"), "", 0},
        {"RTU of a lone unit and its CRC", ModbusFramingMode::Rtu, Rtu(Hex("01")), "", 0},
        {"RTU of four bytes", ModbusFramingMode::Rtu, Rtu(Hex("01 2B")),
         ToHex(Rtu(Hex("01 AB 01"))), 0},
        {"TCP reply header", ModbusFramingMode::Tcp, read, "00 00 00 00 00 05 01 04 02 00 01", 0},
        {"CAN read of 127 registers does not fit a channel message", ModbusFramingMode::Can,
         read127, "01 83 02", 0},
        {"RTU read of 127 registers", ModbusFramingMode::Rtu, Rtu(read127), "", 3 + 254 + 2},
        {"CAN read of 126 registers fits", ModbusFramingMode::Can, Hex("01 03 04 F9 00 7E"), "",
         CModbusSlave::CAN_MESSAGE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(Var::ModbusID_0, 1);
        m_slave.SetFramingMode(c.mode);
        const Bytes reply = Ask(m_slave, c.request);
        if (c.replySize != 0)
            EXPECT_EQ(reply.size(), c.replySize);
        else
            EXPECT_EQ(ToHex(reply), c.reply);
    }
}

} // namespace
