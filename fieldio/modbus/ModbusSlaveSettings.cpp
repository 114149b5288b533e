#include "fieldio/modbus/ModbusSlaveSettings.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/PortSettings.h"
#include "fieldio/modbus/ModbusUserRegisterList.h"

std::optional<ModbusSettingVars> ModbusSettingVarsOf(int port)
{
    switch (port) {
    case 0:
        return ModbusSettingVars{Var::ModbusID_0, Var::ModbusTextMode_0, Var::ModbusRegOffset_0,
                                 Var::ModbusUserList_0};
    case 1:
        return ModbusSettingVars{Var::ModbusID_1, Var::ModbusTextMode_1, Var::ModbusRegOffset_1,
                                 Var::ModbusUserList_1};
    case 2:
        return ModbusSettingVars{Var::ModbusID_2, Var::ModbusTextMode_2, Var::ModbusRegOffset_2,
                                 Var::ModbusUserList_2};
    case 4:
        return ModbusSettingVars{Var::ModbusID_4, Var::ModbusTextMode_4, Var::ModbusRegOffset_4,
                                 Var::ModbusUserList_4};
    case 5:
        return ModbusSettingVars{Var::ModbusID_5, Var::ModbusTextMode_5, Var::ModbusRegOffset_5,
                                 Var::ModbusUserList_5};
    case 6:
        return ModbusSettingVars{Var::ModbusID_6, Var::ModbusTextMode_6, Var::ModbusRegOffset_6,
                                 Var::ModbusUserList_6};
    case MODBUS_TCP_PORT:
        return ModbusSettingVars{Var::ModbusTcpID, Var::ModbusTcpTextMode, std::nullopt,
                                 Var::ModbusTcpUserList};
    default:
        return std::nullopt;
    }
}

void ModbusSlaveSettings::Load(const ModbusSettingVars& vars)
{
    m_unit = static_cast<std::uint8_t>(GetU16(vars.id));
    m_textMode = GetU16(vars.textMode) == 1;
    m_offset = vars.regOffset ? GetU16(*vars.regOffset) : 0;
    const bool userList = GetU16(vars.userList) == 1;
    m_userList = userList;
    if (userList)
        (void)LoadUserRegisterList();
}

void ModbusSlaveSettings::ApplyTo(CModbusSlave& slave) const
{
    slave.SetUnitAddress(m_unit.load());
    slave.SetTextMode(m_textMode.load());
    slave.SetRegisterOffset(m_offset.load());
    slave.SetUserList(m_userList.load());
}
