/*
 * Implements the source set's three choices: aiming a job at one source, picking the source for
 * one more connection, and dropping a failed source with a warning text.
 */
#include "downloader/task/CSourceSet.h"

#include "common/ResultCodes.h"
#include "downloader/net/Schemes.h"
#include "downloader/net/UrlSafety.h"
#include "downloader/task/SourcePick.h"

namespace downloader {

void CSourceSet::AimAt(CInfo& job, int32_t index) const {
    const Source& aim = At(index);
    job.SetUrl(aim.url);
    job.SetHeaders(aim.headers);
    job.SetSource(index);
    // With a single source no validator is set here; only several sources give each job its own.
    if (sources_.size() > 1) {
        job.SetSourceValidator(aim.validator);
    }
}

int32_t CSourceSet::Pick(int32_t failed, const std::vector<int32_t>& connections) const {
    std::vector<bool> live;
    for (int32_t i = 0; i < Size(); ++i) {
        // When `failed` is a valid index, a candidate must share its protocol, so with failed 0 on
        // an FTP URL only FTP sources stay eligible; with -1 every source passes this test.
        const bool spokenAlike =
            !Has(failed) || ProtocolOf(At(i).url) == ProtocolOf(At(failed).url);
        live.push_back(At(i).live && i != failed && spokenAlike);
    }
    return LeastLoadedSource(live, connections);
}

std::string CSourceSet::Drop(int32_t index, int32_t code) {
    Source& source = sources_[static_cast<size_t>(index)];
    // A second drop of the same source returns empty, so its warning is given once.
    if (!source.live) {
        return std::string();
    }
    source.live = false;
    const char* meaning = common::ResultCodeMeaning(code);
    return "source " + PrintableUrl(source.url) + " dropped: it failed during the download (" +
           (meaning != nullptr ? meaning : "error") + ", code " + std::to_string(code) +
           "); the other sources carry its ranges";
}

}  // namespace downloader
