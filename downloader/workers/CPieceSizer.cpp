#include "downloader/workers/CPieceSizer.h"

#include <algorithm>

namespace downloader {

void CPieceSizer::RequestSent(int64_t now) {
    sentAt_ = now;
    answerAt_ = 0;
}

void CPieceSizer::AnswerBegun(int64_t now) {
    if (sentAt_ == 0) {
        return;
    }
    answerAt_ = now;
    const int64_t sample = std::max<int64_t>(answerAt_ - sentAt_, 0);
    // Smoothed as TCP smooths its own (7/8 of the old, 1/8 of the new).
    roundTrip_ = roundTrip_ == 0 ? sample : (7 * roundTrip_ + sample) / 8;
}

void CPieceSizer::PieceEnded(int64_t bytes, int64_t now) {
    if (bytes <= 0 || answerAt_ == 0) {
        return;
    }
    // The speed of the transfer alone, from the answer's first byte to its
    // last (at least a millisecond).
    const double perMicro =
        static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(now - answerAt_, 1000));
    const int64_t span = std::max(kPieceMicros, kPieceRoundTrips * roundTrip_);
    const double fit =
        std::min(perMicro * static_cast<double>(span), static_cast<double>(kMaxPiece));
    pieceBytes_ = std::max(kMinPiece, static_cast<int64_t>(fit));
}

}  // namespace downloader
