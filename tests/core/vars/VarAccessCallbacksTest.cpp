#include "core/vars/VarAccessCallbacks.h"

#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

class FullParamLog : public ParamLogLink {
public:
    bool IsFull() const override { return full; }
    bool Add(std::uint16_t, std::string_view, std::string_view) override { return !full; }
    bool Clear() override
    {
        full = false;
        ++clears;
        return true;
    }
    bool full = true;
    int clears = 0;
};

class VarAccessCallbacks : public testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        RegisterAccessCallbacks();
        SetU16(Var::FrontkeyStatus, 0);
        SetU16(Var::CodewortStatus, 0);
    }
    void TearDown() override
    {
        RegisterVarCallbacks(Var::Codewort, nullptr, nullptr);
        RegisterVarCallbacks(Var::DeleteParaLog, nullptr, nullptr);
    }
    TempDevice device;
    FullParamLog log;
    ScopedLinks links{[this](ServiceLinks& l) { l.paramLog = &log; }};
};

TEST_F(VarAccessCallbacks, TheCodeWordOpensClassBOnlyWhenItMatchesANonEmptySetting)
{
    log.full = false;
    const VarDescriptor& codeWord = Desc(Var::Codewort);
    const VarDescriptor& bVar = Desc(Var::GCMode);
    SetTime(Var::CurrentLocalTime, 1700000000);

    // No code word configured: nothing opens, not even the empty entry.
    for (const char* entry : {"", "0000"}) {
        ASSERT_TRUE(VarDescriptor::SetText(codeWord, entry, false, nullptr));
        EXPECT_EQ(GetU16(Var::CodewortStatus), 0) << entry;
    }
    SetText(Var::CodewortSetValue, "4711");
    ASSERT_TRUE(VarDescriptor::SetText(codeWord, "4711", false, nullptr));
    EXPECT_EQ(GetU16(Var::CodewortStatus), 1);
    EXPECT_NE(GetU16(Var::RU6100Status) & 0x4000, 0);
    EXPECT_EQ(GetTime(Var::CodewortTime), 1700000000);
    EXPECT_TRUE(VarDescriptor::SetU16Checked(bVar, 1, nullptr));

    ASSERT_TRUE(VarDescriptor::SetText(codeWord, "4712", false, nullptr));
    EXPECT_EQ(GetU16(Var::CodewortStatus), 0);
    EXPECT_EQ(GetU16(Var::RU6100Status) & 0x4000, 0);
    EXPECT_FALSE(VarDescriptor::SetU16Checked(bVar, 0, nullptr));
}

TEST_F(VarAccessCallbacks, DeleteParaLogClearsTheFullLogAndReadsZeroAfterwards)
{
    LoadAllVariables();
    SetU16(Var::FrontkeyStatus, 1);
    std::string error;
    ASSERT_TRUE(VarDescriptor::SetU16Checked(Desc(Var::DeleteParaLog), 1, &error)) << error;
    EXPECT_EQ(log.clears, 1);
    EXPECT_FALSE(log.IsFull());
    EXPECT_EQ(GetU16(Var::DeleteParaLog), 0);
    std::ifstream in(device.Map(VarFileDevicePath('E', "bin")), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::uint16_t stored = 0xFFFF;
    std::memcpy(&stored, bytes.data() + 6 + Desc(Var::DeleteParaLog).BlockOffset(), 2);
    EXPECT_EQ(stored, 0);
}

} // namespace
