#pragma once

#include "core/ScopedProgramLock.h"
#include "core/vars/VarDescriptor.h"

#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

// One row of a Modbus register table: the built-in table is VarIndex itself, whose rows have this
// shape, and the user register list is built of the same rows. Rows are sorted by ascending
// register number; a value spanning several registers has a row for its first register only. The
// access letter ('R' for classes A and P, 'W' for B, E and N) is carried, never tested.
using ModbusRegisterEntry = VarIndexEntry;

// The one user register list of the program, read from "\SDCARD\config\usrmbl.csv". Every slave
// whose user-list setting is on serves it instead of the built-in table. Read it and replace it
// only while holding CModbusUserListLock; rows are valid only inside the lock.
struct ModbusUserRegisterList {
    std::vector<ModbusRegisterEntry> entries; // empty: no list loaded

    std::span<const ModbusRegisterEntry> Rows() const { return entries; }
};
ModbusUserRegisterList& TheModbusUserRegisterList();

// The user-list lock: one re-entrant lock for the whole program. A slave holds it for the whole of
// a request served from the list; a register write under it may reach LoadUserRegisterList on the
// same thread through a change callback, hence re-entrant. Taken before CDataLock, never while
// holding it.
std::recursive_mutex& ModbusUserListMutex();
using CModbusUserListLock = ScopedProgramLock<&ModbusUserListMutex>;

// The registers a value of this register type reserves in a list: 'd' 4; 'f', 'l', 'Z' 2; 'S',
// 'C' 20 (also in 8-bit text mode); 'i', 'M' and any other letter 1.
int ModbusRegisterCount(char type);

// Brings the list up to date with the file. The file counts as unchanged while its modification
// and change times, size and inode stay as they were at the last attempt; then the list stays as
// it is and the result of that attempt is returned again. Otherwise the file is read again and
// the list replaced. True when the list is current or was loaded; false when the file is missing,
// cannot be read or is refused, and the list is then empty. A refused file is never partly used:
// any bad line (also an empty or blank line; a final line end makes no empty line), a name no
// variable bears, a class other than A, P, B, E, N, a register above 65534 or an overlap refuses
// it. Any thread; never while holding CDataLock.
bool LoadUserRegisterList();

// The loader's parse of a file's bytes into sorted rows; false (rows empty) when refused.
// Exposed for the fuzz target; LoadUserRegisterList is the only caller in the program.
[[nodiscard]] bool ParseUserRegisterList(std::string_view text,
                                         std::vector<ModbusRegisterEntry>& rows);

// Back to the state of a program start: no list, no stamps remembered.
void ResetUserRegisterList();
