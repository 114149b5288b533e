#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Maps the device's paths ("\SDCard\config\BVars.bin", "\SDCARD\gcarch\all_all.dat") into the
// device folder. Components are separated by backslashes (forward slashes are taken too); each is
// matched without regard to letter case against what exists, and a missing one is used as
// written, so "\SDCard\config\x" and "\SDCARD\CONFIG\x" are one file. Empty components are
// skipped; "." and ".." components are refused, so no path leaves the device folder.
namespace DevicePath {

// Sets the device folder for the whole process (once at start-up, before other threads run).
void SetRoot(const std::filesystem::path& root);
const std::filesystem::path& Root();

// Maps a device path; false (out untouched) for a refused path.
[[nodiscard]] bool Map(std::string_view devicePath, std::filesystem::path& out);

// As Map, but false also where a folder on the way is there and cannot be read, so that the
// spelling of the path on the card is not known: for a file whose twin under another spelling
// must not pass for it (a removal that would remove nothing while the file stays).
[[nodiscard]] bool MapKnown(std::string_view devicePath, std::filesystem::path& out);

// Convenience for paths built by the program itself: the mapped path, or an empty path when
// refused (every later file operation on it then fails).
std::filesystem::path MapOrEmpty(std::string_view devicePath);

// True for a single file-name component taken from outside input: not empty, at most 255 bytes,
// no separator, no control character, not "." or "..".
[[nodiscard]] bool IsSafeFileName(std::string_view name);

} // namespace DevicePath
