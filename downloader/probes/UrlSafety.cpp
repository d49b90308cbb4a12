/*
 * Checks URLs for control bytes, masks passwords for logs and extracts FTP login data.
 * PrintableUrl masks the password first and then escapes control bytes, so a log line shows
 * neither. HasUnsafeCharacters checks the user info and path both raw and percent-decoded.
 */
#include "downloader/probes/UrlSafety.h"

#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>

#include <algorithm>

namespace downloader {
namespace {

bool IsControl(char c) {
    // The cast keeps bytes of 0x80 and above from being read as negative and counted as control
    // bytes.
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

}  // namespace

bool ContainsControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), IsControl);
}

std::string PrintableUrl(const std::string& url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string printable;
    for (const char c : MaskUrl(url)) {
        if (IsControl(c)) {
            const auto byte = static_cast<unsigned char>(c);
            printable += '%';
            // The high nibble, then the low one: a newline (0x0A) becomes "%0A".
            printable += kHex[byte >> 4];
            printable += kHex[byte & 0x0F];
        } else {
            printable += c;
        }
    }
    return printable;
}

std::string MaskUrl(const std::string& url) {
    // Without "://", the authority is taken to start at the beginning of the text.
    const std::string::size_type schemeEnd = url.find("://");
    const std::string::size_type authorityStart =
        schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::string::size_type authorityEnd = url.find_first_of("/?#", authorityStart);
    const std::string authority = url.substr(authorityStart, authorityEnd == std::string::npos
                                                                 ? std::string::npos
                                                                 : authorityEnd - authorityStart);
    // The last '@' ends the user info, so a password containing '@' is still masked whole.
    const std::string::size_type at = authority.rfind('@');
    if (at == std::string::npos) {
        return url;
    }
    const std::string::size_type colon = authority.find(':');
    // A user name with no password, or a colon that only belongs to the port, leaves the URL
    // unchanged.
    if (colon == std::string::npos || colon > at) {
        return url;
    }
    std::string masked = url;
    masked.replace(authorityStart + colon + 1, at - colon - 1, "****");
    return masked;
}

bool HasUnsafeCharacters(const Poco::URI& uri) {
    const std::string& userInfo = uri.getUserInfo();
    const std::string& path = uri.getPath();
    // The decoded form catches an escaped control byte: "%0A" passes the raw check but decodes to
    // a newline.
    return ContainsControlCharacter(userInfo) || ContainsControlCharacter(Decoded(userInfo)) ||
           ContainsControlCharacter(path) || ContainsControlCharacter(Decoded(path));
}

FtpCredentials FtpCredentialsFromUrl(const std::string& url, const std::string& anonymousEmail) {
    // The scheme's case does not matter, as for choosing the protocol.
    static const Poco::RegularExpression kUserAndPassword("^ftp://(.*?):(.*?)@.*",
                                                          Poco::RegularExpression::RE_CASELESS);
    static const Poco::RegularExpression kUserOnly("^ftp://(.*?)@.*",
                                                   Poco::RegularExpression::RE_CASELESS);
    std::vector<std::string> groups;
    if (kUserAndPassword.split(url, groups) == 3) {
        return {groups[1], groups[2]};
    }
    groups.clear();
    if (kUserOnly.split(url, groups) == 2) {
        return {groups[1], std::string()};
    }
    // Without user info, the login is anonymous, with the given e-mail address as the password.
    return {"anonymous", anonymousEmail};
}

}  // namespace downloader
