#include "downloader/types/CRetryPolicy.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cctype>

#include "common/ResultCodes.h"

namespace downloader {
namespace {

constexpr long kDayMs = 86400L * 1000;

}  // namespace

CRetryPolicy::CRetryPolicy(int32_t retries, int32_t waitMs)
    : CRetryPolicy(retries, waitMs, std::random_device()()) {}

CRetryPolicy::CRetryPolicy(int32_t retries, int32_t waitMs, uint32_t seed)
    : attempts_(std::max<int32_t>(1, retries)),
      waitMs_(std::max<int32_t>(0, waitMs)),
      random_(seed == 0 ? 1 : seed) {}

bool CRetryPolicy::IsRetried(int32_t code) {
    switch (code) {
        case common::kConnectionBroken:
        case common::kConnectFailed:
        case common::kNetworkException:
        case common::kHostNotFound:
        case common::kHttpError:  // no status was read: the connection failed
        case common::kLoginException:
        case common::kLoginFailed:
        case common::kRangeMismatch:
        case common::kContentRangeUnreadable:
        case common::kBadContentLength:
            return true;
        default:
            break;
    }
    if (!common::IsHttpStatusCode(code)) {
        return false;
    }
    // Statuses below 400 reach here only when the exchange broke after the
    // status line (or a redirect after the probe): the connection failed.
    const int status = common::kHttpError - code;
    return status < 400 || status >= 500 || status == 408 || status == 429;
}

bool CRetryPolicy::IsRetried(int32_t code, bool namesRetried) {
    return IsRetried(code) || (namesRetried && code == common::kHostNameUnresolved);
}

bool CRetryPolicy::Fail() {
    ++failures_;
    return failures_ < attempts_;
}

long CRetryPolicy::GetMaxWait() const {
    return waitMs_ << kMaxDoublings;
}

long CRetryPolicy::NextWait(long retryAfterMs) {
    const int32_t doublings = std::min<int32_t>(std::max<int32_t>(failures_ - 1, 0), kMaxDoublings);
    const long full = waitMs_ << doublings;
    long wait = full;
    if (full > 1) {
        std::uniform_int_distribution<long> upperHalf(full - full / 2, full);
        wait = upperHalf(random_);
    }
    if (retryAfterMs > wait) {
        wait = std::min(retryAfterMs, GetMaxWait());
    }
    return wait;
}

long CRetryPolicy::ParseRetryAfter(const std::string& text, const Poco::Timestamp& now) {
    if (text.empty()) {
        return -1;
    }
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        // Anything beyond a day is bounded by the caller anyway.
        if (text.size() > 6) {
            return kDayMs;
        }
        return std::stol(text) * 1000;
    }
    // Only the fixed date format servers are to send: the parser is lenient
    // and would read a date into any text, so the date must format back to
    // the very text.
    Poco::DateTime date;
    int zone = 0;
    try {
        Poco::DateTimeParser::parse(Poco::DateTimeFormat::HTTP_FORMAT, text, date, zone);
    } catch (const Poco::SyntaxException&) {
        return -1;
    }
    if (zone != 0 ||
        Poco::DateTimeFormatter::format(date, Poco::DateTimeFormat::HTTP_FORMAT) != text) {
        return -1;
    }
    const Poco::Timestamp::TimeDiff micros = date.timestamp() - now;
    if (micros <= 0) {
        return 0;
    }
    return static_cast<long>(std::min<Poco::Timestamp::TimeDiff>(micros / 1000, kDayMs));
}

}  // namespace downloader
