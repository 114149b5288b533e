#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

// Where File and the path operations below find their files: on disk, or on a card in memory for
// a fuzz target or a fault test whose inputs would otherwise spend most of their time in system
// calls. The card is the file system beneath the seam of FileSystem.h: the code above it is the
// same on disk and in memory. It is switched on before any file is opened, and stays on until
// UseDiskFiles switches back to the disk, which a test program does after each test, so that the
// next finds its files on disk and a fresh card. On the card, paths are compared as written (no
// links, no "." or ".." resolved), a folder holds a file only once it was made, folders are never
// moved, and there are no owners. The card is for one thread: it guards its own tables, not a
// file's content.
void UseMemoryFiles();
// Back to the disk: the card is taken out with everything on it and its step hook (SetMemoryCard),
// and the next UseMemoryFiles starts with an empty one. False, with the card left on, while a file
// is still open on it (its handle would name a file of the disk).
bool UseDiskFiles();
bool MemoryFilesInUse();

// The path operations of the record files, each with the meaning of the std::filesystem
// operation of that kind: the status of path without following a link, whether something is
// there, a file's length, removing a file (false when there was none), renaming a file over
// another one, and making a folder and every folder above it.
std::filesystem::file_status PathStatus(const std::filesystem::path& path, std::error_code& ec);
bool PathExists(const std::filesystem::path& path, std::error_code& ec);
// Whether a folder is there, a link to one followed (as std::filesystem::is_directory).
bool IsFolder(const std::filesystem::path& path, std::error_code& ec);
std::uintmax_t PathSize(const std::filesystem::path& path, std::error_code& ec);
bool RemovePath(const std::filesystem::path& path, std::error_code& ec);
void RenamePath(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& ec);
bool CreateFolders(const std::filesystem::path& path, std::error_code& ec);
// Makes the entries of folder durable: the files made, renamed into it or removed from it since
// survive a power cut only once this returned true. A file system that cannot sync a folder
// (EINVAL) counts as done.
bool SyncFolder(const std::filesystem::path& folder, std::error_code& ec);
// The names of the regular files directly in folder (no links, no folders), in no given order.
std::vector<std::string> FolderFileNames(const std::filesystem::path& folder, std::error_code& ec);
// The names of the folders directly in folder (no links), in no given order.
std::vector<std::string> SubfolderNames(const std::filesystem::path& folder, std::error_code& ec);

// A card for fault tests of the memory store: told every step a program makes on it, before the
// step happens, and able to fail it. Off (and costing nothing) until set.
enum class FileStep {
    Open,
    Read,
    Write,
    Size,       // a file's length, through an open file or by path
    SetSize,    // a change of length
    Sync,       // a file's content made durable
    Status,     // what is at a path
    Rename,     // path is the source, target the new name
    Unlink,     // a file removed
    MakeFolder, // a folder made (durable at once: folders are made before any record exists)
    SyncFolder, // a folder's entries made durable (its open for that is part of the step)
    ListFolder, // a folder's entries read
};
const char* FileStepName(FileStep step);

struct FileStepEvent {
    FileStep step = FileStep::Open;
    std::string path;
    std::string target;       // Rename only
    std::uint64_t offset = 0; // Read, Write; SetSize: the new length
    std::uint64_t size = 0;   // Read, Write
};

// Returns 0 to let the step happen, or an errno value (EIO, EROFS, ENOSPC, EMFILE, ...) to fail it
// with nothing done. Called without the store's lock: it may call CutMemoryPower.
using MemoryCard = std::function<int(const FileStepEvent& event)>;
// Sets the card (nullptr: none). Setting one counts everything in the store as durable. Set only
// while no file step runs.
void SetMemoryCard(MemoryCard card);

// What a power cut leaves of what was not synced (a file's changes since its last sync, a folder's
// entries since its last folder sync). A sync that failed lost its changes for good (a write-back
// error), though reads still see them.
// The card writes back what was not synced in any order, as a FAT file system on an SD card does:
// of a file's changes since its last sync any sectors (512 B of one write each; a change of length
// is one too), in any subset, a later one without an earlier one; its new length without its data,
// the new part showing what the clusters it took held (a freed file's bytes, or 0xFF); and of a
// folder's name changes since its last sync any of them.
enum class PowerCut {
    Lost,  // nothing of it: each file as last synced, each folder as last synced
    Kept,  // all of it reached the card: files and folder entries as the program left them
    Pages, // folder entries as left, and of the changes not synced, page by page (4096 B of one
           // write each), every other one kept, starting with the first
    LaterPages, // as Pages, starting with the second: a later page kept without the one before
    Zeros,      // folder entries as left, each file at its lengths as the program set them, with
                // none of the data not synced (zeros where it grew)
    Stale,      // as Zeros, but where a file grew it shows what its clusters held before: the
                // bytes a removed, replaced or cut-off file left there (freed clusters go to the
                // next file that grows, the most recently freed first, each file's in its order),
                // 0xFF where no file held them yet
    Erased,     // as Zeros, with 0xFF where a file grew (erased flash)
};
const char* PowerCutName(PowerCut cut);
// Forgets every file and folder of the memory store, as a fresh card (tests).
void ClearMemoryFiles();
// Puts the store in the state the power cut leaves; afterwards everything there is durable.
void CutMemoryPower(PowerCut cut);
// The same, with what the cut leaves chosen for each file (the unsynced changes of its content,
// by its path) and each folder (its entries since its last sync, by its path) on its own: Lost
// for a folder leaves its entries as last synced, any other kind as the program left them.
using PowerCutOf = std::function<PowerCut(const std::string& path)>;
void CutMemoryPower(const PowerCutOf& cutOf);

// A change of a folder's entries since its last sync, which a power cut may keep or not, each on
// its own: a file made (opened to be created, or a temporary file), renamed (path to target) or
// removed. A rename from one folder to another is a change of each, asked about once per folder.
struct NameChange {
    enum class Kind { Made, Renamed, Removed };
    Kind kind = Kind::Made;
    std::string path;
    std::string target; // Renamed only
};
// A cut chosen piece by piece: content gives what is left of each file's unsynced changes (by its
// path; what it gives for a folder is not asked), nameKept whether each name change since its
// folder's last sync is kept; those kept take effect in the order made, on the entries as last
// synced.
struct PowerCutPlan {
    PowerCutOf content;
    std::function<bool(const NameChange& change)> nameKept;
};
void CutMemoryPower(const PowerCutPlan& plan);

// A cut of each file's unsynced changes sector by sector, as a card writes back 512-byte sectors
// in any order: the part of each write in each sector is a unit, and so is each change of length,
// numbered from 0 in the order the program made them; kept tells which units reach the card (none
// when empty). The length is kept whole, apart from the data, as a FAT entry keeps it: where
// lengths is set the file has the last length the program gave it, else the one last synced (what
// a kept unit wrote past it is not seen). Where the file grew without its data it shows what fill
// names: Zeros, Stale or Erased.
struct SectorCut {
    std::function<bool(std::size_t unit)> kept;
    bool lengths = false;
    PowerCut fill = PowerCut::Stale;
};
constexpr std::uint64_t CARD_SECTOR = 512;
struct SectorCutPlan {
    std::function<SectorCut(const std::string& path)> content;
    std::function<bool(const NameChange& change)> nameKept;
};
void CutMemoryPower(const SectorCutPlan& plan);
