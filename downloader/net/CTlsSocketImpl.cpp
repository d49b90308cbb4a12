#include "downloader/net/CTlsSocketImpl.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/SSLException.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <typeinfo>
#include <utility>

#include "common/CMutex.h"
#include "downloader/net/CTlsSessionCache.h"

namespace downloader {

POCO_IMPLEMENT_EXCEPTION(ProxyTunnelException, Poco::Net::NetException, "Proxy tunnel refused")

namespace {

// A proxy's answer to CONNECT is a status line and a few headers.
constexpr size_t kMaxTunnelHead = 16384;

// What one read from the socket may bring in: four full records.
constexpr size_t kReadAheadBytes = 4 * (16384 + 256);

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

int BioRead(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    return static_cast<CTlsSocketImpl*>(BIO_get_data(bio))->PlainRead(buffer, length);
}

int BioWrite(BIO* bio, const char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    return static_cast<CTlsSocketImpl*>(BIO_get_data(bio))->PlainWrite(buffer, length);
}

long BioCtrl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* WakeableBioMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wakeable socket");
        BIO_meth_set_create(made, BioCreate);
        BIO_meth_set_read(made, BioRead);
        BIO_meth_set_write(made, BioWrite);
        BIO_meth_set_ctrl(made, BioCtrl);
        return made;
    }();
    return method;
}

// OpenSSL's reason for the last failure on this thread, cleared.
std::string TakeSslReason() {
    std::string reason;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason = text;
    }
    return reason;
}

int KeepVerdict(int verdict, X509_STORE_CTX* /*store*/) {
    return verdict;
}

// A session the server gave (after the handshake in TLS 1.2, in a ticket
// read with the first bytes in TLS 1.3), kept for the next connections to
// the same server. The reference stays OpenSSL's.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
    if (auto* connection = static_cast<CTlsSocketImpl*>(SSL_get_app_data(ssl))) {
        connection->KeepSession(session);
    }
    return 0;
}

// True when the directory holds at least one certificate under its subject
// hash ("<8 hex digits>.<n>"), the names a lookup by hash asks for.
bool HoldsHashedCertificates(const char* directory) {
    DIR* listing = ::opendir(directory);
    if (listing == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() > 9 && name[8] == '.' && name.find_first_not_of("0123456789abcdef") == 8) {
            found = true;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

// True when both paths name one file (the variable often restates the default).
bool SameFile(const char* one, const char* other) {
    struct stat first {};
    struct stat second {};
    return ::stat(one, &first) == 0 && ::stat(other, &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The system's store, found as OpenSSL finds it (SSL_CERT_FILE and
// SSL_CERT_DIR first, then the built-in places). Parsing the whole bundle
// file costs tens of milliseconds, more than a small download takes. Where
// the certificate directory is hashed (update-ca-certificates writes the
// bundle and the hashed names from one list), the directory alone is used:
// it is read one certificate at a time, when a chain asks for it. The
// bundle is read when the directory offers nothing to look up, or when the
// environment names another bundle than the default one.
void TrustSystemStore(SSL_CTX* context) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    const char* dirVariable = std::getenv(X509_get_default_cert_dir_env());
    const char* directory = dirVariable != nullptr ? dirVariable : X509_get_default_cert_dir();
    const char* fileVariable = std::getenv(X509_get_default_cert_file_env());
    const bool otherBundle =
        fileVariable != nullptr && !SameFile(fileVariable, X509_get_default_cert_file());
    X509_LOOKUP* byHash = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (byHash != nullptr) {
        X509_LOOKUP_add_dir(byHash, nullptr, X509_FILETYPE_DEFAULT);
    }
    if (otherBundle || byHash == nullptr || !HoldsHashedCertificates(directory)) {
        X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
        if (file != nullptr) {
            X509_LOOKUP_load_file(file, nullptr, X509_FILETYPE_DEFAULT);
        }
    }
    ERR_clear_error();  // a missing default place is no failure
}

bool IsIpAddress(const std::string& host) {
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(host, address);
}

}  // namespace

Poco::Net::Context::Ptr CTlsSocketImpl::ClientContext(const std::string& caFile, bool verify) {
    static common::CMutex mutex;
    static std::map<std::pair<std::string, bool>, Poco::Net::Context::Ptr> made;
    common::CLock lock(mutex);
    Poco::Net::Context::Ptr& context = made[{caFile, verify}];
    if (context.isNull()) {
        Poco::Net::Context::Params params;
        params.caLocation = caFile;
        params.verificationMode =
            verify ? Poco::Net::Context::VERIFY_RELAXED : Poco::Net::Context::VERIFY_NONE;
        params.verificationDepth = 9;
        params.loadDefaultCAs = false;  // TrustSystemStore below
        params.cipherList = "HIGH:!aNULL:!eNULL:!MD5:@STRENGTH";
        try {
            Poco::Net::Context::Ptr fresh(
                new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params));
            fresh->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
            TrustSystemStore(fresh->sslContext());
            // Sessions are kept by host and port (CTlsSessionCache), not in
            // OpenSSL's cache, which has no notion of the host a session
            // was checked for.
            SSL_CTX_set_session_cache_mode(
                fresh->sslContext(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
            SSL_CTX_sess_set_new_cb(fresh->sslContext(), KeepNewSession);
            context = fresh;
        } catch (const Poco::Net::SSLContextException&) {
            throw;
        } catch (const Poco::Exception& e) {
            // A missing CA file comes as a file error.
            throw Poco::Net::SSLContextException("CA file " + caFile + " cannot be used",
                                                 e.displayText());
        }
    }
    return context;
}

CTlsSocketImpl::CTlsSocketImpl(Poco::AutoPtr<CWakeableSocketImpl> plain,
                               Poco::Net::Context::Ptr context, Peer peer)
    : plain_(std::move(plain)), context_(std::move(context)), peer_(std::move(peer)) {}

CWakeableSocketImpl* CTlsSocketImpl::PlainOf(Poco::Net::SocketImpl* impl) {
    if (auto* tls = dynamic_cast<CTlsSocketImpl*>(impl)) {
        return tls->plain_.get();
    }
    return dynamic_cast<CWakeableSocketImpl*>(impl);
}

CTlsSocketImpl::~CTlsSocketImpl() {
    FreeSsl();
    // The descriptor belongs to the plain socket, which closes it.
    reset();
}

void CTlsSocketImpl::FreeSsl() {
    if (ssl_ != nullptr) {
        SSL_free(ssl_);  // frees the BIO too
        ssl_ = nullptr;
    }
}

void CTlsSocketImpl::connect(const Poco::Net::SocketAddress& address) {
    connect(address, Poco::Timespan(24 * 3600, 0));
}

void CTlsSocketImpl::connect(const Poco::Net::SocketAddress& address,
                             const Poco::Timespan& timeout) {
    FreeSsl();
    reset();
    plain_->connect(address, timeout);
    reset(plain_->sockfd());
    // The session sets its time-outs once connect returns; until then a
    // silent proxy or server is bounded by the connect time-out.
    plain_->setReceiveTimeout(timeout);
    plain_->setSendTimeout(timeout);
    if (peer_.tunnel) {
        OpenTunnel();
    }
    // A server that trickles its handshake is bounded as a whole too.
    plain_->BeginStep("the TLS handshake with " + peer_.host, timeout.totalMicroseconds());
    try {
        Handshake();
    } catch (...) {
        plain_->EndStep();
        throw;
    }
    plain_->EndStep();
}

void CTlsSocketImpl::OpenTunnel() {
    std::string authority = peer_.host;
    if (authority.find(':') != std::string::npos) {
        authority = "[" + authority + "]";
    }
    authority += ":" + std::to_string(peer_.port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!peer_.proxyAuthorization.empty()) {
        request += "Proxy-Authorization: " + peer_.proxyAuthorization + "\r\n";
    }
    request += "\r\n";
    plain_->sendBytes(request.data(), static_cast<int>(request.size()), 0);

    // Byte by byte: nothing after the head may be taken from the stream,
    // it belongs to the TLS handshake.
    std::string head;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (head.size() >= kMaxTunnelHead) {
            throw ProxyTunnelException("the proxy's answer to CONNECT is too long");
        }
        char byte = 0;
        if (plain_->receiveBytes(&byte, 1, 0) <= 0) {
            if (plain_->IsWoken()) {
                throw Poco::Net::ConnectionAbortedException("connection stopped");
            }
            throw ProxyTunnelException("the proxy closed the connection instead of a tunnel to " +
                                       authority);
        }
        head += byte;
    }
    const std::string statusLine = head.substr(0, head.find("\r\n"));
    int status = 0;
    if (statusLine.compare(0, 5, "HTTP/") != 0 || statusLine.size() < 12 ||
        !Poco::NumberParser::tryParse(statusLine.substr(9, 3), status)) {
        throw ProxyTunnelException("unreadable answer to CONNECT " + authority + ": " + statusLine);
    }
    if (status < 200 || status > 299) {
        throw ProxyTunnelException("the proxy answered CONNECT " + authority + " with " +
                                   statusLine.substr(9));
    }
}

void CTlsSocketImpl::Handshake() {
    ssl_ = SSL_new(context_->sslContext());
    if (ssl_ == nullptr) {
        throw Poco::Net::SSLException("cannot make a TLS connection", TakeSslReason());
    }
    BIO* bio = BIO_new(WakeableBioMethod());
    if (bio == nullptr) {
        FreeSsl();
        throw Poco::Net::SSLException("cannot make a TLS connection", TakeSslReason());
    }
    BIO_set_data(bio, this);
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_app_data(ssl_, this);
    // Read what the socket has, several records at a time, instead of one
    // read for a record's header and one for its body. Bytes read ahead wait
    // inside OpenSSL, so poll() asks it first.
    SSL_set_read_ahead(ssl_, 1);
    SSL_set_default_read_buffer_len(ssl_, kReadAheadBytes);
    // Poco's context calls its certificate handlers from its own callback;
    // ours replaces it (a null callback would keep Poco's) and leaves the
    // verdict to OpenSSL's checks alone.
    SSL_set_verify(ssl_, peer_.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, KeepVerdict);
    if (!IsIpAddress(peer_.host)) {
        SSL_set_tlsext_host_name(ssl_, peer_.host.c_str());
    }
    if (peer_.verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set = IsIpAddress(peer_.host)
                            ? X509_VERIFY_PARAM_set1_ip_asc(param, peer_.host.c_str())
                            : X509_VERIFY_PARAM_set1_host(param, peer_.host.c_str(), 0);
        if (set != 1) {
            FreeSsl();
            throw Poco::Net::SSLException("cannot check the host name " + peer_.host);
        }
    }
    OfferKeptSession();
    ERR_clear_error();
    plainFailure_.reset();
    const int rc = SSL_connect(ssl_);
    if (rc != 1) {
        // Whatever failed, the next handshake with this server is a full one.
        CTlsSessionCache::Instance().Forget(context_->sslContext(), peer_.host, peer_.port);
        ThrowFailure(rc, "TLS handshake with " + peer_.host);
    }
    if (peer_.verify) {
        X509* certificate = SSL_get1_peer_certificate(ssl_);
        if (certificate == nullptr) {
            throw Poco::Net::CertificateValidationException(peer_.host + " showed no certificate");
        }
        X509_free(certificate);
    }
}

void CTlsSocketImpl::OfferKeptSession() {
    SSL_SESSION* kept =
        CTlsSessionCache::Instance().Find(context_->sslContext(), peer_.host, peer_.port);
    if (kept != nullptr) {
        SSL_set_session(ssl_, kept);  // takes a reference of its own
        SSL_SESSION_free(kept);
    }
}

void CTlsSocketImpl::KeepSession(const SSL_SESSION* session) {
    CTlsSessionCache::Instance().Keep(context_->sslContext(), peer_.host, peer_.port, session);
}

bool CTlsSocketImpl::Resumed() const {
    return ssl_ != nullptr && SSL_session_reused(ssl_) == 1;
}

void CTlsSocketImpl::ThrowFailure(int rc, const std::string& what) {
    const int error = SSL_get_error(ssl_, rc);
    const std::string reason = TakeSslReason();
    if (plain_->IsWoken()) {
        throw Poco::Net::ConnectionAbortedException("connection stopped");
    }
    const long verified = SSL_get_verify_result(ssl_);
    if (peer_.verify && verified != X509_V_OK) {
        throw Poco::Net::CertificateValidationException(
            what + ": certificate refused: " + X509_verify_cert_error_string(verified));
    }
    if (plainFailure_) {
        plainFailure_->rethrow();
    }
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
        throw Poco::Net::ConnectionResetException(what + ": the peer closed the connection");
    }
    throw Poco::Net::SSLException(what + " failed", reason.empty() ? "no reason given" : reason);
}

int CTlsSocketImpl::PlainRead(char* buffer, int length) {
    try {
        return plain_->receiveBytes(buffer, length, 0);
    } catch (const Poco::Exception& e) {
        plainFailure_.reset(e.clone());
        return -1;
    }
}

int CTlsSocketImpl::PlainWrite(const char* buffer, int length) {
    try {
        return plain_->sendBytes(buffer, length, 0);
    } catch (const Poco::Exception& e) {
        plainFailure_.reset(e.clone());
        return -1;
    }
}

bool CTlsSocketImpl::StartCall(int length) {
    if (ssl_ == nullptr) {
        throw Poco::Net::InvalidSocketException("TLS connection not open");
    }
    ERR_clear_error();
    plainFailure_.reset();
    return length > 0;
}

int CTlsSocketImpl::receiveBytes(void* buffer, int length, int /*flags*/) {
    if (!StartCall(length)) {
        return 0;
    }
    const int rc = SSL_read(ssl_, buffer, length);
    if (rc > 0) {
        return rc;
    }
    const int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_ZERO_RETURN) {
        return 0;
    }
    if (!plainFailure_ && !plain_->IsWoken() && error == SSL_ERROR_SSL &&
        ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        // Closed without close_notify, as many servers do: the end of the
        // stream, as on a plain connection. Whether the body is whole is
        // decided by its length, never by how the connection ended.
        ERR_clear_error();
        return 0;
    }
    ThrowFailure(rc, "TLS read from " + peer_.host);
    return 0;
}

int CTlsSocketImpl::sendBytes(const void* buffer, int length, int /*flags*/) {
    if (!StartCall(length)) {
        return 0;
    }
    const int rc = SSL_write(ssl_, buffer, length);
    if (rc > 0) {
        return rc;
    }
    ThrowFailure(rc, "TLS write to " + peer_.host);
    return 0;
}

void CTlsSocketImpl::close() {
    FreeSsl();
    reset();
    plain_->close();
}

void CTlsSocketImpl::shutdown() {
    StreamSocketImpl::shutdown();
}

void CTlsSocketImpl::setReceiveTimeout(const Poco::Timespan& timeout) {
    plain_->setReceiveTimeout(timeout);
}

bool CTlsSocketImpl::poll(const Poco::Timespan& timeout, int mode) {
    if ((mode & SELECT_READ) != 0 && ssl_ != nullptr && SSL_has_pending(ssl_) == 1) {
        return true;
    }
    return StreamSocketImpl::poll(timeout, mode);
}

int CTlsSocketImpl::available() {
    return ssl_ != nullptr ? SSL_pending(ssl_) : 0;
}

}  // namespace downloader
