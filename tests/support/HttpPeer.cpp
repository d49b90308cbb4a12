/*
 * Drives the Python HTTP peer through its own control paths under /__. Each call opens a fresh
 * session, sends one request and treats any status but 200 as an error. Rules travel as key=value
 * lines built by Rule::ToText, with bodies hex-encoded. The request log comes back as tagged lines
 * that Requests parses into Request records. Wait calls hand their timeout to the peer, which
 * answers "OK" on success.
 */
#include "support/HttpPeer.h"

#include <Poco/HexBinaryDecoder.h>
#include <Poco/HexBinaryEncoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

constexpr int kStartTimeoutMs = 10000;

// Line length 0 turns off the encoder's line breaks, so a body of any size stays on its one
// key=value line; close flushes the last digits.
std::string Hex(const std::string& bytes) {
    std::ostringstream out;
    Poco::HexBinaryEncoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    encoder.close();
    return out.str();
}

// Reverses Hex for the body of a "B " log line.
std::string Unhex(const std::string& text) {
    std::istringstream in(text);
    Poco::HexBinaryDecoder decoder(in);
    std::string bytes;
    Poco::StreamCopier::copyToString(decoder, bytes);
    return bytes;
}

}  // namespace

HttpPeer::Rule HttpPeer::Rule::File(const std::string& bytes) {
    Rule rule;
    rule.body = bytes;
    return rule;
}

HttpPeer::Rule HttpPeer::Rule::Status(int status) {
    Rule rule;
    rule.status = status;
    return rule;
}

HttpPeer::Rule HttpPeer::Rule::Redirect(int status, const std::string& location) {
    Rule rule;
    rule.status = status;
    rule.location = location;
    return rule;
}

// Returns *this so calls chain, as Rule::File(bytes).Header("ETag", "x").Times(2).
HttpPeer::Rule& HttpPeer::Rule::Header(const std::string& name, const std::string& value) {
    headers.emplace_back(name, value);
    return *this;
}

HttpPeer::Rule& HttpPeer::Rule::Times(int n) {
    count = n;
    return *this;
}

// Writes only the fields that differ from their defaults, one key=value line each, so the peer's
// own defaults apply to the rest; each extra header repeats the header key, in order. For example,
// Status(404).Times(2) gives "status=404\ncount=2\n".
std::string HttpPeer::Rule::ToText() const {
    std::ostringstream text;
    const auto put = [&text](const char* key, const auto& value) {
        text << key << "=" << value << "\n";
    };
    // Writes an optional only when it holds a value.
    const auto putIf = [&put](const char* key, const auto& value) {
        if (value) {
            put(key, *value);
        }
    };
    if (status != 0) {
        put("status", status);
    }
    if (body) {
        put("body", Hex(*body));
    }
    if (!file.empty()) {
        put("file", file);
    }
    putIf("location", location);
    for (const auto& header : headers) {
        put("header", header.first + ": " + header.second);
    }
    putIf("content_length", contentLength);
    putIf("content_range", contentRange);
    if (ignoreRanges) {
        put("ranges", "ignore");
    }
    if (rangeShift != 0) {
        put("range_shift", rangeShift);
    }
    putIf("drop_after", dropAfter);
    if (chunked > 0) {
        put("chunked", chunked);
    }
    if (chunkLastOmitted) {
        put("chunk_last", "omit");
    }
    putIf("chunk_size", chunkSize);
    putIf("head_cut", headCut);
    putIf("max_concurrent", maxConcurrent);
    if (interim > 0) {
        put("interim", interim);
    }
    if (stall) {
        put("stall", 1);
    }
    if (silent) {
        put("silent", 1);
    }
    if (dripBytes > 0) {
        // Both numbers share one key: 512 bytes every 100 ms gives "drip=512,100"; nothing is
        // written while dripBytes is 0.
        put("drip", std::to_string(dripBytes) + "," + std::to_string(dripPauseMs));
    }
    putIf("drip_at", dripAt);
    putIf("drip_from", dripFrom);
    if (gated) {
        put("gated", 1);
    }
    putIf("gated_from", gatedFrom);
    if (count != 0) {
        put("count", count);
    }
    if (dripHeadMs > 0) {
        put("drip_head", dripHeadMs);
    }
    if (interimForeverMs > 0) {
        put("interim_forever", interimForeverMs);
    }
    if (headAfterConnections > 0) {
        put("head_after_connections", headAfterConnections);
    }
    return text.str();
}

// Linear scan compared case-insensitively, so with repeated names the first wins; the pointer
// refers into headers and is valid while this Request is unchanged.
const std::string* HttpPeer::Request::Find(const std::string& name) const {
    for (const auto& header : headers) {
        if (Poco::icompare(header.first, name) == 0) {
            return &header.second;
        }
    }
    return nullptr;
}

bool HttpPeer::Request::HasHeader(const std::string& name) const {
    return Find(name) != nullptr;
}

std::string HttpPeer::Request::Header(const std::string& name) const {
    const std::string* value = Find(name);
    return value == nullptr ? std::string() : *value;
}

HttpPeer::HttpPeer() : HttpPeer("127.0.0.1") {}

HttpPeer::HttpPeer(const std::string& address)
    : process_(std::make_unique<PeerProcess>(
          "/usr/bin/python3", std::vector<std::string>{"-u", SourcePath("tools/peers/http_peer.py"),
                                                       "--port", "0", "--address", address})),
      address_(address) {
    port_ = process_->ReadPort(kStartTimeoutMs);
}

HttpPeer::~HttpPeer() = default;

std::string HttpPeer::Url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

void HttpPeer::Set(const std::string& path, const Rule& rule) {
    PostRule("/__rules?path=", path, rule);
}

void HttpPeer::Add(const std::string& path, const Rule& rule) {
    // Differs from Set only by append=1, which makes the peer keep the rules already there.
    PostRule("/__rules?append=1&path=", path, rule);
}

// Times(fault.times) is applied after the script, so a count set by the script is overwritten;
// clean goes last with its own count, 0 by default, answering every later request.
void HttpPeer::AddFaults(const std::string& path, const Rule& clean,
                         const std::vector<Fault>& faults) {
    for (const Fault& fault : faults) {
        Rule rule = clean;
        fault.script(rule);
        Add(path, rule.Times(fault.times));
    }
    Add(path, clean);
}

void HttpPeer::PostRule(const std::string& control, const std::string& path,
                        const Rule& rule) const {
    std::string query;
    // The characters listed are percent-encoded too, so a path holding & or = cannot split the
    // control query: "/a b" goes as "%2Fa%20b".
    Poco::URI::encode(path, "?#&=+/%", query);
    Control("POST", control + query, rule.ToText());
}

void HttpPeer::Reset() {
    Control("POST", "/__reset", std::string());
}

// An "R method target" line starts a record, and "C", "H", "B" and "S" lines fill in the latest
// one; such lines before any R line are dropped, and other lines are skipped.
std::vector<HttpPeer::Request> HttpPeer::Requests() const {
    std::vector<Request> requests;
    std::istringstream log(Control("GET", "/__requests", std::string()));
    std::string line;
    while (std::getline(log, line)) {
        if (line.rfind("R ", 0) == 0) {
            Request request;
            const std::string::size_type space = line.find(' ', 2);
            request.method = line.substr(2, space - 2);
            request.target = line.substr(space + 1);
            requests.push_back(request);
        } else if (line.rfind("C ", 0) == 0 && !requests.empty()) {
            requests.back().connection = std::stoi(line.substr(2));
        } else if (line.rfind("H ", 0) == 0 && !requests.empty()) {
            const std::string::size_type colon = line.find(": ", 2);
            // The name is the text before the first ": " and the value is everything after it.
            requests.back().headers.emplace_back(line.substr(2, colon - 2), line.substr(colon + 2));
        } else if (line.rfind("B ", 0) == 0 && !requests.empty()) {
            requests.back().body = Unhex(line.substr(2));
        } else if (line.rfind("S ", 0) == 0 && !requests.empty()) {
            requests.back().sent = std::stoll(line.substr(2));
        }
    }
    return requests;
}

bool HttpPeer::WaitForRequests(std::size_t count, int timeoutMs) const {
    return Control("GET",
                   "/__wait?count=" + std::to_string(count) +
                       "&timeout_ms=" + std::to_string(timeoutMs),
                   std::string()) == "OK";
}

void HttpPeer::ReleaseStalls() {
    Control("POST", "/__release", std::string());
}

void HttpPeer::Allow(int64_t bytes) {
    Control("POST", "/__allow?bytes=" + std::to_string(bytes), std::string());
}

void HttpPeer::OpenGate() {
    Control("POST", "/__allow?bytes=all", std::string());
}

bool HttpPeer::WaitForHeld(std::size_t count, int timeoutMs) const {
    return Control("GET",
                   "/__held?count=" + std::to_string(count) +
                       "&timeout_ms=" + std::to_string(timeoutMs),
                   std::string()) == "OK";
}

bool HttpPeer::WaitUntilIdle(int timeoutMs) const {
    return Control("GET", "/__idle?timeout_ms=" + std::to_string(timeoutMs), std::string()) == "OK";
}

// The peer answers with the count as text; std::stoi throws if the answer is not a number.
int HttpPeer::Connections(int atLeast, int timeoutMs) const {
    return std::stoi(Control("GET",
                             "/__connections?at_least=" + std::to_string(atLeast) +
                                 "&timeout_ms=" + std::to_string(timeoutMs),
                             std::string()));
}

// Fetches the log once and sums sent from index on; an index at or past the end gives 0.
int64_t HttpPeer::SentFrom(std::size_t index) const {
    const std::vector<Request> requests = Requests();
    int64_t sent = 0;
    for (std::size_t i = index; i < requests.size(); ++i) {
        sent += requests[i].sent;
    }
    return sent;
}

std::string HttpPeer::Control(const std::string& method, const std::string& target,
                              const std::string& body) const {
    // Each call uses a new session whose 60 s timeout also bounds how long a wait call can be held
    // open by the peer.
    Poco::Net::HTTPClientSession session(address_, static_cast<Poco::UInt16>(port_));
    session.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    // The length is set even for an empty body, so the peer knows where the body ends.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::string answer;
    Poco::StreamCopier::copyToString(in, answer);
    // The answer is read before the status check so the exception carries the peer's text.
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        throw std::runtime_error("peer control " + target + " failed: " + answer);
    }
    return answer;
}

}  // namespace testsupport
