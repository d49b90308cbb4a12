#include "downloader/net/UrlSafety.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>

#include "downloader/net/FailureText.h"
#include "downloader/net/RawUrl.h"

namespace downloader {
namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The text percent-decoded; text that cannot be decoded is returned as is
// (it is checked raw as well).
std::string Decoded(const std::string& text) {
    std::string decoded;
    try {
        Poco::URI::decode(text, decoded);
    } catch (const Poco::Exception&) {
        return text;
    }
    return decoded;
}

// Where the URL's user info lies, as written: from start, length bytes,
// ending at the authority's last '@'; false when the authority has none. A
// URL without "://" is taken to start with its authority.
bool FindUserInfo(const std::string& url, std::string::size_type& start,
                  std::string::size_type& length) {
    const std::string::size_type schemeEnd = url.find("://");
    start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::string::size_type authorityEnd = url.find_first_of("/?#", start);
    const std::string::size_type at =
        url.substr(start,
                   authorityEnd == std::string::npos ? std::string::npos : authorityEnd - start)
            .rfind('@');
    if (at == std::string::npos) {
        return false;
    }
    length = at;
    return true;
}

}  // namespace

bool ContainsControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), IsControl);
}

std::string PrintableUrl(const std::string& url) {
    std::string printable;
    for (const char c : MaskUrl(url)) {
        if (IsControl(c)) {
            AppendPercentEncoded(printable, static_cast<unsigned char>(c));
        } else {
            printable += c;
        }
    }
    return printable;
}

std::string MaskUrl(const std::string& url) {
    std::string::size_type start = 0;
    std::string::size_type length = 0;
    if (!FindUserInfo(url, start, length)) {
        return url;
    }
    const std::string::size_type colon = url.find(':', start);
    if (colon >= start + length) {
        return url;
    }
    std::string masked = url;
    masked.replace(colon + 1, start + length - colon - 1, "****");
    return masked;
}

bool HasUnsafeCharacters(const Poco::URI& uri) {
    const std::string& userInfo = uri.getUserInfo();
    const std::string& path = uri.getPath();
    return ContainsControlCharacter(userInfo) || ContainsControlCharacter(Decoded(userInfo)) ||
           ContainsControlCharacter(path) || ContainsControlCharacter(Decoded(path));
}

void SplitUserInfo(const std::string& userInfo, std::string& user, std::string& password) {
    // Split before decoding: an encoded ':' or '@' belongs to the name or
    // the password, not to the URL's structure.
    const std::string::size_type colon = userInfo.find(':');
    user = Decoded(userInfo.substr(0, colon));
    password = colon == std::string::npos ? std::string() : Decoded(userInfo.substr(colon + 1));
}

bool UserInfoOf(const std::string& url, std::string& user, std::string& password) {
    std::string::size_type start = 0;
    std::string::size_type length = 0;
    if (!FindUserInfo(url, start, length)) {
        return false;
    }
    SplitUserInfo(url.substr(start, length), user, password);
    return true;
}

FtpCredentials FtpCredentialsFromUrl(const std::string& url, const std::string& anonymousEmail) {
    FtpCredentials credentials;
    // The scheme's case does not matter, as for choosing the protocol.
    if (Poco::icompare(url.substr(0, 6), "ftp://") == 0 &&
        UserInfoOf(url, credentials.user, credentials.password)) {
        return credentials;
    }
    return {"anonymous", anonymousEmail};
}

std::string UrlSyntaxProblem(const std::string& url) {
    try {
        Poco::URI uri(url);
        return std::string();
    } catch (const Poco::SyntaxException& e) {
        // The message names the part that failed; should it quote the whole
        // URL, its password is masked.
        std::string why = e.message();
        const auto at = why.find(url);
        if (at != std::string::npos) {
            why.replace(at, url.size(), MaskUrl(url));
        }
        return ServerWords(why);
    }
}

}  // namespace downloader
