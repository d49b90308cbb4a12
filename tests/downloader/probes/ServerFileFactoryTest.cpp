/*
 * Checks how CServerFileFactory turns a URL into a probe, and that its shared instance is created
 * once. Create is expected to choose the HTTP probe for http and https and the FTP probe for ftp,
 * whatever the case of the scheme. It should keep the URL exactly as given and pass the request
 * headers through. For any other scheme, a URL without a scheme, an empty URL, an unclosed IPv6
 * bracket or a port past 65535, it is expected to return null instead of throwing. A second test
 * has several threads make their first call to Instance at the same moment.
 */
#include <Poco/Event.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "downloader/probes/CFtpServerFile.h"
#include "downloader/probes/CHttpServerFile.h"
#include "downloader/probes/CServerFileFactory.h"

namespace {

using downloader::CConfig;
using downloader::CFtpServerFile;
using downloader::CHttpServerFile;
using downloader::CServerFile;
using downloader::CServerFileFactory;

// None means Create must return a null pointer, and must not throw, for that URL.
enum class Kind { Http, Ftp, None };

struct FactoryCase {
    std::string url;
    Kind kind;
};

class ServerFileFactoryTest : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(ServerFileFactoryTest, PicksTheProbeByScheme) {
    Poco::SharedPtr<CServerFile> probe;
    // ASSERT_NO_THROW turns a thrown exception on a malformed URL into a test failure, so the None
    // cases can only pass when Create returns null.
    ASSERT_NO_THROW(probe = CServerFileFactory::Instance()->Create(
                        GetParam().url, {{"Cookie", "a=1"}}, new CConfig));
    // The dynamic_cast checks the concrete class behind the CServerFile pointer; None returns
    // early because there is no probe whose URL or headers could be read.
    switch (GetParam().kind) {
        case Kind::Http:
            ASSERT_NE(nullptr, dynamic_cast<CHttpServerFile*>(probe.get()));
            break;
        case Kind::Ftp:
            ASSERT_NE(nullptr, dynamic_cast<CFtpServerFile*>(probe.get()));
            break;
        case Kind::None:
            EXPECT_TRUE(probe.isNull());
            return;
    }
    // The URL comes back as given, with its capital scheme or its u:p credentials, so the factory
    // only reads the scheme and does not rewrite the URL.
    EXPECT_EQ(GetParam().url, probe->GetUrl());
    EXPECT_EQ("a=1", probe->GetHeaders()["Cookie"]);
}

INSTANTIATE_TEST_SUITE_P(Urls, ServerFileFactoryTest,
                         ::testing::ValuesIn(std::vector<FactoryCase>{
                             {"http://files.example/setup.exe", Kind::Http},
                             {"HTTP://files.example/setup.exe", Kind::Http},
                             {"ftp://files.example/setup.exe", Kind::Ftp},
                             {"Ftp://u:p@files.example/setup.exe", Kind::Ftp},
                             {"https://files.example/setup.exe", Kind::Http},
                             {"HTTPS://files.example/setup.exe", Kind::Http},
                             {"file:///tmp/setup.exe", Kind::None},
                             {"files.example/setup.exe", Kind::None},
                             {"", Kind::None},
                             {"http://[::1/setup.exe", Kind::None},
                             {"http://files.example:99999999/setup.exe", Kind::None},
                         }));

// Threads held at a start line all ask for the factory at once.
TEST(ServerFileFactoryInstanceTest, ConcurrentCallersGetOneFactory) {
    constexpr int kThreads = 8;
    // Passing false makes this a manual-reset Poco::Event, so the single set() below releases
    // every waiting thread, where an auto-reset event would release only one.
    Poco::Event start(false);
    std::atomic<int> ready{0};
    std::vector<Poco::SharedPtr<CServerFileFactory>> seen(kThreads);
    std::vector<std::unique_ptr<Poco::Thread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(std::make_unique<Poco::Thread>());
        // Each thread writes only its own slot of seen, and join() orders those writes before the
        // checks, so seen needs no lock.
        threads.back()->startFunc([&, i] {
            ++ready;
            start.wait();
            seen[i] = CServerFileFactory::Instance();
        });
    }
    // A thread that reaches wait() only after set() passes straight through, because the event
    // stays signalled.
    start.set();
    for (auto& thread : threads) {
        thread->join();
    }
    // ready reaching kThreads shows that every thread ran its body, so none of the slots is null
    // just because a thread never ran.
    EXPECT_EQ(kThreads, ready.load());
    for (const auto& factory : seen) {
        ASSERT_FALSE(factory.isNull());
        EXPECT_EQ(seen[0].get(), factory.get());
    }
    // A later call from the test thread must return the same object the racing threads got.
    EXPECT_EQ(seen[0].get(), CServerFileFactory::Instance().get());
}

}  // namespace
