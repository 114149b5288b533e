#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// The variable files: one pair per persisted class ('B', 'E', 'N', 'P', 'Z') in "\SDCard\config\".
// "<X>Vars.bin" holds the 6-byte header and the raw value block of class X; "<X>Vars.mac" holds the
// same header and, per variable of the class in VarList order, its name (u8 length, UTF-16LE
// units), storage size (u8) and block offset (u32). When a file's header differs from the present
// layout, the values are carried over by name through the ".mac" file.
//
// Thread rules: SaveVarClass and the Save*Vars functions run on any thread; the block is copied
// under CDataLock and the file written from the copy under the file-save lock (a leaf lock), so
// they may also be called while the caller holds CDataLock. Loading and WriteVarMap run at
// start-up before other threads exist.

inline constexpr std::uint16_t VAR_FILE_VERSION = 60;
inline constexpr std::size_t VAR_FILE_HEADER_SIZE = 6;
// The persisted classes in the order LoadAllVariables reads them.
inline constexpr char VAR_FILE_CLASSES[] = "EZBNP";

struct VarFileHeader {
    std::uint16_t layoutId = 0;
    std::uint16_t version = 0;
    std::uint16_t blockSize = 0;
    bool operator==(const VarFileHeader&) const = default;
};

// The header of the present layout of a class; false (header untouched) for a class without
// variable files ('A' and unknown letters). The layout id of a class with variables is derived
// from its ".mac" records, so a build whose offsets differ gets another id; a class without
// variables ('Z') has id 0.
[[nodiscard]] bool GetVarFileHeader(char classLetter, VarFileHeader& header);
// "\SDCard\config\<X>Vars.bin" or ".mac" (extension "bin" or "mac").
std::string VarFileDevicePath(char classLetter, const char* extension);
// The whole ".mac" content of the present layout; empty for a class without files.
std::vector<std::uint8_t> EncodeVarMap(char classLetter);

// Held around every write of a ".bin" file. Whoever copies the variable files as a set holds it,
// so that no save is under way while it reads them. A leaf lock: take no other lock under it.
std::mutex& VarFileSaveLock();

// Writes the class's ".bin" file atomically (temporary file, sync, rename); for 'E' and 'B' then
// asks the I/O board for its stored checksum (parameter 70 or 71). False when the file could not be
// written (the previous file stays), the class has no file, or its file could not be read at
// start-up (see LoadAllVariables). Does not touch status code 1.
[[nodiscard]] bool SaveVarClass(char classLetter);
// Whether the class's ".bin" file may not hold its block as last saved: its last write failed, or
// it is not written during this run (see LoadAllVariables). False for a class without files.
[[nodiscard]] bool VarClassWriteFailed(char classLetter);
// Writes the class's ".mac" file atomically; false on failure and for a class whose file could not
// be read at start-up.
[[nodiscard]] bool WriteVarMap(char classLetter);

// Fetches the ".mac" bytes when the ".bin" needs them; false when there is none.
using VarMapReader = std::function<bool(std::vector<std::uint8_t>& bytes)>;
// Reads a ".bin" image into block (the class's block size; it keeps what the image does not
// provide). A header equal to the present one is read in one piece; otherwise needsSave is set
// and every ".mac" entry whose name, class and size still fit is copied. False for a missing or
// short file, a length other than 6 + the stated block size, a missing or mismatching ".mac" or a
// ".mac" ending inside an entry; values copied before a failure stay, and reason (when given)
// says what failed. Texts are always cut at their 21st unit. Never reads outside the given bytes.
[[nodiscard]] bool DecodeVarClass(char classLetter, std::span<const std::uint8_t> bin,
                                  const VarMapReader& readMap, std::span<unsigned char> block,
                                  bool& needsSave, std::string* reason = nullptr);
// DecodeVarClass of the class's files into its live block; writes no file and no log line.
[[nodiscard]] bool LoadVarClass(char classLetter, bool& needsSave);

// The start-up initialiser: every variable gets its default (the blocks are not zeroed, so values
// without default set before stay), the temporary files of interrupted saves are removed, then the
// classes are read in the order E, Z, B, N, P. No callback runs. Per class:
// - read directly: a ".mac" that is not the present map is written again;
// - carried over from another layout, or missing: both files are written in the present layout;
// - failed a check, or a symbolic link (never followed): the ".bin" (and its ".mac") are kept as
//   "<name>.bak", replacing older ones, and both files are written again (defaults where nothing
//   was read);
// - there but unreadable, or a damaged file that cannot be kept: left as it is; the class runs on
//   its defaults and is not written during this run (SaveVarClass and WriteVarMap fail), so that
//   the settings come back at the first start that can read the file.
// Each of these logs its file and cause on the "Vars" channel. Status code 1 is set when a class
// did not load or could not be written, cleared otherwise; it stays raised while a class is not
// written.
void LoadAllVariables();
// The step of LoadAllVariables for one class, as it reads that class's files at a start (the
// class's variables as they are before it). False when the class did not load or could not be
// written.
bool LoadVarClassAtStart(char classLetter);

// SaveVarClass followed by status code 1: raised on failure; cleared on success unless another
// class's last write failed.
[[nodiscard]] bool SaveVarClassReported(char classLetter);
// The explicit saves of the owners of P, E and B values. SaveEVars and SaveBVars first take the
// block's checksum and write it to the I/O board (parameter 70 or 71), and pause 50 ms after the
// save. True when the file was written.
[[nodiscard]] bool SavePVars();
[[nodiscard]] bool SaveEVars();
[[nodiscard]] bool SaveBVars();
// At start-up after loading: the kept block checksum becomes that of the loaded block and the I/O
// board is asked for its stored copy (parameter 70 or 71).
void RequestEBlockCheck();
void RequestBBlockCheck();
