/*
 * Begin records which record's answers are read and clears cut_; Cut, under the same lock,
 * interrupts the waker only while that record is still answered.
 */
#include "downloader/workers/CCuttableAnswers.h"

namespace downloader {

void CCuttableAnswers::Begin(uint64_t token) {
    common::CLock lock(mutex_);
    answering_ = true;
    token_ = token;
    cut_.store(false);
}

void CCuttableAnswers::End() {
    common::CLock lock(mutex_);
    answering_ = false;
}

void CCuttableAnswers::Cut(uint64_t token) {
    common::CLock lock(mutex_);
    if (answering_ && token_ == token) {
        cut_.store(true);
        waker_.Interrupt();
    }
}

}  // namespace downloader
