#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The device's registry (what the device keeps under HKEY_LOCAL_MACHINE), kept in one JSON file
// "registry.json" in the device folder. Key paths use backslashes ("Comm\Firewall\Rules\...") and,
// like value names, compare without regard to letter case; doubled, leading and trailing
// backslashes do not count. Look-ups take logarithmic time in the number of keys. Changes live in
// memory until Flush(), which rewrites the file atomically. Every call is thread-safe.
class Registry {
public:
    enum class Type { Dword, Qword, String, MultiString, Binary };

    // The process's registry; Open() binds it to a file.
    static Registry& Instance();

    // Loads the file (a missing file is an empty registry) and removes the temporary files of a
    // write that was cut off. A damaged file, a symbolic link (never followed) or anything else
    // that is not a regular file is kept as ".bak" and an empty registry is used. A file that
    // cannot be read (no permission), or not be kept, is left as it is: the registry starts empty
    // and Flush() fails until the next Open(), so that the file's content comes back once it can
    // be read. False in both cases, with LastError() set. Call it only while holding the device
    // folder.
    [[nodiscard]] bool Open(const std::filesystem::path& file);
    // Where Open() left the file as it was because it could not be read, reads the file again (a
    // file gone meanwhile is an empty registry), and makes the changes made since Open() again
    // over what it holds, in their order; the result is written by the next Flush(). True once
    // nothing is left to read: the registry holds what the file holds (also when Open() read it),
    // or the file was read whole, or looked at, and is damaged (everything is left as it is, and
    // it is the next Open()'s to keep as ".bak"). False while it cannot be read.
    [[nodiscard]] bool ReadAgain();
    // Whether the file was left unread (by Open(), and not read since): nothing is written.
    bool Held() const;

    [[nodiscard]] bool CreateKey(std::string_view key);
    bool KeyExists(std::string_view key) const;
    // Deletes a key with its values and subkeys; false when it does not exist.
    [[nodiscard]] bool DeleteKey(std::string_view key);
    [[nodiscard]] bool DeleteValue(std::string_view key, std::string_view name);

    // Each Set creates the key when missing.
    [[nodiscard]] bool SetDword(std::string_view key, std::string_view name, std::uint32_t value);
    [[nodiscard]] bool SetQword(std::string_view key, std::string_view name, std::uint64_t value);
    [[nodiscard]] bool SetString(std::string_view key, std::string_view name,
                                 std::string_view value);
    [[nodiscard]] bool SetMultiString(std::string_view key, std::string_view name,
                                      const std::vector<std::string>& value);
    [[nodiscard]] bool SetBinary(std::string_view key, std::string_view name,
                                 const std::vector<std::uint8_t>& value);

    std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) const;
    std::optional<std::uint64_t> GetQword(std::string_view key, std::string_view name) const;
    std::optional<std::string> GetString(std::string_view key, std::string_view name) const;
    std::optional<std::vector<std::string>> GetMultiString(std::string_view key,
                                                           std::string_view name) const;
    std::optional<std::vector<std::uint8_t>> GetBinary(std::string_view key,
                                                       std::string_view name) const;
    std::optional<Type> GetType(std::string_view key, std::string_view name) const;
    // Value names of a key in the order they were first written.
    std::vector<std::string> ValueNames(std::string_view key) const;
    // Direct subkey names of a key.
    std::vector<std::string> SubKeys(std::string_view key) const;

    // Writes the registry file atomically when anything changed since it was opened or last
    // written (setting a value to what it holds is no change); false (and LastError()) when it
    // cannot be written or Open() left the file as it was, and the changes stay to be written by
    // the next Flush().
    [[nodiscard]] bool Flush();
    std::string LastError() const;

    // Forgets everything (tests).
    void Reset();

    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
