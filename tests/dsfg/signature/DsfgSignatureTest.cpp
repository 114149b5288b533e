/*
 * Checks signing from the key pair to the signature field, with the openssl program as independent
 * judge of the result. Keys are generated or loaded first, which also publishes the public point
 * in six text variables; then a telegram is hashed in pieces, signed and formatted as a field. The
 * tests share variables, statuses and key files with the code, so the fixture resets the variables
 * and statuses and starts signing before each test and ends it afterwards. Spoiled key files show
 * when a pair must be refused.
 */
#include "dsfg/signature/DsfgSignature.h"

#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/File.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Two digits make one byte; a single digit left at the end is dropped, and an empty text gives no
// bytes.
std::vector<std::uint8_t> FromHex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A DER INTEGER of value (a leading zero byte is kept as given).
std::vector<std::uint8_t> DerInteger(const std::vector<std::uint8_t>& value)
{
    // The length is one byte, which DER allows up to 127. The numbers here have at most 25 bytes.
    std::vector<std::uint8_t> out = {0x02, static_cast<std::uint8_t>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

std::vector<std::uint8_t> DerSequence(const std::vector<std::uint8_t>& r,
                                      const std::vector<std::uint8_t>& s)
{
    std::vector<std::uint8_t> body = DerInteger(r);
    std::vector<std::uint8_t> second = DerInteger(s);
    body.insert(body.end(), second.begin(), second.end());
    // Two numbers of 25 bytes make a body of 2 * (2 + 25) = 54 bytes, so the one-byte length
    // suffices here too.
    std::vector<std::uint8_t> out = {0x30, static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    // The stream replaces an existing file and is closed on return, so whoever reads the file next
    // finds all the bytes.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A key file of this device ("00-1A-2B-3C-4D-5E") holding the key given in hexadecimal.
std::vector<std::uint8_t> KeyFile(const char* tag, const std::string& keyHex)
{
    // The layout is a tag of 3 bytes, the time 1709210096 in 4 bytes with the lowest first, the
    // identity in 42, the key's length in 4, then the key. The key thus starts at byte 53, and a
    // file cut to 60 bytes keeps only 7 bytes of it.
    const std::vector<std::uint8_t> key = FromHex(keyHex);
    std::vector<std::uint8_t> out(tag, tag + 3);
    out.insert(out.end(), {0xF0, 0x79, 0xE0, 0x65});
    const std::string identity = "00-1A-2B-3C-4D-5E";
    // The identity takes 21 UTF-16 units, low byte first: its 17 characters, then four zero units.
    for (std::size_t i = 0; i < 21; ++i)
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(i < identity.size() ? identity[i] : 0), 0});
    // The length is written with its lowest byte first, like the time.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(key.size() >> (8 * i)));
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

// A key pair of curve P-256 in the cryptography library's export form.
constexpr const char* P256_PUBLIC =
    "304D03020700020120022100BC60F0C72200AD8FC36A1508D792CAF153703DA15AA12E33A881C40A19DD11C802"
    "2100D0B232708659D8737540033CBFC09C6BEC5ECCD47A1B3909551C6D8A3AA7C73C";
constexpr const char* P256_PRIVATE =
    "306F03020780020120022100BC60F0C72200AD8FC36A1508D792CAF153703DA15AA12E33A881C40A19DD11C802"
    "2100D0B232708659D8737540033CBFC09C6BEC5ECCD47A1B3909551C6D8A3AA7C73C02205C6F876C8C7D02891E"
    "2FAB3191D8DB3D2221A69340E333DA526ECE0809FCEDE9";

// The published key (the six texts) as the DER public key of curve P-192, in hexadecimal.
std::string PublishedKeyDerHex()
{
    // 04 marks an uncompressed point. Each coordinate is 20 + 20 + 8 = 48 digits, or 24 bytes, so
    // the point has 49 bytes. The lengths in the fixed header count on exactly that and fit no
    // other curve size.
    std::string point = "04" + GetText(Var::SignPubKeyX_0) + GetText(Var::SignPubKeyX_1) +
                        GetText(Var::SignPubKeyX_2) + GetText(Var::SignPubKeyY_0) +
                        GetText(Var::SignPubKeyY_1) + GetText(Var::SignPubKeyY_2);
    return "3049301306072A8648CE3D020106082A8648CE3D030101033200" + point;
}

class DsfgSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Variables and statuses belong to the whole process, so values from an earlier test would
        // otherwise carry over.
        ResetAllVarsToDefault();
        ResetStatusTables();
        SetText(Var::MacAddress1, "00-1A-2B-3C-4D-5E");
        // The fixed time becomes the creation time of generated keys, which the tests expect in
        // the variable, the key file and the signature field.
        SetTime(Var::CurrentLocalTime, 1709210096); // 29.02.2024 12:34:56 local
        SetU16(Var::SignMethodik, 2);
        ASSERT_EQ(SignatureInit(), 1);
    }
    // Runs before the device folder is removed, since members are destroyed only after TearDown.
    void TearDown() override { SignatureExit(); }

    // Signs data (in two pieces, as blocks of a telegram come) and checks the field with openssl
    // against the published key.
    void ExpectOpensslVerifies(const std::string& data, const char* digest)
    {
        ASSERT_EQ(SignHashInit(), 1);
        // For an odd length the second piece is one byte longer, so no byte is lost.
        std::size_t half = data.size() / 2;
        ASSERT_EQ(SignHashUpdate(reinterpret_cast<const std::uint8_t*>(data.data()), half), 1);
        ASSERT_EQ(SignHashUpdate(reinterpret_cast<const std::uint8_t*>(data.data()) + half,
                                 data.size() - half),
                  1);
        ASSERT_EQ(SignHashFinal(), 1);
        std::string field;
        FormatSignatureField(field);
        // "M;yymmddhhmmss;R;S"
        std::size_t a = field.find(';', 2);
        std::size_t b = field.find(';', a + 1);
        ASSERT_NE(b, std::string::npos) << field;
        std::vector<std::uint8_t> r = FromHex(field.substr(a + 1, b - a - 1));
        std::vector<std::uint8_t> s = FromHex(field.substr(b + 1));
        // DER wants a leading zero before a value whose top bit is set.
        if (r[0] & 0x80)
            r.insert(r.begin(), 0);
        if (s[0] & 0x80)
            s.insert(s.begin(), 0);
        fs::path dir = device.Root();
        // openssl wants the signature as a DER sequence, not as the two hexadecimal texts of the
        // field, so the pair is packed again here.
        WriteBytes(dir / "sig.der", DerSequence(r, s));
        WriteBytes(dir / "pub.der", FromHex(PublishedKeyDerHex()));
        WriteBytes(dir / "data", std::vector<std::uint8_t>(data.begin(), data.end()));
        // The key is first turned into PEM for the verification. The && chain makes a failed
        // conversion fail the test as well, and exit status 0 means that the signature verifies.
        std::string command = "cd '" + dir.string() +
                              "' && openssl pkey -pubin -inform DER -in pub.der -out pub.pem "
                              "&& openssl dgst -" +
                              digest + " -verify pub.pem -signature sig.der data >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << field;
    }

    TempDevice device;
};

} // namespace

TEST(SplitSignature, TakesTheTwoIntegersOfTheDerSequence)
{
    // The 25 bytes are a zero and 24 times AB, so r loses the zero and has 48 digits. The 23 bytes
    // are not padded, so s has only 46.
    std::vector<std::uint8_t> v25(25, 0xAB), v23(23, 0x12), v24(24, 0x7F);
    v25[0] = 0; // the sign byte of a value whose top bit is set
    std::string r, s;
    ASSERT_TRUE(SplitSignature(DerSequence(v25, v23), r, s));
    auto repeat = [](const char* pair, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += pair;
        return out;
    };
    EXPECT_EQ(r, repeat("AB", 24));
    EXPECT_EQ(s, repeat("12", 23));
    ASSERT_TRUE(SplitSignature(DerSequence(v24, v24), r, s));
    // The top byte 7F needs no sign byte, so all 24 bytes belong to the number.
    EXPECT_EQ(r.size(), 48u);

    // The body has 26 + 25 = 51 bytes. Each bad case below departs from this sequence, except the
    // empty one.
    std::vector<std::uint8_t> good = DerSequence(v24, v23);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> der;
    } bad[] = {
        {"no sequence tag",
         [&] {
             auto d = good;
             d[0] = 0x31;
             return d;
         }()},
        {"wrong total length",
         [&] {
             auto d = good;
             d[1] += 1;
             return d;
         }()},
        {"a byte too many",
         [&] {
             auto d = good;
             d.push_back(0);
             // The total length is raised along with the added byte, so it is right again and only
             // the leftover byte behind the second integer is wrong.
             d[1] += 1;
             return d;
         }()},
        {"no integer tag",
         [&] {
             auto d = good;
             d[2] = 0x04;
             return d;
         }()},
        {"cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 10)},
        {"empty", {}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        // Only the refusal is checked, not what r and s hold after it.
        EXPECT_FALSE(SplitSignature(c.der, r, s));
    }
}

TEST_F(DsfgSignatureTest, PublishesTheKeyInTwentyTwentyAndEightDigits)
{
    // One format byte and two coordinates of 24 bytes. The bytes are numbered 1 to 48, so the
    // expected texts show where each part starts: X at 01, 0B and 15, Y from 19.
    std::vector<std::uint8_t> point(49);
    point[0] = 0x04;
    for (std::size_t i = 1; i < point.size(); ++i)
        point[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(PublishPublicKey(point), 1);
    EXPECT_EQ(GetText(Var::SignPubKeyX_0), "0102030405060708090A");
    EXPECT_EQ(GetText(Var::SignPubKeyX_1), "0B0C0D0E0F1011121314");
    EXPECT_EQ(GetText(Var::SignPubKeyX_2), "15161718");
    EXPECT_EQ(GetText(Var::SignPubKeyY_0), "191A1B1C1D1E1F202122");
    EXPECT_EQ(GetText(Var::SignPubKeyY_2), "2D2E2F30");

    // 02 marks a compressed point, which has no Y coordinate to publish.
    point[0] = 0x02;
    EXPECT_EQ(PublishPublicKey(point), 0);
    point[0] = 0x04;
    point.pop_back();
    EXPECT_EQ(PublishPublicKey(point), 0); // even length
    // One byte has an odd length like a proper point, but no coordinates follow, so this needs a
    // check of its own.
    EXPECT_EQ(PublishPublicKey(std::vector<std::uint8_t>{0x04}), 0);
}

TEST_F(DsfgSignatureTest, ANewKeySignsWhatOpensslVerifiesWithBothMethods)
{
    ASSERT_EQ(GenerateSignatureKeys(), 1);
    // Generating is enough to make signing active; no separate load is needed.
    EXPECT_EQ(IsSigningActive(), 1);
    EXPECT_EQ(GetText(Var::SignPubKeyX_0).size(), 20u);
    EXPECT_EQ(GetText(Var::SignPubKeyY_2).size(), 8u);
    EXPECT_EQ(GetTime(Var::SignZeitErzeugung), 1709210096);

    // SHA-256, cut to 24 bytes before signing; the field starts with 1 and the key's time.
    ExpectOpensslVerifies("aaa\x1fQ1\x1d"
                          "abb\x1fRU6100 Stream1\x1c",
                          "sha256");
    std::string field;
    FormatSignatureField(field);
    EXPECT_EQ(field.substr(0, 15), "1;240229123456;");

    // The same key pair serves both methods. The field shows the setting less one: 2 gives "1;", 1
    // gives "0;".
    SetU16(Var::SignMethodik, 1);
    // 3000 bytes are split at 1500, which is no multiple of the digest's 64-byte block, so the
    // hash must carry a partial block from one piece to the next. The digest has 20 bytes and
    // needs no cutting.
    ExpectOpensslVerifies(std::string(3000, 'x'), "ripemd160");
    FormatSignatureField(field);
    EXPECT_EQ(field.substr(0, 2), "0;");

    SetU16(Var::SignMethodik, 0);
    // With the method at 0 a signature cannot even be begun, though a key pair was generated
    // before.
    EXPECT_EQ(SignHashInit(), 0);
    EXPECT_EQ(IsSigningActive(), 0);
}

TEST_F(DsfgSignatureTest, KeyFilesAreReadableByTheProgramOnlyAndLoadAgain)
{
    ASSERT_EQ(GenerateSignatureKeys(), 1);
    fs::path folder = device.Map(SIGNATURE_FOLDER);
    // The mask leaves out the set-id and sticky bits, so only the access rights are compared.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(device.Map(SIGNATURE_PRIVATE_FILE)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(device.Map(SIGNATURE_PRIVATE_FILE), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "LIC");
    ASSERT_TRUE(ReadWholeFile(device.Map(SIGNATURE_PUBLIC_FILE), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "DEB");
    // Time, then the identity as UTF-16: '0', '0', '-', ...
    EXPECT_EQ(bytes[3] | bytes[4] << 8 | bytes[5] << 16 | bytes[6] << 24, 1709210096);
    EXPECT_EQ(bytes[7], '0');
    EXPECT_EQ(bytes[8], 0);
    // The identity starts at byte 7 with two bytes a character, so its third character is at 7 + 2
    // * 2 = 11.
    EXPECT_EQ(bytes[11], '-');

    std::string x = GetText(Var::SignPubKeyX_0);
    // With the published text and time emptied, the values expected below can only come from the
    // check publishing the key again.
    SetText(Var::SignPubKeyX_0, "");
    SetTime(Var::SignZeitErzeugung, 0);
    CheckSignatureKeys();
    EXPECT_EQ(GetText(Var::SignPubKeyX_0), x);
    EXPECT_EQ(GetTime(Var::SignZeitErzeugung), 1709210096);
    EXPECT_FALSE(IsStatusActive(Status::SignatureKeyLoad));
    EXPECT_EQ(IsSigningActive(), 1);
}

TEST_F(DsfgSignatureTest, KeysThatDoNotBelongHereAreNotLoaded)
{
    ASSERT_EQ(GenerateSignatureKeys(), 1);
    // Kept before the second generation replaces it: a well-formed public key file of this very
    // device whose private key is no longer there.
    std::vector<std::uint8_t> firstPublic;
    ASSERT_TRUE(ReadWholeFile(device.Map(SIGNATURE_PUBLIC_FILE), firstPublic));
    ASSERT_EQ(GenerateSignatureKeys(), 1);

    // spoil runs only after the loop has generated a new pair, so each case damages a good state.
    // status35 is false just where signing is off, as missing keys are then no error.
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::uint16_t method;
        bool status35;
    } cases[] = {
        {"another device", [] { SetText(Var::MacAddress1, "00-1A-2B-3C-4D-5F"); }, 2, true},
        {"another device, signing off", [] { SetText(Var::MacAddress1, "X"); }, 0, false},
        {"the public key of another pair",
         [&] { WriteBytes(device.Map(SIGNATURE_PUBLIC_FILE), firstPublic); }, 1, true},
        {"a private number that is not the public point's",
         [&] {
             std::vector<std::uint8_t> bytes;
             ASSERT_TRUE(ReadWholeFile(device.Map(SIGNATURE_PRIVATE_FILE), bytes));
             // One flipped bit leaves tag, identity and lengths intact, so only a comparison with
             // the public point can reveal it.
             bytes.back() ^= 1; // the private number is the file's last field
             WriteBytes(device.Map(SIGNATURE_PRIVATE_FILE), bytes);
         },
         2, true},
        {"no private key", [&] { fs::remove(device.Map(SIGNATURE_PRIVATE_FILE)); }, 2, true},
        {"a cut public file", [&] { fs::resize_file(device.Map(SIGNATURE_PUBLIC_FILE), 60); }, 2,
         true},
        {"a pair of another curve",
         [&] {
             // Tag and identity are right and the two keys belong together, which leaves the curve
             // as the reason to refuse them.
             WriteBytes(device.Map(SIGNATURE_PUBLIC_FILE), KeyFile("DEB", P256_PUBLIC));
             WriteBytes(device.Map(SIGNATURE_PRIVATE_FILE), KeyFile("LIC", P256_PRIVATE));
         },
         2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The method of the case before still holds here, so after the case with 0 the keys are
        // generated while signing is off.
        ASSERT_EQ(GenerateSignatureKeys(), 1);
        SetText(Var::MacAddress1, "00-1A-2B-3C-4D-5E");
        c.spoil();
        SetU16(Var::SignMethodik, c.method);
        CheckSignatureKeys();
        EXPECT_EQ(IsStatusActive(Status::SignatureKeyLoad), c.status35);
        EXPECT_EQ(IsSigningActive(), 0);
        // Loading directly fails too, even where the method is 0, so the refusal comes from the
        // keys and not from the setting.
        EXPECT_EQ(LoadSignatureKeys(), 0);
        // The next round generates its keys before it sets the address again, so they would
        // otherwise be made for the spoiled identity.
        SetText(Var::MacAddress1, "00-1A-2B-3C-4D-5E");
    }
}

TEST_F(DsfgSignatureTest, SigningOffEmptiesThePublishedStateAndClearsTheStatus)
{
    ASSERT_EQ(GenerateSignatureKeys(), 1);
    // Set by hand, so that its clearing can be seen once signing is off.
    SetStatus(Status::SignatureKeyLoad, true, -1);
    UpdateSignatureState();
    EXPECT_EQ(GetU16(Var::SignDfueSigniert), 1);
    EXPECT_EQ(GetU16(Var::SignDfueMethodik), 1);
    SetU16(Var::SignMethodik, 1);
    UpdateSignatureState();
    EXPECT_EQ(GetU16(Var::SignDfueMethodik), 0);
    // Each save replaces the file; a second with nothing changed saves nothing.
    fs::path pVars = device.Map("\\SDCard\\config\\PVars.bin");
    ASSERT_TRUE(fs::exists(pVars));
    // With the file removed, a save would show by the file being there again.
    fs::remove(pVars);
    UpdateSignatureState();
    EXPECT_FALSE(fs::exists(pVars));

    SetU16(Var::SignMethodik, 0);
    UpdateSignatureState();
    for (VarTextId id : {Var::SignPubKeyX_0, Var::SignPubKeyX_1, Var::SignPubKeyX_2,
                         Var::SignPubKeyY_0, Var::SignPubKeyY_1, Var::SignPubKeyY_2})
        EXPECT_EQ(GetText(id), "");
    EXPECT_EQ(GetTime(Var::SignZeitErzeugung), 0);
    EXPECT_EQ(GetU16(Var::SignDfueSigniert), 0);
    EXPECT_FALSE(IsStatusActive(Status::SignatureKeyLoad));

    // Switched on again, the keys are loaded and published at once.
    SetU16(Var::SignMethodik, 2);
    // No keys are generated in between, so switching signing off must have left the pair usable.
    CheckSignatureKeys();
    EXPECT_EQ(GetText(Var::SignPubKeyX_0).size(), 20u);
}

TEST_F(DsfgSignatureTest, TheSenderIsDsfgText)
{
    SetText(Var::SignAbsender, "Prüfstand §1");
    std::string sender;
    // The UTF-8 text has 14 bytes, as ü and § take two each. The DSfG text has one byte a
    // character, with ü as } and § as @, hence 12.
    EXPECT_EQ(GetSignatureSender(sender), 12u);
    EXPECT_EQ(sender, "Pr}fstand @1");
}
