/*
 * Manages the device's ECC key pair and signs data with it. SignatureInit sets up the crypto
 * library and has to come first; loading or generating then puts the private key into one shared
 * module object and publishes the public point as text variables. A signature takes SignHashInit,
 * then SignHashUpdate for each piece, then SignHashFinal, after which FormatSignatureField gives
 * the finished field. Each of these calls takes the module's lock only for itself, and there is
 * one running hash, so two callers must not mix their sequences.
 */
#include "dsfg/signature/DsfgSignature.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/text/TextCodec.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/values/DsfgAdapters.h"
#include "platform/RandomSource.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"

#define LTM_DESC
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <tomcrypt.h>
#include <vector>

namespace {

constexpr std::size_t IDENTITY_UNITS = 21;
// Tag, creation time, identity and key length: 3 + 4 + 42 + 4 = 53 bytes. WriteKeyFile and
// ReadKeyFile must keep to the same order.
constexpr std::size_t HEADER_SIZE = 3 + 4 + 2 * IDENTITY_UNITS + 4;
constexpr std::size_t COORDINATE_BYTES = 24; // P-192
constexpr std::size_t SIGNED_DIGEST_LIMIT = 24;

// LibTomCrypt's "sprng" reads the kernel's generator itself; this one is the same source through
// the platform's call, so every random byte of the program has one origin.
unsigned long ReadPlatformRandom(unsigned char* out, unsigned long length, prng_state*)
{
    // Zero bytes tells the library that the source failed, so making a key or signing ends in an
    // error instead of using unfilled memory.
    if (!FillRandom(std::span<std::uint8_t>(out, length)))
        return 0;
    return length;
}

// The state all functions here share, guarded by lock. key owns library memory only while
// keyLoaded is true, and hash may be fed only while hashing is true. r and s keep the last
// complete signature until another one succeeds.
struct SignatureModule {
    std::mutex lock;
    bool started = false;
    bool keyLoaded = false;
    ecc_key key{};
    int prng = -1;
    prng_state prngState{}; // unused by the platform source, passed for form
    int method = 0;         // of the running hash: 1 RIPEMD-160, 2 SHA-256
    bool hashing = false;
    hash_state hash{};
    std::string r;
    std::string s;
    std::array<std::uint32_t, 256> randomCounts{};
};

SignatureModule& Module()
{
    static SignatureModule module;
    return module;
}

// The caller must hold the lock, which is not recursive. The flag prevents a second free of the
// same key, so calling this without a key does no harm.
void FreeKeyLocked(SignatureModule& m)
{
    if (m.keyLoaded) {
        ecc_free(&m.key);
        m.keyLoaded = false;
    }
}

std::string HexUpper(std::span<const std::uint8_t> bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The high half comes first: 0x4F gives "4F".
    for (std::uint8_t b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0x0F];
    }
    return out;
}

// MacAddress1 as 21 UTF-16 units, zero-padded: the device identity of the key files.
std::array<std::uint8_t, 2 * IDENTITY_UNITS> DeviceIdentity()
{
    std::array<std::uint8_t, 2 * IDENTITY_UNITS> out{};
    std::u16string units = Utf8ToUtf16(GetText(Var::MacAddress1));
    // At most 20 units are taken, so the 21st stays zero and ends the text. Each unit is stored
    // low byte first: 'A' becomes 41 00. ReadKeyFile compares these bytes, so key files stop
    // matching when MacAddress1 changes.
    for (std::size_t i = 0; i < units.size() && i + 1 < IDENTITY_UNITS; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    return out;
}

// Writes the header and the key in one go. The tag must have three characters, as exactly three
// bytes are taken from it. A key that ReadKeyFile would refuse for its length is not written at
// all.
bool WriteKeyFile(const char* devicePath, const char* tag, std::span<const std::uint8_t> key,
                  FileAccess access)
{
    if (key.empty() || key.size() > SIGNATURE_KEY_LIMIT)
        return false;
    ByteWriter writer(HEADER_SIZE + key.size());
    writer.WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>(tag), 3));
    writer.WriteU32Le(static_cast<std::uint32_t>(GetTime(Var::CurrentLocalTime)));
    writer.WriteBytes(DeviceIdentity());
    writer.WriteU32Le(static_cast<std::uint32_t>(key.size()));
    writer.WriteBytes(key);
    return WriteFileAtomic(DevicePath::MapOrEmpty(devicePath), writer.Bytes(), nullptr, access);
}

// The key of one file when its tag and device identity match; the creation time into created.
bool ReadKeyFile(const char* devicePath, const char* tag, std::vector<std::uint8_t>& key,
                 std::uint32_t& created)
{
    std::vector<std::uint8_t> data;
    // With at least a whole header present, the fixed reads below stay inside the data.
    if (!ReadWholeFile(DevicePath::MapOrEmpty(devicePath), data) || data.size() < HEADER_SIZE)
        return false;
    ByteReader reader(data);
    std::array<std::uint8_t, 3> fileTag{};
    std::array<std::uint8_t, 2 * IDENTITY_UNITS> identity{};
    reader.ReadBytes(fileTag);
    // Set before the checks, so the time counts only when the function returns true.
    created = reader.ReadU32Le();
    reader.ReadBytes(identity);
    std::uint32_t length = reader.ReadU32Le();
    // The size was checked above, so the subtraction cannot wrap: a file of 60 bytes has room for
    // a key of 7. Bytes after the key are ignored.
    if (std::memcmp(fileTag.data(), tag, 3) != 0 || identity != DeviceIdentity() || length == 0 ||
        length > SIGNATURE_KEY_LIMIT || data.size() - HEADER_SIZE < length)
        return false;
    key.assign(data.begin() + HEADER_SIZE, data.begin() + HEADER_SIZE + length);
    return true;
}

bool ExportX963(ecc_key& key, std::vector<std::uint8_t>& out)
{
    // The library gets the full buffer and writes the true length back, to which the vector is
    // then cut.
    out.resize(SIGNATURE_KEY_LIMIT);
    unsigned long length = out.size();
    if (ecc_ansi_x963_export(&key, out.data(), &length) != CRYPT_OK)
        return false;
    out.resize(length);
    return true;
}

// Exports in the library's own format, which ecc_import reads back; type chooses the public part
// or the private key.
bool ExportKey(ecc_key& key, int type, std::vector<std::uint8_t>& out)
{
    out.resize(SIGNATURE_KEY_LIMIT);
    unsigned long length = out.size();
    if (ecc_export(out.data(), &length, type, &key) != CRYPT_OK)
        return false;
    out.resize(length);
    return true;
}

void SavePVarsOnce()
{
    // A failed save leaves status 1 to the variable files; the values stay in memory.
    (void)SavePVars();
}

// Sets a text and tells whether it changed.
bool Update(VarTextId id, const std::string& text)
{
    // An equal text is not set again, so the result tells the caller whether a save is needed.
    if (GetText(id) == text)
        return false;
    SetText(id, text);
    return true;
}

bool Update(VarU16Id id, std::uint16_t value)
{
    if (GetU16(id) == value)
        return false;
    SetU16(id, value);
    return true;
}

bool Update(VarTimeId id, std::int64_t value)
{
    if (GetTime(id) == value)
        return false;
    SetTime(id, value);
    return true;
}

// Whether the loaded private key signs what publicKey verifies. The private-key file carries a
// copy of the public point beside the private number, and the import checks neither against the
// other: only a signature shows that the number belongs to the point.
bool SignsForLocked(SignatureModule& m, ecc_key& publicKey)
{
    // The content of the digest does not matter, as only the match of the two keys is tested.
    std::array<std::uint8_t, SIGNED_DIGEST_LIMIT> digest{};
    digest.fill(0x5A);
    std::array<std::uint8_t, SIGNATURE_KEY_LIMIT> signature{};
    unsigned long length = signature.size();
    // ecc_verify_hash also returns CRYPT_OK for a signature that does not fit and reports that
    // only here, so both have to be checked.
    int valid = 0;
    return ecc_sign_hash(digest.data(), digest.size(), signature.data(), &length, &m.prngState,
                         m.prng, &m.key) == CRYPT_OK &&
           ecc_verify_hash(signature.data(), length, digest.data(), digest.size(), &valid,
                           &publicKey) == CRYPT_OK &&
           valid == 1;
}

// Three parts of X, then three of Y: PublishPublicKey finds part p of coordinate c at 3 * c + p.
const VarTextId KEY_TEXTS[6] = {Var::SignPubKeyX_0, Var::SignPubKeyX_1, Var::SignPubKeyX_2,
                                Var::SignPubKeyY_0, Var::SignPubKeyY_1, Var::SignPubKeyY_2};

} // namespace

int SignatureInit()
{
    SignatureModule& m = Module();
    std::lock_guard lock(m.lock);
    std::filesystem::path folder = DevicePath::MapOrEmpty(SIGNATURE_FOLDER);
    // A folder that cannot be made shows when the keys are written; one left open to others is
    // only said, as the private key in it is closed on its own.
    std::string folderError;
    if (!MakeOwnerOnlyFolder(folder, &folderError))
        LogPrintf(LogChannel("Gc"), "%s", folderError.c_str());
    std::string names[2] = {"debug.cfg", "license.kvq"};
    (void)RemoveAtomicWriteLeftovers(folder, names, NameCase::Folded);
    // The private key of an older version may be open to others.
    std::string closeError;
    if (!CloseToOwner(DevicePath::MapOrEmpty(SIGNATURE_PRIVATE_FILE), &closeError))
        LogPrintf(LogChannel("Gc"), "%s", closeError.c_str());
    // The folder and file steps above run on each call, the registrations only once until
    // SignatureExit resets the flag.
    if (!m.started) {
        // The library does its big-number arithmetic for ECC through ltc_mp, so it must be set
        // before a key is made or imported.
        ltc_mp = ltm_desc;
        // A copy of the sprng descriptor with only the read function replaced, so making keys and
        // signing draw their bytes from ReadPlatformRandom.
        static ltc_prng_descriptor platformPrng = [] {
            ltc_prng_descriptor desc = sprng_desc;
            desc.read = ReadPlatformRandom;
            return desc;
        }();
        m.prng = register_prng(&platformPrng);
        register_hash(&rmd160_desc);
        register_hash(&sha256_desc);
        m.started = true;
    }
    return 1;
}

// Returns 1 only when the private key is loaded and fits the public point. The old key is freed
// first, so after any failure the module has no key and IsSigningActive gives 0.
int LoadSignatureKeys()
{
    SignatureModule& m = Module();
    std::vector<std::uint8_t> publicBytes, privateBytes, publicPoint, privatePoint;
    std::uint32_t publicCreated = 0, privateCreated = 0;
    {
        std::lock_guard lock(m.lock);
        FreeKeyLocked(m);
        if (!m.started)
            return 0;
        if (!ReadKeyFile(SIGNATURE_PUBLIC_FILE, "DEB", publicBytes, publicCreated) ||
            !ReadKeyFile(SIGNATURE_PRIVATE_FILE, "LIC", privateBytes, privateCreated))
            return 0;
        ecc_key publicKey{};
        if (ecc_import(publicBytes.data(), publicBytes.size(), &publicKey) != CRYPT_OK)
            return 0;
        // The library imports a key of any of its curves; a key of another curve than P-192
        // would sign what no central station can verify, and its point cannot be published.
        if (!ExportX963(publicKey, publicPoint) || publicPoint.size() != 1 + 2 * COORDINATE_BYTES ||
            ecc_import(privateBytes.data(), privateBytes.size(), &m.key) != CRYPT_OK) {
            // The import into m.key is the last of the conditions, so when one fails only the
            // public key is there to be freed.
            ecc_free(&publicKey);
            return 0;
        }
        // Set before the check, because FreeKeyLocked frees the key only when this flag is true.
        m.keyLoaded = true;
        // A private key that does not belong to the published one would sign what no central
        // station can verify.
        const bool belongs = m.key.type == PK_PRIVATE && ExportX963(m.key, privatePoint) &&
                             privatePoint == publicPoint && SignsForLocked(m, publicKey);
        ecc_free(&publicKey);
        if (!belongs) {
            FreeKeyLocked(m);
            return 0;
        }
    }
    // The lock is released by now, so a slow save does not hold up a caller that signs.
    if (Update(Var::SignZeitErzeugung, static_cast<std::int64_t>(publicCreated)))
        SavePVarsOnce();
    return PublishPublicKey(publicPoint);
}

void CheckSignatureKeys()
{
    bool loaded = LoadSignatureKeys() == 1;
    // Missing keys matter only when a signing method is chosen; with method 0 the status is taken
    // back.
    SetStatus(Status::SignatureKeyLoad, !loaded && GetU16(Var::SignMethodik) != 0, -1);
}

int GenerateSignatureKeys()
{
    SetTime(Var::SignZeitErzeugung, GetTime(Var::CurrentLocalTime));
    SavePVarsOnce();
    SignatureModule& m = Module();
    std::vector<std::uint8_t> publicBytes, privateBytes, point;
    {
        std::lock_guard lock(m.lock);
        if (!m.started)
            return 0;
        // The old key is given up before the new one exists, so a failure up to the import of the
        // new private key leaves the module unable to sign.
        FreeKeyLocked(m);
        ecc_key fresh{};
        if (ecc_make_key(&m.prngState, m.prng, static_cast<int>(COORDINATE_BYTES), &fresh) !=
            CRYPT_OK)
            return 0;
        bool ok =
            ExportKey(fresh, PK_PUBLIC, publicBytes) && ExportKey(fresh, PK_PRIVATE, privateBytes);
        // From here the pair exists only as the exported bytes. The key in use is imported from
        // the same bytes that go to the file, so an export that cannot be read back fails now and
        // not at the next load.
        ecc_free(&fresh);
        if (!ok)
            return 0;
        // The public file first, checked by importing it again; the private one readable by
        // the program's user only.
        ecc_key check{};
        if (!WriteKeyFile(SIGNATURE_PUBLIC_FILE, "DEB", publicBytes, FileAccess::Shared) ||
            ecc_import(publicBytes.data(), publicBytes.size(), &check) != CRYPT_OK)
            return 0;
        ecc_free(&check);
        if (!WriteKeyFile(SIGNATURE_PRIVATE_FILE, "LIC", privateBytes, FileAccess::OwnerOnly) ||
            ecc_import(privateBytes.data(), privateBytes.size(), &m.key) != CRYPT_OK)
            return 0;
        m.keyLoaded = true;
        if (!ExportX963(m.key, point))
            return 0;
    }
    return PublishPublicKey(point);
}

int PublishPublicKey(std::span<const std::uint8_t> x963)
{
    // An uncompressed point is 0x04 followed by X and Y of equal length, which makes its size odd.
    if (x963.size() < 3 || x963.size() > 59 || x963.size() % 2 == 0 || x963[0] != 0x04)
        return 0;
    std::size_t n = (x963.size() - 1) / 2;
    std::span<const std::uint8_t> coordinates[2] = {x963.subspan(1, n), x963.subspan(1 + n, n)};
    for (int c = 0; c < 2; ++c) {
        std::span<const std::uint8_t> bytes = coordinates[c];
        // A P-192 point of 49 bytes has n = 24, so each coordinate splits into 10, 10 and 4 bytes,
        // that is 20, 20 and 8 digits. The limits to n keep shorter coordinates in range: n = 8
        // fills the first part and leaves the others empty.
        std::size_t parts[3][2] = {{0, 10}, {10, 20}, {20, n}};
        for (int p = 0; p < 3; ++p) {
            std::size_t from = std::min(parts[p][0], n);
            std::size_t to = std::min(parts[p][1], n);
            SetText(KEY_TEXTS[3 * c + p], HexUpper(bytes.subspan(from, to - from)));
        }
    }
    return 1;
}

void UpdateSignatureState()
{
    std::uint16_t method = GetU16(Var::SignMethodik);
    bool changed = false;
    if (method != 0) {
        // Method 1 is published as 0 and any other as 1, as in the first character of
        // FormatSignatureField. The |= lets each Update run even after an earlier one reported a
        // change.
        changed |= Update(Var::SignDfueMethodik, method == 1 ? 0 : 1);
        changed |= Update(Var::SignDfueSigniert, 1);
    } else {
        // Only the variables are emptied; the key files and a loaded key stay. The texts return
        // when PublishPublicKey runs again, after loading or generating.
        for (VarTextId id : KEY_TEXTS)
            changed |= Update(id, "");
        changed |= Update(Var::SignZeitErzeugung, 0);
        changed |= Update(Var::SignDfueSigniert, 0);
        changed |= Update(Var::SignDfueMethodik, 0);
        SetStatus(Status::SignatureKeyLoad, false, -1);
    }
    // Saved only on a change: the card would wear under a save each second.
    if (changed)
        SavePVarsOnce();
}

int IsSigningActive()
{
    SignatureModule& m = Module();
    std::lock_guard lock(m.lock);
    // The answer may be out of date once the lock is released, so SignHashFinal checks the key
    // again.
    return GetU16(Var::SignMethodik) != 0 && m.started && m.keyLoaded ? 1 : 0;
}

int SignHashInit()
{
    SignatureModule& m = Module();
    std::lock_guard lock(m.lock);
    int method = GetU16(Var::SignMethodik);
    // Cleared first, so that after a refused start no update can go on with an older hash.
    m.hashing = false;
    if (!m.started || (method != 1 && method != 2))
        return 0;
    int result = method == 1 ? rmd160_init(&m.hash) : sha256_init(&m.hash);
    if (result != CRYPT_OK)
        return 0;
    // Kept with the hash, so a change of SignMethodik midway does not send a running state to the
    // other hash's functions.
    m.method = method;
    m.hashing = true;
    return 1;
}

int SignHashUpdate(const std::uint8_t* bytes, std::size_t length)
{
    SignatureModule& m = Module();
    std::lock_guard lock(m.lock);
    // An empty piece also returns 0 but leaves the running hash as it was, so the sequence can go
    // on.
    if (!m.hashing || bytes == nullptr || length == 0)
        return 0;
    int result = m.method == 1 ? rmd160_process(&m.hash, bytes, length)
                               : sha256_process(&m.hash, bytes, length);
    return result == CRYPT_OK ? 1 : 0;
}

int SignHashFinal()
{
    SignatureModule& m = Module();
    std::lock_guard lock(m.lock);
    if (!m.hashing)
        return 0;
    // Reset before the steps that can fail: after this call a new SignHashInit is needed, whatever
    // the result.
    m.hashing = false;
    std::array<std::uint8_t, 32> digest{};
    std::size_t digestLength = m.method == 1 ? 20 : 32;
    int result =
        m.method == 1 ? rmd160_done(&m.hash, digest.data()) : sha256_done(&m.hash, digest.data());
    if (result != CRYPT_OK || !m.keyLoaded)
        return 0;
    // A SHA-256 digest is cut from 32 bytes to its first 24, the size of the curve's numbers; the
    // 20 bytes of RIPEMD-160 are signed whole.
    digestLength = std::min(digestLength, SIGNED_DIGEST_LIMIT);
    std::array<std::uint8_t, SIGNATURE_KEY_LIMIT> signature{};
    unsigned long signatureLength = signature.size();
    if (ecc_sign_hash(digest.data(), digestLength, signature.data(), &signatureLength, &m.prngState,
                      m.prng, &m.key) != CRYPT_OK)
        return 0;
    // Split into locals first, so a failure leaves the previous signature in the module.
    std::string r, s;
    if (!SplitSignature(std::span(signature.data(), signatureLength), r, s))
        return 0;
    m.r = std::move(r);
    m.s = std::move(s);
    return 1;
}

// Takes a DER signature apart into its two numbers as hex text. r and s may already be changed
// when the result is false, so the caller must not use them then.
bool SplitSignature(std::span<const std::uint8_t> der, std::string& r, std::string& s)
{
    // 0x30 is followed by the length of the rest: a signature of 56 bytes must say 54.
    if (der.size() < 2 || der[0] != 0x30 || der[1] != der.size() - 2)
        return false;
    std::size_t pos = 2;
    std::string* outs[2] = {&r, &s};
    for (std::string* out : outs) {
        if (pos + 2 > der.size() || der[pos] != 0x02)
            return false;
        std::size_t length = der[pos + 1];
        pos += 2;
        if (length == 0 || pos + length > der.size())
            return false;
        std::span<const std::uint8_t> value = der.subspan(pos, length);
        // DER puts a zero before a number whose top bit is set, which makes 25 bytes of 24.
        // Shorter numbers are not padded, so the text can have fewer than 48 digits.
        while (value.size() > COORDINATE_BYTES && value[0] == 0)
            value = value.subspan(1);
        *out = HexUpper(value);
        pos += length;
    }
    // Bytes left over after the second number make the whole signature invalid.
    return pos == der.size();
}

std::size_t FormatSignatureField(std::string& out)
{
    std::string r, s;
    {
        // Both texts are copied under one lock, so they belong to the same signature.
        SignatureModule& m = Module();
        std::lock_guard lock(m.lock);
        r = m.r;
        s = m.s;
    }
    DateTime t;
    // The creation time counts local seconds; broken down without a zone it shows the local
    // calendar values.
    LockedGmTime(t, GetTime(Var::SignZeitErzeugung));
    char head[32];
    // The head has 15 characters: the method digit, a semicolon, six fields of two digits and a
    // semicolon. The year keeps its last two digits, so 2031 shows as 31.
    std::snprintf(head, sizeof head, "%c;%02d%02d%02d%02d%02d%02d;",
                  GetU16(Var::SignMethodik) == 1 ? '0' : '1', static_cast<int>(t.year % 100),
                  t.month, t.day, t.hour, t.minute, t.second);
    out = head + r + ";" + s;
    return out.size();
}

std::size_t GetSignatureSender(std::string& out)
{
    char buffer[64];
    // A sender that cannot be converted gives an empty text, not a partly filled buffer.
    if (!ToDsfgText(GetText(Var::SignAbsender), buffer, sizeof buffer))
        buffer[0] = '\0';
    out = buffer;
    return out.size();
}

void SignatureExit()
{
    SignatureModule& m = Module();
    std::lock_guard lock(m.lock);
    FreeKeyLocked(m);
    m.hashing = false;
    // Loading, generating and SignHashInit now return 0 until SignatureInit has run again. The
    // last r and s stay readable.
    m.started = false;
}

void ClearRandomStatistics()
{
    SignatureModule& m = Module();
    std::lock_guard lock(m.lock);
    m.randomCounts.fill(0);
}

void SampleRandomStatistics()
{
    // Drawn before the lock is taken, so a slow source does not hold up signing. A failed draw
    // counts nothing. With 256 bytes over 256 possible values, each counter grows by one per call
    // on average.
    std::array<std::uint8_t, 256> bytes{};
    if (!FillRandom(bytes))
        return;
    SignatureModule& m = Module();
    std::lock_guard lock(m.lock);
    for (std::uint8_t b : bytes)
        ++m.randomCounts[b];
}
