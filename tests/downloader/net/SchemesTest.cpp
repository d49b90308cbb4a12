#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/net/ContentRange.h"
#include "downloader/net/Schemes.h"

namespace {

using downloader::Protocol;

struct SchemeCase {
    std::string url;
    Protocol protocol;
    Poco::UInt16 port;  // DefaultPort of the protocol
};

class ProtocolOfTest : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(ProtocolOfTest, TheSchemeDecidesWhateverItsCase) {
    EXPECT_EQ(GetParam().protocol, downloader::ProtocolOf(GetParam().url));
    EXPECT_EQ(GetParam().port, downloader::DefaultPort(GetParam().protocol));
}

INSTANTIATE_TEST_SUITE_P(Urls, ProtocolOfTest,
                         ::testing::ValuesIn(std::vector<SchemeCase>{
                             {"http://h/f.bin", Protocol::Http, 80},
                             {"HTTP://h/f.bin", Protocol::Http, 80},
                             {"hTtP://h:8080/f.bin", Protocol::Http, 80},
                             {"ftp://u:p@h/f.bin", Protocol::Ftp, 21},
                             {"FTP://h/f.bin", Protocol::Ftp, 21},
                             {"https://h/f.bin", Protocol::Http, 80},
                             {"HTTPS://h:8443/f.bin", Protocol::Http, 80},
                             {"tftp://h/f.bin", Protocol::Unsupported, 0},
                             {"file:///f.bin", Protocol::Unsupported, 0},
                             {"h/f.bin", Protocol::Unsupported, 0},
                             {"", Protocol::Unsupported, 0},
                             {"http://[::1/f.bin", Protocol::Unsupported, 0},
                             {"http://h:99999999/f.bin", Protocol::Unsupported, 0},
                         }));

struct SchemeRowCase {
    std::string scheme;
    Poco::UInt16 port;  // DefaultPortOfScheme
    bool secure;
};

class SchemeRowTest : public ::testing::TestWithParam<SchemeRowCase> {};

TEST_P(SchemeRowTest, TellsThePortAndWhetherTlsIsSpoken) {
    EXPECT_EQ(GetParam().port, downloader::DefaultPortOfScheme(GetParam().scheme));
    EXPECT_EQ(GetParam().secure, downloader::IsSecureScheme(GetParam().scheme));
}

INSTANTIATE_TEST_SUITE_P(Schemes, SchemeRowTest,
                         ::testing::ValuesIn(std::vector<SchemeRowCase>{
                             {"http", 80, false},
                             {"https", 443, true},
                             {"HTTPS", 443, true},
                             {"ftp", 21, false},
                             {"ftps", 0, false},
                             {"", 0, false},
                         }));

struct RangeCase {
    std::string text;
    bool readable;
    int64_t first;
    int64_t last;
    int64_t total;
};

class ContentRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeTest, ReadsOnlyAWellFormedRange) {
    downloader::ContentRange range;
    range.first = range.last = range.total = 777;
    ASSERT_EQ(GetParam().readable, downloader::ParseContentRange(GetParam().text, range));
    if (GetParam().readable) {
        EXPECT_EQ(GetParam().first, range.first);
        EXPECT_EQ(GetParam().last, range.last);
        EXPECT_EQ(GetParam().total, range.total);
    } else {
        EXPECT_EQ(777, range.first);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ContentRangeTest,
                         ::testing::ValuesIn(std::vector<RangeCase>{
                             {"bytes 0-1/5000", true, 0, 1, 5000},
                             {"bytes 0-0/1", true, 0, 0, 1},
                             {"bytes 100-199/*", true, 100, 199, -1},
                             {"bytes 123456789012345678-123456789012345678/123456789012345679",
                              true, 123456789012345678, 123456789012345678, 123456789012345679},
                             {"bytes 0-1/1", false, 0, 0, 0},
                             {"bytes 5-4/10", false, 0, 0, 0},
                             {"bytes 0-1/", false, 0, 0, 0},
                             {"bytes=0-1/10", false, 0, 0, 0},
                             {"bytes -1-1/10", false, 0, 0, 0},
                             {"bytes +0-1/10", false, 0, 0, 0},
                             {"bytes 0-1/10 ", false, 0, 0, 0},
                             {"bytes 0-1/*x", false, 0, 0, 0},
                             {"bytes 1234567890123456789-1234567890123456789/*", false, 0, 0, 0},
                             {"", false, 0, 0, 0},
                         }));

}  // namespace
