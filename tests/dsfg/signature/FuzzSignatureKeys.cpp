// The two signature key files come from the card, where anything may have been put: whatever they
// hold, loading them may not crash, a load that fails leaves no key to sign with, and a key that
// loads signs what a central station verifies with the public key the device publishes (checked
// here with the cryptography library, from the published texts). Input: the length of the
// public-key file (2 bytes, low first), that file, then the private-key file as the rest.
//
// The files are held in memory, under a device folder that lies below a file on disk, so the
// save of the variables that a load makes fails at once without touching the disk.
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/signature/DsfgSignature.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"

#define LTM_DESC
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <tomcrypt.h>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool Initialise()
{
    UseMemoryFiles();
    DevicePath::SetRoot("/dev/null/gc-fuzz");
    std::error_code ec;
    CreateFolders(DevicePath::MapOrEmpty(SIGNATURE_FOLDER), ec);
    if (ec)
        std::abort();
    ResetAllVarsToDefault();
    // The identity the checked-in key files were made for.
    SetText(Var::MacAddress1, "00-1A-2B-3C-4D-5E");
    SetU16(Var::SignMethodik, 2);
    Check(SignatureInit() == 1);
    return true;
}

void Put(const char* devicePath, std::span<const std::uint8_t> bytes)
{
    File file;
    Check(file.Open(DevicePath::MapOrEmpty(devicePath), File::Mode::ReadWriteCreate) &&
          file.SetSize(0) && file.WriteAt(0, bytes));
}

// The data signed and the first 24 bytes of its SHA-256 digest, which SignMethodik 2 signs.
constexpr std::uint8_t DATA[] = {'A', 'B', 'C'};
constexpr std::uint8_t DIGEST[24] = {0xb5, 0xd4, 0x04, 0x5c, 0x3f, 0x46, 0x6f, 0xa9,
                                     0x1f, 0xe2, 0xcc, 0x6a, 0xbe, 0x79, 0x23, 0x2a,
                                     0x1a, 0x57, 0xcd, 0xf1, 0x04, 0xf7, 0xa2, 0x6e};

// Upper-case hexadecimal text as bytes; empty for any other text.
std::vector<std::uint8_t> FromHex(const std::string& text)
{
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return {};
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return text.size() % 2 == 0 ? out : std::vector<std::uint8_t>{};
}

// One DER INTEGER of a non-negative number given most significant byte first.
void AppendInteger(std::vector<std::uint8_t>& der, std::vector<std::uint8_t> value)
{
    while (value.size() > 1 && value[0] == 0)
        value.erase(value.begin());
    if (value.empty() || value[0] & 0x80)
        value.insert(value.begin(), 0);
    der.push_back(0x02);
    der.push_back(static_cast<std::uint8_t>(value.size()));
    der.insert(der.end(), value.begin(), value.end());
}

// The field "M;yymmddhhmmss;R;S" verified against the point of the six published key texts.
bool VerifiesWithPublishedKey(const std::string& field)
{
    const std::size_t first = field.find(';');
    const std::size_t second = field.find(';', first + 1);
    const std::size_t third = field.find(';', second + 1);
    if (field.compare(0, 2, "1;") != 0 || third == std::string::npos)
        return false;
    const auto r = FromHex(field.substr(second + 1, third - second - 1));
    const auto s = FromHex(field.substr(third + 1));
    if (r.empty() || s.empty() || r.size() > 120 || s.size() > 120)
        return false;
    std::vector<std::uint8_t> integers;
    AppendInteger(integers, r);
    AppendInteger(integers, s);
    std::vector<std::uint8_t> der{0x30, static_cast<std::uint8_t>(integers.size())};
    der.insert(der.end(), integers.begin(), integers.end());

    const std::string x =
        GetText(Var::SignPubKeyX_0) + GetText(Var::SignPubKeyX_1) + GetText(Var::SignPubKeyX_2);
    const std::string y =
        GetText(Var::SignPubKeyY_0) + GetText(Var::SignPubKeyY_1) + GetText(Var::SignPubKeyY_2);
    const auto xBytes = FromHex(x);
    const auto yBytes = FromHex(y);
    if (xBytes.size() != 24 || yBytes.size() != 24)
        return false;
    std::vector<std::uint8_t> point{0x04};
    point.insert(point.end(), xBytes.begin(), xBytes.end());
    point.insert(point.end(), yBytes.begin(), yBytes.end());
    ecc_key key{};
    if (ecc_ansi_x963_import(point.data(), point.size(), &key) != CRYPT_OK)
        return false;
    int valid = 0;
    const int result = ecc_verify_hash(der.data(), der.size(), DIGEST, sizeof DIGEST, &valid, &key);
    ecc_free(&key);
    return result == CRYPT_OK && valid == 1;
}

bool Signs()
{
    std::string field;
    return SignHashInit() == 1 && SignHashUpdate(DATA, sizeof DATA) == 1 && SignHashFinal() == 1 &&
           FormatSignatureField(field) > 0 && VerifiesWithPublishedKey(field);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool initialised = Initialise();
    (void)initialised;
    const std::span<const std::uint8_t> input(data, size);
    const std::size_t publicLength =
        size < 2 ? 0 : std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    const std::span<const std::uint8_t> files = input.subspan(std::min<std::size_t>(size, 2));
    Put(SIGNATURE_PUBLIC_FILE, files.first(publicLength));
    Put(SIGNATURE_PRIVATE_FILE, files.subspan(publicLength));

    const bool loaded = LoadSignatureKeys() == 1;
    Check(IsSigningActive() == (loaded ? 1 : 0));
    if (loaded)
        Check(Signs());
    return 0;
}
