// The FTP probe reading a server's replies: login, SIZE and REST. A loopback
// server thread answers each command line the probe sends with the next reply
// of the input and closes the connection when the replies run out or the
// probe goes quiet.
//
// Input: the replies after the greeting, one per line ("\n"; "\r\n" is added).

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <sstream>
#include <thread>
#include <vector>

#include "FuzzCheck.h"
#include "common/ResultCodes.h"
#include "downloader/probes/CFtpServerFile.h"
#include "downloader/types/CConfig.h"

namespace {

// How long the server waits for the probe's next command before it hangs up
// (the probe is then waiting for the rest of a reply it thinks continues).
const Poco::Timespan kQuietLimit(0, 200 * 1000);

std::vector<std::string> SplitReplies(const uint8_t* data, std::size_t size) {
    std::vector<std::string> replies;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    for (std::string line; std::getline(in, line);) {
        replies.push_back(line);
    }
    return replies;
}

// Reads one command line; false when the probe closed or went quiet.
bool ReadCommand(Poco::Net::StreamSocket& socket) {
    char c = 0;
    while (true) {
        if (!socket.poll(kQuietLimit, Poco::Net::Socket::SELECT_READ) ||
            socket.receiveBytes(&c, 1) != 1) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
    }
}

void Serve(Poco::Net::ServerSocket& listener, const std::vector<std::string>& replies) {
    try {
        if (!listener.poll(Poco::Timespan(5, 0), Poco::Net::Socket::SELECT_READ)) {
            return;
        }
        Poco::Net::StreamSocket socket = listener.acceptConnection();
        socket.sendBytes("220 ready\r\n", 11);
        for (const auto& reply : replies) {
            if (!ReadCommand(socket)) {
                break;
            }
            const std::string line = reply + "\r\n";
            socket.sendBytes(line.data(), static_cast<int>(line.size()));
        }
        socket.shutdown();
        socket.close();
    } catch (const Poco::Exception&) {
        // The probe hung up first.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::vector<std::string> replies = SplitReplies(data, size);
    std::thread server([&] { Serve(listener, replies); });

    Poco::SharedPtr<downloader::CConfig> config(new downloader::CConfig);
    config->SetTimeout(2000);
    const std::string url =
        "ftp://127.0.0.1:" + std::to_string(listener.address().port()) + "/pub/setup.bin";
    downloader::CFtpServerFile probe(url, {}, config);
    const int32_t code = probe.Open();
    server.join();

    if (code == common::kSuccess) {
        FUZZ_CHECK(probe.GetFileSize() >= -1, "size " + std::to_string(probe.GetFileSize()));
        if (probe.GetFileSize() >= 0) {
            FUZZ_CHECK(probe.GetFileName() == "setup.bin", "name " + probe.GetFileName());
        }
    }
    return 0;
}
