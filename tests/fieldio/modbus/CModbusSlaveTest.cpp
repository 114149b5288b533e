#include "fieldio/modbus/CModbusSlave.h"

#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/modbus/ModbusUserRegisterList.h"
#include "tests/fieldio/modbus/ModbusTestFrames.h"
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
// 1001 GCMode (B, M), 1173 CarrierGasMode_0 (E, M), 1273 ModbusID_0 (N, i, 1..247),
// 30600 SInputUnit_0 (B, S), 6480 DSfG1Password (B, S, secret), 5680 Codewort (N, C).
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
        {"a class E choice while the calibration lock is closed",
         [] { SetU16(VarFamily::CarrierGasMode[0], 2); }, "01 06 04 95 00 00", "01 86 03",
         [] { EXPECT_EQ(GetU16(VarFamily::CarrierGasMode[0]), 2); }},
        {"a class E choice while the calibration lock is open",
         [] {
             SetU16(VarFamily::CarrierGasMode[0], 2);
             SetU16(Var::FrontkeyStatus, 1);
         },
         "01 06 04 95 00 00", "01 06 04 95 00 00",
         [] { EXPECT_EQ(GetU16(VarFamily::CarrierGasMode[0]), 0); }},
        {"an 8-bit 3-character text in swapped pairs and zero bytes",
         [] { SetText(Desc(Var::SInputUnit_0), "abc"); }, "01 03 77 88 00 0A",
         "01 03 14 62 61 00 63 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", none},
        {"unit 0 is answered with unit 0", none, "00 08 00 00 12 34", "00 08 00 00 12 34", none},
        {"another unit is not answered", none, "02 08 00 00 12 34", "", none},
        {"read quantity 0", none, "01 03 03 E9 00 00", "01 83 02", none},
        {"read quantity 128", none, "01 03 03 E9 00 80", "01 83 02", none},
        {"write quantity 0", none, "01 10 2A F2 00 00 00", "01 90 02", none},
        {"write quantity 128", none, "01 10 2A F2 00 80 00", "01 90 02", none},
        {"a read ending on register 65535", none, "01 03 FF FF 00 01", "01 03 02 FF FF", none},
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

// A sequence of requests on one slave, each reply checked, then the state after the last.
struct SequenceCase {
    const char* name;
    std::function<void(CModbusSlave&)> setUp;
    std::vector<std::pair<std::string, std::string>> exchanges; // request, reply ("" none)
    std::function<void()> check;
};

// Zero bytes in hex, to complete long replies.
std::string Zeros(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += " 00";
    return out;
}

void RunSequences(const std::vector<SequenceCase>& cases, const std::function<void()>& reset)
{
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        CModbusSlave slave;
        slave.SetFramingMode(ModbusFramingMode::Can);
        c.setUp(slave);
        for (const auto& [request, reply] : c.exchanges) {
            SCOPED_TRACE(request);
            EXPECT_EQ(ToHex(Ask(slave, Hex(request))), ToHex(Hex(reply)));
        }
        c.check();
    }
}

// Code 1 active, code 3 gone, code 4 never raised; inputs 0 and 2 closed; outputs 0 and 11 set.
void SetUpBits(CModbusSlave&)
{
    SetStatus(Status::ConfigFile, true, -1);
    SetStatus(Status::AdcOutOfRange, true, -1);
    SetStatus(Status::AdcOutOfRange, false, -1);
    SetStatus(Status::Reboot, true, -1);
    SetU16(VarFamily::DigitalInput[0], 1);
    SetU16(VarFamily::DigitalInput[2], 1);
    SetU16(Var::DigitalOutputs, 0x0801);
}

TEST_F(ModbusSlaveTest, CoilsAndDiscreteInputsShowStatusCodesAndDigitalIo)
{
    const auto unchanged = [] {
        EXPECT_EQ(GetStatusState(Status::ConfigFile), static_cast<int>(STATUS_ACTIVE));
        EXPECT_EQ(GetStatusState(Status::Reboot), static_cast<int>(STATUS_ACTIVE));
        EXPECT_EQ(GetStatusState(Status::AdcOutOfRange), static_cast<int>(STATUS_GONE));
    };
    const std::vector<SequenceCase> cases = {
        {"function 1 shows gone codes, function 2 active ones",
         SetUpBits,
         {{"01 01 00 00 00 05", "01 01 01 08"}, {"01 02 00 00 00 05", "01 02 01 02"}},
         unchanged},
        {"inputs and outputs are discrete inputs, never coils",
         SetUpBits,
         {{"01 02 03 E8 00 03", "01 02 01 05"},
          {"01 01 03 E8 00 03", "01 01 01 00"},
          {"01 02 04 4C 00 0C", "01 02 02 01 08"},
          {"01 01 04 4C 00 0C", "01 01 02 00 00"},
          {"01 02 04 B0 00 09", "01 02 02 00 00"}},
         unchanged},
        {"bit quantity 2000", SetUpBits, {{"01 02 00 00 07 D0", "01 82 02"}}, unchanged},
        {"0x0000 to coil 5 (no code) is echoed, 0xFF00 not answered",
         SetUpBits,
         {{"01 05 00 05 00 00", "01 05 00 05 00 00"},
          {"01 05 00 01 FF 00", ""},
          {"01 05 03 E8 00 00", ""}},
         unchanged},
        {"0x0000 to coil 1 acknowledges the code without any permission",
         SetUpBits,
         {{"01 05 00 01 00 00", "01 05 00 01 00 00"}},
         [] {
             EXPECT_EQ(GetU16(Var::FrontkeyStatus), 0);
             EXPECT_EQ(GetStatusState(Status::ConfigFile), static_cast<int>(STATUS_GONE));
         }},
        {"function 15 clears the codes of its 0 bits only",
         SetUpBits,
         {{"01 0F 00 00 00 0A 02 FD FF", "01 0F 00 00 00 0A"}},
         [] {
             EXPECT_EQ(GetStatusState(Status::ConfigFile), static_cast<int>(STATUS_GONE));
             EXPECT_EQ(GetStatusState(Status::Reboot), static_cast<int>(STATUS_ACTIVE));
         }},
        {"function 15 whose quantity outruns its byte count clears nothing",
         SetUpBits,
         {{"01 0F 00 00 00 10 01 FF", "01 8F 03"},
          {"01 0F 00 00 00 08 02 FF 00", "01 8F 03"},
          {"01 0F 00 00 00 00 00", "01 8F 03"},
          {"01 0F 00 00 07 B1 F7", "01 8F 03"},
          {"01 0F 00 00 00 10 02 FF", "01 8F 03"},
          {"01 0F 00 00 00", "01 8F 03"}},
         unchanged},
        {"function 15 from coil 1000 on is not answered",
         SetUpBits,
         {{"01 0F 03 E8 00 01 01 00", ""}},
         unchanged},
    };
    RunSequences(cases, [this] { SetUp(); });
}

TEST_F(ModbusSlaveTest, TextsSecretsAndOffsetsInBothTextModes)
{
    const auto none = [](CModbusSlave&) {};
    const auto nothing = [] {};
    const std::vector<SequenceCase> cases = {
        {"8-bit text: Windows-1252, a character it lacks becomes a space",
         [](CModbusSlave&) { SetText(Desc(Var::SInputUnit_0), "a\xE2\x82\xAC\xCE\xA9z"); },
         {{"01 03 77 88 00 03", "01 03 06 80 61 7A 20 00 00"}},
         nothing},
        {"UTF-16 text: one unit per register, zeros after it",
         [](CModbusSlave& s) {
             s.SetTextMode(true);
             SetText(Desc(Var::SInputUnit_0), "a\xE2\x82\xAC");
         },
         {{"01 03 77 88 00 14", "01 03 28 00 61 20 AC" + Zeros(36)}},
         nothing},
        {"an 8-bit text write takes the low byte first and ends at a zero byte",
         [](CModbusSlave&) { SetU16(Var::FrontkeyStatus, 1); },
         {{"01 10 77 88 00 0A 14 62 61 80 63 64 00 65 65" + Zeros(12), "01 10 77 88 00 0A"}},
         [] { EXPECT_EQ(GetText(Desc(Var::SInputUnit_0)), "abc\xE2\x82\xAC"); }},
        {"a UTF-16 text write takes twenty units",
         [](CModbusSlave& s) {
             s.SetTextMode(true);
             SetU16(Var::FrontkeyStatus, 1);
         },
         {{"01 10 77 88 00 14 28 00 5A 00 DF 00 00 00 41" + Zeros(32), "01 10 77 88 00 14"}},
         [] { EXPECT_EQ(GetText(Desc(Var::SInputUnit_0)), "Z\xC3\x9F"); }},
        {"a text write of fewer registers than the text takes",
         [](CModbusSlave&) { SetU16(Var::FrontkeyStatus, 1); },
         {{"01 10 77 88 00 02 04 41 41 41 41", "01 90 02"}},
         nothing},
        {"code texts and passwords read masked in 8-bit mode",
         [](CModbusSlave&) {
             SetText(Desc(Var::Codewort), "1234");
             SetText(Desc(Var::DSfG1Password), "geheim");
         },
         {{"01 03 16 30 00 05", "01 03 0A 2A 2A 2A 2A 2A 2A 2A 2A 00 00"},
          {"01 03 19 50 00 05", "01 03 0A 2A 2A 2A 2A 2A 2A 2A 2A 00 00"}},
         nothing},
        {"code texts and passwords read masked in UTF-16 mode",
         [](CModbusSlave& s) {
             s.SetTextMode(true);
             SetText(Desc(Var::DSfG1Password), "geheim");
         },
         {{"01 03 19 50 00 09", "01 03 12 00 2A 00 2A 00 2A 00 2A 00 2A 00 2A 00 2A 00 2A 00 00"}},
         nothing},
        {"a code text is still written through its setter",
         none,
         {{"01 10 16 30 00 0A 14 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
           "01 10 16 30 00 0A"}},
         [] { EXPECT_EQ(GetText(Desc(Var::Codewort)), "2143"); }},
        {"the register offset is added; the echo carries the address as received",
         [](CModbusSlave& s) { s.SetRegisterOffset(1); },
         {{"01 06 04 F8 00 05", "01 06 04 F8 00 05"}, {"01 03 04 F8 00 01", "01 03 02 00 05"}},
         [] { EXPECT_EQ(GetU16(Var::ModbusID_0), 5); }},
        {"the offset wraps the address, not the walk",
         [](CModbusSlave& s) { s.SetRegisterOffset(1); },
         {{"01 03 FF FF 00 01", "01 03 02 FF FF"}, {"01 03 FF FE 00 02", "01 83 02"}},
         nothing},
    };
    RunSequences(cases, [this] { SetUp(); });
}

TEST_F(ModbusSlaveTest, UserListServesItsRowsAndConvertsWithoutOverflow)
{
    const char* list = "100 ; ModbusID_0 ; f\n"
                       "200 ; WagoAOPhysMin_14 ; l\n"
                       "300 ; WagoAOPhysMin_14 ; d\n"
                       "400 ; Codewort ; S\n"
                       "500 ; WagoAOPhysMax_14 ; i\n";
    const auto withList = [this, list](std::function<void()> more) {
        return [this, list, more](CModbusSlave& s) {
            LoadList(list);
            s.SetUserList(true);
            more();
        };
    };
    const auto nothing = [] {};
    const std::vector<SequenceCase> cases = {
        {"float register to an unsigned variable: below 0 saturates to 0, the range refuses",
         withList([] { SetU16(Var::ModbusID_0, 9); }),
         {{"01 10 00 64 00 02 04 00 00 C0 A0", "01 90 03"},
          {"01 10 00 64 00 02 04 02 F9 50 15", "01 90 03"},
          {"01 10 00 64 00 02 04 00 00 7F C0", "01 90 03"},
          {"01 10 00 64 00 02 04 33 33 41 8F", "01 10 00 64 00 02"}},
         [] { EXPECT_EQ(GetU16(Var::ModbusID_0), 17); }},
        {"a float beyond 32 bits reads as the end of the range",
         withList([] { SetF32(Var::WagoAOPhysMin_14, 3e9f); }),
         {{"01 03 00 C8 00 02", "01 03 04 FF FF 7F FF"}},
         nothing},
        {"a float below 32 bits reads as the start of the range",
         withList([] { SetF32(Var::WagoAOPhysMin_14, -3e9f); }),
         {{"01 03 00 C8 00 02", "01 03 04 00 00 80 00"}},
         nothing},
        {"a float variable as a double, lowest word first",
         withList([] { SetF32(Var::WagoAOPhysMin_14, 1.5f); }),
         {{"01 03 01 2C 00 04", "01 03 08 00 00 00 00 00 00 3F F8"}},
         nothing},
        {"a double register narrows to a float variable",
         withList(nothing),
         {{"01 10 01 2C 00 04 08 00 00 00 00 00 00 C0 04", "01 10 01 2C 00 04"}},
         [] { EXPECT_EQ(GetF32(Var::WagoAOPhysMin_14), -2.5f); }},
        {"a 16-bit register on a float variable",
         withList([] { SetF32(Var::WagoAOPhysMax_14, 7.9f); }),
         {{"01 03 01 F4 00 01", "01 03 02 00 07"}, {"01 06 01 F4 FF FF", "01 06 01 F4 FF FF"}},
         [] { EXPECT_EQ(GetF32(Var::WagoAOPhysMax_14), 65535.0f); }},
        {"a code text listed as S reads masked",
         withList([] { SetText(Desc(Var::Codewort), "1234"); }),
         {{"01 03 01 90 00 04", "01 03 08 2A 2A 2A 2A 2A 2A 2A 2A"}},
         nothing},
        {"registers the list lacks read 0xFFFF and are not written",
         withList([] { SetU16(Var::ModbusID_0, 17); }),
         {{"01 03 00 63 00 03", "01 03 06 FF FF 00 00 41 88"}, {"01 06 00 63 00 01", "01 86 02"}},
         nothing},
        {"0x43 reads the built-in table with the list on",
         withList([] { SetU16(Var::ModbusID_0, 17); }),
         {{"01 43 04 F9 00 01", "01 03 02 00 11"}, {"01 03 04 F9 00 01", "01 03 02 FF FF"}},
         nothing},
        {"the list flag on without a list",
         [](CModbusSlave& s) {
             s.SetUserList(true);
             SetU16(Var::ModbusID_0, 17);
         },
         {{"01 03 04 F9 00 02", "01 03 04 FF FF FF FF"},
          {"01 06 04 F9 00 05", "01 86 02"},
          {"01 46 04 F9 00 05", "01 06 04 F9 00 05"}},
         [] { EXPECT_EQ(GetU16(Var::ModbusID_0), 5); }},
    };
    RunSequences(cases, [this] { SetUp(); });
}

} // namespace
