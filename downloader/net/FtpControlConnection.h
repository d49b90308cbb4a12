#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/Types.h>

#include <memory>
#include <string>

#include "downloader/net/CConnectionWaker.h"

namespace downloader {

// A server's reply on the control connection longer than allowed.
POCO_DECLARE_EXCEPTION(, FtpReplyTooLongException, Poco::IOException)

// The longest reply (all its lines, from the end of the command before it)
// and the longest line of a reply (its CR included) taken from a server.
constexpr int kMaxFtpReplyBytes = 300 * 1024;
constexpr int kMaxFtpReplyLineBytes = 4096;

// Opens an FTP session (connected, welcome read) whose control and data
// connections use `timeout` for connecting and for every read, and end when
// `waker` is woken.
//
// The networking library reads a multi-line reply until its last line; when
// the server closes in the middle of one, every further read returns nothing
// and that loop never ends. A control socket that raises on end of stream
// ends it with Poco::Net::ConnectionResetException instead. The library also
// gathers a multi-line reply without bound: the control socket counts each
// reply's bytes and lines and ends one that passes kMaxFtpReplyBytes or
// kMaxFtpReplyLineBytes with FtpReplyTooLongException.
//
// Data connections are passive and read until the server closes them. They
// go to the control connection's address: of a PASV (or EPSV) reply only the
// port is taken, so a server cannot point the client at another host.
// Throws what connecting throws.
std::unique_ptr<Poco::Net::FTPClientSession> OpenFtpSession(const std::string& host,
                                                            Poco::UInt16 port,
                                                            const Poco::Timespan& timeout,
                                                            CConnectionWaker& waker);

}  // namespace downloader
