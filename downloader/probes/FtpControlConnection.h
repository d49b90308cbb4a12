#pragma once

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/Types.h>

#include <memory>
#include <string>

#include "downloader/probes/CConnectionWaker.h"

namespace downloader {

// Opens an FTP session (connected, welcome read) whose control and data
// connections use `timeout` for connecting and for every read, and end when
// `waker` is woken.
//
// The networking library reads a multi-line reply until its last line; when
// the server closes in the middle of one, every further read returns nothing
// and that loop never ends. A control socket that raises on end of stream
// ends it with Poco::Net::ConnectionResetException instead. Data connections
// are passive and read until the server closes them. Throws what connecting
// throws.
std::unique_ptr<Poco::Net::FTPClientSession> OpenFtpSession(const std::string& host,
                                                            Poco::UInt16 port,
                                                            const Poco::Timespan& timeout,
                                                            CConnectionWaker& waker);

}  // namespace downloader
