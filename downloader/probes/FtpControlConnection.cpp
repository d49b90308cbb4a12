/*
 * Opens an FTP control connection over a socket that turns the server's orderly close into an
 * exception. The connection is made within the time-out, the same time-out applies to each read,
 * and the socket is then handed to the library's session, which reads the welcome.
 */
#include "downloader/probes/FtpControlConnection.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

namespace downloader {

namespace {

// The time-out the library's own sessions use.
const Poco::Timespan kTimeout(30, 0);

class CEndRaisingSocketImpl : public Poco::Net::StreamSocketImpl {
  public:
    int receiveBytes(void* buffer, int length, int flags) override {
        const int n = StreamSocketImpl::receiveBytes(buffer, length, flags);
        // A read that asked for no bytes may also return 0 without meaning end of stream, so only
        // a read that asked for bytes raises.
        if (n == 0 && length > 0) {
            throw Poco::Net::ConnectionResetException(
                "FTP control connection closed by the server");
        }
        return n;
    }
};

}  // namespace

std::unique_ptr<Poco::Net::FTPClientSession> OpenFtpSession(const std::string& host,
                                                            Poco::UInt16 port) {
    Poco::Net::StreamSocket socket(new CEndRaisingSocketImpl);
    socket.connect(Poco::Net::SocketAddress(host, port), kTimeout);
    socket.setReceiveTimeout(kTimeout);
    return std::unique_ptr<Poco::Net::FTPClientSession>(
        new Poco::Net::FTPClientSession(socket, true));
}

}  // namespace downloader
