#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <memory>
#include <string>

#include "downloader/net/CWakeableSocketImpl.h"

typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;

namespace downloader {

// The proxy refused or garbled the tunnel (CONNECT) to the server.
POCO_DECLARE_EXCEPTION(, ProxyTunnelException, Poco::Net::NetException)

// Used by the one thread that owns the connection, like the socket it wraps.
//
// A TLS client connection spoken over a CWakeableSocketImpl: OpenSSL reads
// and writes through that socket's receiveBytes and sendBytes (a BIO of our
// own), so the waker, the receive time-out, the minimum speed and the
// download's deadline end a blocked handshake or read exactly as they end a
// plain one. Poco's secure socket cannot be used for this: it hands the
// descriptor to OpenSSL, whose reads then pass by the wakeable socket.
//
// The chain is verified during the handshake against the context's trust
// store and the certificate must name the host (or IP address) asked for;
// a failed check throws Poco::Net::CertificateValidationException with
// OpenSSL's reason. No Poco certificate handler is ever asked. A connection
// offers the session the server last gave for the same host and port through
// the same context (CTlsSessionCache); resumed, it shows no certificate, the
// first connection's check standing for it.
//
// With a tunnel, connect reaches the proxy, asks it to CONNECT to host:port
// and speaks TLS inside.
class CTlsSocketImpl : public Poco::Net::StreamSocketImpl {
  public:
    struct Peer {
        std::string host;  // the name the certificate must carry (and SNI)
        Poco::UInt16 port = 443;
        bool verify = true;
        // Through a proxy: connect goes to the proxy and asks it for a
        // tunnel; proxyAuthorization is the Proxy-Authorization value (empty:
        // none).
        bool tunnel = false;
        std::string proxyAuthorization;
    };

    // The client context of the engine for that trust anchor (empty: the
    // system's store alone) and verification; made once for each pair.
    // Throws Poco::Net::SSLContextException when caFile cannot be loaded.
    static Poco::Net::Context::Ptr ClientContext(const std::string& caFile, bool verify);

    CTlsSocketImpl(Poco::AutoPtr<CWakeableSocketImpl> plain, Poco::Net::Context::Ptr context,
                   Peer peer);

    // The wakeable socket under a socket of the engine (itself, or the one
    // a TLS connection is spoken over); null for any other socket.
    static CWakeableSocketImpl* PlainOf(Poco::Net::SocketImpl* impl);

    void connect(const Poco::Net::SocketAddress& address) override;
    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override;
    void close() override;
    void shutdown() override;
    using StreamSocketImpl::receiveBytes;
    using StreamSocketImpl::sendBytes;
    int receiveBytes(void* buffer, int length, int flags) override;
    int sendBytes(const void* buffer, int length, int flags) override;
    void setReceiveTimeout(const Poco::Timespan& timeout) override;
    int available() override;
    bool poll(const Poco::Timespan& timeout, int mode) override;

    // For the BIO: the plain socket's bytes; -1 with the exception kept.
    int PlainRead(char* buffer, int length);
    int PlainWrite(const char* buffer, int length);
    // For OpenSSL's new-session callback: keeps `session` for the next
    // connections to this server.
    void KeepSession(const SSL_SESSION* session);
    // True when the handshake resumed a kept session.
    bool Resumed() const;

  protected:
    ~CTlsSocketImpl() override;

  private:
    void OpenTunnel();
    void Handshake();
    void OfferKeptSession();
    // After an SSL call returned rc: throws what the plain socket threw, the
    // certificate's or TLS's reason; returns when rc asks for nothing.
    void ThrowFailure(int rc, const std::string& what);
    void FreeSsl();
    // Before SSL_read or SSL_write of length bytes: throws when the
    // connection is not open; false when there is nothing to do.
    bool StartCall(int length);

    Poco::AutoPtr<CWakeableSocketImpl> plain_;
    Poco::Net::Context::Ptr context_;
    const Peer peer_;
    SSL* ssl_ = nullptr;
    std::unique_ptr<Poco::Exception> plainFailure_;
};

}  // namespace downloader
