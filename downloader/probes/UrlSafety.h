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

// FTP login taken from the URL text, shared by the probe and the worker:
// "ftp://user:password@..." gives both, "ftp://user@..." an empty password,
// anything else the anonymous login with anonymousEmail as password.
struct FtpCredentials {
    std::string user;
    std::string password;
};
FtpCredentials FtpCredentialsFromUrl(const std::string& url, const std::string& anonymousEmail);

}  // namespace downloader
