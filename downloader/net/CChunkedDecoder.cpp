/*
 * Decodes a chunked body one framing byte at a time while copying chunk data in bulk. Take moves
 * data bytes to the front of the caller's buffer and passes every other byte to Frame, which
 * switches on step_ and hands work to SizeDigit, TrailerByte and EndSizeLine. Fail and Finish set
 * a final outcome, and that outcome stops both Take and Wants. Where and the messages use
 * bodyBytes_ and chunks_ to say where a failure happened.
 */
#include "downloader/net/CChunkedDecoder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace downloader {
namespace {

// Returns -1 for a byte that is not hex; SizeDigit reads that as the end of the digits.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A server's byte as it may be shown in a message.
std::string Shown(char c) {
    // Bytes from 0x21 to 0x7e are shown quoted. Any other byte, such as a blank or CR, is shown as
    // two hex digits, so a message never carries raw control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7e) {
        return std::string("'") + c + "'";
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

// tchar of RFC 9110, 5.6.2: what a field name is made of.
bool IsTokenChar(char c) {
    // The cast is needed because isalnum with a negative char value is undefined.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

int64_t CChunkedDecoder::Wants(int64_t room) const {
    if (outcome_ != Outcome::Reading || room <= 0) {
        return 0;
    }
    // Framing is asked for one byte at a time, so the byte after the final LF is never read.
    // Inside data the request is capped by what the chunk has left: room 8192 with 100 left gives
    // 100.
    return step_ == Step::Data ? std::min(room, chunkLeft_) : 1;
}

int64_t CChunkedDecoder::Take(char* bytes, int64_t size) {
    int64_t in = 0;
    int64_t out = 0;
    // The loop stops as soon as the outcome leaves Reading, so bytes after the final LF or after a
    // failure never reach `out`.
    while (in < size && outcome_ == Outcome::Reading) {
        if (step_ != Step::Data) {
            Frame(bytes[in++]);
            continue;
        }
        // Data is written back into the same buffer, so source and target may overlap and memmove
        // is required. For "5\r\nhello\r\n", in is 3 and out is 0 when "hello" is moved. The call
        // returns 5, and the closing CRLF is then framed.
        const int64_t n = std::min(size - in, chunkLeft_);
        if (out != in) {
            std::memmove(bytes + out, bytes + in, static_cast<size_t>(n));
        }
        in += n;
        out += n;
        chunkLeft_ -= n;
        bodyBytes_ += n;
        // A zero-size chunk never gets here, because EndSizeLine sends it to the trailer.
        if (chunkLeft_ == 0) {
            step_ = Step::DataCr;
        }
    }
    return out;
}

CChunkedDecoder::Outcome CChunkedDecoder::Finish() {
    if (outcome_ != Outcome::Reading) {
        return outcome_;
    }
    // This default covers every size-line step and the CRLF after a chunk's data.
    std::string where = "before the last (zero-size) chunk";
    // Example: chunk 2 of size 10 with 4 bytes left gives "inside chunk 2, 6 of its 10 bytes
    // read".
    if (step_ == Step::Data) {
        where = "inside chunk " + std::to_string(chunks_) + ", " +
                std::to_string(chunkSize_ - chunkLeft_) + " of its " + std::to_string(chunkSize_) +
                " bytes read";
    } else if (step_ >= Step::TrailerStart) {
        where = "inside the trailer after the last chunk";
    }
    failure_ = "the chunked body was cut " + where + Where();
    outcome_ = Outcome::Cut;
    return outcome_;
}

void CChunkedDecoder::Frame(char c) {
    // Only SizeBlank and Extension break out to the line-length count below. SizeDigit counts its
    // own digits, and every other step returns before the count.
    switch (step_) {
        case Step::SizeDigits:
            SizeDigit(c);
            return;
        case Step::SizeBlank:
            // A CR right after the digits also ends up here, because SizeDigit sends the first
            // non-hex byte back through Frame.
            if (c == ';') {
                step_ = Step::Extension;
            } else if (c == '\r') {
                step_ = Step::SizeLf;
            } else if (c != ' ' && c != '\t') {
                Fail("a chunk size followed by " + Shown(c));
            }
            break;
        case Step::Extension:
            if (c == '\r') {
                step_ = Step::SizeLf;
            } else if (c == '\n' || c == '\0') {
                Fail("a chunk size line with " + Shown(c) + " in its extension");
            }
            break;
        case Step::SizeLf:
            if (c != '\n') {
                Fail("a chunk size line ending in CR " + Shown(c) + ", not CRLF");
                return;
            }
            EndSizeLine();
            return;
        case Step::Data:
            return;  // Take copies data
        case Step::DataCr:
        case Step::DataLf:
            // One test serves both steps. Any byte other than CR here means the data ran past the
            // size its line gave.
            if (c != (step_ == Step::DataCr ? '\r' : '\n')) {
                Fail("chunk " + std::to_string(chunks_) + "'s data followed by " + Shown(c) +
                     " instead of CRLF (a chunk size smaller than its data)");
                return;
            }
            if (step_ == Step::DataCr) {
                step_ = Step::DataLf;
            } else {
                step_ = Step::SizeDigits;
                // sizeDigits_ and lineBytes_ were already reset in EndSizeLine; only the size
                // itself is left to clear.
                chunkSize_ = 0;
            }
            return;
        case Step::TrailerStart:
        case Step::TrailerLine:
            TrailerByte(c);
            return;
        case Step::TrailerLf:
        case Step::FinalLf:
            if (c != '\n') {
                Fail("a trailer line ending in CR " + Shown(c) + ", not CRLF");
                return;
            }
            // FinalLf is reached only from a CR at the start of a trailer line, which means the
            // blank line that ends the body.
            if (step_ == Step::FinalLf) {
                step_ = Step::Done;
                outcome_ = Outcome::Complete;
            } else {
                step_ = Step::TrailerStart;
            }
            return;
        case Step::Done:
            return;
    }
    if (++lineBytes_ > kMaxLineBytes) {
        Fail("a chunk size line longer than " + std::to_string(kMaxLineBytes) + " bytes");
    }
}

// A trailer line is a field: a name of token characters, a colon, a value.
// Anything else (most often the data of a chunk whose size line said 0) means
// the framing is not what the server meant, and the body is refused.
void CChunkedDecoder::TrailerByte(char c) {
    // LFs that end lines are handled in Frame, so the only LF that reaches here is a bare one.
    if (c == '\n') {
        Fail("a trailer line ending in a bare LF");
        return;
    }
    // This counts the whole trailer across all its lines, CRs included.
    if (++trailerBytes_ > kMaxTrailerBytes) {
        Fail("a trailer longer than " + std::to_string(kMaxTrailerBytes) + " bytes");
        return;
    }
    if (c == '\r') {
        if (step_ == Step::TrailerLine && !trailerColon_) {
            Fail("a trailer line without a colon after its field name");
            return;
        }
        // A CR at the start of a line means an empty line, so the body ends. A CR later in the
        // line ends one field.
        step_ = step_ == Step::TrailerStart ? Step::FinalLf : Step::TrailerLf;
        return;
    }
    // The first byte of a line resets that line's state.
    if (step_ == Step::TrailerStart) {
        trailerColon_ = false;
        trailerNameBytes_ = 0;
        step_ = Step::TrailerLine;
    }
    // After the colon, value bytes are accepted without checks, apart from a bare LF and the size
    // limit.
    if (trailerColon_) {
        return;
    }
    // Because a colon needs a name before it, ":x" fails. Chunk data such as "hello" passes as a
    // name but fails at its CR for want of a colon.
    if (c == ':' && trailerNameBytes_ > 0) {
        trailerColon_ = true;
    } else if (IsTokenChar(c)) {
        ++trailerNameBytes_;
    } else {
        Fail("a trailer field name with " + Shown(c));
    }
}

void CChunkedDecoder::SizeDigit(char c) {
    const int digit = HexValue(c);
    // The byte that ends the digits is handled again as a SizeBlank byte. That one-level recursion
    // applies the ';', CR and blank rules to it.
    if (digit < 0) {
        if (sizeDigits_ == 0) {
            Fail("a chunk size line starting with " + Shown(c) + ", not a hex digit");
            return;
        }
        step_ = Step::SizeBlank;
        Frame(c);
        return;
    }
    // This tests for overflow before multiplying, since chunkSize_ * 16 + digit fits exactly when
    // chunkSize_ <= (max - digit) / 16. "8000000000000000" fails here, and seventeen digits fail
    // even when they are leading zeros.
    if (++sizeDigits_ > kMaxSizeDigits ||
        chunkSize_ > (std::numeric_limits<int64_t>::max() - digit) / 16) {
        Fail("a chunk size of more than " + std::to_string(kMaxSizeDigits) +
             " hex digits or past 2^63 - 1");
        return;
    }
    chunkSize_ = chunkSize_ * 16 + digit;
    // Frame returns before its own count for digit bytes, so they are counted here.
    ++lineBytes_;
}

void CChunkedDecoder::EndSizeLine() {
    // chunks_ counts size lines, the zero-size one included.
    ++chunks_;
    lineBytes_ = 0;
    sizeDigits_ = 0;
    chunkLeft_ = chunkSize_;
    step_ = chunkSize_ == 0 ? Step::TrailerStart : Step::Data;
}

void CChunkedDecoder::Fail(const std::string& what) {
    // Setting Malformed is enough to stop the loop in Take and make Wants return 0.
    failure_ = "unreadable chunked body: " + what + Where();
    outcome_ = Outcome::Malformed;
}

std::string CChunkedDecoder::Where() const {
    // While a size line is being read (every step up to SizeLf), its chunk is not yet in chunks_,
    // so one is added. An error in the first size line therefore reports chunk 1.
    return " (at body byte " + std::to_string(bodyBytes_) + ", chunk " +
           std::to_string(chunks_ + (step_ <= Step::SizeLf ? 1 : 0)) + ")";
}

}  // namespace downloader
