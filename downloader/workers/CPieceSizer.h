#pragma once

#include <cstdint>

namespace downloader {

// Used by one worker's thread.
//
// The size of a connection's next request, sized to the path: a piece asks
// for what the connection brings in kPieceMicros or in kPieceRoundTrips
// round trips, whichever is more, so that the round trip between two pieces
// stays small beside the piece, and a server's allowance per request is not
// asked for more than once a second. The speed counts from an answer's first
// byte to its last (the round trip before it is the path's, not the
// connection's); the round trip, from a request to its answer's head,
// smoothed. The first piece, before the speed is known, is kFirstPiece (the
// task's share of the file bounds every piece). Times are epoch
// microseconds, given by the caller.
class CPieceSizer {
  public:
    static constexpr int64_t kFirstPiece = 16 * 1024 * 1024;
    static constexpr int64_t kMinPiece = 64 * 1024;
    static constexpr int64_t kMaxPiece = 32 * 1024 * 1024;
    static constexpr int64_t kPieceMicros = 1000 * 1000;
    static constexpr int64_t kPieceRoundTrips = 8;

    // A request went out at `now` (its connection open).
    void RequestSent(int64_t now);
    // Its answer's head came at `now`: a round-trip sample.
    void AnswerBegun(int64_t now);
    // The answer brought `bytes`, its last one at `now`: sizes the next piece.
    void PieceEnded(int64_t bytes, int64_t now);

    int64_t NextPiece() const { return pieceBytes_; }
    // The smoothed round trip (0: unknown).
    int64_t RoundTrip() const { return roundTrip_; }

  private:
    int64_t pieceBytes_ = kFirstPiece;
    // When the last request went out and its answer began (0: not yet).
    int64_t sentAt_ = 0;
    int64_t answerAt_ = 0;
    int64_t roundTrip_ = 0;
};

}  // namespace downloader
