#include "cli/CSegfetchOptions.h"

#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli/Units.h"
#include "downloader/files/CFileChecksum.h"
#include "downloader/net/ProxyRules.h"
#include "downloader/net/UrlSafety.h"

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

// What a number option's text is read as.
enum class Unit {
    Count,    // a whole number
    Seconds,  // seconds with a fraction; the value is in milliseconds
    Bytes,    // bytes with an optional k, M, G or T
};

// A value a number option takes, checked once the words are read.
struct NumberOption {
    NumberOption(const char* names_, Unit unit_, int64_t low_, int64_t high_,
                 std::function<void(int64_t)> store_)
        : names(names_), unit(unit_), low(low_), high(high_), store(std::move(store_)) {}

    const char* names;  // as the parser takes them; the first names the option
    Unit unit;
    int64_t low;
    int64_t high;
    std::function<void(int64_t)> store;
    std::string text;
    CLI::Option* option = nullptr;

    bool Read(int64_t& value) const {
        switch (unit) {
            case Unit::Seconds:
                return ParseSeconds(text, value) && value >= low && value <= high;
            case Unit::Bytes:
                return ParseBytes(text, value) && value >= low && value <= high;
            case Unit::Count:
                break;
        }
        return ParseInt(text, low, high, value);
    }

    // "--timeout: not a time from 0.001 to 86400 seconds: x"
    std::string Refusal() const {
        const std::string name = option->get_name();
        switch (unit) {
            case Unit::Seconds:
                return name + ": not a time from " + SecondsText(low) + " to " + SecondsText(high) +
                       " seconds: " + text;
            case Unit::Bytes:
                return name + ": not a size from " + std::to_string(low) + " to " +
                       std::to_string(high) + " bytes (k, M, G, T: times 1024): " + text;
            case Unit::Count:
                break;
        }
        return name + ": not a number from " + std::to_string(low) + " to " + std::to_string(high) +
               ": " + text;
    }

    static std::string SecondsText(int64_t milliseconds) {
        std::string text = std::to_string(milliseconds / 1000);
        if (milliseconds % 1000 != 0) {
            char fraction[8];
            std::snprintf(fraction, sizeof fraction, ".%03d",
                          static_cast<int>(milliseconds % 1000));
            text += fraction;
            while (text.back() == '0') {
                text.pop_back();
            }
        }
        return text;
    }
};

// Whole seconds for the settings the engine counts in seconds: a fraction
// counts as a second more, so that a limit is never shorter than asked.
int32_t WholeSeconds(int64_t milliseconds) {
    return static_cast<int32_t>((milliseconds + 999) / 1000);
}

// The words as the parser wants them. It reads "--name=" as a name whose
// value is the next word; an empty value is meant, so it is given as one.
std::vector<std::string> SplitEmptyValues(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    bool ended = false;
    for (const std::string& arg : args) {
        ended = ended || arg == "--";
        if (!ended && arg.size() > 3 && arg.compare(0, 2, "--") == 0 &&
            arg.find('=') == arg.size() - 1) {
            words.push_back(arg.substr(0, arg.size() - 1));
            words.emplace_back();
        } else {
            words.push_back(arg);
        }
    }
    return words;
}

// The parser's own words for a missing value ("-n: 1 required TEXT
// missing") in the form of the other messages.
std::string UsageError(const CLI::ParseError& e) {
    const std::string what = e.what();
    const std::string::size_type colon = what.find(": ");
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && colon != std::string::npos &&
        what.find(" required ", colon) != std::string::npos) {
        return what.substr(0, colon) + " needs a value";
    }
    return what;
}

}  // namespace

bool CSegfetchOptions::Parse(const std::vector<std::string>& args, std::string& error) {
    if (ParseWords(args, error)) {
        return true;
    }
    error = MaskPasswords(error);
    return false;
}

std::string CSegfetchOptions::MaskPasswords(const std::string& text) {
    // Word by word: the parser's messages quote a word as it was given, an
    // option's name and "=" or a stray letter before the scheme included.
    std::string masked;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find(' ', start);
        const std::string word = text.substr(start, end == std::string::npos ? end : end - start);
        masked += word.find('@') != std::string::npos ? downloader::MaskUrl(word) : word;
        if (end == std::string::npos) {
            break;
        }
        masked += ' ';
        start = end + 1;
    }
    return masked;
}

bool CSegfetchOptions::ParseWords(const std::vector<std::string>& args, std::string& error) {
    CLI::App app("segfetch");
    app.set_help_flag();  // Usage() is the help text
    app.allow_extras();   // reported below as unknown options
    // A value option given twice: the later one holds.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_flag("-q,--quiet", quiet);
    app.add_flag("--overwrite", overwrite);
    app.add_flag("--insecure", insecure);
    app.add_flag("--allow-https-downgrade", allowHttpsDowngrade);
    app.add_flag("--location-trusted", locationTrusted);
    int verbosity = 0;
    app.add_flag("-v", verbosity);  // -vv counts twice

    std::string directoryText;
    std::string nameText;
    std::string userAgentText;
    std::string refererText;
    std::string checksumText;
    CLI::Option* directoryOption = app.add_option("-d", directoryText);
    CLI::Option* nameOption = app.add_option("-o", nameText);
    CLI::Option* userAgentOption = app.add_option("--user-agent", userAgentText);
    CLI::Option* refererOption = app.add_option("--referer", refererText);
    app.add_option("--ca-file", caFile);
    CLI::Option* proxyOption = app.add_option("--proxy", proxy);
    CLI::Option* noProxyOption = app.add_option("--noproxy", noProxy);
    CLI::Option* inputOption = app.add_option("--input-file", inputFile);
    CLI::Option* checksumOption = app.add_option("--checksum", checksumText);
    std::vector<std::string> headerTexts;
    app.add_option("--header", headerTexts)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);

    constexpr int64_t kDayMs = 86400 * 1000;
    std::vector<NumberOption> numbers = {
        {"-n", Unit::Count, 1, 64, [this](int64_t n) { connections = static_cast<int32_t>(n); }},
        {"--limit-rate,--limit", Unit::Bytes, 1, int64_t(1) << 40,
         [this](int64_t n) { limitRate = n; }},
        {"--retries", Unit::Count, 0, 1000000,
         [this](int64_t n) { retries = static_cast<int32_t>(n); }},
        // 0: again at once. The engine doubles the wait up to 64 times.
        {"--retry-wait", Unit::Seconds, 0, 3600 * 1000,
         [this](int64_t n) { retryWaitMs = static_cast<int32_t>(n); }},
        {"--timeout", Unit::Seconds, 1, kDayMs,
         [this](int64_t n) { timeoutMs = static_cast<int32_t>(n); }},
        {"--max-size", Unit::Bytes, 1, INT64_MAX, [this](int64_t n) { maxSize = n; }},
        {"--min-speed", Unit::Bytes, 0, int64_t(1) << 40, [this](int64_t n) { minSpeed = n; }},
        {"--min-speed-time", Unit::Seconds, 1, kDayMs,
         [this](int64_t n) { minSpeedTime = WholeSeconds(n); }},
        {"--max-time", Unit::Seconds, 1, 365 * kDayMs,
         [this](int64_t n) { maxTime = WholeSeconds(n); }},
        {"--task-id", Unit::Count, 0, 9999, [this](int64_t n) { taskId = n; }},
    };
    for (NumberOption& number : numbers) {
        number.option = app.add_option(number.names, number.text);
    }

    std::vector<std::string> urls;
    app.add_option("urls", urls)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    std::vector<std::string> words = SplitEmptyValues(args);
    // What follows "--" is a URL whatever it starts with.
    const auto end = std::find(args.begin(), args.end(), "--");
    const std::set<std::string> afterEnd(end == args.end() ? end : end + 1, args.end());
    std::reverse(words.begin(), words.end());
    try {
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        error = UsageError(e);
        return false;
    }
    for (const std::string& extra : app.remaining()) {
        if (extra != "--") {
            error = "unknown option " + extra;
            return false;
        }
    }
    for (const std::string& url : urls) {
        // The parser passes "-5" on as a word; before "--" it is an option.
        if (!url.empty() && url[0] == '-' && afterEnd.count(url) == 0) {
            error = "unknown option " + url;
            return false;
        }
    }

    verbose = std::min(verbosity, 2);
    for (const NumberOption& number : numbers) {
        if (number.option->count() == 0) {
            continue;
        }
        int64_t n = 0;
        if (!number.Read(n)) {
            error = number.Refusal();
            return false;
        }
        number.store(n);
    }
    if (directoryOption->count() > 0) {
        directory = directoryText;
    }
    if (nameOption->count() > 0) {
        name = nameText;
        const std::string last = name.substr(name.rfind('/') + 1);
        if (last.empty() || last == "." || last == "..") {
            error = "-o takes the path of a file (or - for standard output), got: " + name;
            return false;
        }
    }
    // Sent as header lines: a line break would end them.
    for (const auto& text : {std::make_pair(userAgentOption, &userAgentText),
                             std::make_pair(refererOption, &refererText)}) {
        if (text.first->count() > 0 && downloader::ContainsControlCharacter(*text.second)) {
            error = text.first->get_name() + " must not contain control characters";
            return false;
        }
    }
    if (userAgentOption->count() > 0) {
        userAgent = userAgentText;
    }
    if (refererOption->count() > 0) {
        referer = refererText;
    }
    proxyGiven = proxyOption->count() > 0;
    if (proxyGiven && !proxy.empty()) {
        try {
            downloader::ParseProxyUrl(proxy);
        } catch (const downloader::ProxySettingException& e) {
            // The message never repeats the URL: it may hold a password.
            error = "--proxy: " + e.message();
            return false;
        }
    }
    noProxyGiven = noProxyOption->count() > 0;
    for (const std::string& text : headerTexts) {
        std::pair<std::string, std::string> header;
        if (!ParseHeader(text, header, error)) {
            return false;
        }
        headers.push_back(header);
    }
    if (checksumOption->count() > 0) {
        downloader::CFileChecksum parsed;
        if (!downloader::CFileChecksum::Parse(checksumText, parsed, error)) {
            error = "--checksum: " + error;
            return false;
        }
        checksum = checksumText;
    }
    if (inputOption->count() > 0) {
        if (inputFile.empty()) {
            error = "--input-file needs a file name (- for standard input)";
            return false;
        }
        if (!urls.empty()) {
            error = "URLs come either on the command line or from --input-file, not both";
            return false;
        }
    }
    if (!urls.empty()) {
        if (std::find(urls.begin(), urls.end(), std::string()) != urls.end()) {
            error = "an empty URL";
            return false;
        }
        url = urls.front();
        mirrors.assign(urls.begin() + 1, urls.end());
    }
    if (!help && !version && url.empty() && inputFile.empty()) {
        error = "no URL given";
        return false;
    }
    return true;
}

const char* CSegfetchOptions::Usage() {
    return R"(Usage: segfetch [options] URL [URL...]
       segfetch [options] --input-file FILE

Downloads URL (http://, https:// or ftp://) into a file with several connections at once.
Further URLs name the same file on other servers (mirrors); the file is saved once.
Each is asked about the file first: one that names another size (or another
validator of the same kind), or takes no ranges, is dropped with a warning on
standard error. The connections are spread over the sources left; a source
that fails during the download hands its ranges to the others at once, so
the file completes while one source lives.
An interrupted download resumes when the same command is run again.
A login in the URL (scheme://user:password@host/...) is percent-decoded
before use: write %40 for @, %3A for :, %2F for / and %25 for %. Over HTTP it
goes as Basic credentials. The password is never printed or logged.

Options:
  -d DIR          destination folder (default: the current folder)
  -o PATH         save as PATH instead of under the server's file name in DIR;
                  a relative PATH is taken from DIR when -d is given, else from
                  the current folder; its folder must exist. "-o -" writes the
                  file to standard output once it is complete (and checked with
                  --checksum) and leaves nothing on disk
  -n N            number of connections, 1 to 64 (default 10)
  --limit-rate RATE
                  limit the total speed to RATE bytes/s; k, M, G after the
                  number multiply by 1024, 1024^2, 1024^3 (500k, 1M, 1.5M);
                  --limit is the same option
  --retries M     attempts per connection, and for the first request that asks
                  the server about the file, before it gives up (default 5);
                  only passing faults are retried: refused, broken or timed-out
                  connections, short or unreadable answers, 5xx, 408 and 429.
                  A host name that does not resolve and any other 4xx end the
                  download at once
  --retry-wait SECONDS
                  first wait between two attempts (default 1; fractions such as
                  0.5 allowed; 0: at once); it doubles with each failed attempt,
                  up to 64 times SECONDS, varied at random; a server's
                  Retry-After is honoured up to that bound
  --timeout SECONDS
                  network time-out (default 30; fractions such as 2.5 allowed;
                  more than 0, at most 86400): the longest wait for a
                  connection, a reply or the next bytes
  --max-size SIZE
                  refuse a file larger than SIZE bytes (k, M, G, T as for
                  --limit-rate): nothing past it is written
  --min-speed RATE
                  a connection slower than RATE bytes/s (k, M as for
                  --limit-rate) over --min-speed-time is dropped and its range
                  retried (default 1; 0: no minimum)
  --min-speed-time SECONDS
                  the period of --min-speed, more than 0, at most 86400
                  (default 30; a fraction counts as a whole second more)
  --max-time SECONDS
                  give up when the whole download has not ended after SECONDS
                  (more than 0; default: no limit; a fraction counts as a whole
                  second more); the partial files are kept for a resume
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
  --location-trusted
                  also send the Authorization and Cookie of --header to the
                  hosts a redirect leads to; by default they go only to the
                  scheme, host and port of the URL they were given for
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
                  character is refused. Range and If-Range are the engine's own.
                  Authorization and Cookie go only to the URL's scheme, host and
                  port, never on to another after a redirect (see
                  --location-trusted)
  --overwrite     with -o: replace an existing file of that name (default, and
                  always without -o: keep it and save the new one as "name (1).ext")
  -q, --quiet     print nothing but errors (and the saved file's path on
                  standard output)
  -v              engine errors and warnings on standard error
  -vv             engine traces too
  --checksum sha-256=HEX
                  the file's expected SHA-256 digest (64 hex digits; the name
                  in any case): the finished file is checked before it gets its
                  name; on a mismatch it fails with -10680, the downloaded data
                  is removed (no file under the final name, no partial files
                  left to resume) and the next run downloads it afresh
  --input-file FILE
                  download the files listed in FILE ("-": standard input), one
                  file per line, given by its URLs (mirrors) separated by spaces
                  or tabs; blank lines and lines starting with # are skipped.
                  The files are downloaded one after the other with the same
                  options; a failure is reported and the next line follows.
                  Each finished file's path is printed; the exit status is 0
                  when all succeeded, else 1. Not with URLs on the command
                  line, nor with -o or --checksum when FILE lists more
                  than one file
  -h, --help      this text
  --version       the version of segfetch

Every option with a value also takes the form --option=VALUE (-d and the
other one-letter options: -dVALUE); "--" ends the options, so that a URL after
it may start with "-". An option given twice takes the later value
(--header adds one header each time).

Progress (size, speed, time left) goes to standard error: one line redrawn in
place, as wide as the terminal, when it is a terminal; else a plain line at
most once a second. A resumed download says how much was already here; the
speed and time left count only this run's bytes. The last line gives the size,
the time taken and the average speed.
When the file is complete its path is printed on standard output and the exit
status is 0 (never over missing or unreadable data: a body shorter than its
Content-Length is fetched again, and an unreadable, negative or conflicting
Content-Length fails with -10622). On failure standard error says what failed,
where (host and port or URL, never a password) and why, then the result code,
as in: cannot connect to example.org:80: connection refused (error -10500).
SIGINT or SIGTERM stops the download within a second, whatever the network
does, and keeps the partial files for a resume.

Exit status:
  0    the file is complete
  1    another failure (an unusable URL or setting, a redirect loop, ...)
  2    usage error (the line says what is wrong)
  3    the host name could not be resolved
  4    the connection was refused, broke or timed out, the connections
       kept failing until their retries ran out, or the download did not
       end within --max-time
  5    TLS refused: a certificate not trusted, a failed handshake, an https
       to http redirect refused
  6    the HTTP server answered with an error status (4xx; 5xx when the
       first request still got it after its retries) or an answer that
       cannot be used
  7    the FTP server refused the login or the file, or sent a reply
       without end
  8    a local file or disk error (a folder that does not exist or cannot
       be written, a full disk, ...)
  9    the finished file does not match --checksum
  10   the file is larger than --max-size
  11   an interrupted download cannot be resumed (its partial files are
       damaged or not what they should be)
  130  stopped by SIGINT; 143 stopped by SIGTERM (partial files kept)

Certificates of https servers are checked against the system's store (and
--ca-file) and must name the host; a refused certificate fails with -10650.
Proxies come from the environment as with other command-line clients:
http_proxy (lower case only), https_proxy or HTTPS_PROXY, all_proxy or
ALL_PROXY for both, no_proxy or NO_PROXY; the proxy's password is never
printed or logged.

Examples:
  segfetch http://example.org/files/setup.bin
  segfetch -n 10 -d /tmp --limit-rate 1M --timeout 2.5 http://example.org/files/setup.bin
  segfetch -o - http://example.org/files/setup.tar.gz | tar -xz
)";
}

std::string CSegfetchOptions::VersionText() {
    return std::string("segfetch ") + WEBINSTALLER_VERSION + "\n";
}

std::string CSegfetchOptions::DefaultUserAgent() {
    return std::string("segfetch/") + WEBINSTALLER_VERSION;
}

}  // namespace segfetch
