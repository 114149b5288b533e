#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

// The device profile "device.ini" in the device folder: what differs between this host and the
// device (serial device paths, CAN backend, adapters, port moves, DIL switches, display). Every
// key has a default, so a missing file or key is a valid device. A key whose value cannot be read
// gives its default and one line through the platform log.
class DeviceProfile {
public:
    static DeviceProfile& Instance();

    // Loads the file; a missing or empty file leaves every key at its default, silently. False,
    // with one line through the platform log naming the cause, when the file exists but cannot
    // be read (a folder, a dangling symbolic link, no permission: every key keeps its default)
    // or parsed (the keys read before the fault are kept).
    bool Load(const std::filesystem::path& file);
    void Clear();

    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& def) const;
    long GetInt(const std::string& section, const std::string& key, long def) const;
    bool GetBool(const std::string& section, const std::string& key, bool def) const;

    // The host address that stands for a network adapter of the device, as the adapter backend
    // says (platform/net/AdapterBackend.h): with the simulated one adapter 1 (LAN-1) is [net]
    // lan1_address, adapter 2 (LAN-2) [net] lan2_address (127.0.0.1 and 127.0.0.2 by default);
    // any other adapter number gives an empty text, every address. Every service that binds to an
    // adapter binds through this.
    std::string AdapterHostAddress(int adapter) const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_values; // "section.key" in lower case
};
