/*
 * Checks that CreateDownloader picks, for each URL, the same protocol as the probe factory does
 * for that URL. Each case gives a URL and the kind of worker expected. The test sorts the created
 * worker into a kind by dynamic_cast and requires a null pointer exactly when no kind is expected.
 * It also requires that a worker it does get starts Stopped with no progress. It then sorts the
 * probe from CServerFileFactory the same way and requires both kinds to agree. The table covers
 * scheme case, https going to the HTTP worker, schemes that share a first letter, a missing
 * scheme, a broken authority and an empty string.
 */
#include <gtest/gtest.h>

#include "downloader/probes/CFtpServerFile.h"
#include "downloader/probes/CHttpServerFile.h"
#include "downloader/probes/CServerFileFactory.h"
#include "downloader/workers/CFtpDownloader.h"
#include "downloader/workers/CHttpDownloader.h"
#include "downloader/workers/CreateDownloader.h"

namespace workertest {
namespace {

// None covers both a null result and an object of any class other than the two checked, so the
// comparisons below cannot tell those apart.
enum class Worker { None, Http, Ftp };

struct FactoryCase {
    const char* name;
    std::string url;
    Worker expected;
};

class CreateDownloaderTest : public ::testing::TestWithParam<FactoryCase> {};

// The worker's protocol is the one the probe factory picks for the same URL.
TEST_P(CreateDownloaderTest, PicksTheWorkerOfTheProbesProtocol) {
    const downloader::DownloaderPtr worker = downloader::CreateDownloader(GetParam().url);
    // Starts as None because dynamic_cast of a null pointer yields nullptr, so a null worker falls
    // through both branches and stays None.
    Worker made = Worker::None;
    if (dynamic_cast<const downloader::CHttpDownloader*>(worker.get()) != nullptr) {
        made = Worker::Http;
    } else if (dynamic_cast<const downloader::CFtpDownloader*>(worker.get()) != nullptr) {
        made = Worker::Ftp;
    }
    EXPECT_EQ(made, GetParam().expected);
    // A worker must exist for every Http and Ftp case and must be null for every None case.
    EXPECT_EQ(worker.isNull(), GetParam().expected == Worker::None);
    if (!worker.isNull()) {
        // A freshly made worker has not run yet, so it reports Stopped and holds no progress
        // object.
        EXPECT_EQ(worker->GetState(), downloader::DownloadState::Stopped);
        EXPECT_TRUE(worker->GetProgress().isNull());
    }
    // The probe gets an empty second argument and a new default CConfig, so the probe and the
    // worker are compared for the same URL alone.
    const Poco::SharedPtr<downloader::CServerFile> probe =
        downloader::CServerFileFactory::Instance()->Create(GetParam().url, {},
                                                           new downloader::CConfig);
    Worker probed = Worker::None;
    if (dynamic_cast<const downloader::CHttpServerFile*>(probe.get()) != nullptr) {
        probed = Worker::Http;
    } else if (dynamic_cast<const downloader::CFtpServerFile*>(probe.get()) != nullptr) {
        probed = Worker::Ftp;
    }
    EXPECT_EQ(probed, made);
}

INSTANTIATE_TEST_SUITE_P(Urls, CreateDownloaderTest,
                         ::testing::ValuesIn(std::vector<FactoryCase>{
                             {"Http", "http://h/f.bin", Worker::Http},
                             {"Ftp", "ftp://h/f.bin", Worker::Ftp},
                             {"CapitalHttp", "HTTP://h/f.bin", Worker::Http},
                             {"MixedCaseHttp", "Http://h:8080/f.bin?x=1", Worker::Http},
                             {"CapitalFtp", "FTP://u:p@h/f.bin", Worker::Ftp},
                             {"Https", "https://h/f.bin", Worker::Http},
                             {"CapitalHttps", "HTTPS://h:8443/f.bin", Worker::Http},
                             // Not spoken: no probe, no worker.
                             {"Ftps", "ftps://h/f.bin", Worker::None},
                             {"SameFirstLetterT", "tftp://h/f.bin", Worker::None},
                             {"SameFirstLetterP", "proxy://h/f.bin", Worker::None},
                             {"SameFirstLetterF", "file:///f.bin", Worker::None},
                             {"OtherScheme", "gopher://h/f.bin", Worker::None},
                             {"NoScheme", "h/f.bin", Worker::None},
                             {"NotAUri", "http://[::1/f.bin", Worker::None},
                             {"Empty", "", Worker::None},
                         }),
                         [](const ::testing::TestParamInfo<FactoryCase>& info) {
                             // The case name becomes the test's suffix, so each name in the table
                             // must be unique and use only characters gtest accepts in test names.
                             return info.param.name;
                         });

}  // namespace
}  // namespace workertest
