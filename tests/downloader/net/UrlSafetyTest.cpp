#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/net/UrlSafety.h"

namespace {

using downloader::FtpCredentialsFromUrl;
using downloader::HasUnsafeCharacters;
using downloader::MaskUrl;

struct MaskCase {
    std::string url;
    std::string masked;
};

class MaskUrlTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskUrlTest, HidesOnlyThePassword) {
    EXPECT_EQ(GetParam().masked, MaskUrl(GetParam().url));
}

INSTANTIATE_TEST_SUITE_P(Urls, MaskUrlTest,
                         ::testing::ValuesIn(std::vector<MaskCase>{
                             {"ftp://u:p@h/p", "ftp://u:****@h/p"},
                             {"ftp://user:pa:ss@host:21/a/b?x=1",
                              "ftp://user:****@host:21/a/b?x=1"},
                             {"ftp://user:p@ss@host/f", "ftp://user:****@host/f"},
                             {"http://u:@h/", "http://u:****@h/"},
                             {"ftp://user@host/f", "ftp://user@host/f"},
                             {"http://host:8080/a@b:c", "http://host:8080/a@b:c"},
                             {"http://host/?q=a:b@c", "http://host/?q=a:b@c"},
                             {"host/path", "host/path"},
                             {"", ""},
                         }));

struct UnsafeCase {
    std::string url;
    bool unsafe;
};

class UnsafeCharactersTest : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(UnsafeCharactersTest, FindsControlCharactersInPathUserAndPassword) {
    EXPECT_EQ(GetParam().unsafe, HasUnsafeCharacters(Poco::URI(GetParam().url)));
}

INSTANTIATE_TEST_SUITE_P(Urls, UnsafeCharactersTest,
                         ::testing::ValuesIn(std::vector<UnsafeCase>{
                             {"ftp://u:p@h/dir/file%20name.bin", false},
                             {"ftp://h/%C3%A9t%C3%A9.bin", false},
                             {"ftp://h/a%0D%0ADELE", true},
                             {"ftp://h/a%09b", true},
                             {"ftp://h/a%7F", true},
                             {"ftp://u%0A:p@h/a", true},
                             {"ftp://u:p%0D@h/a", true},
                             {"ftp://u:p%00@h/a", true},
                             {"http://h/a?x=%0D%0A", false},
                         }));

struct CredentialsCase {
    std::string url;
    std::string user;
    std::string password;
};

class FtpCredentialsTest : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(FtpCredentialsTest, TakesTheLoginFromTheUrlText) {
    const auto credentials = FtpCredentialsFromUrl(GetParam().url, "me@example.org");
    EXPECT_EQ(GetParam().user, credentials.user);
    EXPECT_EQ(GetParam().password, credentials.password);
}

INSTANTIATE_TEST_SUITE_P(Urls, FtpCredentialsTest,
                         ::testing::ValuesIn(std::vector<CredentialsCase>{
                             {"ftp://u:p@h/f", "u", "p"},
                             {"ftp://u@h/f", "u", ""},
                             {"FTP://u:p@h/f", "u", "p"},
                             {"Ftp://u@h/f", "u", ""},
                             {"ftp://h/f", "anonymous", "me@example.org"},
                             // Each part is percent-decoded after the split.
                             {"ftp://u%40x:p%3A@h/f", "u@x", "p:"},
                             {"ftp://bob:p%40ss%3Aw%2Frd%25@h/f", "bob", "p@ss:w/rd%"},
                             {"ftp://a%3Ab:c@h:21/f", "a:b", "c"},
                             {"ftp://u:%E2%82%AC%20x@h/f", "u", "\xE2\x82\xAC x"},
                             // A raw '@' in the password: the last one ends it.
                             {"ftp://u:p@ss@h/f@x", "u", "p@ss"},
                             // Not valid percent-encoding: taken as written.
                             {"ftp://u:50%zz@h/f", "u", "50%zz"},
                             {"ftp://h/a@b", "anonymous", "me@example.org"},
                             {"http://u:p@h/f", "anonymous", "me@example.org"},
                         }));

}  // namespace
