#include "downloader/net/CFtpLoginShelf.h"

#include <Poco/Exception.h>
#include <Poco/Timestamp.h>

#include <utility>
#include <vector>

namespace downloader {

CFtpLoginShelf& CFtpLoginShelf::Instance() {
    static CFtpLoginShelf shelf;
    return shelf;
}

std::string CFtpLoginShelf::KeyOf(const std::string& host, Poco::UInt16 port,
                                  const std::string& user) {
    return user + "@" + host + ":" + std::to_string(port);
}

CFtpLoginShelf::~CFtpLoginShelf() {
    std::vector<SessionPtr> closing;
    {
        common::CLock guard(mutex_);
        for (auto& entry : entries_) {
            closing.push_back(std::move(entry.second.session));
        }
        entries_.clear();
    }
    CloseAll(closing);
}

void CFtpLoginShelf::CloseAll(std::vector<SessionPtr>& closing) {
    for (SessionPtr& session : closing) {
        try {
            session->close();
        } catch (const Poco::Exception&) {
            // The connection is gone already.
        }
        session.reset();
    }
}

void CFtpLoginShelf::Expire(std::vector<SessionPtr>& closing) {
    const int64_t now = Poco::Timestamp().epochMicroseconds();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->second.parkedAt > kHoldMicros) {
            closing.push_back(std::move(it->second.session));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void CFtpLoginShelf::Park(const std::string& key, SessionPtr session, int logins) {
    std::vector<SessionPtr> closing;
    if (!session) {
        return;
    }
    {
        common::CLock guard(mutex_);
        Expire(closing);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            closing.push_back(std::move(it->second.session));
            entries_.erase(it);
        }
        if (logins > 0) {
            entries_[key] =
                Entry{std::move(session), logins, Poco::Timestamp().epochMicroseconds()};
        } else {
            closing.push_back(std::move(session));
        }
    }
    CloseAll(closing);
}

void CFtpLoginShelf::LoggedIn(const std::string& key, bool refused) {
    std::vector<SessionPtr> closing;
    {
        common::CLock guard(mutex_);
        Expire(closing);
        auto it = entries_.find(key);
        if (it != entries_.end() && (refused || --it->second.logins <= 0)) {
            closing.push_back(std::move(it->second.session));
            entries_.erase(it);
        }
    }
    CloseAll(closing);
}

bool CFtpLoginShelf::Holds(const std::string& key) const {
    common::CLock guard(mutex_);
    return entries_.count(key) != 0;
}

}  // namespace downloader
