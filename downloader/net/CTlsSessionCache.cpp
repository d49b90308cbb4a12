#include "downloader/net/CTlsSessionCache.h"

#include <openssl/ssl.h>

#include <algorithm>

namespace downloader {

CTlsSessionCache& CTlsSessionCache::Instance() {
    static CTlsSessionCache cache;
    return cache;
}

CTlsSessionCache::~CTlsSessionCache() {
    common::CLock lock(mutex_);
    for (Entry& entry : entries_) {
        SSL_SESSION_free(entry.session);
    }
}

std::vector<CTlsSessionCache::Entry>::const_iterator CTlsSessionCache::At(const SSL_CTX* context,
                                                                          const std::string& host,
                                                                          uint16_t port) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.context == context && entry.port == port && entry.host == host;
    });
}

void CTlsSessionCache::Keep(const SSL_CTX* context, const std::string& host, uint16_t port,
                            const SSL_SESSION* session) {
    // A copy: the connection's own session is marked spent when that
    // connection ends without a closing alert, which most of ours do.
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (copy == nullptr) {
        return;
    }
    SSL_SESSION* dropped = nullptr;
    {
        common::CLock lock(mutex_);
        auto entry = At(context, host, port);
        if (entry != entries_.end()) {
            dropped = entry->session;
            entries_.erase(entry);
        } else if (entries_.size() >= kMaxSessions) {
            dropped = entries_.front().session;
            entries_.erase(entries_.begin());
        }
        entries_.push_back(Entry{context, host, port, copy});
    }
    SSL_SESSION_free(dropped);
}

SSL_SESSION* CTlsSessionCache::Find(const SSL_CTX* context, const std::string& host,
                                    uint16_t port) const {
    common::CLock lock(mutex_);
    auto entry = At(context, host, port);
    if (entry == entries_.end() || SSL_SESSION_is_resumable(entry->session) != 1) {
        return nullptr;
    }
    SSL_SESSION_up_ref(entry->session);
    return entry->session;
}

void CTlsSessionCache::Forget(const SSL_CTX* context, const std::string& host, uint16_t port) {
    SSL_SESSION* dropped = nullptr;
    {
        common::CLock lock(mutex_);
        auto entry = At(context, host, port);
        if (entry == entries_.end()) {
            return;
        }
        dropped = entry->session;
        entries_.erase(entry);
    }
    SSL_SESSION_free(dropped);
}

std::size_t CTlsSessionCache::Size() const {
    common::CLock lock(mutex_);
    return entries_.size();
}

}  // namespace downloader
