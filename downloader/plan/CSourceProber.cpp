#include "downloader/plan/CSourceProber.h"

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include <algorithm>

#include "common/ResultCodes.h"
#include "downloader/net/UrlSafety.h"
#include "downloader/probes/CServerFile.h"
#include "downloader/probes/CServerFileFactory.h"
#include "downloader/types/CRetryPolicy.h"

namespace downloader {

namespace {

Poco::Logger& Log() {
    return Poco::Logger::root();
}

}  // namespace

CSourceProber::CSourceProber() = default;

CSourceProber::~CSourceProber() = default;

void CSourceProber::Begin(const Poco::SharedPtr<CConfig>& config) {
    config_ = config;
    noProbeFailure_.clear();
    sources_.clear();
    warnings_.clear();
}

void CSourceProber::ForgetProbe() {
    probe_ = nullptr;
}

ProbeResult CSourceProber::ProbeRemoteFile(std::string& url, RequestHeaders& headers,
                                           bool retried) {
    // The workers' retry policy: a probe that meets a passing fault (a
    // refused or broken connection, a 5xx, 408 or 429, an unreadable answer)
    // is asked again instead of ending the download.
    CRetryPolicy policy(retried ? config_->GetRetryCount() : 0, config_->GetRetryInterval());
    for (;;) {
        ProbeResult result = ProbeOnce(url, headers);
        if (result.code < 0 && PastDeadline()) {
            // The run's time limit ended the probe: no further attempt.
            result.code = common::kTimeLimitReached;
            return result;
        }
        if (!CRetryPolicy::IsRetried(result.code, config_->GetRetryUnresolvedNames()) ||
            !policy.Fail()) {
            return result;
        }
        long wait = policy.NextWait(probe_ ? probe_->GetRetryAfterMs() : -1);
        if (deadline_ > 0) {
            // The wait ends at the deadline, and the next attempt fails at once.
            const int64_t left = (deadline_ - Poco::Timestamp().epochMicroseconds()) / 1000 + 1;
            wait = static_cast<long>(std::max<int64_t>(0, std::min<int64_t>(wait, left)));
        }
        Log().error("Probe failed with " + std::to_string(result.code) + ", attempt " +
                    std::to_string(policy.GetFailures()) + " of " +
                    std::to_string(policy.GetAttempts()) + "; asking again in " +
                    std::to_string(wait) + " ms");
        if (wakeEvent_.tryWait(wait)) {
            return result;  // a stop: no further attempt
        }
    }
}

ProbeResult CSourceProber::ProbeOnce(std::string& url, RequestHeaders& headers) {
    for (;;) {
        probe_ = CServerFileFactory::Instance()->Create(url, headers, config_);
        if (!probe_) {
            return NoProbeFor(url);
        }
        probe_->SetDeadline(deadline_);
        probe_->PrepareConnections(ConnectionsAhead());
        {
            common::CLock lock(probeMutex_);
            activeProbe_ = probe_;
            if (Woken()) {
                probe_->Wake();
            }
        }
        ProbeResult result{probe_->Open(), -2, false};
        {
            common::CLock lock(probeMutex_);
            activeProbe_ = nullptr;
        }
        if (result.code == common::kSchemeNotFound) {
            // Redirected to another scheme: asked again there, with only the
            // headers that may go there.
            url = probe_->GetUrl();
            headers = probe_->GetHeaders();
            continue;
        }
        if (result.code == 0) {
            result.size = probe_->GetFileSize();
            result.rangeSupported = probe_->IsRangeSupported();
            url = probe_->GetUrl();
        } else if (result.code == common::kSizeUnknown) {
            result.size = -1;
            url = probe_->GetUrl();
        }
        headers = probe_->GetHeaders();
        return result;
    }
}

int CSourceProber::ConnectionsAhead() const {
    // One for each worker of a source: a worker that had to connect after
    // the probe would start a round trip behind the others, and its range's
    // end would be split among them at the end, a round trip per piece.
    // Beside the probe's own connection that is one more than the run uses,
    // until the probe's answer has come and its connection is closed.
    const int sources = 1 + static_cast<int>(config_->GetMirrors().size());
    return (config_->GetConnectionCount() + sources - 1) / sources;
}

ProbeResult CSourceProber::NoProbeFor(const std::string& url) {
    const std::string problem = UrlSyntaxProblem(url);
    if (!problem.empty()) {
        noProbeFailure_ = "malformed URL " + PrintableUrl(url) + ": " + problem;
        Log().error(noProbeFailure_);
        return {common::kMalformedUrl, 0, false};
    }
    noProbeFailure_ = "no probe or worker exists for the scheme of " + PrintableUrl(url);
    return {common::kUnsupportedProtocol, 0, false};
}

bool CSourceProber::PastDeadline() const {
    return deadline_ > 0 && Poco::Timestamp().epochMicroseconds() >= deadline_;
}

void CSourceProber::Wake() {
    common::CLock lock(probeMutex_);
    wakeEvent_.set();
    if (activeProbe_) {
        activeProbe_->Wake();
    }
}

void CSourceProber::ResetWake() {
    common::CLock lock(probeMutex_);
    wakeEvent_.reset();
}

std::string CSourceProber::GetValidator() const {
    return probe_ ? probe_->GetValidator() : std::string();
}

std::string CSourceProber::GetFailure() const {
    return probe_ ? probe_->GetErrorMessage() : noProbeFailure_;
}

void CSourceProber::WarnSource(const std::string& url, const std::string& why) {
    const std::string warning = "source " + PrintableUrl(url) + " dropped: " + why;
    Log().warning(warning);
    warnings_.push_back(warning);
}

ProbeResult CSourceProber::ProbeSources(std::string& url, RequestHeaders& headers) {
    const RequestHeaders given = headers;
    const std::vector<std::string> mirrors = config_->GetMirrors();
    size_t next = 0;
    const ProbeResult reference = ProbeReference(url, headers, given, mirrors, next);
    if (reference.code < 0) {
        return reference;
    }
    const Poco::SharedPtr<CServerFile> referenceProbe = probe_;
    const SourceFacts facts{reference.size, reference.rangeSupported, GetValidator()};
    const bool stopped = !KeepAgreeingMirrors(facts, given, mirrors, next);
    // The name, the validator and the failure text come from the reference.
    probe_ = referenceProbe;
    if (stopped) {
        return {common::kPlanStopped, reference.size, reference.rangeSupported};
    }
    return reference;
}

ProbeResult CSourceProber::ProbeReference(std::string& url, RequestHeaders& headers,
                                          const RequestHeaders& given,
                                          const std::vector<std::string>& mirrors, size_t& next) {
    // The task's URL first; when it fails, the first mirror that answers is
    // the reference the others are compared with.
    ProbeResult reference = ProbeRemoteFile(url, headers);
    size_t referenceGiven = 0;
    // The source whose failure the next warning names; the task's URL itself
    // stays what it was, so that a later start asks it first again.
    std::string failed = url;
    while (reference.code < 0 && !mirrors.empty() && !Woken()) {
        WarnSource(failed, probe_ ? probe_->GetErrorMessage() : "it did not answer");
        if (next == mirrors.size()) {
            break;  // none answered: the plan fails with the last one's account
        }
        std::string mirrorUrl = mirrors[next];
        failed = mirrors[next++];
        RequestHeaders mirrorHeaders = given;
        const ProbeResult probe = ProbeRemoteFile(mirrorUrl, mirrorHeaders, false);
        if (probe.code >= 0) {
            reference = probe;
            referenceGiven = next;
            url = mirrorUrl;
            headers = mirrorHeaders;
        }
    }
    if (reference.code >= 0) {
        sources_.push_back(FileSource{url, headers, GetValidator(), referenceGiven});
    }
    return reference;
}

bool CSourceProber::KeepAgreeingMirrors(const SourceFacts& facts, const RequestHeaders& given,
                                        const std::vector<std::string>& mirrors, size_t next) {
    for (; next < mirrors.size(); ++next) {
        std::string mirrorUrl = mirrors[next];
        RequestHeaders mirrorHeaders = given;
        const ProbeResult probe = ProbeRemoteFile(mirrorUrl, mirrorHeaders, false);
        if (Woken()) {
            return false;
        }
        if (probe.code < 0) {
            WarnSource(mirrors[next], probe_ ? probe_->GetErrorMessage() : "it did not answer");
            continue;
        }
        const SourceFacts mirror{probe.size, probe.rangeSupported, GetValidator()};
        const std::string why = SourceDisagreement(facts, mirror);
        if (!why.empty()) {
            WarnSource(mirrors[next], why);
            continue;
        }
        sources_.push_back(FileSource{mirrorUrl, mirrorHeaders, mirror.validator, next + 1});
    }
    return true;
}

}  // namespace downloader
