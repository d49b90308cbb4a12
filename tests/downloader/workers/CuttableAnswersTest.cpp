// A cut ends the worker's connection only while it reads answers for the
// record the cut names: never another record's, never after it is done.

#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "downloader/workers/CCuttableAnswers.h"

namespace downloader {
namespace {

class CuttableAnswersTest : public ::testing::Test {
  protected:
    CuttableAnswersTest() : server_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        socket_ = waker_.NewSocket(false);
        socket_.connect(server_.address());
        peer_ = server_.acceptConnection();
    }

    // A read on the worker's connection returns at once at the end of the
    // stream (true) or waits until it times out (false); the peer sends
    // nothing.
    bool ConnectionEnded() {
        socket_.setReceiveTimeout(Poco::Timespan(0, 200 * 1000));
        char byte = 0;
        try {
            return socket_.receiveBytes(&byte, 1) == 0;
        } catch (const Poco::TimeoutException&) {
            return false;
        }
    }

    Poco::Net::ServerSocket server_;
    CConnectionWaker waker_;
    Poco::Net::StreamSocket socket_;
    Poco::Net::StreamSocket peer_;
    CCuttableAnswers answers_{waker_};
};

TEST_F(CuttableAnswersTest, ACutOfTheRecordReadEndsTheConnection) {
    answers_.Begin(7);
    EXPECT_FALSE(answers_.WasCut());
    answers_.Cut(7);
    EXPECT_TRUE(answers_.WasCut());
    EXPECT_TRUE(ConnectionEnded());
    // The next record starts uncut.
    answers_.Begin(8);
    EXPECT_FALSE(answers_.WasCut());
}

TEST_F(CuttableAnswersTest, ACutOfAnotherRecordOrAfterTheEndDoesNothing) {
    answers_.Begin(7);
    answers_.Cut(8);
    EXPECT_FALSE(answers_.WasCut());
    answers_.End();
    answers_.Cut(7);
    EXPECT_FALSE(answers_.WasCut());
    EXPECT_FALSE(ConnectionEnded());
}

}  // namespace
}  // namespace downloader
