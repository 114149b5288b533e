#include "platform/Registry.h"

#include "platform/File.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

namespace {

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Key paths are stored without leading, trailing or doubled backslashes.
std::string NormalKey(std::string_view key)
{
    std::string out;
    for (char c : key) {
        if (c == '/')
            c = '\\';
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

const char* TypeName(Registry::Type t)
{
    switch (t) {
    case Registry::Type::Dword:
        return "dword";
    case Registry::Type::Qword:
        return "qword";
    case Registry::Type::String:
        return "sz";
    case Registry::Type::MultiString:
        return "multi_sz";
    case Registry::Type::Binary:
        return "binary";
    }
    return "binary";
}

std::optional<Registry::Type> TypeFromName(const std::string& s)
{
    for (auto t : {Registry::Type::Dword, Registry::Type::Qword, Registry::Type::String,
                   Registry::Type::MultiString, Registry::Type::Binary})
        if (s == TypeName(t))
            return t;
    return std::nullopt;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

bool FromHex(const std::string& s, std::vector<std::uint8_t>& out)
{
    if (s.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + k])));
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

struct Value {
    std::string name;
    Registry::Type type = Registry::Type::Dword;
    std::uint64_t number = 0;
    std::vector<std::string> strings; // String: one entry
    std::vector<std::uint8_t> bytes;
};

struct Key {
    std::string name;
    std::vector<Value> values;

    Value* Find(std::string_view valueName)
    {
        std::string lower = Lower(valueName);
        for (auto& v : values)
            if (Lower(v.name) == lower)
                return &v;
        return nullptr;
    }
};

} // namespace

struct Registry::Impl {
    mutable std::mutex lock;
    std::filesystem::path file;
    std::map<std::string, Key> keys; // by lower-case normal key path
    std::string error;

    Key& Ensure(std::string_view key)
    {
        std::string normal = NormalKey(key);
        // Create every parent too, so SubKeys() sees the tree as the device would.
        std::size_t pos = 0;
        while ((pos = normal.find('\\', pos)) != std::string::npos) {
            std::string parent = normal.substr(0, pos);
            keys.try_emplace(Lower(parent), Key{parent, {}});
            ++pos;
        }
        auto [it, added] = keys.try_emplace(Lower(normal), Key{normal, {}});
        return it->second;
    }
    const Value* Get(std::string_view key, std::string_view name) const
    {
        auto it = keys.find(Lower(NormalKey(key)));
        if (it == keys.end())
            return nullptr;
        return const_cast<Key&>(it->second).Find(name);
    }
    Value& Put(std::string_view key, std::string_view name, Type type)
    {
        Key& k = Ensure(key);
        Value* v = k.Find(name);
        if (!v) {
            k.values.push_back(Value{std::string(name), type, 0, {}, {}});
            v = &k.values.back();
        }
        v->type = type;
        v->number = 0;
        v->strings.clear();
        v->bytes.clear();
        return *v;
    }
};

Registry::Registry()
    : m_impl(new Impl)
{
}

Registry::~Registry()
{
    delete m_impl;
}

Registry& Registry::Instance()
{
    static Registry registry;
    return registry;
}

bool Registry::Open(const std::filesystem::path& file)
{
    std::scoped_lock guard(m_impl->lock);
    m_impl->file = file;
    m_impl->keys.clear();
    std::vector<std::uint8_t> bytes;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return true;
    std::string err;
    bool ok = ReadWholeFile(file, bytes, &err, 64u * 1024 * 1024);
    nlohmann::ordered_json doc;
    if (ok) {
        doc = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
        ok = doc.is_object() && doc.contains("keys") && doc["keys"].is_object();
        if (!ok)
            err = "parse \"" + file.string() + "\": not a registry file";
    }
    if (ok) {
        for (auto& [keyName, values] : doc["keys"].items()) {
            Key& k = m_impl->Ensure(keyName);
            if (!values.is_object())
                continue;
            for (auto& [name, v] : values.items()) {
                if (!v.is_object() || !v.contains("type") || !v["type"].is_string())
                    continue;
                auto type = TypeFromName(v["type"].get<std::string>());
                if (!type || !v.contains("value"))
                    continue;
                Value value{name, *type, 0, {}, {}};
                const auto& data = v["value"];
                if ((*type == Type::Dword || *type == Type::Qword) && data.is_number_unsigned())
                    value.number = data.get<std::uint64_t>();
                else if (*type == Type::String && data.is_string())
                    value.strings.push_back(data.get<std::string>());
                else if (*type == Type::MultiString && data.is_array()) {
                    for (auto& s : data)
                        if (s.is_string())
                            value.strings.push_back(s.get<std::string>());
                } else if (*type == Type::Binary && data.is_string() &&
                           FromHex(data.get<std::string>(), value.bytes)) {
                } else
                    continue;
                if (*type == Type::Dword)
                    value.number &= 0xffffffffu;
                k.values.push_back(std::move(value));
            }
        }
        return true;
    }
    // Keep the damaged file for inspection and start empty.
    m_impl->keys.clear();
    m_impl->error = err;
    std::filesystem::path bak = file;
    bak += ".bak";
    std::filesystem::rename(file, bak, ec);
    return false;
}

bool Registry::CreateKey(std::string_view key)
{
    std::scoped_lock guard(m_impl->lock);
    m_impl->Ensure(key);
    return true;
}

bool Registry::KeyExists(std::string_view key) const
{
    std::scoped_lock guard(m_impl->lock);
    return m_impl->keys.count(Lower(NormalKey(key))) != 0;
}

bool Registry::DeleteKey(std::string_view key)
{
    std::scoped_lock guard(m_impl->lock);
    std::string lower = Lower(NormalKey(key));
    auto it = m_impl->keys.find(lower);
    if (it == m_impl->keys.end())
        return false;
    std::string prefix = lower + "\\";
    for (auto i = m_impl->keys.begin(); i != m_impl->keys.end();) {
        if (i->first == lower || i->first.compare(0, prefix.size(), prefix) == 0)
            i = m_impl->keys.erase(i);
        else
            ++i;
    }
    return true;
}

bool Registry::DeleteValue(std::string_view key, std::string_view name)
{
    std::scoped_lock guard(m_impl->lock);
    auto it = m_impl->keys.find(Lower(NormalKey(key)));
    if (it == m_impl->keys.end())
        return false;
    auto& values = it->second.values;
    std::string lower = Lower(name);
    auto v = std::find_if(values.begin(), values.end(),
                          [&](const Value& x) { return Lower(x.name) == lower; });
    if (v == values.end())
        return false;
    values.erase(v);
    return true;
}

bool Registry::SetDword(std::string_view key, std::string_view name, std::uint32_t value)
{
    std::scoped_lock guard(m_impl->lock);
    m_impl->Put(key, name, Type::Dword).number = value;
    return true;
}

bool Registry::SetQword(std::string_view key, std::string_view name, std::uint64_t value)
{
    std::scoped_lock guard(m_impl->lock);
    m_impl->Put(key, name, Type::Qword).number = value;
    return true;
}

bool Registry::SetString(std::string_view key, std::string_view name, std::string_view value)
{
    std::scoped_lock guard(m_impl->lock);
    m_impl->Put(key, name, Type::String).strings.emplace_back(value);
    return true;
}

bool Registry::SetMultiString(std::string_view key, std::string_view name,
                              const std::vector<std::string>& value)
{
    std::scoped_lock guard(m_impl->lock);
    m_impl->Put(key, name, Type::MultiString).strings = value;
    return true;
}

bool Registry::SetBinary(std::string_view key, std::string_view name,
                         const std::vector<std::uint8_t>& value)
{
    std::scoped_lock guard(m_impl->lock);
    m_impl->Put(key, name, Type::Binary).bytes = value;
    return true;
}

std::optional<std::uint32_t> Registry::GetDword(std::string_view key, std::string_view name) const
{
    std::scoped_lock guard(m_impl->lock);
    const Value* v = m_impl->Get(key, name);
    if (!v || v->type != Type::Dword)
        return std::nullopt;
    return static_cast<std::uint32_t>(v->number);
}

std::optional<std::uint64_t> Registry::GetQword(std::string_view key, std::string_view name) const
{
    std::scoped_lock guard(m_impl->lock);
    const Value* v = m_impl->Get(key, name);
    if (!v || v->type != Type::Qword)
        return std::nullopt;
    return v->number;
}

std::optional<std::string> Registry::GetString(std::string_view key, std::string_view name) const
{
    std::scoped_lock guard(m_impl->lock);
    const Value* v = m_impl->Get(key, name);
    if (!v || v->type != Type::String || v->strings.empty())
        return std::nullopt;
    return v->strings.front();
}

std::optional<std::vector<std::string>> Registry::GetMultiString(std::string_view key,
                                                                 std::string_view name) const
{
    std::scoped_lock guard(m_impl->lock);
    const Value* v = m_impl->Get(key, name);
    if (!v || v->type != Type::MultiString)
        return std::nullopt;
    return v->strings;
}

std::optional<std::vector<std::uint8_t>> Registry::GetBinary(std::string_view key,
                                                             std::string_view name) const
{
    std::scoped_lock guard(m_impl->lock);
    const Value* v = m_impl->Get(key, name);
    if (!v || v->type != Type::Binary)
        return std::nullopt;
    return v->bytes;
}

std::optional<Registry::Type> Registry::GetType(std::string_view key, std::string_view name) const
{
    std::scoped_lock guard(m_impl->lock);
    const Value* v = m_impl->Get(key, name);
    if (!v)
        return std::nullopt;
    return v->type;
}

std::vector<std::string> Registry::ValueNames(std::string_view key) const
{
    std::scoped_lock guard(m_impl->lock);
    std::vector<std::string> names;
    auto it = m_impl->keys.find(Lower(NormalKey(key)));
    if (it != m_impl->keys.end())
        for (const auto& v : it->second.values)
            names.push_back(v.name);
    return names;
}

std::vector<std::string> Registry::SubKeys(std::string_view key) const
{
    std::scoped_lock guard(m_impl->lock);
    std::string prefix = Lower(NormalKey(key));
    if (!prefix.empty())
        prefix += "\\";
    std::vector<std::string> names;
    for (const auto& [lower, k] : m_impl->keys) {
        if (lower.compare(0, prefix.size(), prefix) != 0 || lower.size() == prefix.size())
            continue;
        if (lower.find('\\', prefix.size()) != std::string::npos)
            continue;
        names.push_back(k.name.substr(prefix.size()));
    }
    return names;
}

bool Registry::Flush()
{
    std::scoped_lock guard(m_impl->lock);
    if (m_impl->file.empty())
        return true;
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (const auto& [lower, k] : m_impl->keys) {
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        for (const auto& v : k.values) {
            nlohmann::ordered_json entry;
            entry["type"] = TypeName(v.type);
            switch (v.type) {
            case Type::Dword:
            case Type::Qword:
                entry["value"] = v.number;
                break;
            case Type::String:
                entry["value"] = v.strings.empty() ? std::string() : v.strings.front();
                break;
            case Type::MultiString:
                entry["value"] = v.strings;
                break;
            case Type::Binary:
                entry["value"] = ToHex(v.bytes);
                break;
            }
            values[v.name] = std::move(entry);
        }
        keys[k.name] = std::move(values);
    }
    nlohmann::ordered_json doc;
    doc["keys"] = std::move(keys);
    // Invalid UTF-8 in a string is replaced rather than failing the whole write.
    std::string text = doc.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text.push_back('\n');
    std::string err;
    if (!WriteFileAtomic(m_impl->file,
                         {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, &err)) {
        m_impl->error = err;
        return false;
    }
    return true;
}

std::string Registry::LastError() const
{
    std::scoped_lock guard(m_impl->lock);
    return m_impl->error;
}

void Registry::Reset()
{
    std::scoped_lock guard(m_impl->lock);
    m_impl->keys.clear();
    m_impl->file.clear();
    m_impl->error.clear();
}
