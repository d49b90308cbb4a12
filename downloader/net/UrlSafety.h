#pragma once

#include <Poco/URI.h>

#include <string>

namespace downloader {

// The URL with its password replaced by "****" ("ftp://u:****@h/p"), for log
// lines; a URL without a password comes back unchanged.
std::string MaskUrl(const std::string& url);

// True when the URI's path, user name or password contains a carriage
// return, a line feed or another control character, raw or percent-encoded.
bool HasUnsafeCharacters(const Poco::URI& uri);

// True when the text holds a byte below 0x20 or 0x7F.
bool ContainsControlCharacter(const std::string& text);

// MaskUrl(url) with control characters written as %XX, for a log line about
// a refused URL.
std::string PrintableUrl(const std::string& url);

// The user name and password of a URL ("scheme://user:password@host..."),
// each percent-decoded ("p%40ss" is "p@ss"); false when the URL names no
// user. "scheme://user@host" gives an empty password. Text that is not valid
// percent-encoding is taken as it is.
bool UserInfoOf(const std::string& url, std::string& user, std::string& password);
// The user info as written in a URL ("user:pass%40word") split at its first
// ':' and each part decoded ("user", "pass@word").
void SplitUserInfo(const std::string& userInfo, std::string& user, std::string& password);

// FTP login taken from the URL text, shared by the probe and the worker:
// "ftp://user:password@..." gives both (decoded, as UserInfoOf),
// "ftp://user@..." an empty password, anything else the anonymous login with
// anonymousEmail as password.
struct FtpCredentials {
    std::string user;
    std::string password;
};
FtpCredentials FtpCredentialsFromUrl(const std::string& url, const std::string& anonymousEmail);

// What makes url unreadable ("bad or invalid port number: 99999"); empty
// when it can be read.
std::string UrlSyntaxProblem(const std::string& url);

}  // namespace downloader
