#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace segfetch {

// The command line of segfetch. Used on the main thread only.
struct CSegfetchOptions {
    std::string url;
    std::vector<std::string> mirrors;  // further URLs of the same file
    std::string inputFile;             // --input-file: lines of URLs, "-": stdin
    std::string checksum;              // --checksum "sha-256=HEX"; empty: none
    std::string directory = ".";       // -d
    std::string name;  // -o: a path, relative to -d or the current folder; "-": standard output
    int32_t connections = 10;                    // -n
    int64_t limitRate = 0;                       // --limit-rate, bytes/s; 0 = no limit
    int32_t retries = 5;                         // --retries
    int32_t retryWaitMs = 1000;                  // --retry-wait, given in seconds
    int32_t timeoutMs = 30000;                   // --timeout, given in seconds
    int64_t minSpeed = 1;                        // --min-speed, bytes/s; 0 = no minimum
    int32_t minSpeedTime = 30;                   // --min-speed-time, seconds (rounded up)
    int32_t maxTime = 0;                         // --max-time, seconds (rounded up); 0 = none
    int64_t taskId = 0;                          // --task-id
    int64_t maxSize = 0;                         // --max-size, bytes; 0 = no limit
    std::string userAgent = DefaultUserAgent();  // --user-agent; empty: none sent
    std::string referer;                         // --referer; empty: none sent
    // --header "Name: value", in the order given; a later one of the same
    // name replaces an earlier one.
    std::vector<std::pair<std::string, std::string>> headers;
    bool overwrite = false;            // --overwrite
    std::string caFile;                // --ca-file
    bool insecure = false;             // --insecure
    bool allowHttpsDowngrade = false;  // --allow-https-downgrade
    bool locationTrusted = false;      // --location-trusted
    bool proxyGiven = false;           // --proxy (empty: no proxy)
    std::string proxy;
    bool noProxyGiven = false;  // --noproxy, in place of no_proxy
    std::string noProxy;
    bool quiet = false;    // -q, --quiet
    int verbose = 0;       // -v: engine errors on standard error; -vv: traces too
    bool help = false;     // -h, --help
    bool version = false;  // --version

    // Parses argv[1..]; false with a message in error on bad usage (a
    // URL's password in it masked).
    bool Parse(const std::vector<std::string>& args, std::string& error);
    // True when -o - sends the file to standard output.
    bool ToStandardOutput() const { return name == "-"; }

    // The text with the password of every URL in it replaced by "****",
    // wherever the URL starts ("--bogus=http://u:****@h/f").
    static std::string MaskPasswords(const std::string& text);

    static const char* Usage();
    // "segfetch <version>" and a line break, for --version.
    static std::string VersionText();
    // "segfetch/<version>".
    static std::string DefaultUserAgent();

  private:
    bool ParseWords(const std::vector<std::string>& args, std::string& error);
};

}  // namespace segfetch
