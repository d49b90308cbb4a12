/*
 * Turns failed network calls and HTTP statuses into one-line texts for the user. The exception's
 * type picks a plain reason, ServerWords makes any server-supplied text printable and bounded, and
 * NetworkFailure picks its opening words by whether connecting failed, the wait for an answer ran
 * out, or something else went wrong.
 */
#include "downloader/net/FailureText.h"

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>

#include "downloader/net/UrlSafety.h"

namespace downloader {
namespace {

constexpr std::string::size_type kMaxServerWords = 200;

// The message of the wakeable socket's connect time-out.
const char kConnectTimedOut[] = "connect timed out";

bool IsConnectFailure(const Poco::Exception& e) {
    if (IsNameFailure(e) || dynamic_cast<const Poco::Net::ConnectionRefusedException*>(&e)) {
        return true;
    }
    // rfind at position 0 only tests whether the message begins with the connect time-out text.
    return dynamic_cast<const Poco::TimeoutException*>(&e) != nullptr &&
           e.message().rfind(kConnectTimedOut, 0) == 0;
}

}  // namespace

bool IsNameFailure(const Poco::Exception& e) {
    return dynamic_cast<const Poco::Net::HostNotFoundException*>(&e) != nullptr ||
           dynamic_cast<const Poco::Net::NoAddressFoundException*>(&e) != nullptr ||
           dynamic_cast<const Poco::Net::DNSException*>(&e) != nullptr;
}

std::string ServerWords(const std::string& text) {
    std::string words;
    for (const char c : text) {
        // At 200 characters the text is cut and "..." is added, so the result holds at most 203
        // characters.
        if (words.size() >= kMaxServerWords) {
            words += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        // A run of line breaks becomes one space: "530 Login\r\nincorrect." gives "530 Login
        // incorrect.".
        if (byte == '\r' || byte == '\n') {
            if (!words.empty() && words.back() != ' ') {
                words += ' ';
            }
        } else if (byte >= 0x20 && byte < 0x7f) {
            words += c;
        } else {
            words += '?';
        }
    }
    while (!words.empty() && words.back() == ' ') {
        words.pop_back();
    }
    return words;
}

std::string ReasonOf(const Poco::Exception& e) {
    if (IsNameFailure(e)) {
        return "host not found";
    }
    if (dynamic_cast<const Poco::Net::ConnectionRefusedException*>(&e) != nullptr) {
        return "connection refused";
    }
    if (dynamic_cast<const Poco::TimeoutException*>(&e) != nullptr) {
        // The socket's own time-outs say only that; a dropped slow
        // connection or the time limit says why.
        const std::string& message = e.message();
        if (message.empty() || message.rfind(kConnectTimedOut, 0) == 0) {
            return "timed out";
        }
        return "timed out: " + ServerWords(message);
    }
    if (dynamic_cast<const Poco::Net::ConnectionResetException*>(&e) != nullptr) {
        return e.message().empty() ? "connection reset" : ServerWords(e.message());
    }
    if (dynamic_cast<const Poco::Net::FTPException*>(&e) != nullptr) {
        // "Login denied: 530 Login incorrect."
        return ServerWords(e.message());
    }
    // Other failures use displayText, which in Poco puts the exception's name before its message;
    // the FTP case above takes the message alone, so the server's reply stands by itself.
    return ServerWords(e.displayText());
}

std::string NetworkFailure(const std::string& host, Poco::UInt16 port, const Poco::Exception& e) {
    const std::string where = host + ":" + std::to_string(port);
    // A connect time-out is also a TimeoutException. This test must therefore come before the
    // time-out test, or a failed connect would read "no answer from".
    if (IsConnectFailure(e)) {
        return "cannot connect to " + where + ": " + ReasonOf(e);
    }
    if (dynamic_cast<const Poco::TimeoutException*>(&e) != nullptr) {
        return "no answer from " + where + ": " + ReasonOf(e);
    }
    return "connection to " + where + " failed: " + ReasonOf(e);
}

std::string HttpStatusFailure(int status, const std::string& reason, const std::string& url) {
    std::string words = ServerWords(reason);
    if (words.empty()) {
        // The library's standard text for the status is used only when the server's reason is
        // empty after cleaning.
        words = Poco::Net::HTTPResponse::getReasonForStatus(
            static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    }
    return "HTTP " + std::to_string(status) + " " + words + " from " + PrintableUrl(url);
}

}  // namespace downloader
