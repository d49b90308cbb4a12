// The chunked body decoder over whatever a server sends. What must hold:
//   - the outcome, the body and the failure do not depend on how the bytes
//     come: all at once, or in the pieces the decoder asks for;
//   - the body is never longer than the bytes sent, and a failure says why;
//   - a body that came whole is whole only at its last byte: the same bytes
//     cut one short are a cut body, never a complete one;
//   - a complete body encoded again in other chunks decodes to itself.
//
// Input: byte 0 sets the sizes of the pieces; the rest is the body as sent.

#include <algorithm>
#include <string>

#include "FuzzCheck.h"
#include "downloader/net/CChunkedDecoder.h"

namespace {

using downloader::CChunkedDecoder;
using Outcome = CChunkedDecoder::Outcome;

struct Decoded {
    std::string body;
    Outcome outcome = Outcome::Reading;
    std::string failure;
    std::size_t used = 0;  // bytes taken before the decoder asked for no more
};

// Feeds `wire` as a receive loop does: never more than the decoder wants,
// in reads of at most `room` bytes; then the end of the bytes.
Decoded InPieces(const std::string& wire, int64_t room) {
    CChunkedDecoder decoder;
    Decoded out;
    std::string buffer;
    while (out.used < wire.size()) {
        const int64_t wanted = decoder.Wants(room);
        if (wanted == 0) {
            break;
        }
        FUZZ_CHECK(wanted <= room, "wants " + std::to_string(wanted));
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(wanted), wire.size() - out.used);
        buffer.assign(wire, out.used, n);
        const int64_t body = decoder.Take(&buffer[0], static_cast<int64_t>(n));
        FUZZ_CHECK(body >= 0 && body <= static_cast<int64_t>(n), "body " + std::to_string(body));
        out.body.append(buffer, 0, static_cast<std::size_t>(body));
        out.used += n;
    }
    out.outcome = decoder.Finish();
    out.failure = decoder.Failure();
    FUZZ_CHECK(decoder.BodyBytes() == static_cast<int64_t>(out.body.size()), "body bytes");
    return out;
}

Decoded AllAtOnce(const std::string& wire) {
    CChunkedDecoder decoder;
    Decoded out;
    std::string buffer = wire;
    const int64_t body = decoder.Take(&buffer[0], static_cast<int64_t>(buffer.size()));
    out.body = buffer.substr(0, static_cast<std::size_t>(body));
    out.outcome = decoder.Finish();
    out.failure = decoder.Failure();
    return out;
}

std::string Encode(const std::string& body, std::size_t chunk) {
    static const char kHex[] = "0123456789abcdef";
    std::string wire;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::size_t n = std::min(chunk, body.size() - at);
        std::string size;
        for (std::size_t v = n; v > 0; v /= 16) {
            size.insert(size.begin(), kHex[v % 16]);
        }
        wire += size + "\r\n" + body.substr(at, n) + "\r\n";
    }
    return wire + "0\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const int64_t room = 1 + data[0];
    const std::string wire(reinterpret_cast<const char*>(data + 1), size - 1);

    const Decoded pieces = InPieces(wire, room);
    const Decoded whole = AllAtOnce(wire);
    FUZZ_CHECK(pieces.outcome == whole.outcome, "outcome depends on the pieces");
    FUZZ_CHECK(pieces.body == whole.body, "body depends on the pieces");
    FUZZ_CHECK(pieces.failure == whole.failure, pieces.failure + " / " + whole.failure);
    FUZZ_CHECK(pieces.body.size() <= wire.size(), "body longer than the bytes sent");
    FUZZ_CHECK(pieces.outcome != Outcome::Reading, "still reading after Finish");
    FUZZ_CHECK(pieces.failure.empty() == (pieces.outcome == Outcome::Complete),
               "failure text \"" + pieces.failure + "\"");

    if (pieces.outcome == Outcome::Complete) {
        FUZZ_CHECK(pieces.used > 0, "complete from nothing");
        const Decoded cut = InPieces(wire.substr(0, pieces.used - 1), room);
        FUZZ_CHECK(cut.outcome != Outcome::Complete, "complete one byte short");
        const Decoded again = InPieces(Encode(pieces.body, static_cast<std::size_t>(room)), 4096);
        FUZZ_CHECK(again.outcome == Outcome::Complete && again.body == pieces.body,
                   "round trip: " + again.failure);
    }
    return 0;
}
