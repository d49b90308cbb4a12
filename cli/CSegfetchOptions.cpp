#include "cli/CSegfetchOptions.h"

#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <cstdint>
#include <cstring>

#include "downloader/probes/ProxyRules.h"
#include "downloader/probes/UrlSafety.h"

namespace segfetch {

namespace {

bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    return Poco::NumberParser::tryParse64(text, value) && value >= low && value <= high;
}

// "Name: value" as a header: a name of token characters, a value without
// control characters (a line break would end the header and start another).
bool ParseHeader(const std::string& text, std::pair<std::string, std::string>& header,
                 std::string& error) {
    const std::string::size_type colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        error = "--header takes \"Name: value\", got: " + text;
        return false;
    }
    const std::string name = text.substr(0, colon);
    static const char kSeparators[] = "()<>@,;:\\\"/[]?={} \t";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || std::strchr(kSeparators, c) != nullptr) {
            error = "--header: not a header name: " + name;
            return false;
        }
    }
    if (Poco::icompare(name, "Range") == 0 || Poco::icompare(name, "If-Range") == 0) {
        error = "--header: " + name + " is the engine's own and cannot be given";
        return false;
    }
    // Spaces and tabs around the value are not part of it; a line break
    // anywhere is refused, not trimmed.
    const std::string raw = text.substr(colon + 1);
    const std::string value = Poco::trim(raw);
    if (raw.find_first_of("\r\n") != std::string::npos ||
        downloader::ContainsControlCharacter(value)) {
        error =
            "--header " + name + ": the value must not contain control characters (CR, LF, ...)";
        return false;
    }
    if (value.empty()) {
        error = "--header " + name + ": the value is empty";
        return false;
    }
    header = {name, value};
    return true;
}

}  // namespace

bool CSegfetchOptions::Parse(const std::vector<std::string>& args, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](int64_t low, int64_t high, int64_t& out) {
            std::string text;
            if (!value(text)) {
                return false;
            }
            if (!ParseInt(text, low, high, out)) {
                error = arg + ": not a number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ": " + text;
                return false;
            }
            return true;
        };
        int64_t n = 0;
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "-q") {
            quiet = true;
        } else if (arg == "-v") {
            verbose = 1;
        } else if (arg == "-vv") {
            verbose = 2;
        } else if (arg == "--overwrite") {
            overwrite = true;
        } else if (arg == "-d") {
            if (!value(directory)) {
                return false;
            }
        } else if (arg == "-o") {
            if (!value(name)) {
                return false;
            }
            if (name.empty() || name.find('/') != std::string::npos || name == "." ||
                name == "..") {
                error = "-o takes a plain file name";
                return false;
            }
        } else if (arg == "-n") {
            if (!number(1, 64, n)) {
                return false;
            }
            connections = static_cast<int32_t>(n);
        } else if (arg == "--limit") {
            if (!number(1, 1 << 30, n)) {
                return false;
            }
            limitKiB = static_cast<double>(n);
        } else if (arg == "--retries") {
            if (!number(0, 1000000, n)) {
                return false;
            }
            retries = static_cast<int32_t>(n);
        } else if (arg == "--retry-wait") {
            if (!number(0, 3600000, n)) {
                return false;
            }
            retryWaitMs = static_cast<int32_t>(n);
        } else if (arg == "--timeout") {
            if (!number(1, 3600000, n)) {
                return false;
            }
            timeoutMs = static_cast<int32_t>(n);
        } else if (arg == "--max-size") {
            if (!number(1, INT64_MAX, n)) {
                return false;
            }
            maxSize = n;
        } else if (arg == "--min-speed") {
            if (!number(0, int64_t(1) << 40, n)) {
                return false;
            }
            minSpeed = n;
        } else if (arg == "--min-speed-time") {
            if (!number(1, 86400, n)) {
                return false;
            }
            minSpeedTime = static_cast<int32_t>(n);
        } else if (arg == "--max-time") {
            if (!number(0, 365 * 86400, n)) {
                return false;
            }
            maxTime = static_cast<int32_t>(n);
        } else if (arg == "--user-agent" || arg == "--referer") {
            std::string text;
            if (!value(text)) {
                return false;
            }
            // Sent as a header line: a line break would end it.
            if (downloader::ContainsControlCharacter(text)) {
                error = arg + " must not contain control characters";
                return false;
            }
            (arg == "--referer" ? referer : userAgent) = text;
        } else if (arg == "--ca-file") {
            if (!value(caFile)) {
                return false;
            }
        } else if (arg == "--insecure") {
            insecure = true;
        } else if (arg == "--allow-https-downgrade") {
            allowHttpsDowngrade = true;
        } else if (arg == "--proxy") {
            if (!value(proxy)) {
                return false;
            }
            proxyGiven = true;
            if (!proxy.empty()) {
                try {
                    downloader::ParseProxyUrl(proxy);
                } catch (const downloader::ProxySettingException& e) {
                    // The message never repeats the URL: it may hold a password.
                    error = "--proxy: " + e.message();
                    return false;
                }
            }
        } else if (arg == "--noproxy") {
            if (!value(noProxy)) {
                return false;
            }
            noProxyGiven = true;
        } else if (arg == "--header") {
            std::string text;
            std::pair<std::string, std::string> header;
            if (!value(text) || !ParseHeader(text, header, error)) {
                return false;
            }
            headers.push_back(header);
        } else if (arg == "--task-id") {
            if (!number(0, 9999, n)) {
                return false;
            }
            taskId = n;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (url.empty()) {
            url = arg;
        } else {
            mirrors.push_back(arg);
        }
    }
    if (!help && !version && url.empty()) {
        error = "no URL given";
        return false;
    }
    return true;
}

const char* CSegfetchOptions::Usage() {
    return R"(Usage: segfetch [options] URL

Downloads URL (http://, https:// or ftp://) into a file with several connections at once.
An interrupted download resumes when the same command is run again.
A login in the URL (scheme://user:password@host/...) is percent-decoded
before use: write %40 for @, %3A for :, %2F for / and %25 for %. Over HTTP it
goes as Basic credentials. The password is never printed or logged.

Options:
  -d DIR          destination folder (default: the current folder)
  -o NAME         save under NAME instead of the server's file name
  -n N            number of connections, 1 to 64 (default 10)
  --limit KIB     limit the total speed to KIB KiB/s
  --retries M     attempts per connection, and for the first request that asks
                  the server about the file, before it gives up (default 5);
                  only passing faults are retried: refused, broken or timed-out
                  connections, short or unreadable answers, 5xx, 408 and 429.
                  Any other 4xx ends the download at once with its code
  --retry-wait MS first wait between two attempts, milliseconds (default 1000);
                  it doubles with each failed attempt, up to 64 times MS, varied
                  at random; a server's Retry-After is honoured up to that bound
  --timeout MS    network time-out, milliseconds (default 30000): the longest wait
                  for a connection, a reply or the next bytes
  --max-size BYTES
                  refuse a file larger than BYTES: nothing past it is written
  --min-speed BYTES
                  a connection slower than BYTES bytes/s over --min-speed-time is
                  dropped and its range retried (default 1; 0: no minimum)
  --min-speed-time SECONDS
                  the period of --min-speed, 1 to 86400 (default 30)
  --max-time SECONDS
                  give up when the whole download has not ended after SECONDS
                  (default 0: no limit); the partial files are kept for a resume
  --task-id ID    number used in the names of the partial files, 0 to 9999 (default 0);
                  two downloads into the same folder at once need different ids
  --user-agent TEXT
                  the User-Agent of every request (default segfetch/)" WEBINSTALLER_VERSION R"();
                  an empty TEXT sends none
  --referer URL   the Referer of every request (default: none)
  --ca-file FILE  trust the certificates in FILE (PEM) besides the system's store
  --insecure      DANGEROUS: accept any https certificate, for any host name
                  (the connection can then be read and changed by anyone on the
                  way); a warning is printed on standard error
  --allow-https-downgrade
                  follow a redirect from an https:// URL to an http:// one
                  (refused by default with -10652)
  --proxy URL     the proxy of every http:// and https:// URL, in place of the
                  environment: [http://][user[:password]@]host[:port] (port 1080
                  when none is given; https goes through CONNECT); "" for none
  --noproxy LIST  hosts reached without the proxy, in place of no_proxy: names
                  (covering their subdomains), host:port, IP addresses,
                  CIDR blocks, separated by commas; "*" for every host
  --header "NAME: VALUE"
                  send this header with every HTTP request, the first one about
                  the file as each connection's (repeatable; a later one of the
                  same name replaces an earlier one, and may replace User-Agent
                  or Referer); a value with a line break or another control
                  character is refused. Range and If-Range are the engine's own
  --overwrite     with -o: replace an existing file of that name (default, and
                  always without -o: keep it and save the new one as "name (1).ext")
  -q              no progress bar
  -v              engine errors and warnings on standard error
  -vv             engine traces too
  -h, --help      this text
  --version       the version of segfetch

Progress (size, speed, time left) goes to standard error when it is a terminal.
When the file is complete its path is printed on standard output and the exit
status is 0 (never over missing or unreadable data: a body shorter than its
Content-Length is fetched again, and an unreadable, negative or conflicting
Content-Length fails with -10622). On failure standard error says what failed,
where (host and port or URL, never a password) and why, then the result code,
as in: cannot connect to example.org:80: connection refused (error -10500).
The exit status is then 1; a usage error has exit status 2. SIGINT or SIGTERM
stops the download within a second, whatever the network does, and keeps the
partial files for a resume (exit status 130 or 143).

Certificates of https servers are checked against the system's store (and
--ca-file) and must name the host; a refused certificate fails with -10650.
Proxies come from the environment as with other command-line clients:
http_proxy (lower case only), https_proxy or HTTPS_PROXY, all_proxy or
ALL_PROXY for both, no_proxy or NO_PROXY; the proxy's password is never
printed or logged.

Example:
  segfetch -n 10 -d /tmp http://example.org/files/setup.bin
)";
}

std::string CSegfetchOptions::VersionText() {
    return std::string("segfetch ") + WEBINSTALLER_VERSION + "\n";
}

std::string CSegfetchOptions::DefaultUserAgent() {
    return std::string("segfetch/") + WEBINSTALLER_VERSION;
}

}  // namespace segfetch
