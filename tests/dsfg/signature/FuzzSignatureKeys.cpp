// The two signature key files come from the card, where anything may have been put: whatever they
// hold, loading them may not crash, a load that fails leaves no key to sign with, and a key that
// loads signs. Input: the length of the public-key file (2 bytes, low first), that file, then the
// private-key file as the rest.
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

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

bool Signs()
{
    static constexpr std::uint8_t DATA[] = {'A', 'B', 'C'};
    std::string field;
    return SignHashInit() == 1 && SignHashUpdate(DATA, sizeof DATA) == 1 && SignHashFinal() == 1 &&
           FormatSignatureField(field) > 0;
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
