// Every request for the protected area brings a client's digest Authorization header. Input: a
// byte choosing the answer (bits 0-2: the right one, made with another password, for another
// method, naming another target with the response over it, naming the request's target with the
// response over another, the right one followed by a second uri naming another target; bit 3
// with qop, nc and cnonce; bit 4 upper-case hex in the response; bit 5 parameter names in upper
// case; bit 6 parameters in reverse order; bit 7 qop and nc without quotes), a byte choosing the
// white space after the commas between the parameters, then texts up to a NUL each: the device's
// password, the method, the request's target as sent (path, then '?' and the query), the nonce, the
// cnonce, the nc, and the other password, method or target. An answer fits exactly when the device
// has a password and the answer was made with it (the same Windows-1252 bytes), for the request's
// method, over the uri it names once, and that uri names the request's target: its path decoded as
// the library decodes the request's, and the same query.
#include "core/text/TextCodec.h"
#include "net/web/WebAccess.h"

#include <algorithm>
#include <array>
#include <civetweb.h>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

enum class Answer { Right, OtherPassword, OtherMethod, OtherUri, ResponseForOtherUri, SecondUri };

std::string TakeText(std::span<const std::uint8_t>& bytes)
{
    const auto nul = std::find(bytes.begin(), bytes.end(), 0);
    std::string text(bytes.begin(), nul);
    bytes = bytes.subspan(std::min(bytes.size(), text.size() + 1));
    return text;
}

std::string Md5(const std::string& text)
{
    char hex[33] = {};
    mg_md5(hex, text.c_str(), nullptr);
    return hex;
}

// A request target as the library hands it over: the decoded path, and the query (none without
// a '?').
struct Target {
    std::string path;
    bool hasQuery = false;
    std::string query;
};

Target Split(const std::string& uri)
{
    Target target;
    const std::size_t mark = uri.find('?');
    const std::string path = uri.substr(0, mark);
    std::vector<char> decoded(path.size() + 1);
    const int length = mg_url_decode(path.c_str(), static_cast<int>(path.size()), decoded.data(),
                                     static_cast<int>(decoded.size()), 0);
    target.path.assign(decoded.data(), static_cast<std::size_t>(std::max(length, 0)));
    target.hasQuery = mark != std::string::npos;
    if (target.hasQuery)
        target.query = uri.substr(mark + 1);
    return target;
}

bool SameTarget(const Target& a, const Target& b)
{
    return a.path == b.path && a.hasQuery == b.hasQuery && a.query == b.query;
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A value a client may send without quotes: nothing in it ends or splits the parameter.
bool IsToken(const std::string& text)
{
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        return c == ',' || c == '"' || c == '=' || c == ' ' || c == '\t' || c == '\r' ||
               c == '\n' || c == '\v' || c == '\f';
    });
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t form = data[0];
    const auto kind = static_cast<Answer>((form & 7) % 6);
    const bool withQop = (form & 0x08) != 0;
    // What clients put between the parameters after the comma; the header's white space.
    constexpr std::array<const char*, 7> SEPARATORS = {"", " ", "\t", "\v", "\f", "\r\n ", " ,"};
    const std::string separator = SEPARATORS[data[1] % SEPARATORS.size()];
    std::span<const std::uint8_t> rest(data + 2, size - 2);
    const std::string password = TakeText(rest);
    const std::string method = TakeText(rest);
    const std::string target = TakeText(rest);
    const std::string nonce = TakeText(rest);
    const std::string cnonce = TakeText(rest);
    const std::string nc = TakeText(rest);
    const std::string other = TakeText(rest);

    const std::string clientPassword = kind == Answer::OtherPassword ? other : password;
    const std::string clientMethod = kind == Answer::OtherMethod ? other : method;
    const std::string namedUri = kind == Answer::OtherUri ? other : target;
    const std::string hashedUri =
        kind == Answer::OtherUri || kind == Answer::ResponseForOtherUri ? other : target;

    const std::string ha1 =
        Md5(std::string("gcuser:gc-controller.local:") + Utf8ToAnsi(clientPassword));
    const std::string ha2 = Md5(clientMethod + ":" + hashedUri);
    std::string response = withQop
                               ? Md5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                               : Md5(ha1 + ":" + nonce + ":" + ha2);
    if (form & 0x10)
        response = Upper(response);

    const bool bare = (form & 0x80) != 0;
    std::vector<std::pair<std::string, std::string>> parameters = {
        {"username", Quoted("gcuser")}, {"realm", Quoted("gc-controller.local")},
        {"nonce", Quoted(nonce)},       {"uri", Quoted(namedUri)},
        {"response", Quoted(response)},
    };
    if (withQop) {
        parameters.emplace_back("qop", bare ? "auth" : Quoted("auth"));
        parameters.emplace_back("nc", bare && IsToken(nc) ? nc : Quoted(nc));
        parameters.emplace_back("cnonce", Quoted(cnonce));
    }
    if (form & 0x40)
        std::reverse(parameters.begin(), parameters.end());
    std::string header = "Digest ";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0)
            header += "," + separator;
        header += (form & 0x20 ? Upper(parameters[i].first) : parameters[i].first) + "=" +
                  parameters[i].second;
    }
    if (kind == Answer::SecondUri)
        header += "," + separator + "uri=" + Quoted(other);

    const Target request = Split(target);
    const bool fits = DigestAnswerFits(header, method, password, request.path,
                                       request.hasQuery ? request.query.c_str() : nullptr);
    bool expected = !password.empty() && Utf8ToAnsi(clientPassword) == Utf8ToAnsi(password) &&
                    clientMethod == method && hashedUri == namedUri &&
                    SameTarget(Split(namedUri), request) && kind != Answer::SecondUri;
    if (fits != expected)
        __builtin_trap();
    return 0;
}
