#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/PeerProcess.h"

namespace testsupport {

// Used by the test thread that owns it; the peer itself serves any number of
// connections at once.
//
// The scripted HTTP/1.1 peer (tools/peers/http_peer.py) on a free loopback
// port. Answers are scripted per path (a target with a query is matched
// whole first, then by its path) and every request is recorded. Paths
// without a rule answer 404.
class HttpPeer {
  public:
    using HeaderList = std::vector<std::pair<std::string, std::string>>;

    // How the peer answers a request on one path.
    struct Rule {
        int status = 0;                            // 0: 200, 206 or 416 by Range; 302 with location
        std::optional<std::string> body;           // the file's bytes
        std::string file;                          // or the file's bytes read from this path
        std::optional<std::string> location;       // Location header
        HeaderList headers;                        // extra response headers
        std::optional<std::string> contentLength;  // "omit" or the text to send instead
        std::optional<std::string> contentRange;   // "omit" or the text to send instead
        bool ignoreRanges = false;                 // 200 with the whole file whatever Range says
        int64_t rangeShift = 0;                    // 206 for a range starting this far later
        std::optional<int64_t> dropAfter;          // close after this many body bytes (as sent)
        int chunked = 0;                           // > 0: chunked body, chunks of this size
        bool chunkLastOmitted = false;             // chunked without its zero-size last chunk
        std::optional<std::string> chunkSize;      // the first chunk's size line says this
        std::optional<std::string> headCut;        // close in the head: "status" or before a header
        std::optional<int> maxConcurrent;          // answers beyond this many at once get 403
        int interim = 0;                           // "100 Continue" answers before the answer
        bool stall = false;                        // head, then nothing until ReleaseStalls
        bool silent = false;                       // nothing at all until ReleaseStalls
        int dripBytes = 0;                         // with dripPauseMs: slow body
        int dripPauseMs = 0;
        std::optional<int64_t> dripAt;    // drip only the answer whose range starts here
        std::optional<int64_t> dripFrom;  // drip only the answers whose range starts here or later
        int count = 0;                    // answers this many requests (0: all)
        // The body goes out only as far as the peer's allowance (Allow), then
        // waits at the gate until the test allows more or opens it.
        bool gated = false;
        std::optional<int64_t> gatedFrom;  // gate only the answers whose range starts here or later
        int dripHeadMs = 0;                // the head one byte at a time, this far apart
        int interimForeverMs = 0;          // "100 Continue" without end, this far apart
        // Held until the peer has accepted this many connections (Connections);
        // a 503 after 10 s without them.
        int headAfterConnections = 0;

        static Rule File(const std::string& bytes);
        static Rule Status(int status);
        static Rule Redirect(int status, const std::string& location);
        Rule& Header(const std::string& name, const std::string& value);
        Rule& Times(int n);
        std::string ToText() const;
    };

    // A faulty answer: the clean rule changed by script, for `times`
    // requests (0: every request, so the clean rule is never reached).
    struct Fault {
        std::function<void(Rule&)> script;
        int times = 1;
    };

    // One recorded request.
    struct Request {
        std::string method;
        std::string target;
        HeaderList headers;
        std::string body;
        int64_t sent = 0;  // body bytes of the answer sent so far
        // The peer numbers its connections from 1 in the order they came.
        int connection = 0;

        bool HasHeader(const std::string& name) const;
        // The first header of that name (case-insensitive), else "".
        std::string Header(const std::string& name) const;

      private:
        const std::string* Find(const std::string& name) const;
    };

    HttpPeer();
    // Listens on another loopback address ("127.0.0.2": another host).
    explicit HttpPeer(const std::string& address);
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    int Port() const { return port_; }
    // "http://<address>:<port>" + path.
    std::string Url(const std::string& path) const;

    // Replaces the rules of path by this one.
    void Set(const std::string& path, const Rule& rule);
    // Appends a rule; it answers once the rules before it are used up.
    void Add(const std::string& path, const Rule& rule);
    // Appends the faults in order, each as a copy of clean changed by its
    // script, then clean itself.
    void AddFaults(const std::string& path, const Rule& clean, const std::vector<Fault>& faults);
    // Clears every rule and the request log.
    void Reset();
    std::vector<Request> Requests() const;
    // True once count requests are recorded, false after timeoutMs.
    bool WaitForRequests(std::size_t count, int timeoutMs) const;
    // Ends the answers stalled so far; later ones stall again.
    void ReleaseStalls();

    // The gate of the gated answers (Rule::gated). It starts closed: they
    // send their heads and no body byte. Allow lets `bytes` more body bytes
    // through, shared by every gated answer; OpenGate lets every gated
    // answer run to its end, now and later. A test that needs a moment in
    // the middle of a download (a stop, a kill, a source going away) allows
    // part of the file, waits until the client has it, and acts: the rest
    // cannot arrive before the test lets it.
    void Allow(int64_t bytes);
    void OpenGate();
    // True once `count` gated answers wait at the closed gate (the
    // allowance is used up), false after timeoutMs.
    bool WaitForHeld(std::size_t count, int timeoutMs) const;
    // True once no answer is being sent, false after timeoutMs: a client
    // may have its last byte a moment before the peer counts it as sent.
    bool WaitUntilIdle(int timeoutMs) const;
    // Connections the peer accepted since it started or was reset, the one
    // that asks included: once there are at least `atLeast`, else what
    // there are after timeoutMs.
    int Connections(int atLeast, int timeoutMs) const;
    // Body bytes sent for the requests from the index'th recorded one on.
    int64_t SentFrom(std::size_t index) const;

  private:
    void PostRule(const std::string& control, const std::string& path, const Rule& rule) const;
    std::string Control(const std::string& method, const std::string& target,
                        const std::string& body) const;

    std::unique_ptr<PeerProcess> process_;
    std::string address_;
    int port_ = 0;
};

}  // namespace testsupport
