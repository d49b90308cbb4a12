/*
 * Worker commands whose destruction sets an optional done event, telling the poster that the last
 * holder released it.
 */
#include "downloader/types/CChangeStateRequest.h"

namespace downloader {

CChangeStateRequest::CChangeStateRequest(int32_t type) : type_(type) {}

// A job always means Start.
CChangeStateRequest::CChangeStateRequest(const Poco::SharedPtr<CInfo>& job)
    : type_(Start), job_(job) {}

CChangeStateRequest::~CChangeStateRequest() {
    if (!done_.isNull()) {
        done_->set();
    }
}

void CChangeStateRequest::SetDoneEvent(const Poco::SharedPtr<Poco::Event>& done) {
    done_ = done;
}

}  // namespace downloader
