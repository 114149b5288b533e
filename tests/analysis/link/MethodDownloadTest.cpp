/*
 * Checks two rules of the stored method: it fits an analyser only under an equal number other than
 * 0, and its pressures survive the way back. A pressure goes from register words to a published
 * float, into the method variables and through StoredMethodWrites to register words again. Both
 * tests work on the global variables and therefore reset them first.
 */
#include "analysis/link/MethodDownload.h"

#include "analysis/link/CModbusRegister.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MethodDownload, OnlyAMethodOfThisAnalyserIsSent)
{
    // Equal numbers alone are not enough: 0 and 0 match and still do not fit, while 4711 and 4711
    // do.
    struct Case {
        std::int32_t method, analyser;
        bool fits;
    } cases[] = {{0, 0, false}, {0, 4711, false}, {4711, 4711, true}, {4711, 4712, false}};
    ResetAllVarsToDefault();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " / " + std::to_string(c.analyser));
        SetI32(Var::MessMethCpSerNo, c.method);
        SetI32(Var::CpSerialNumber, c.analyser);
        EXPECT_EQ(StoredMethodFitsAnalyser(), c.fits);
    }
}

// A pressure read from the analyser, taken over into the stored method and downloaded again, goes
// back as the register value it was read from.
TEST(MethodDownload, APressureTakenOverGoesBackAsItWasRead)
{
    ResetAllVarsToDefault();
    const CModbusRegister reg("SetColumn1Pressure", 1105, RegisterType::Float,
                              RegisterAccess::Write);
    // 172369 divided by 100000 has no exact float, so the way back must round to the same register
    // words, not just come close.
    for (float pascal : {100000.0f, 150000.0f, 234560.0f, 172369.0f, 999999.0f, 350000.0f, 0.0f}) {
        SCOPED_TRACE(pascal);
        std::vector<std::uint16_t> read;
        ASSERT_TRUE(reg.EncodeReal(pascal, read));
        double image = 0;
        ASSERT_TRUE(reg.ReadDouble(read, image));
        // Published as the channel group does, then taken over into the stored method.
        SetF32(Var::SetColumnPressure_0, static_cast<float>(image / 100000));
        SetF32(Var::MessHSAPress, GetF32(Var::SetColumnPressure_0));
        SetF32(Var::MessHSATemp, 80.5f);

        auto writes = StoredMethodWrites();
        std::vector<std::string> names;
        for (const auto& w : writes)
            names.push_back(w.name);
        // The order is part of the check, because the indexes 0, 3 and 6 below pick their writes
        // by it.
        EXPECT_EQ(names, (std::vector<std::string>{
                             "SetTCDPowerColumn1", "SetTCDPowerColumn2", "SetTCDPowerColumn3",
                             "SetColumn1Temp", "SetColumn2Temp", "SetColumn3Temp",
                             "SetColumn1Pressure", "SetColumn2Pressure", "SetColumn3Pressure"}));
        EXPECT_TRUE(writes[0].integer);
        EXPECT_EQ(writes[0].value, 1);
        EXPECT_EQ(writes[3].value, 80.5);
        EXPECT_FALSE(writes[6].integer);
        std::vector<std::uint16_t> sent;
        ASSERT_TRUE(reg.EncodeReal(writes[6].value, sent));
        EXPECT_EQ(sent, read);
    }
}
