/*
 * Reads the head of an HTTP answer once the request has gone out, skipping interim 1xx heads until
 * a final one arrives. Each head is read as one timed step on the engine's plain socket. A failure
 * is raised as the session's own network exception when it recorded one.
 */
#include "downloader/probes/ResponseHead.h"

#include <Poco/Net/HTTPHeaderStream.h>
#include <Poco/Net/NetException.h>

#include <string>

#include "downloader/probes/CTlsSocketImpl.h"
#include "downloader/probes/CWakeableSocketImpl.h"

namespace downloader {
namespace {

// One head, bounded as a whole by the session's time-out.
void ReadOneHead(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPResponse& response,
                 CWakeableSocketImpl* socket) {
    // Clears the fields of a skipped 1xx head so they do not mix into the next one.
    response.clear();
    if (socket != nullptr) {
        socket->BeginStep("the answer's head", session.getTimeout().totalMicroseconds());
    }
    try {
        Poco::Net::HTTPHeaderInputStream head(session);
        response.read(head);
    } catch (const Poco::Exception&) {
        if (socket != nullptr) {
            // The step is ended on this path too, so every BeginStep is matched by an EndStep.
            socket->EndStep();
        }
        // The stream says only that the head is unreadable; the socket's
        // failure (a time-out and its reason) is the session's.
        if (session.networkException() != nullptr) {
            session.networkException()->rethrow();
        }
        throw;
    }
    if (socket != nullptr) {
        socket->EndStep();
    }
}

}  // namespace

void ReadFinalHead(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPResponse& response,
                   int& interim) {
    interim = 0;
    // A network failure that the session recorded while sending is raised here, before any head is
    // read.
    session.flushRequest();
    if (session.networkException() != nullptr) {
        session.networkException()->rethrow();
    }
    // Null when the socket is not one of the engine's own; heads are then read without a step
    // bound.
    CWakeableSocketImpl* socket = CTlsSocketImpl::PlainOf(session.socket().impl());
    for (;;) {
        ReadOneHead(session, response, socket);
        const int status = response.getStatus();
        // 101 counts as final because the connection changes protocol after it. For a 100 followed
        // by a 200, interim ends at 1 and the 200 is returned.
        if (status < 100 || status > 199 ||
            status == Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS) {
            return;
        }
        if (++interim > kMaxInterimAnswers) {
            throw Poco::Net::MessageException("more than " + std::to_string(kMaxInterimAnswers) +
                                              " interim (1xx) answers to one request");
        }
    }
}

}  // namespace downloader
