/*
 * Checks how the user register list is loaded from its CSV file and how a slave serves it while it
 * is being replaced. A test puts a file into a temporary device directory, calls
 * LoadUserRegisterList and compares the rows, flattened to text, with what the file should give.
 * The last two tests send requests through CModbusSlave while the list changes, once from a
 * callback on the same thread and once from a second thread. The list is shared by the whole
 * process, so the fixture resets it around each test.
 */
#include "fieldio/modbus/ModbusUserRegisterList.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/modbus/CModbusSlave.h"
#include "tests/fieldio/modbus/ModbusTestFrames.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace modbus_test;

namespace {

class ModbusUserRegisterListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetUserRegisterList();
        std::filesystem::create_directories(Path().parent_path());
    }
    void TearDown() override { ResetUserRegisterList(); }

    std::filesystem::path Path() const { return m_device.Map("\\SDCARD\\config\\usrmbl.csv"); }

    // Writes the list as the web service does: a new file renamed over the old one.
    void Put(const std::string& text)
    {
        const auto temporary = Path().string() + ".new";
        // The unnamed stream is destroyed at the end of this statement, so the text is written out
        // and the file closed before the rename. The rename swaps the file in one step, and a
        // loader on another thread cannot open a half-written one.
        std::ofstream(temporary, std::ios::binary) << text;
        std::filesystem::rename(temporary, Path());
    }

    // Flattens each row to number, access, type letter, name and a blank: register 100, W, M and
    // GCMode become "100WMGCMode ". The lock keeps the rows in place during the walk.
    static std::string Rows()
    {
        CModbusUserListLock lock;
        std::string out;
        for (const ModbusRegisterEntry& row : TheModbusUserRegisterList().Rows()) {
            out += std::to_string(row.number) + row.access + row.type + row.descriptor->GetName() +
                   " ";
        }
        return out;
    }

    // The address serves only as a mark of which load built the rows. It must not be dereferenced,
    // since the lock is released on return.
    static const ModbusRegisterEntry* FirstRow()
    {
        CModbusUserListLock lock;
        return TheModbusUserRegisterList().Rows().data();
    }

    TempDevice m_device;
};

TEST_F(ModbusUserRegisterListTest, FilesAreAcceptedWholeOrRefusedWhole)
{
    struct Case {
        const char* name;
        std::string text;
        const char* rows; // "" when refused
    };
    const std::string longComment = ";" + std::string(320, 'x') + "\n";
    // The overlap cases follow from the registers a type takes. A float at 100 fills 100 and 101,
    // so 101 clashes and 102 is free; a double reaches 103 and a text 119. A float at 65534 is
    // accepted although it reaches 65535, which is refused as a start.
    const Case cases[] = {
        {"the example line", "100 ; GCMode ; M\n", "100WMGCMode "},
        {"comments, no final line end, blanks around fields",
         "; plant map\n 7;ModbusID_0;i\n\t9 ;\tWagoAOPhysMin_14\t; f",
         "7WiModbusID_0 9WfWagoAOPhysMin_14 "},
        {"CR LF line ends", "100 ; GCMode ; M\r\n102 ; ModbusID_0 ; i\r\n",
         "100WMGCMode 102WiModbusID_0 "},
        {"read-only classes get R", "1 ; DigitalOutputs ; i\n", "1RiDigitalOutputs "},
        {"entries are sorted", "300 ; GCMode ; M\n100 ; ModbusID_0 ; i\n",
         "100WiModbusID_0 300WMGCMode "},
        {"the first letter of the type field counts", "100 ; GCMode ; Mode\n", "100WMGCMode "},
        {"a code text listed as S is served as C", "5 ; Codewort ; S\n", "5WCCodewort "},
        {"an empty file is an empty list", "", ""},
        {"an empty line inside", "100 ; GCMode ; M\n\n102 ; ModbusID_0 ; i\n", ""},
        {"an empty line at the end", "100 ; GCMode ; M\n\n", ""},
        {"a line of blanks", "100 ; GCMode ; M\n \t \n", ""},
        {"a comment not in the first column", "100 ; GCMode ; M\n ; note\n", ""},
        {"a comment longer than a line", "100 ; GCMode ; M\n" + longComment, ""},
        {"a name no variable bears", "100 ; NoSuchVariable ; M\n", ""},
        {"a name in other letter case", "100 ; gcmode ; M\n", ""},
        {"a name followed by more words", "100 ; GCMode extra ; M\n", ""},
        {"register 65535", "65535 ; GCMode ; M\n", ""},
        {"register far beyond 65535", "99999999999 ; GCMode ; M\n", ""},
        {"a signed register", "+100 ; GCMode ; M\n", ""},
        {"an unknown type letter", "100 ; GCMode ; x\n", ""},
        {"a missing type", "100 ; GCMode\n", ""},
        {"a missing separator", "100 GCMode ; M\n", ""},
        {"a float at 100 and an entry at 101", "100 ; WagoAOPhysMin_14 ; f\n101 ; GCMode ; M\n",
         ""},
        {"a float at 100 and an entry at 102", "100 ; WagoAOPhysMin_14 ; f\n102 ; GCMode ; M\n",
         "100WfWagoAOPhysMin_14 102WMGCMode "},
        {"a double reserves four registers", "100 ; WagoAOPhysMin_14 ; d\n103 ; GCMode ; M\n", ""},
        {"a text reserves twenty registers in any text mode",
         "100 ; SInputUnit_0 ; S\n119 ; GCMode ; M\n", ""},
        {"a float at 65534", "65534 ; WagoAOPhysMin_14 ; f\n", "65534WfWagoAOPhysMin_14 "},
        {"two entries at 65534", "65534 ; WagoAOPhysMin_14 ; f\n65534 ; GCMode ; M\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetUserRegisterList();
        Put(c.text);
        // Empty rows mean a refusal, except for the empty file, which loads successfully as an
        // empty list.
        const bool accepted = std::string(c.rows) != "" || c.text.empty();
        EXPECT_EQ(LoadUserRegisterList(), accepted);
        EXPECT_EQ(Rows(), c.rows);
    }
}

TEST_F(ModbusUserRegisterListTest, LoadsAgainOnlyWhenTheFileChanged)
{
    const std::string first = "100 ; GCMode ; M\n";
    Put(first);
    ASSERT_TRUE(LoadUserRegisterList());
    const ModbusRegisterEntry* loaded = FirstRow();

    // Unchanged, also after being read: nothing is loaded again.
    std::string content;
    std::getline(std::ifstream(Path()), content);
    EXPECT_TRUE(LoadUserRegisterList());
    EXPECT_EQ(FirstRow(), loaded);

    // Same size and modification time, but a new file: loaded.
    const auto time = std::filesystem::last_write_time(Path());
    // The text is as long as the first one and the old time is put back below, so neither size nor
    // modification time gives the change away.
    Put("200 ; GCMode ; M\n");
    std::filesystem::last_write_time(Path(), time);
    EXPECT_TRUE(LoadUserRegisterList());
    EXPECT_EQ(Rows(), "200WMGCMode ");

    // A refused file keeps failing until it changes.
    Put("200 ; GCMode ; M\n\n");
    EXPECT_FALSE(LoadUserRegisterList());
    // The second call finds the file unchanged and must still report the refusal, not take
    // unchanged for loaded.
    EXPECT_FALSE(LoadUserRegisterList());
    EXPECT_EQ(Rows(), "");

    // Removed: empty; put back: loaded on the next call.
    Put(first);
    EXPECT_TRUE(LoadUserRegisterList());
    std::filesystem::remove(Path());
    EXPECT_FALSE(LoadUserRegisterList());
    EXPECT_EQ(Rows(), "");
    EXPECT_FALSE(LoadUserRegisterList());
    Put(first);
    EXPECT_TRUE(LoadUserRegisterList());
    EXPECT_EQ(Rows(), "100WMGCMode ");
}

// A write served from the list whose change callback reloads the list on the same thread: the
// lock is re-entered and the next register is looked up in the new list.
std::filesystem::path g_reloadPath;
// The callback takes no arguments, so the path comes from a global that must be set before the
// write. The new list moves ModbusID_1 from 101 to 102.
void ReloadOnChange()
{
    const auto temporary = g_reloadPath.string() + ".new";
    std::ofstream(temporary, std::ios::binary) << "100 ; ModbusID_0 ; i\n102 ; ModbusID_1 ; i\n";
    std::filesystem::rename(temporary, g_reloadPath);
    (void)LoadUserRegisterList();
}

TEST_F(ModbusUserRegisterListTest, AWriteThatReloadsTheListSeesTheNewList)
{
    Put("100 ; ModbusID_0 ; i\n101 ; ModbusID_1 ; i\n");
    ASSERT_TRUE(LoadUserRegisterList());
    g_reloadPath = Path();
    RegisterVarCallbacks(Var::ModbusID_0, ReloadOnChange, nullptr);
    CModbusSlave slave;
    slave.SetFramingMode(ModbusFramingMode::Can);
    slave.SetUserList(true);
    // Writes 5 and 6 to registers 100 and 101 (0x64 onward). Storing the 5 runs the callback, and
    // the new list has no row at 101, so the answer is 0x90, function 0x10 with the error bit, and
    // exception 2. The first value stays written.
    const Bytes reply = Ask(slave, Hex("01 10 00 64 00 02 04 00 05 00 06"));
    // Taken off again so that later changes of ModbusID_0 do not reload from this test's path.
    RegisterVarCallbacks(Var::ModbusID_0, nullptr, nullptr);
    EXPECT_EQ(ToHex(reply), "01 90 02");
    EXPECT_EQ(GetU16(Var::ModbusID_0), 5);
    EXPECT_NE(GetU16(Var::ModbusID_1), 6);
    EXPECT_EQ(Rows(), "100WiModbusID_0 102WiModbusID_1 ");
}

// Slaves serve the list while another thread replaces it (for ThreadSanitizer): every read is
// answered whole from one list or the other.
TEST_F(ModbusUserRegisterListTest, ReplacingTheListWhileSlavesServeItIsSafe)
{
    // Four registers from 100 cover both floats of a, but in b only 100 and 101 have rows. The
    // reply must have full length either way: unit, function, byte count and 8 data bytes make 11.
    const std::string a = "100 ; WagoAOPhysMin_14 ; f\n102 ; WagoAOPhysMax_14 ; f\n";
    const std::string b = "100 ; ModbusID_0 ; i\n101 ; ModbusID_1 ; i\n";
    Put(a);
    ASSERT_TRUE(LoadUserRegisterList());
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) {
            Put(i % 2 ? a : b);
            (void)LoadUserRegisterList();
        }
        stop = true;
    });
    CModbusSlave slave;
    slave.SetFramingMode(ModbusFramingMode::Can);
    slave.SetUserList(true);
    // At least one request, even when a busy machine lets the loader finish first.
    int answered = 0;
    do {
        const Bytes reply = Ask(slave, Hex("01 03 00 64 00 04"));
        ASSERT_EQ(reply.size(), 11u);
        ++answered;
    } while (!stop);
    // The loader uses this test's locals and the shared list, so it must end before they are torn
    // down.
    loader.join();
    EXPECT_GT(answered, 0);
}

} // namespace
