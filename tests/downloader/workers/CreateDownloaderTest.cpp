#include <gtest/gtest.h>

#include "downloader/workers/CFtpDownloader.h"
#include "downloader/workers/CHttpDownloader.h"
#include "downloader/workers/CreateDownloader.h"

namespace workertest {
namespace {

enum class Worker { None, Http, Ftp };

struct FactoryCase {
    const char* name;
    std::string url;
    Worker expected;
};

class CreateDownloaderTest : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(CreateDownloaderTest, PicksTheWorkerByTheFirstCharacter) {
    const downloader::DownloaderPtr worker = downloader::CreateDownloader(GetParam().url);
    Worker made = Worker::None;
    if (dynamic_cast<const downloader::CHttpDownloader*>(worker.get()) != nullptr) {
        made = Worker::Http;
    } else if (dynamic_cast<const downloader::CFtpDownloader*>(worker.get()) != nullptr) {
        made = Worker::Ftp;
    }
    EXPECT_EQ(made, GetParam().expected);
    EXPECT_EQ(worker.isNull(), GetParam().expected == Worker::None);
    if (!worker.isNull()) {
        EXPECT_EQ(worker->GetState(), downloader::DownloadState::Stopped);
        EXPECT_TRUE(worker->GetProgress().isNull());
    }
}

INSTANTIATE_TEST_SUITE_P(Urls, CreateDownloaderTest,
                         ::testing::ValuesIn(std::vector<FactoryCase>{
                             {"Http", "http://h/f.bin", Worker::Http},
                             {"Https", "https://h/f.bin", Worker::Http},
                             {"Ftp", "ftp://h/f.bin", Worker::Ftp},
                             {"LowerT", "tftp://h/f.bin", Worker::Http},
                             {"LowerP", "proxy://h/f.bin", Worker::Http},
                             {"LowerF", "file:///f.bin", Worker::Ftp},
                             {"CapitalHttp", "HTTP://h/f.bin", Worker::None},
                             {"CapitalFtp", "FTP://h/f.bin", Worker::None},
                             {"OtherScheme", "gopher://h/f.bin", Worker::None},
                             {"Empty", "", Worker::None},
                         }),
                         [](const ::testing::TestParamInfo<FactoryCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace workertest
