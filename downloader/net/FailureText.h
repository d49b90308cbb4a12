#pragma once

#include <Poco/Exception.h>
#include <Poco/Types.h>

#include <string>

namespace downloader {

// The texts a user reads when a request fails, shared by the probes and the
// workers: what happened, to which host and port or URL (never with its
// password), and the system's reason. The result code is added by whoever
// shows the text.

// The system's reason for a failed network call in plain words: "connection
// refused", "host not found", "timed out", an FTP server's reply, else the
// exception's own text.
std::string ReasonOf(const Poco::Exception& e);

// True when the failure is a host name that does not resolve.
bool IsNameFailure(const Poco::Exception& e);

// "cannot connect to host:port: connection refused" when the server could
// not be reached, "no answer from host:port: timed out" when it was reached
// but did not answer in time, "connection to host:port failed: reason"
// otherwise.
std::string NetworkFailure(const std::string& host, Poco::UInt16 port, const Poco::Exception& e);

// "HTTP 404 Not Found from url" (url without its password).
std::string HttpStatusFailure(int status, const std::string& reason, const std::string& url);

// A server's words cut to a line of at most 200 printable characters, for
// a message.
std::string ServerWords(const std::string& text);

}  // namespace downloader
