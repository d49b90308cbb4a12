/*
 * Runs nginx in the foreground from a temporary prefix directory with a generated configuration on
 * a port picked as free, and reads back its access log. The configuration names port_, so it is
 * rewritten for each of up to three ports. AccessLog parses the "transfers" log format that
 * Configuration declares, so the two must change together.
 */
#include "support/Nginx.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testsupport {
namespace {

constexpr int kStartTimeoutMs = 10000;
// Another program may take the chosen port before nginx binds it.
constexpr int kStartAttempts = 3;
constexpr char kAccessLogName[] = "access.log";

// "1712345678.123" -> 1712345678123.
int64_t Milliseconds(const std::string& seconds) {
    return std::llround(std::stod(seconds) * 1000.0);
}

}  // namespace

Nginx::Nginx(const std::string& root) : Nginx(root, Options()) {}

Nginx::Nginx(const std::string& root, const Options& options)
    : tls_(!options.tlsCertificate.empty() && !options.tlsKey.empty()) {
    // The loop stops once a process is kept. A process that is still running without answering is
    // an error at once, while one that has exited leads to another port.
    for (int attempt = 0; attempt < kStartAttempts && process_ == nullptr; ++attempt) {
        port_ = FreeLoopbackPort();
        const std::string config = prefix_.File("nginx.conf");
        WriteFile(config, Configuration(root, options));
        auto process = std::make_unique<PeerProcess>(
            "/usr/sbin/nginx",
            std::vector<std::string>{"-p", prefix_.Path(), "-c", config, "-e", "stderr"});
        if (WaitForPort(port_, *process, kStartTimeoutMs)) {
            process_ = std::move(process);
        } else if (process->IsRunning()) {
            throw std::runtime_error("nginx did not answer on its port in time");
        }
    }
    if (process_ == nullptr) {
        throw std::runtime_error("nginx did not start");
    }
}

Nginx::~Nginx() = default;

std::string Nginx::Url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<Nginx::AccessEntry> Nginx::AccessLog() const {
    std::vector<AccessEntry> entries;
    std::ifstream in(prefix_.File(kAccessLogName));
    std::string line;
    // getline sets eof only when the last line has no newline, so such a line is left for a later
    // call.
    while (std::getline(in, line) && !in.eof()) {  // a line without its end is being written
        // $msec $request_time $connection $status $body_bytes_sent $request_method
        // "$http_range" $uri (see Configuration)
        std::istringstream fields(line);
        std::string end;
        std::string duration;
        AccessEntry entry;
        fields >> end >> duration >> entry.connection >> entry.status >> entry.bodyBytes >>
            entry.method;
        std::string range;
        // The quoted range is read up to the next space and its quotes are stripped, so
        // "bytes=0-99" becomes bytes=0-99 and nginx's "-" for no Range header becomes empty.
        fields >> std::ws;
        std::getline(fields, range, ' ');
        std::getline(fields, entry.uri);
        if (!fields || range.size() < 2 || entry.uri.empty()) {
            throw std::runtime_error("unexpected nginx access log line: " + line);
        }
        range = range.substr(1, range.size() - 2);
        entry.range = range == "-" ? std::string() : range;
        entry.endMs = Milliseconds(end);
        // request_time is the duration, so end 100.500 and duration 0.250 give endMs 100500 and
        // startMs 100250.
        entry.startMs = entry.endMs - Milliseconds(duration);
        entries.push_back(entry);
    }
    return entries;
}

// daemon off and master_process off keep nginx a single foreground process, and the pid file, log
// and temp paths all go under the prefix.
std::string Nginx::Configuration(const std::string& root, const Options& options) const {
    const std::string& dir = prefix_.Path();
    std::ostringstream text;
    text << "daemon off;\n"
         << "master_process off;\n"
         << "worker_processes 1;\n"
         << "pid " << dir << "nginx.pid;\n"
         << "error_log stderr error;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << (options.accessLog
                 ? "  log_format transfers '$msec $request_time $connection $status "
                   "$body_bytes_sent $request_method \"$http_range\" $uri';\n  access_log " +
                       dir + kAccessLogName + " transfers;\n"
                 : std::string("  access_log off;\n"))
         << "  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << dir << "body;\n"
         << "  proxy_temp_path " << dir << "proxy;\n"
         << "  fastcgi_temp_path " << dir << "fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "uwsgi;\n"
         << "  scgi_temp_path " << dir << "scgi;\n";
    // The zone is declared only when a limit is used; refused connections get 403 instead of
    // nginx's default 503.
    if (options.connectionLimit > 0) {
        text << "  limit_conn_zone $binary_remote_addr zone=perclient:1m;\n";
    }
    text << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << (tls_ ? " ssl" : "") << ";\n"
         << "    root " << root << ";\n";
    if (tls_) {
        text << "    ssl_certificate " << options.tlsCertificate << ";\n"
             << "    ssl_certificate_key " << options.tlsKey << ";\n";
    }
    // serverLines goes verbatim into the server block, so it must hold complete directives.
    text << options.serverLines;
    if (options.rateLimit > 0) {
        text << "    limit_rate " << options.rateLimit << ";\n";
    }
    if (options.connectionLimit > 0) {
        text << "    limit_conn perclient " << options.connectionLimit << ";\n"
             << "    limit_conn_status 403;\n"
             << "    limit_conn_log_level info;\n";
    }
    text << "  }\n"
         << "}\n";
    return text.str();
}

}  // namespace testsupport
