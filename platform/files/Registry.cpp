#include "platform/files/Registry.h"

#include "platform/files/File.h"
#include "platform/files/FileStore.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

namespace {

// Far beyond what the device keeps in it; a longer file is damage.
constexpr std::uint64_t MAX_FILE_BYTES = 64u * 1024 * 1024;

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

    bool SameData(const Value& other) const
    {
        return type == other.type && number == other.number && strings == other.strings &&
               bytes == other.bytes;
    }
};

// The values of one key in the order they were first written, with an index by lower-case name
// so that a key with many values is not searched from the front for each of them.
struct Key {
    std::string name;
    std::vector<Value> values;
    std::map<std::string, std::size_t, std::less<>> index;

    Value* Find(std::string_view valueName)
    {
        auto it = index.find(Lower(valueName));
        return it == index.end() ? nullptr : &values[it->second];
    }
    // Stores a value under its name; true when that changed what the key holds. A value already
    // there keeps its place and the spelling of its name.
    bool Store(Value value)
    {
        auto [it, added] = index.try_emplace(Lower(value.name), values.size());
        if (added) {
            values.push_back(std::move(value));
            return true;
        }
        Value& old = values[it->second];
        if (old.SameData(value))
            return false;
        value.name = std::move(old.name);
        old = std::move(value);
        return true;
    }
    bool Erase(std::string_view valueName)
    {
        auto it = index.find(Lower(valueName));
        if (it == index.end())
            return false;
        std::size_t pos = it->second;
        index.erase(it);
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(pos));
        for (auto& [lower, at] : index)
            if (at > pos)
                --at;
        return true;
    }
};

using KeyMap = std::map<std::string, Key>; // by lower-case normal key path
// A change of the keys; true when it changed them.
using KeyChange = std::function<bool(KeyMap&)>;

// A change kept to be made again; a change of one value (its lower-case key path and name set)
// makes an earlier change of that value needless.
struct KeptChange {
    KeyChange change;
    std::string key;
    std::string name;
};

// Creates a key and every parent of it, so SubKeys() sees the tree as the device would; true when
// any of them was new.
bool EnsureKey(KeyMap& keys, std::string_view key, Key*& out)
{
    std::string normal = NormalKey(key);
    bool added = false;
    std::size_t pos = 0;
    while ((pos = normal.find('\\', pos)) != std::string::npos) {
        std::string parent = normal.substr(0, pos);
        added |= keys.try_emplace(Lower(parent), Key{parent, {}, {}}).second;
        ++pos;
    }
    auto [it, fresh] = keys.try_emplace(Lower(normal), Key{normal, {}, {}});
    out = &it->second;
    return added || fresh;
}

// The keys below a lower-case normal key path ("" is the root, which is all keys and may include
// the empty path itself), the key itself not included otherwise: keys
// sort by their lower-case path, so a subtree is the run from "path\" up to "path]" (']' follows
// the backslash).
std::pair<KeyMap::iterator, KeyMap::iterator> Subtree(KeyMap& keys, const std::string& lower)
{
    if (lower.empty())
        return {keys.begin(), keys.end()};
    return {keys.lower_bound(lower + '\\'), keys.lower_bound(lower + ']')};
}

// Reads the registry file's JSON straight into the key map. A document tree is not built: the
// insertion-ordered objects that keep the value order search their members one by one, which
// made a file of many keys take time growing with the square of their number.
//
// The file is {"keys": {"<key path>": {"<value name>": {"type": T, "value": V}, ...}, ...}}.
// Values of an unknown type, or whose data does not fit their type, are left out; so is anything
// else the file holds.
class RegistryFileReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit RegistryFileReader(KeyMap& keys)
        : m_keys(keys)
    {
    }

    bool SawKeys() const { return m_sawKeys; }
    const std::string& Error() const { return m_error; }

    bool null() override { return Scalar(Data::Other); }
    bool boolean(bool) override { return Scalar(Data::Other); }
    bool number_integer(number_integer_t) override { return Scalar(Data::Other); }
    bool number_unsigned(number_unsigned_t val) override
    {
        if (InValue("value"))
            m_value.number = val;
        return Scalar(Data::Number);
    }
    bool number_float(number_float_t, const string_t&) override { return Scalar(Data::Other); }
    bool string(string_t& val) override
    {
        if (InValue("type"))
            m_typeName = std::move(val);
        else if (InValue("value"))
            m_text = std::move(val);
        else if (Top() == Level::ValueList)
            m_value.strings.push_back(std::move(val));
        return Scalar(Data::Text);
    }
    bool binary(binary_t&) override { return Scalar(Data::Other); }

    bool start_object(std::size_t) override
    {
        Level level = Level::Skipped;
        switch (Top()) {
        case Level::Document:
            level = Level::Root;
            break;
        case Level::Root:
            if (m_member == "keys") {
                // A repeated "keys" member replaces the one before, as in a document.
                m_keys.clear();
                m_key = nullptr;
                m_sawKeys = true;
                m_notRegistry = false;
                level = Level::Keys;
            }
            break;
        case Level::Keys:
            level = Level::Key;
            break;
        case Level::Key:
            level = Level::Value;
            m_value = Value{m_member, Registry::Type::Dword, 0, {}, {}};
            m_typeName.clear();
            m_text.clear();
            m_data = Data::None;
            break;
        default:
            break;
        }
        if (level == Level::Skipped && Top() == Level::Value && m_member == "value")
            m_data = Data::Other;
        m_levels.push_back(level);
        return true;
    }
    bool key(string_t& val) override
    {
        m_member = std::move(val);
        if (Top() == Level::Keys)
            EnsureKey(m_keys, m_member, m_key);
        return true;
    }
    bool end_object() override
    {
        if (Top() == Level::Value)
            StoreValue();
        m_levels.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (InValue("value")) {
            m_value.strings.clear();
            m_data = Data::List;
            m_levels.push_back(Level::ValueList);
        } else {
            if (Top() == Level::Document || (Top() == Level::Root && m_member == "keys"))
                m_notRegistry = true;
            m_levels.push_back(Level::Skipped);
        }
        return true;
    }
    bool end_array() override
    {
        m_levels.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::json::exception&) override
    {
        m_error = "syntax error at byte " + std::to_string(position);
        return false;
    }

    // True when the document was an object with a "keys" object and nothing else took its place.
    bool IsRegistryFile() const { return m_sawKeys && !m_notRegistry; }

private:
    enum class Level { Document, Root, Keys, Key, Value, ValueList, Skipped };
    enum class Data { None, Number, Text, List, Other };

    Level Top() const { return m_levels.empty() ? Level::Document : m_levels.back(); }
    bool InValue(const char* member) const { return Top() == Level::Value && m_member == member; }

    // A scalar where an object belongs (the document, "keys") makes it no registry file. The last
    // "value" member of a value decides its data, as in a document.
    bool Scalar(Data seen)
    {
        if (Top() == Level::Document || (Top() == Level::Root && m_member == "keys"))
            m_notRegistry = true;
        if (InValue("value"))
            m_data = seen;
        return true;
    }

    void StoreValue()
    {
        auto type = TypeFromName(m_typeName);
        if (!type || !m_key)
            return;
        m_value.type = *type;
        bool fits = false;
        switch (*type) {
        case Registry::Type::Dword:
            fits = m_data == Data::Number;
            m_value.number &= 0xffffffffu;
            break;
        case Registry::Type::Qword:
            fits = m_data == Data::Number;
            break;
        case Registry::Type::String:
            fits = m_data == Data::Text;
            m_value.strings.assign(1, std::move(m_text));
            break;
        case Registry::Type::MultiString:
            fits = m_data == Data::List;
            break;
        case Registry::Type::Binary:
            fits = m_data == Data::Text && FromHex(m_text, m_value.bytes);
            break;
        }
        if (!fits)
            return;
        if (*type != Registry::Type::MultiString && *type != Registry::Type::String)
            m_value.strings.clear();
        if (*type != Registry::Type::Dword && *type != Registry::Type::Qword)
            m_value.number = 0;
        m_key->Store(std::move(m_value));
    }

    KeyMap& m_keys;
    std::vector<Level> m_levels;
    std::string m_member; // the last member name read
    Key* m_key = nullptr; // the key whose values are being read
    Value m_value;
    std::string m_typeName;
    std::string m_text;
    Data m_data = Data::None;
    bool m_sawKeys = false;
    bool m_notRegistry = false;
    std::string m_error;
};

std::string JsonText(const nlohmann::ordered_json& json)
{
    // Invalid UTF-8 in a string is replaced rather than failing the whole write.
    return json.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json ValuesJson(const Key& k)
{
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const auto& v : k.values) {
        nlohmann::ordered_json entry;
        entry["type"] = TypeName(v.type);
        switch (v.type) {
        case Registry::Type::Dword:
        case Registry::Type::Qword:
            entry["value"] = v.number;
            break;
        case Registry::Type::String:
            entry["value"] = v.strings.empty() ? std::string() : v.strings.front();
            break;
        case Registry::Type::MultiString:
            entry["value"] = v.strings;
            break;
        case Registry::Type::Binary:
            entry["value"] = ToHex(v.bytes);
            break;
        }
        values[v.name] = std::move(entry);
    }
    return values;
}

// The file's text, one pass over the keys: the same text a document of all keys would dump to,
// built key by key so that no object of all keys is searched while it grows.
std::string RegistryFileText(const KeyMap& keys)
{
    std::string text = "{\n \"keys\": {";
    bool first = true;
    for (const auto& [lower, k] : keys) {
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += JsonText(nlohmann::ordered_json(k.name));
        text += ": ";
        // Nested two levels deep; a dumped string never holds a raw line feed.
        for (char c : JsonText(ValuesJson(k))) {
            text.push_back(c);
            if (c == '\n')
                text += "  ";
        }
    }
    text += first ? "}\n}\n" : "\n }\n}\n";
    return text;
}

} // namespace

struct Registry::Impl {
    mutable std::mutex lock;
    std::filesystem::path file;
    KeyMap keys;
    std::string error;
    // Something changed since the file was read or written.
    bool changed = false;
    // The file is there but was not read (no permission) or could not be kept as ".bak": it is
    // not written during this run, so that what it holds comes back once it can be read.
    bool held = false;
    // While held, the changes made, in their order, so that ReadAgain makes them again over what
    // the file holds: a start writes into the registry before the first reader reads it again.
    // A value set again and again while held (the second seen, at every close) is kept once.
    std::vector<KeptChange> heldChanges;

    // Makes a change of the keys (true: it changed them), kept while held; key and name name the
    // value it changes (name empty: a change of a key).
    bool Make(KeyChange change, std::string_view key = {}, std::string_view name = {})
    {
        const bool done = change(keys);
        changed |= done;
        if (!held || !done)
            return done;
        KeptChange kept{std::move(change), Lower(NormalKey(key)), Lower(name)};
        if (!kept.name.empty())
            std::erase_if(heldChanges, [&](const KeptChange& earlier) {
                return earlier.name == kept.name && earlier.key == kept.key;
            });
        heldChanges.push_back(std::move(kept));
        return done;
    }
    const Value* Get(std::string_view key, std::string_view name) const
    {
        auto it = keys.find(Lower(NormalKey(key)));
        if (it == keys.end())
            return nullptr;
        return const_cast<Key&>(it->second).Find(name);
    }
    bool Put(std::string_view key, std::string_view name, Value value)
    {
        value.name = std::string(name);
        (void)Make(
            [key = std::string(key), value = std::move(value)](KeyMap& map) {
                Key* k = nullptr;
                const bool added = EnsureKey(map, key, k);
                return k->Store(value) || added;
            },
            key, name);
        return true;
    }
};

Registry::Registry()
    : m_impl(std::make_unique<Impl>())
{
}

// Out of line: the unique_ptr deletes Impl, which is complete only here.
Registry::~Registry() = default;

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
    m_impl->changed = false;
    m_impl->held = false;
    m_impl->heldChanges.clear();
    // A write that was cut off (the program killed while it flushed) leaves its temporary file.
    RemoveAtomicWriteLeftovers(file);
    std::error_code ec;
    const std::filesystem::file_status status = PathStatus(file, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return true;
    std::string err;
    std::vector<std::uint8_t> bytes;
    auto leave = [&](const std::string& cause) {
        m_impl->held = true;
        m_impl->error = cause + "; left as it is, not written until a start can read it";
        return false;
    };
    if (status.type() == std::filesystem::file_type::none)
        return leave("stat \"" + file.string() + "\": " + ec.message());
    // A link is not followed: the file is rewritten in place of whatever it pointed to.
    if (status.type() == std::filesystem::file_type::symlink) {
        err = "\"" + file.string() + "\" is a symbolic link, not followed";
    } else if (status.type() != std::filesystem::file_type::regular) {
        err = "\"" + file.string() + "\" is not a regular file";
    } else if (const auto size = PathSize(file, ec); !ec && size > MAX_FILE_BYTES) {
        err = "\"" + file.string() + "\" is larger than a registry file can be";
    } else if (!ReadWholeFile(file, bytes, &err, MAX_FILE_BYTES)) {
        // Nothing shows that the file is damaged.
        return leave(err);
    } else {
        RegistryFileReader reader(m_impl->keys);
        if (nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader) &&
            reader.IsRegistryFile())
            return true;
        err = "parse \"" + file.string() + "\": " +
              (reader.Error().empty() ? std::string("not a registry file") : reader.Error());
    }
    // Keep the damaged file for inspection and start empty.
    m_impl->keys.clear();
    std::filesystem::path bak = file;
    bak += ".bak";
    RenamePath(file, bak, ec);
    if (ec)
        return leave(err + "; cannot be kept as " + bak.filename().string() + " (" + ec.message() +
                     ")");
    m_impl->error = err + "; kept as " + bak.filename().string();
    return false;
}

bool Registry::ReadAgain()
{
    std::scoped_lock guard(m_impl->lock);
    if (!m_impl->held)
        return true;
    std::error_code ec;
    const std::filesystem::file_type type = PathStatus(m_impl->file, ec).type();
    if (type == std::filesystem::file_type::none)
        return false;
    KeyMap keys;
    if (type == std::filesystem::file_type::regular) {
        std::string err;
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(m_impl->file, bytes, &err, MAX_FILE_BYTES))
            return false;
        RegistryFileReader reader(keys);
        // Damaged: nothing to read; it stays, held, for the next Open() to keep as ".bak".
        if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader) ||
            !reader.IsRegistryFile())
            return true;
    } else if (type != std::filesystem::file_type::not_found) {
        return true;
    }
    // What the file holds, with the changes made since the start made again over it.
    for (const KeptChange& kept : m_impl->heldChanges)
        (void)kept.change(keys);
    m_impl->keys = std::move(keys);
    m_impl->changed = !m_impl->heldChanges.empty();
    m_impl->heldChanges.clear();
    m_impl->held = false;
    m_impl->error.clear();
    return true;
}

bool Registry::Held() const
{
    std::scoped_lock guard(m_impl->lock);
    return m_impl->held;
}

bool Registry::CreateKey(std::string_view key)
{
    std::scoped_lock guard(m_impl->lock);
    (void)m_impl->Make([key = std::string(key)](KeyMap& map) {
        Key* k = nullptr;
        return EnsureKey(map, key, k);
    });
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
    return m_impl->Make([lower = Lower(NormalKey(key))](KeyMap& map) {
        if (map.find(lower) == map.end())
            return false;
        // The empty path holds the values kept at the root; deleting it leaves the keys.
        if (!lower.empty()) {
            auto [first, last] = Subtree(map, lower);
            map.erase(first, last);
        }
        map.erase(lower);
        return true;
    });
}

bool Registry::DeleteValue(std::string_view key, std::string_view name)
{
    std::scoped_lock guard(m_impl->lock);
    return m_impl->Make(
        [lower = Lower(NormalKey(key)), name = std::string(name)](KeyMap& map) {
            auto it = map.find(lower);
            return it != map.end() && it->second.Erase(name);
        },
        key, name);
}

bool Registry::SetDword(std::string_view key, std::string_view name, std::uint32_t value)
{
    std::scoped_lock guard(m_impl->lock);
    return m_impl->Put(key, name, Value{{}, Type::Dword, value, {}, {}});
}

bool Registry::SetQword(std::string_view key, std::string_view name, std::uint64_t value)
{
    std::scoped_lock guard(m_impl->lock);
    return m_impl->Put(key, name, Value{{}, Type::Qword, value, {}, {}});
}

bool Registry::SetString(std::string_view key, std::string_view name, std::string_view value)
{
    std::scoped_lock guard(m_impl->lock);
    return m_impl->Put(key, name, Value{{}, Type::String, 0, {std::string(value)}, {}});
}

bool Registry::SetMultiString(std::string_view key, std::string_view name,
                              const std::vector<std::string>& value)
{
    std::scoped_lock guard(m_impl->lock);
    return m_impl->Put(key, name, Value{{}, Type::MultiString, 0, value, {}});
}

bool Registry::SetBinary(std::string_view key, std::string_view name,
                         const std::vector<std::uint8_t>& value)
{
    std::scoped_lock guard(m_impl->lock);
    return m_impl->Put(key, name, Value{{}, Type::Binary, 0, {}, value});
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
    std::string lower = Lower(NormalKey(key));
    std::size_t skip = lower.empty() ? 0 : lower.size() + 1;
    std::vector<std::string> names;
    for (auto [it, last] = Subtree(m_impl->keys, lower); it != last; ++it)
        if (it->first.size() > skip && it->first.find('\\', skip) == std::string::npos)
            names.push_back(it->second.name.substr(skip));
    return names;
}

bool Registry::Flush()
{
    std::scoped_lock guard(m_impl->lock);
    if (m_impl->file.empty() || !m_impl->changed)
        return true;
    if (m_impl->held) {
        m_impl->error = "write \"" + m_impl->file.string() +
                        "\": not written during this run, it could not be read or kept at start";
        return false;
    }
    std::string text = RegistryFileText(m_impl->keys);
    std::string err;
    if (!WriteFileAtomic(m_impl->file,
                         {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, &err)) {
        m_impl->error = err;
        return false;
    }
    m_impl->changed = false;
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
    m_impl->changed = false;
    m_impl->held = false;
    m_impl->heldChanges.clear();
}
