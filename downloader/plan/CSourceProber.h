#pragma once

#include <Poco/Event.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/CMutex.h"
#include "downloader/plan/SourceAgreement.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/RequestHeaders.h"

namespace downloader {

class CServerFile;

struct ProbeResult {
    int32_t code;
    int64_t size;
    bool rangeSupported;
};

// One server that holds the file: where the workers ask for it (after the
// probe's redirects), the headers its probe left (its own cookies), and the
// validator it gave, which guards its ranges (If-Range).
struct FileSource {
    std::string url;
    RequestHeaders headers;
    std::string validator;
    // Its place among the URLs given: 0 the task's URL, 1.. the mirrors.
    size_t given = 0;
};

// Used by the task's thread only (the planning thread), except Wake, which
// any thread may call.
//
// Asks the sources about the file before a run: the task's URL, else the
// mirrors in turn until one answers (the reference), then the other mirrors,
// keeping those that agree with it. Each probe is asked again after a
// passing fault, opens connections ahead for the workers of its source, ends
// at the run's deadline and is woken by a stop.
class CSourceProber {
  public:
    CSourceProber();
    ~CSourceProber();

    CSourceProber(const CSourceProber&) = delete;
    CSourceProber& operator=(const CSourceProber&) = delete;

    void SetConfig(const Poco::SharedPtr<CConfig>& config) { config_ = config; }
    // A new plan: no sources, warnings or failure yet. The last probe is
    // kept (ForgetProbe drops it).
    void Begin(const Poco::SharedPtr<CConfig>& config);
    // No probe is known any more (a preset name and size ask no server).
    void ForgetProbe();

    // Asks the server about the file, again after a passing fault within the
    // configured retry budget (CRetryPolicy); other failures end it at once.
    // `retried` false: one attempt only (a mirror's probe: the download does
    // not wait for a mirror that does not answer at once).
    ProbeResult ProbeRemoteFile(std::string& url, RequestHeaders& headers, bool retried = true);
    // Probes the task's URL, else the mirrors in turn, until one answers;
    // then the other mirrors, keeping those that agree with it. url and
    // headers become the reference's.
    ProbeResult ProbeSources(std::string& url, RequestHeaders& headers);

    // After ProbeSources: the sources that carry the file, the reference
    // first; the mirrors left out, each with a warning.
    const std::vector<FileSource>& GetSources() const { return sources_; }
    const std::vector<std::string>& GetWarnings() const { return warnings_; }
    // The reference probe (the last one when none answered); null when no
    // probe could be made or after ForgetProbe.
    const Poco::SharedPtr<CServerFile>& GetProbe() const { return probe_; }
    // The probed file's validator (empty without a probe or when the server named none).
    std::string GetValidator() const;
    // After a failed probe: what failed, for people (the probe's account,
    // see CServerFile::GetErrorMessage, or why no probe could be made).
    std::string GetFailure() const;

    // Any thread: ends the connections of the running probe at once, and of
    // every later one until ResetWake (a stop while the task plans).
    void Wake() EXCLUDES(probeMutex_);
    // Task thread: probes made from now on are not woken.
    void ResetWake() EXCLUDES(probeMutex_);
    // Task thread: the run's deadline (microseconds since 1970, 0: none).
    // Every probe's reads and connects fail from then on, and no attempt
    // follows (kTimeLimitReached).
    void SetDeadline(int64_t epochMicroseconds) { deadline_ = epochMicroseconds; }

  private:
    bool PastDeadline() const;
    // No probe could be made for url: malformed (kMalformedUrl) or of a
    // scheme nobody speaks; the account goes into noProbeFailure_.
    ProbeResult NoProbeFor(const std::string& url);
    // How many connections a probe opens ahead for the workers of its source.
    int ConnectionsAhead() const;
    // One probe (following a redirect to another scheme).
    ProbeResult ProbeOnce(std::string& url, RequestHeaders& headers) EXCLUDES(probeMutex_);
    // The first source that answers, kept as the first source: the task's
    // URL, else the mirrors from `next` on (advanced past the ones asked).
    // url and headers become its.
    ProbeResult ProbeReference(std::string& url, RequestHeaders& headers,
                               const RequestHeaders& given, const std::vector<std::string>& mirrors,
                               size_t& next);
    // Probes the mirrors from `next` on and keeps those that agree with the
    // reference (`facts`); false when a stop came meanwhile.
    bool KeepAgreeingMirrors(const SourceFacts& facts, const RequestHeaders& given,
                             const std::vector<std::string>& mirrors, size_t next);
    // Adds a warning about the source at `url` (its password masked).
    void WarnSource(const std::string& url, const std::string& why);
    bool Woken() { return wakeEvent_.tryWait(0); }

    // Task thread only.
    Poco::SharedPtr<CConfig> config_;
    Poco::SharedPtr<CServerFile> probe_;
    std::string noProbeFailure_;
    std::vector<FileSource> sources_;
    std::vector<std::string> warnings_;
    int64_t deadline_ = 0;

    common::CMutex probeMutex_;
    Poco::SharedPtr<CServerFile> activeProbe_ GUARDED_BY(probeMutex_);
    // Set by a stop until ResetWake: wakes every later probe and ends a wait
    // between two probe attempts.
    Poco::Event wakeEvent_{Poco::Event::EVENT_MANUALRESET};
};

}  // namespace downloader
