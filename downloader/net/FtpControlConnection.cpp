#include "downloader/net/FtpControlConnection.h"

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <string>

#include "downloader/net/CWakeableSocketImpl.h"

namespace downloader {

POCO_IMPLEMENT_EXCEPTION(FtpReplyTooLongException, Poco::IOException, "FTP reply too long")

namespace {

// The control connection: not watched for speed, it idles during transfers.
// Every command is sent in one piece before its reply is read, so the bytes
// received since the last send are one reply (the welcome: since connecting;
// a transfer's two replies count together).
class CControlSocketImpl : public CWakeableSocketImpl {
  public:
    using CWakeableSocketImpl::CWakeableSocketImpl;
    using CWakeableSocketImpl::receiveBytes;
    using CWakeableSocketImpl::sendBytes;

    int receiveBytes(void* buffer, int length, int flags) override {
        const int n = CWakeableSocketImpl::receiveBytes(buffer, length, flags);
        if (n == 0 && length > 0) {
            throw Poco::Net::ConnectionResetException(
                "FTP control connection closed by the server");
        }
        Count(static_cast<const char*>(buffer), n);
        return n;
    }

    int sendBytes(const void* buffer, int length, int flags) override {
        replyBytes_ = 0;
        lineBytes_ = 0;
        return CWakeableSocketImpl::sendBytes(buffer, length, flags);
    }

  private:
    void Count(const char* bytes, int n) {
        replyBytes_ += n;
        if (replyBytes_ > kMaxFtpReplyBytes) {
            throw FtpReplyTooLongException("more than " + std::to_string(kMaxFtpReplyBytes) +
                                           " bytes in one reply");
        }
        for (int i = 0; i < n; ++i) {
            lineBytes_ = bytes[i] == '\n' ? 0 : lineBytes_ + 1;
            if (lineBytes_ > kMaxFtpReplyLineBytes) {
                throw FtpReplyTooLongException("a reply line of more than " +
                                               std::to_string(kMaxFtpReplyLineBytes) + " bytes");
            }
        }
    }

    int replyBytes_ = 0;
    int lineBytes_ = 0;
};

// Passive data connections made through the waker, with the session's
// time-out on connect and on every read (the library's own data connection
// has no read time-out).
class CFtpSession : public Poco::Net::FTPClientSession {
  public:
    CFtpSession(const Poco::Net::StreamSocket& control, const Poco::Timespan& timeout,
                CConnectionWaker& waker)
        : FTPClientSession(control, false), timeout_(timeout), waker_(waker) {
        // The library sets its own time-out on the control connection as it
        // is made (and then takes the server as ready): the welcome is read
        // here, once ours replaced it.
        setTimeout(timeout);
        std::string welcome;
        const int status = _pControlSocket->receiveStatusMessage(welcome);
        if (!isPositiveCompletion(status)) {
            throw Poco::Net::FTPException("Cannot receive status message", welcome, status);
        }
    }

  protected:
    Poco::Net::StreamSocket establishDataConnection(const std::string& command,
                                                    const std::string& arg) override {
        // The address a PASV reply names is not used (a server could name
        // any host, and have us fetch from it): only its port.
        const Poco::Net::SocketAddress address(_pControlSocket->peerAddress().host(),
                                               sendPassiveCommand().port());
        Poco::Net::StreamSocket data = waker_.NewSocket(true);
        data.connect(address, timeout_);
        data.setReceiveTimeout(timeout_);
        std::string response;
        const int status = sendCommand(command, arg, response);
        if (!isPositivePreliminary(status)) {
            throw Poco::Net::FTPException(command + " command failed", response, status);
        }
        return data;
    }

  private:
    const Poco::Timespan timeout_;
    CConnectionWaker& waker_;
};

}  // namespace

std::unique_ptr<Poco::Net::FTPClientSession> OpenFtpSession(const std::string& host,
                                                            Poco::UInt16 port,
                                                            const Poco::Timespan& timeout,
                                                            CConnectionWaker& waker) {
    Poco::Net::StreamSocket socket(new CControlSocketImpl(waker.GetGroup(), false));
    socket.connect(Poco::Net::SocketAddress(host, port), timeout);
    socket.setReceiveTimeout(timeout);
    return std::unique_ptr<Poco::Net::FTPClientSession>(new CFtpSession(socket, timeout, waker));
}

}  // namespace downloader
