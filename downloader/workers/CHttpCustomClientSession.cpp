/*
 * Gives HTTP bodies a stream chosen by the answer: sendRequest drops the previous body stream and
 * notes whether a body is expected (anything but HEAD), and receiveResponse flushes the request,
 * skips 100 Continue heads and then opens an empty, chunked or read-until-close body stream over
 * this session.
 */
#include "downloader/workers/CHttpCustomClientSession.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPChunkedStream.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/HTTPHeaderStream.h>
#include <Poco/Net/HTTPStream.h>

namespace downloader {

using Poco::Net::HTTPResponse;

CHttpCustomClientSession::CHttpCustomClientSession(const std::string& host, Poco::UInt16 port)
    : HTTPClientSession(host, port) {}

CHttpCustomClientSession::~CHttpCustomClientSession() {
    // The body stream reads through this session; it goes first.
    responseStream_.reset();
}

std::ostream& CHttpCustomClientSession::sendRequest(Poco::Net::HTTPRequest& request) {
    // The old body stream reads through this session, so it must go before a new request is
    // written.
    responseStream_.reset();
    expectResponseBody_ = request.getMethod() != Poco::Net::HTTPRequest::HTTP_HEAD;
    return HTTPClientSession::sendRequest(request);
}

std::istream& CHttpCustomClientSession::receiveResponse(HTTPResponse& response) {
    responseStream_.reset();
    // A request without body is still in the request stream's buffer.
    flushRequest();
    if (networkException()) {
        networkException()->rethrow();
    }
    // Only status 100 loops; any other head, 1xx or not, ends the loop.
    do {
        response.clear();
        Poco::Net::HTTPHeaderInputStream head(*this);
        try {
            response.read(head);
        } catch (Poco::Exception&) {
            // A failed head read closes the connection; a network error the session stored wins
            // over the parse exception.
            close();
            if (networkException()) {
                networkException()->rethrow();
            }
            throw;
        }
    } while (response.getStatus() == HTTPResponse::HTTP_CONTINUE);

    const int status = response.getStatus();
    // HEAD, 1xx, 204 and 304 answers get a zero-length stream, whatever their headers announce.
    if (!expectResponseBody_ || status < 200 || status == HTTPResponse::HTTP_NO_CONTENT ||
        status == HTTPResponse::HTTP_NOT_MODIFIED) {
        responseStream_.reset(new Poco::Net::HTTPFixedLengthInputStream(*this, 0));
    } else if (response.getChunkedTransferEncoding()) {
        responseStream_.reset(new Poco::Net::HTTPChunkedInputStream(*this));
    } else {
        // Content-Length is ignored here; the receive loop bounds the body itself.
        responseStream_.reset(new Poco::Net::HTTPInputStream(*this));
    }
    return *responseStream_;
}

}  // namespace downloader
