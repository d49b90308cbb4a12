/*
 * Tests CChunkedDecoder, which decodes an HTTP/1.1 chunked body in place. The caller asks Wants
 * how many bytes to read next, and passes them to Take. Take leaves the body bytes at the front of
 * the same buffer and returns their count. Once the connection closes, Finish reports Complete,
 * Cut or Malformed, and Failure describes the fault. The cases cover size lines, extensions,
 * trailers, length limits, bytes after the end, and the rule that a failure is final.
 */
#include "downloader/net/CChunkedDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using downloader::CChunkedDecoder;
using Outcome = CChunkedDecoder::Outcome;

// One wire body, the outcome expected after the close, and, for Complete, the decoded body.
struct DecodeCase {
    const char* name;
    std::string wire;  // the body as sent, then the connection closes
    Outcome outcome;
    std::string body;     // decoded, for Complete
    std::string failure;  // a part of the failure text, else ""
};
// gtest picks up this overload, so a failing case prints its name instead of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChunkedDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

// The bytes come one read at a time as the decoder asks, 3 at most.
TEST_P(ChunkedDecoderTest, ACloseIsTheEndOnlyAfterTheLastChunk) {
    const DecodeCase& param = GetParam();
    CChunkedDecoder decoder;
    std::string body;
    std::size_t at = 0;
    // Reading stops when the decoder wants nothing more (after the last chunk or after a failure)
    // or when the wire runs out. Capping each read at 3 bytes splits size lines and CRLFs across
    // calls.
    for (int64_t wanted = decoder.Wants(3); wanted > 0 && at < param.wire.size();
         wanted = decoder.Wants(3)) {
        // Near the end of the wire, substr returns fewer bytes than wanted.
        std::string bytes = param.wire.substr(at, static_cast<std::size_t>(wanted));
        at += bytes.size();
        // Take rewrites the buffer: its first n bytes are body, and the rest is framing.
        const int64_t n = decoder.Take(&bytes[0], static_cast<int64_t>(bytes.size()));
        body += bytes.substr(0, static_cast<std::size_t>(n));
    }
    // Called only after the reading loop, as a close would be.
    EXPECT_EQ(decoder.Finish(), param.outcome) << decoder.Failure();
    if (param.outcome == Outcome::Complete) {
        EXPECT_EQ(body, param.body);
        EXPECT_EQ(decoder.BodyBytes(), static_cast<int64_t>(body.size()));
    }
    // An empty failure string is found at position 0, so cases with "" check no text here.
    EXPECT_NE(decoder.Failure().find(param.failure), std::string::npos) << decoder.Failure();
}

// Sizes are hex in either case, up to 16 digits and at most 2^63 - 1, so 17 digits or
// "ffffffffffffffff" are Malformed while "7fff..." is only Cut. A size line allows blanks and ";"
// extensions up to 4096 bytes. A trailer line needs a colon after a name without blanks, and all
// trailers together are limited to 65536 bytes. After the final CRLF Wants returns 0, so a
// following response is never read.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ChunkedDecoderTest,
    ::testing::ValuesIn(std::vector<DecodeCase>{
        {"Whole", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", Outcome::Complete, "hello world", ""},
        {"UpperCaseHex", "A\r\n0123456789\r\n0\r\n\r\n", Outcome::Complete, "0123456789", ""},
        {"ExtensionsAndTrailer", "5 ; a=\"b\"\r\nhello\r\n0;x\r\nX-Sum: 1\r\n\r\n",
         Outcome::Complete, "hello", ""},
        {"SixteenDigits", "0000000000000005\r\nhello\r\n0\r\n\r\n", Outcome::Complete, "hello", ""},
        {"Empty", "0\r\n\r\n", Outcome::Complete, "", ""},
        {"NothingAtAll", "", Outcome::Cut, "", "before the last (zero-size) chunk"},
        {"CutInsideAChunk", "a\r\nhello", Outcome::Cut, "", "inside chunk 1, 5 of its 10 bytes"},
        {"NoLastChunk", "5\r\nhello\r\n", Outcome::Cut, "", "before the last (zero-size) chunk"},
        {"CutInTheTrailer", "5\r\nhello\r\n0\r\nX: y\r\n", Outcome::Cut, "", "inside the trailer"},
        {"CutBeforeTheLastLf", "0\r\n\r", Outcome::Cut, "", "inside the trailer"},
        {"SizeNotHex", "zz\r\nhello\r\n0\r\n\r\n", Outcome::Malformed, "",
         "starting with 'z', not a hex digit"},
        {"NegativeSize", "-5\r\nhello\r\n", Outcome::Malformed, "", "starting with '-'"},
        {"EmptySizeLine", "\r\nhello\r\n", Outcome::Malformed, "", "starting with 0x0d"},
        {"SizeOverflows", "ffffffffffffffff\r\n", Outcome::Malformed, "",
         "more than 16 hex digits or past 2^63 - 1"},
        {"LargestSizeIsACutBody", "7fffffffffffffff\r\nhello", Outcome::Cut, "",
         "5 of its 9223372036854775807 bytes"},
        {"SeventeenDigits", "00000000000000005\r\nhello\r\n0\r\n\r\n", Outcome::Malformed, "",
         "more than 16 hex digits"},
        {"SizeThenGarbage", "5x\r\nhello\r\n", Outcome::Malformed, "", "followed by 'x'"},
        {"SizeLineBareLf", "5\nhello\r\n0\r\n\r\n", Outcome::Malformed, "", "followed by 0x0a"},
        {"SizeLineCrWithoutLf", "5\rhello\r\n", Outcome::Malformed, "", "ending in CR 'h'"},
        {"DataLongerThanItsSize", "2\r\nhello\r\n0\r\n\r\n", Outcome::Malformed, "",
         "chunk 1's data followed by 'l' instead of CRLF"},
        {"TrailerBareLf", "0\r\nX: y\n\r\n", Outcome::Malformed, "", "bare LF"},
        // A size line saying 0 before the data: the data must not pass as a trailer.
        {"DataAfterAZeroSize", "0\r\nX\r\n1\r\nY\r\n0\r\n\r\n", Outcome::Malformed, "",
         "trailer line without a colon"},
        {"TrailerWithoutName", "0\r\n: y\r\n\r\n", Outcome::Malformed, "",
         "trailer field name with ':'"},
        {"TrailerNameWithBlank", "0\r\nX Y: z\r\n\r\n", Outcome::Malformed, "",
         "trailer field name with 0x20"},
        {"TrailerFolded", "0\r\nX: y\r\n z\r\n\r\n", Outcome::Malformed, "",
         "trailer field name with 0x20"},
        {"TrailerValueMayHoldAnything", "0\r\nX-A: b: c \"d\"\r\nY:\r\n\r\n", Outcome::Complete, "",
         ""},
        {"ExtensionTooLong", "5;" + std::string(5000, 'x') + "\r\n", Outcome::Malformed, "",
         "size line longer than 4096 bytes"},
        {"TrailerTooLong", "0\r\nX: " + std::string(70000, 'y') + "\r\n\r\n", Outcome::Malformed,
         "", "trailer longer than 65536 bytes"},
        {"BytesAfterTheEndAreNotTaken", "0\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", Outcome::Complete, "",
         ""},
    }),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// A failure is final: nothing taken after it is body.
TEST(ChunkedDecoderFailureTest, NothingIsTakenAfterAFailure) {
    // "zz" is no hex size, so the decoder fails on the first Take.
    CChunkedDecoder decoder;
    std::string bytes = "zz\r\n5\r\nhello\r\n";
    // None of the valid-looking chunks behind the bad size line is returned as body.
    EXPECT_EQ(decoder.Take(&bytes[0], static_cast<int64_t>(bytes.size())), 0);
    EXPECT_EQ(decoder.GetOutcome(), Outcome::Malformed);
    // Wants returns 0 once the decoder has failed, so a reading loop stops here.
    EXPECT_EQ(decoder.Wants(100), 0);
    EXPECT_EQ(decoder.Finish(), Outcome::Malformed);
}

}  // namespace
