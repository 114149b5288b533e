/*
 * Pins down which method and path pairs need credentials, how a path is cleaned, when the password
 * file exists and what it holds, and which digest answers fit a request. The digest tests build on
 * each other: first one parameter is read from the header, then its uri is matched to path and
 * query, then the whole answer is checked against a response that DigestAnswer computes. Table
 * rows run under a trace, so a failing row names itself. The password file test alone sets a
 * program variable and writes files, and its steps must keep their order, since each starts from
 * the file the last one left.
 */
#include "net/web/WebAccess.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/File.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <civetweb.h>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Two rules meet here. The cleaned path is compared by its beginning and without regard to case,
// so "/x/..//protected/./index.html" counts as "/protected/index.html", while
// "/chrom/protected/a.dat" has the word too late and "/protecte" is too short. PUT and DELETE of
// the user list need credentials as well, but there the cleaned path must match whole and in case.
TEST(WebAccess, EverySpellingOfTheProtectedAreaNeedsCredentials)
{
    struct Case {
        const char* method;
        const char* path;
        bool needs;
    } cases[] = {
        {"GET", "/protected/index.html", true},
        {"GET", "/PROTECTED/index.html", true},
        {"GET", "/Protected/getevtlog", true},
        {"GET", "/protected", true},
        {"GET", "/protected/", true},
        {"GET", "/protectedX.html", true}, // the library's alias covers it too
        {"GET", "//protected/index.html", true},
        {"GET", "/chrom/../protected/index.html", true},
        {"GET", "/x/..//protected/./index.html", true},
        {"GET", "/../../protected/index.html", true},
        {"GET", "/./protected", true},
        {"GET", "\\protected\\index.html", true},
        {"GET", "/x\\..\\protected", true},
        {"GET", "/index.html", false},
        {"GET", "/chrom/protected/a.dat", false},
        {"GET", "/protecte", false},
        {"GET", "", false},
        {"PUT", "/usrmbl.csv", true},
        {"DELETE", "/usrmbl.csv", true},
        {"PUT", "//usrmbl.csv", true},
        {"DELETE", "/a/../usrmbl.csv", true},
        {"GET", "/usrmbl.csv", false},
        {"POST", "/usrmbl.csv", false},
        {"PUT", "/Usrmbl.csv", false}, // not the program's URI: the library refuses it
        {"PUT", "/config/usrmbl.csv", false},
    };
    for (const Case& c : cases) {
        // The method belongs in the trace: "/usrmbl.csv" stands in the table under four methods,
        // with different results.
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // The path goes in as sent, so cleaning it is part of what NeedsCredentials has to do.
        EXPECT_EQ(NeedsCredentials(c.method, c.path), c.needs);
    }
}

// In "/a/../../b" the first ".." removes "a" and the second finds nothing left to remove, which
// leaves "/b". Dots inside a name, as in "a..b", are no step up, a slash at the end stays, and an
// empty path becomes "/".
TEST(WebAccess, CleaningResolvesDotsAndSlashesButNeverLeavesTheTop)
{
    struct Case {
        const char* path;
        const char* clean;
    } cases[] = {
        {"", "/"},
        {"/", "/"},
        {"//a///b", "/a/b"},
        {"/a/./b/", "/a/b/"},
        {"/a/../../b", "/b"},
        {"/a/..", "/"},
        {"a/b", "/a/b"},
        {"/a..b/c", "/a..b/c"},
        {"\\a\\..\\b\\", "/b/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CleanRequestPath(c.path), c.clean);
    }
}

// The expected digests were computed with Python's hashlib over the Windows-1252 bytes.
TEST(WebAccess, PasswordLineHoldsTheDigestOfUserRealmAndAnsiPassword)
{
    // The line is user, realm and 32 lowercase hex digits, closed by a newline. The digest is the
    // one DigestAnswer computes as ha1.
    EXPECT_EQ(PasswordFileLine("s3cret"),
              "gcuser:gc-controller.local:2a0298def992c74af1c68de4d1b836a5\n");
    // The password is given in UTF-8, eight bytes. In Windows-1252 its two special letters take
    // one byte each (E4 and 80), so five bytes are digested.
    EXPECT_EQ(PasswordFileLine("G\xC3\xA4hn\xE2\x82\xAC"),
              "gcuser:gc-controller.local:06c49abe560c453810688babab95094a\n");
}

TEST(WebAccess, PasswordFileFollowsThePasswordAndOnlyItsOwnerReadsIt)
{
    // Has to come before the first write, so that WritePasswordFile and the mapped path below mean
    // the same file.
    TempDevice device;
    const std::filesystem::path file = device.Map(WEB_PASSWORD_FILE);

    SetText(Var::ArchivePassword, "s3cret");
    ASSERT_TRUE(WritePasswordFile());
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(file, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), PasswordFileLine("s3cret"));
    // Equality demands exactly 0600: a bit for group or others fails, and so does a missing owner
    // bit. The digest in the file is enough to compute a response, so reading it is as good as
    // knowing the password.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // An empty password means none is set: the file written above must go, not be replaced by the
    // digest of an empty text.
    SetText(Var::ArchivePassword, "");
    EXPECT_TRUE(WritePasswordFile());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(WritePasswordFile()); // no file to remove is no failure

    // A password an older version kept with letters Windows-1252 lacks would be digested as "???"
    // and opened by it: it gets no file, and the file such a version wrote holds nothing for it.
    SetText(Var::ArchivePassword, "s3cret");
    // Puts a file back first; without it the check after the next call would hold even if nothing
    // were removed.
    ASSERT_TRUE(WritePasswordFile());
    SetText(Var::ArchivePassword, "\u03A9\u03A9\u03A9");
    EXPECT_TRUE(WritePasswordFile());
    EXPECT_FALSE(std::filesystem::exists(file));
    const std::string older = PasswordFileLine("\u03A9\u03A9\u03A9");
    // The two checks at the end rest on this: each of the three letters turns into one '?', so
    // both passwords give the same line.
    ASSERT_EQ(older, PasswordFileLine("???"));
    // Written directly, because WritePasswordFile makes no file for this password.
    ASSERT_TRUE(WriteFileAtomic(
        file, std::span(reinterpret_cast<const std::uint8_t*>(older.data()), older.size())));
    EXPECT_FALSE(PasswordFileHolds(file, "\u03A9\u03A9\u03A9"));
    EXPECT_TRUE(PasswordFileHolds(file, "???"));
}

// Scheme and parameter name match in any case. A quoted value may hold commas and equals signs,
// and a backslash before a quote is dropped. A name given twice counts as not found, since two
// readers could each pick a different one.
TEST(WebAccess, DigestParametersAreReadOnceQuotedOrNot)
{
    const struct {
        const char* header;
        const char* name;
        bool found;
        const char* value;
    } cases[] = {
        {R"(Digest username="gcuser", uri="/protected/x?a=1,b=2", qop=auth)", "uri", true,
         "/protected/x?a=1,b=2"},
        {R"(digest URI="/a", qop=auth)", "uri", true, "/a"},
        {R"(Digest qop=auth,nc=00000001,uri=/plain)", "uri", true, "/plain"},
        {R"(Digest uri="/a\"b")", "uri", true, "/a\"b"},
        {R"(Digest uri="/a", uri="/b")", "uri", false, ""},
        {R"(Digest username="uri=/x")", "uri", false, ""},
        {R"(Digest uri="/never-closed)", "uri", false, ""},
        {R"(Basic uri="/a")", "uri", false, ""},
        {R"(Digest uri)", "uri", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        std::string value;
        EXPECT_EQ(DigestParameter(c.header, c.name, value), c.found);
        // What value holds after a failed lookup is left open, so the "" in those rows is not
        // compared.
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// The path part of the uri is percent-decoded before it is compared, the query is not: "x=%41"
// matches only "x=%41", though "x=A" would decode to the same. A bare '?' is an empty query and
// differs from having none.
TEST(WebAccess, ADigestAnswerNamesExactlyTheRequestsTarget)
{
    const struct {
        const char* uri;   // as the answer names it
        const char* path;  // the request's path as the library decoded it
        const char* query; // the request's query as sent; nullptr without '?'
        bool names;
    } cases[] = {
        {"/protected/index.html", "/protected/index.html", nullptr, true},
        {"/protected/index.html", "/protected/getparlog", "typ=bin", false},
        {"/protected/getparlog", "/protected/getparlog", "typ=bin", false},
        {"/protected/getparlog?typ=bin", "/protected/getparlog", "typ=bin", true},
        {"/protected/getparlog?typ=bin", "/protected/getparlog", "typ=csv", false},
        {"/protected/getparlog?", "/protected/getparlog", "", true},
        {"/protected/getparlog?typ=bin", "/protected/getparlog", nullptr, false},
        {"/%70rotected/index.html", "/protected/index.html", nullptr, true},
        {"/protected/a%20b?x=%41", "/protected/a b", "x=%41", true},
        {"/protected/a%20b?x=A", "/protected/a b", "x=%41", false},
        // A '+' in a path is itself, not a space (that holds only for form data).
        {"/protected/a+b.html", "/protected/a+b.html", nullptr, true},
        {"/protected/a%2Bb.html", "/protected/a+b.html", nullptr, true},
        {"/protected/a+b.html", "/protected/a b.html", nullptr, false},
    };
    for (const auto& c : cases) {
        // A null query must not reach the string concatenation, which would read through it.
        SCOPED_TRACE(std::string(c.uri) + " for " + c.path + (c.query ? "?" : "") +
                     (c.query ? c.query : ""));
        // The response can be a dummy, as DigestUriNamesRequest gets neither password nor method
        // to check it with.
        const std::string header =
            std::string("Digest username=\"gcuser\", uri=\"") + c.uri + "\", response=\"0\"";
        EXPECT_EQ(DigestUriNamesRequest(header, c.path, c.query), c.names);
    }
}

// A digest answer as a client makes it: password, method and uri go into the response.
std::string DigestAnswer(const std::string& password, const std::string& method,
                         const std::string& uri, const std::string& extra = "")
{
    auto md5 = [](const std::string& text) {
        // Room for 32 hex digits and the closing NUL.
        char hex[33];
        // The texts to digest are a variable argument list, and the null pointer ends it.
        mg_md5(hex, text.c_str(), nullptr);
        return std::string(hex);
    };
    const std::string ha1 = md5("gcuser:gc-controller.local:" + password);
    // The nonce, count, client nonce and qop digested here must be the same as in the header
    // below, or no answer would fit.
    const std::string response = md5(ha1 + ":n1:00000001:c0:auth:" + md5(method + ":" + uri));
    return R"(Digest username="gcuser", realm="gc-controller.local", nonce="n1", uri=")" + uri +
           R"(", qop=auth, nc=00000001, cnonce="c0", response=")" + response + "\"" + extra;
}

// The first row fits; each later row changes the header or the request and must be refused. The
// user name is compared with its case, so "gcuseR" fails.
TEST(WebAccess, ADigestAnswerFitsOnlyItsPasswordMethodAndTarget)
{
    const std::string page = "/protected/index.html";
    // The nonces are fixed, so equal arguments give equal text. That lets rows below edit a fresh
    // answer at offsets found in this one.
    const std::string answer = DigestAnswer("pw", "GET", page);
    const struct {
        const char* name;
        std::string header;
        const char* method;
        const char* password;
        const char* path;
        const char* query;
        bool fits;
    } cases[] = {
        {"as made", answer, "GET", "pw", page.c_str(), nullptr, true},
        {"another password", answer, "GET", "other", page.c_str(), nullptr, false},
        {"another method", answer, "PUT", "pw", page.c_str(), nullptr, false},
        {"another target", answer, "GET", "pw", "/protected/getparlog", "typ=bin", false},
        // The answered uri again behind a character the library takes for a space: the library
        // goes by the last uri, this check must not go by the first alone.
        {"answered uri after a vertical tab",
         std::string(answer).replace(answer.find(page), page.size(),
                                     "/protected/getparlog?typ=bin") +
             ",\vuri=\"" + page + "\"",
         "GET", "pw", "/protected/getparlog", "typ=bin", false},
        {"uri named for the target, response for the page",
         DigestAnswer("pw", "GET", page)
             .replace(answer.find(page), page.size(), "/protected/getparlog?typ=bin"),
         "GET", "pw", "/protected/getparlog", "typ=bin", false},
        {"another user",
         DigestAnswer("pw", "GET", page).replace(answer.find("gcuser"), 6, "gcuseR"), "GET", "pw",
         page.c_str(), nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DigestAnswerFits(c.header, c.method, c.password, c.path, c.query), c.fits);
    }
}
