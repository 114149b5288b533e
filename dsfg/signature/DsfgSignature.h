#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The data signature of DSfG telegrams sent to a central station: an ECC key pair of 192 bits
// (curve P-192) in two files of "\SDCARD\Signatur\", the public key published in the variables
// SignPubKeyX_0..2 and SignPubKeyY_0..2, and the signing of the telegram data hashed with
// RIPEMD-160 (SignMethodik 1) or SHA-256 (2, the digest cut to 24 bytes). Status 35 tells the
// operator that signing is on without a usable key.
//
// Key files, little-endian: a 3-byte tag ("DEB" public, "LIC" private), u32 creation time (low 32
// bits of local-time seconds), the device identity (MacAddress1 as 21 UTF-16 units, zero-padded),
// u32 key length n <= 1024, then the key in the cryptography library's export form. A key pair
// written on another device (another identity) is not loaded; the private key must belong to the
// public one. The private-key file is readable by the program's user only, in a folder only it
// can enter.
//
// One lock guards the loaded key and the running hash: key generation (GUI or protocol thread),
// loading, signing (DSfG manager thread) and the tick's state update may run on any thread.

inline constexpr const char* SIGNATURE_FOLDER = "\\SDCARD\\Signatur";
inline constexpr const char* SIGNATURE_PUBLIC_FILE = "\\SDCARD\\Signatur\\debug.cfg";
inline constexpr const char* SIGNATURE_PRIVATE_FILE = "\\SDCARD\\Signatur\\license.kvq";
inline constexpr std::size_t SIGNATURE_KEY_LIMIT = 1024;

// Once per process: creates the key folder (mode 0700) when missing, closes the private key file
// to everyone but the program's user, removes the temporary files an interrupted key write left,
// sets up the cryptography library; returns 1.
int SignatureInit();
// At start-up after SignatureInit, and when SignMethodik changes: loads the keys; status 35 is
// raised when that fails while SignMethodik is not 0, else cleared.
void CheckSignatureKeys();
// Frees a loaded key, then loads and checks both key files and publishes the public key; 1 on
// success.
int LoadSignatureKeys();
// Makes a new key pair, writes both files, loads it and publishes it; 1 on success. The change of
// SignNeuerSchluessel calls it.
int GenerateSignatureKeys();
// The public key's ANSI X9.63 form (0x04, x, y) into the six key texts; 1 on success.
int PublishPublicKey(std::span<const std::uint8_t> x963);
// Once a second: keeps SignDfueSigniert, SignDfueMethodik and the key texts in line with
// SignMethodik, saving the P variables only when one of them changed.
void UpdateSignatureState();
// 1 while SignMethodik is not 0, the module is set up and a private key is loaded.
int IsSigningActive();

// The signature of one telegram: start, add its data texts, finish (hash and sign). Each returns
// 1 on success; after SignHashFinal the field of the last signature is ready.
int SignHashInit();
int SignHashUpdate(const std::uint8_t* bytes, std::size_t length);
int SignHashFinal();
// The header field "M;yymmddhhmmss;R;S" of the last signature (M '0' for RIPEMD-160, else '1';
// the key's creation time); its length.
std::size_t FormatSignatureField(std::string& out);
// SignAbsender as DSfG text; its length.
std::size_t GetSignatureSender(std::string& out);
// At program end: frees the loaded key.
void SignatureExit();

// A DER SEQUENCE of the INTEGERs R and S into upper-case hexadecimal texts, leading zero bytes
// dropped while a value is longer than 24 bytes; false for any other form.
bool SplitSignature(std::span<const std::uint8_t> der, std::string& r, std::string& s);

// Counters of the byte values drawn from the random source: zeroed at start-up, 256 bytes drawn
// and counted each second.
void ClearRandomStatistics();
void SampleRandomStatistics();
