#include "cli/CSegfetchOptions.h"

#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include <CLI/CLI.hpp>

#include "downloader/files/CFileChecksum.h"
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

// A value a number option takes, checked once the words are read.
struct NumberOption {
    NumberOption(const char* name_, int64_t low_, int64_t high_,
                 std::function<void(int64_t)> store_)
        : name(name_), low(low_), high(high_), store(std::move(store_)) {}

    const char* name;
    int64_t low;
    int64_t high;
    std::function<void(int64_t)> store;
    std::string text;
    CLI::Option* option = nullptr;
};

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
    CLI::App app("segfetch");
    app.set_help_flag();  // Usage() is the help text
    app.allow_extras();   // reported below as unknown options
    // A value option given twice: the later one holds.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_flag("-q", quiet);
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

    std::vector<NumberOption> numbers = {
        {"-n", 1, 64, [this](int64_t n) { connections = static_cast<int32_t>(n); }},
        {"--limit", 1, 1 << 30, [this](int64_t n) { limitKiB = static_cast<double>(n); }},
        {"--retries", 0, 1000000, [this](int64_t n) { retries = static_cast<int32_t>(n); }},
        {"--retry-wait", 0, 3600000, [this](int64_t n) { retryWaitMs = static_cast<int32_t>(n); }},
        {"--timeout", 1, 3600000, [this](int64_t n) { timeoutMs = static_cast<int32_t>(n); }},
        {"--max-size", 1, INT64_MAX, [this](int64_t n) { maxSize = n; }},
        {"--min-speed", 0, int64_t(1) << 40, [this](int64_t n) { minSpeed = n; }},
        {"--min-speed-time", 1, 86400,
         [this](int64_t n) { minSpeedTime = static_cast<int32_t>(n); }},
        {"--max-time", 0, 365 * 86400, [this](int64_t n) { maxTime = static_cast<int32_t>(n); }},
        {"--task-id", 0, 9999, [this](int64_t n) { taskId = n; }},
    };
    for (NumberOption& number : numbers) {
        number.option = app.add_option(number.name, number.text);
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
        if (!ParseInt(number.text, number.low, number.high, n)) {
            error = std::string(number.name) + ": not a number from " + std::to_string(number.low) +
                    " to " + std::to_string(number.high) + ": " + number.text;
            return false;
        }
        number.store(n);
    }
    if (directoryOption->count() > 0) {
        directory = directoryText;
    }
    if (nameOption->count() > 0) {
        name = nameText;
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
            error = "-o takes a plain file name";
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
  -q              no progress bar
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
