#pragma once

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Types.h>

#include <memory>
#include <string>

namespace downloader {

// Opens an FTP session (connected, welcome read) whose control connection
// turns a close by the server into an exception.
//
// The networking library reads a multi-line reply until its last line; when
// the server closes in the middle of one, every further read returns nothing
// and that loop never ends. A control socket that raises on end of stream
// ends it with Poco::Net::ConnectionResetException instead. Data connections
// are not affected. Throws what connecting throws.
std::unique_ptr<Poco::Net::FTPClientSession> OpenFtpSession(const std::string& host,
                                                            Poco::UInt16 port);

}  // namespace downloader
