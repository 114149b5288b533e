// The slave engine against real Modbus masters: libmodbus over TCP on the loopback interface, and
// pymodbus's RTU and ASCII framers (requests built and replies decoded by them).
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/modbus/CModbusSlave.h"
#include "fieldio/modbus/ModbusUserRegisterList.h"
#include "tests/fieldio/modbus/ModbusTestFrames.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace modbus_test;

namespace {

// Variables, status tables and the user register list are shared by the whole process, so they are
// put back both before and after each test.
class ModbusSlavePeersTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override
    {
        ResetUserRegisterList();
        ResetStatusTables();
        ResetAllVarsToDefault();
    }

    // WagoAOPhysMin_14 = 1.5 (also as a double at list register 300), code 1 active, code 3 gone.
    void Reset()
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        ResetUserRegisterList();
        const auto path = m_device.Map("\\SDCARD\\config\\usrmbl.csv");
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "300 ; WagoAOPhysMin_14 ; d\n";
        ASSERT_TRUE(LoadUserRegisterList());
        SetF32(Var::WagoAOPhysMin_14, 1.5f);
        SetStatus(Status::ConfigFile, true, -1);
        // Raised first and then dropped, which leaves code 3 gone while code 1 stays active. The
        // bit reads rely on this: read_coils expects 00010, bit 3 set, and read_inputs 01000, bit
        // 1 set.
        SetStatus(Status::AdcOutOfRange, true, -1);
        SetStatus(Status::AdcOutOfRange, false, -1);
    }

    TempDevice m_device;
};

// The registers that modbus_get_float_cdab reads as x: low word first, each word high byte first.
// Some libmodbus releases (3.1.6 among them) have modbus_set_float_cdab put the bytes of each word
// the other way round, so that it does not round-trip with its own reader; the wire encoding of
// those registers is what the reader takes, so the bytes are turned back where they disagree.
void SetFloatCdab(float x, std::uint16_t* regs)
{
    modbus_set_float_cdab(x, regs);
    // For -1234.5, which is 0xC49A5000, the reader wants 0x5000 and then 0xC49A. A setter that
    // swaps the bytes gives 0x0050 and 0x9AC4, and the loop turns them back. x must not be NaN,
    // which never compares equal.
    if (modbus_get_float_cdab(regs) != x) {
        for (int i = 0; i < 2; ++i)
            regs[i] = static_cast<std::uint16_t>(regs[i] << 8 | regs[i] >> 8);
    }
    EXPECT_EQ(modbus_get_float_cdab(regs), x);
}

// Returns standard output only. A pipe that cannot be opened gives an empty string; a non-zero
// exit status fails the test but still returns the text.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

// Runs the Python script twice. The first run prints requests, each put to a fresh engine, and the
// replies go to a file; the second run decodes that file for comparison with the expected texts.
TEST_F(ModbusSlavePeersTest, PymodbusFramersAreAnsweredAndDecodeTheReplies)
{
    const std::string script =
        (SourceDir() / "tests/fieldio/modbus/modbus_pymodbus_peer.py").string();
    std::istringstream requests(RunCommand("/usr/bin/python3 " + script + " requests"));
    const auto repliesPath = m_device.Root() / "replies.txt";
    std::ofstream replies(repliesPath);
    // Only requests that change something have an entry. Exact comparison works because -7.25 and
    // 0.15625 (5/32) have exact binary forms, so storing the double as a float loses nothing.
    std::map<std::string, std::function<void()>> checks = {
        {"write_float", [] { EXPECT_EQ(GetF32(Var::WagoAOPhysMax_14), -7.25f); }},
        {"write_double", [] { EXPECT_EQ(GetF32(Var::WagoAOPhysMin_14), 0.15625f); }},
        {"acknowledge",
         [] { EXPECT_EQ(GetStatusState(Status::ConfigFile), static_cast<int>(STATUS_GONE)); }},
    };
    std::string framer, name, table, hex;
    int count = 0;
    while (requests >> framer >> name >> table >> hex) {
        SCOPED_TRACE(framer + " " + name);
        // A write must not show in a later reply: write_double leaves WagoAOPhysMin_14 at 0.15625,
        // while the reads expect 1.5.
        Reset();
        CModbusSlave slave;
        slave.SetFramingMode(framer == "rtu" ? ModbusFramingMode::Rtu : ModbusFramingMode::Ascii);
        slave.SetUserList(table == "list");
        const Bytes reply = Ask(slave, Hex(hex));
        std::string replyHex = ToHex(reply);
        // Blanks separate the fields of the file, so the reply has to be one word. No reply is
        // written as 00, which keeps the line at three fields.
        replyHex.erase(std::remove(replyHex.begin(), replyHex.end(), ' '), replyHex.end());
        replies << framer << ' ' << name << ' ' << (replyHex.empty() ? "00" : replyHex) << '\n';
        if (auto check = checks.find(name); check != checks.end())
            check->second();
        ++count;
    }
    // Closing flushes the file; the decoder is another process and could otherwise find it
    // incomplete.
    replies.close();
    // Eight names in each of two framings make 16; a script that broke off early stops the test
    // here.
    ASSERT_EQ(count, 16);

    const std::map<std::string, std::string> expected = {
        {"read_float", "1.5"},      {"write_float", "10996 2"}, {"read_double", "1.5"},
        {"write_double", "300 4"},  {"read_coils", "00010"},    {"read_inputs", "01000"},
        {"acknowledge", "1 False"}, {"no_row", "exception 2"},
    };
    std::istringstream decoded(
        RunCommand("/usr/bin/python3 " + script + " decode " + repliesPath.string()));
    std::string line;
    int lines = 0;
    while (std::getline(decoded, line)) {
        std::istringstream fields(line);
        std::string value;
        fields >> framer >> name;
        std::getline(fields >> std::ws, value);
        EXPECT_EQ(value, expected.at(name)) << framer << " " << name;
        ++lines;
    }
    EXPECT_EQ(lines, 16);
}

// A loopback TCP endpoint of one connection that hands each MBAP body to the engine.
class LoopbackTcpSlave {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back. The
    // thread starts last because Serve uses the listener and the engine set up before it.
    LoopbackTcpSlave()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "listen on 127.0.0.1: " << std::strerror(errno);
        m_port = ntohs(address.sin_port);
        m_slave.SetFramingMode(ModbusFramingMode::Tcp);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackTcpSlave()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    int Port() const { return m_port; }

private:
    // TCP may deliver a message in pieces, hence the loop. Five seconds without data, an error or
    // a closed connection give false; a size of 0 gives true at once.
    static bool ReadExactly(int fd, std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                return false;
            const ssize_t n = ::recv(fd, data, size, 0);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void Serve()
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        std::uint8_t header[7];
        while (ReadExactly(fd, header, sizeof header)) {
            // The length counts the unit byte, which has already arrived as the seventh header
            // byte. With length 6 the unit goes to body[0] and 5 more bytes are read. A length of
            // 0 must be turned away before body[0] is written and length - 1 wraps round.
            const std::size_t length = static_cast<std::size_t>(header[4] << 8 | header[5]);
            if (length < 1 || length > 260)
                break;
            Bytes body(length);
            body[0] = header[6];
            if (!ReadExactly(fd, body.data() + 1, length - 1))
                break;
            Bytes reply = Ask(m_slave, body);
            if (reply.empty())
                continue;
            // The engine is not given the transaction identifier, so it is copied from the
            // request; libmodbus rejects a reply whose identifier differs.
            reply[0] = header[0];
            reply[1] = header[1];
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(reply.size()))
                break;
        }
        ::close(fd);
    }

    int m_listener = -1;
    int m_port = 0;
    CModbusSlave m_slave;
    std::thread m_thread;
};

// The client runs on the test's thread, the engine on the server's. Serve replies only after Ask
// has returned, so after a successful write the variables can be checked directly.
TEST_F(ModbusSlavePeersTest, LibmodbusOverTcpAgreesOnFloatsAndExceptions)
{
    LoopbackTcpSlave server;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.Port());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_set_slave(ctx, 1), 0);
    // A write answers after the variables are saved and synced to disk, which on a busy machine
    // can take longer than libmodbus's half second.
    ASSERT_EQ(modbus_set_response_timeout(ctx, 10, 0), 0);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);

    std::uint16_t regs[4] = {};
    ASSERT_EQ(modbus_read_registers(ctx, 10994, 2, regs), 2) << modbus_strerror(errno);
    EXPECT_EQ(modbus_get_float_cdab(regs), 1.5f);

    SetFloatCdab(-1234.5f, regs);
    ASSERT_EQ(modbus_write_registers(ctx, 10996, 2, regs), 2) << modbus_strerror(errno);
    EXPECT_EQ(GetF32(Var::WagoAOPhysMax_14), -1234.5f);
    ASSERT_EQ(modbus_read_input_registers(ctx, 10996, 2, regs), 2);
    EXPECT_EQ(modbus_get_float_cdab(regs), -1234.5f);

    // The float at 10994 takes two registers, and writing just one is refused with exception 2;
    // 1001 gets exception 3. libmodbus returns -1 for both and puts the exception in errno.
    EXPECT_EQ(modbus_write_register(ctx, 10994, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_register(ctx, 1001, 1), -1);
    EXPECT_EQ(errno, EMBXILVAL);

    // Code 9 active, code 3 gone (code 1 follows the saves of the writes above).
    SetStatus(Status::Reboot, true, -1);
    std::uint8_t bits[10] = {};
    // The bit number is the status code. Inputs show active codes and coils show gone ones, so
    // bits 9 and 3 trade values between the two reads.
    ASSERT_EQ(modbus_read_input_bits(ctx, 0, 10, bits), 10);
    EXPECT_EQ(bits[9], 1);
    EXPECT_EQ(bits[3], 0);
    ASSERT_EQ(modbus_read_bits(ctx, 0, 10, bits), 10);
    EXPECT_EQ(bits[9], 0);
    EXPECT_EQ(bits[3], 1);
    ASSERT_EQ(modbus_write_bit(ctx, 9, 0), 1);
    EXPECT_EQ(GetStatusState(Status::Reboot), static_cast<int>(STATUS_GONE));

    // Closing here ends Serve's wait for the next header, so the server's destructor can join its
    // thread without waiting for the timeout.
    modbus_close(ctx);
    modbus_free(ctx);
}

} // namespace
