/*
 * Runs squid as a forward proxy for the tests and reads what it logged. The constructor writes a
 * configuration for a fresh loopback port into its own folder, starts squid in the foreground (-N)
 * and waits for that port to answer. AccessLog parses the access log in the one-line format that
 * Configuration declares; Count and WaitForCount build on it and reread the whole file on each
 * call.
 */
#include "support/Squid.h"

#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

constexpr int kStartTimeoutMs = 15000;
// Another program may take the chosen port before squid binds it.
constexpr int kStartAttempts = 3;
constexpr char kAccessLogName[] = "access.log";
// The user a root-started squid becomes.
constexpr char kSquidUser[] = "proxy";

}  // namespace

Squid::Squid() {
    // A root-started squid switches to the proxy user (cache_effective_user), which must then
    // write its logs and pid file in this folder.
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam(kSquidUser);
        if (user == nullptr || ::chown(dir_.Path().c_str(), user->pw_uid, user->pw_gid) != 0) {
            throw std::runtime_error("squid's folder cannot be given to the proxy user");
        }
    }
    // The loop ends at the first attempt whose port answers; each attempt takes a new port and
    // rewrites the configuration with it.
    for (int attempt = 0; attempt < kStartAttempts && process_ == nullptr; ++attempt) {
        port_ = FreeLoopbackPort();
        const std::string config = dir_.File("squid.conf");
        WriteFile(config, Configuration());
        auto process = std::make_unique<PeerProcess>("/usr/sbin/squid",
                                                     std::vector<std::string>{"-N", "-f", config});
        if (WaitForPort(port_, *process, kStartTimeoutMs)) {
            process_ = std::move(process);
        } else if (process->IsRunning()) {
            throw std::runtime_error("squid did not answer on its port in time");
        }
    }
    if (process_ == nullptr) {
        // cache.log is where the configuration sends squid's own messages, including why it
        // stopped.
        throw std::runtime_error("squid did not start; see " + dir_.File("cache.log"));
    }
}

Squid::~Squid() = default;

std::string Squid::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<Squid::AccessEntry> Squid::AccessLog() const {
    std::vector<AccessEntry> entries;
    std::ifstream in(dir_.File(kAccessLogName));
    std::string line;
    while (std::getline(in, line) && !in.eof()) {  // a line without its end is being written
        std::istringstream fields(line);           // "%rm %ru %>Hs" (see Configuration)
        AccessEntry entry;
        fields >> entry.method >> entry.url >> entry.status;
        // The stream fails when a field is missing or the status is not a number, as on a line
        // holding only "GET".
        if (!fields) {
            throw std::runtime_error("unexpected squid access log line: " + line);
        }
        entries.push_back(entry);
    }
    return entries;
}

int Squid::Count(const std::string& method, const std::string& url) const {
    int count = 0;
    for (const AccessEntry& entry : AccessLog()) {
        // Every matching entry counts, so two identical requests give 2.
        count += entry.method == method && entry.url == url ? 1 : 0;
    }
    return count;
}

bool Squid::WaitForCount(const std::string& method, const std::string& url, int count,
                         int timeoutMs) const {
    // Squid logs a request when it ends, which may be a moment after the
    // client is done with it.
    const Poco::Timestamp start;
    // Each round rereads and parses the whole access log.
    while (Count(method, url) < count) {
        if (start.elapsed() / 1000 >= timeoutMs) {
            return false;
        }
        Poco::Thread::sleep(10);
    }
    return true;
}

std::string Squid::Configuration() const {
    const std::string& dir = dir_.Path();
    std::ostringstream text;
    // dir ends with "/", so plain concatenation gives file paths. With "cache deny all" nothing is
    // cached. "shutdown_lifetime 0 seconds" lets the SIGTERM from PeerProcess end squid without a
    // grace period. The format fields are method, URL and status, in the order AccessLog reads
    // them. squid applies the first matching http_access rule, so the CONNECT denial must come
    // before "allow localhost".
    text << "http_port 127.0.0.1:" << port_ << "\n"
         << "pid_filename " << dir << "squid.pid\n"
         << "cache_log " << dir << "cache.log\n"
         << "logformat requests %rm %ru %>Hs\n"
         << "access_log stdio:" << dir << kAccessLogName << " requests\n"
         << "netdb_filename none\n"
         << "strip_query_terms off\n"
         << "coredump_dir " << dir << "\n"
         << "cache_effective_user " << kSquidUser << "\n"
         << "cache deny all\n"
         << "cache_mem 8 MB\n"
         << "pinger_enable off\n"
         << "shutdown_lifetime 0 seconds\n"
         << "acl tunnel method CONNECT\n"
         << "acl refused_port port " << kRefusedTunnelPort << "\n"
         << "http_access deny tunnel refused_port\n"
         << "http_access allow localhost\n"
         << "http_access deny all\n";
    return text.str();
}

}  // namespace testsupport
