#include "downloader/writer/CWriteGate.h"

namespace downloader {

bool CWriteGate::Submit(CFileWriter& writer, const WriteRequestPtr& request) {
    {
        common::CLock lock(mutex_);
        waitingOn_ = &writer;
    }
    // A Wake that read waitingOn_ before it was set has set the flag first,
    // and Write looks at the flag before it waits.
    const int32_t queued = writer.Write(request, &woken_);
    {
        common::CLock lock(mutex_);
        waitingOn_ = nullptr;
    }
    return queued != CFileWriter::kWaitEnded;
}

void CWriteGate::Wake() {
    woken_ = true;
    common::CLock lock(mutex_);
    if (waitingOn_ != nullptr) {
        waitingOn_->WakeWaiters();
    }
}

}  // namespace downloader
