#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

namespace downloader {

// Interim (1xx) answers skipped before one final answer at most; one more
// fails the request (kTooManyInterimAnswers).
constexpr int kMaxInterimAnswers = 20;

// Reads the head of the answer to the request just sent (flushed first)
// into response: interim answers (1xx but 101) are skipped, at most
// kMaxInterimAnswers of them; `interim` counts them as they come and one more
// throws Poco::Net::MessageException. Each head must come whole within the
// session's time-out, however slowly its bytes trickle in (a
// Poco::TimeoutException saying so); the session's socket is one of the
// engine's (CTlsSocketImpl::PlainOf), else only its own time-outs hold. A
// head must end in its blank line: a connection closed inside it throws
// Poco::Net::MessageException (the library would take the close for its end).
// The body is not touched.
void ReadFinalHead(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPResponse& response,
                   int& interim);

}  // namespace downloader
