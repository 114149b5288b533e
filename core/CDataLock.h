#pragma once

#include "core/ScopedProgramLock.h"

#include <mutex>

// The program-wide lock over variable values that more than one thread writes (texts, 64-bit
// values, whole blocks). Re-entrant. Held only for short copies and updates: never across I/O,
// a socket, a serial line or a wait for another thread. Lock order: CArchiveLock or
// CDsfgArchiveLock (never both), then CDataLock, then the status lock, then the event-log lock.
std::recursive_mutex& DataLockMutex();

using CDataLock = ScopedProgramLock<&DataLockMutex>;
