#pragma once

#include <cstdint>
#include <string>

namespace downloader {

// Used by one thread at a time.
//
// Decodes a chunked body (RFC 9112, 7.1) as its bytes come and tells whether
// it is whole: only the zero-size last chunk and the blank line after its
// trailer end it, so a connection that closes anywhere before is a cut body,
// never its end. The server's words are bounded before anything trusts them:
// a chunk size is 1 to 16 hex digits whose value fits int64_t, a size line
// (with its extensions) is at most kMaxLineBytes, the trailer at most
// kMaxTrailerBytes, each trailer line is a field (name, colon, value), every
// line ends in CRLF and every chunk's data is followed by one. Anything else fails the body for
// good (Malformed).
class CChunkedDecoder {
  public:
    static constexpr int kMaxSizeDigits = 16;
    static constexpr int64_t kMaxLineBytes = 4096;
    static constexpr int64_t kMaxTrailerBytes = 64 * 1024;

    enum class Outcome {
        Reading,    // more bytes are needed
        Complete,   // the last chunk and the trailer's end were read
        Malformed,  // the framing broke a rule; see Failure()
        Cut,        // the bytes ended (Finish) before the body did
    };

    // How many raw bytes the next Take may get without reading past the
    // body: the rest of the current chunk's data (at most `room`), else one
    // byte of framing; 0 once the body is complete or failed.
    int64_t Wants(int64_t room) const;
    // Takes `size` raw bytes of the body. The body's own bytes among them
    // are moved (in place) to the front of `bytes`; returns their number.
    // Bytes after the body's end, or after a failure, are ignored.
    int64_t Take(char* bytes, int64_t size);
    // The raw bytes ended: a body that is not complete by now is Cut.
    Outcome Finish();

    Outcome GetOutcome() const { return outcome_; }
    // What is wrong and where, for Malformed and Cut; else empty.
    const std::string& Failure() const { return failure_; }
    // Body bytes decoded so far.
    int64_t BodyBytes() const { return bodyBytes_; }

  private:
    enum class Step {
        SizeDigits,    // the chunk size's hex digits
        SizeBlank,     // blanks after the size, before ';' or CR
        Extension,     // a chunk extension, up to CR
        SizeLf,        // the LF ending the size line
        Data,          // the chunk's data
        DataCr,        // the CR after the data
        DataLf,        // the LF after the data
        TrailerStart,  // a trailer line, or the CR of the blank line ending the body
        TrailerLine,   // inside a trailer line
        TrailerLf,     // the LF ending a trailer line
        FinalLf,       // the LF of the blank line ending the body
        Done,
    };

    // One byte of framing.
    void Frame(char c);
    void TrailerByte(char c);
    void SizeDigit(char c);
    void EndSizeLine();
    void Fail(const std::string& what);
    // " at body byte N (chunk K)".
    std::string Where() const;

    Step step_ = Step::SizeDigits;
    Outcome outcome_ = Outcome::Reading;
    std::string failure_;
    int64_t chunkSize_ = 0;
    int64_t chunkLeft_ = 0;
    int sizeDigits_ = 0;
    int64_t lineBytes_ = 0;
    int64_t trailerBytes_ = 0;
    int64_t trailerNameBytes_ = 0;  // of the trailer line being read
    bool trailerColon_ = false;     // the trailer line being read has its colon
    int64_t chunks_ = 0;
    int64_t bodyBytes_ = 0;
};

}  // namespace downloader
