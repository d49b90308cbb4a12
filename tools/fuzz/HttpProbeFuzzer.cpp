// The HTTP probe reading what a server answers: status lines and heads with
// Content-Range, Content-Length, Content-Disposition and Location. No socket:
// the probe's sessions read the heads one after another from the input, so
// redirects, retries and the Content-Length follow-up each take the next one.
//
// Input: the server's response heads back to back.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

#include <memory>
#include <sstream>

#include "FuzzCheck.h"
#include "common/ResultCodes.h"
#include "downloader/probes/CHttpServerFile.h"
#include "downloader/types/CConfig.h"

namespace {

// Answers every request with the next head of the script.
class ScriptedSession : public Poco::Net::HTTPClientSession {
  public:
    explicit ScriptedSession(std::istream& script) : script_(script) {}

    std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override {
        request.write(sent_);
        return sent_;
    }

    std::istream& receiveResponse(Poco::Net::HTTPResponse& response) override {
        // As the library's session: interim 100 answers are skipped, and a
        // Content-Length that is not a number is refused once the head is in.
        do {
            if (script_.peek() == std::char_traits<char>::eof()) {
                throw Poco::Net::NoMessageException("end of script");
            }
            response.clear();
            response.read(script_);
        } while (response.getStatus() == Poco::Net::HTTPResponse::HTTP_CONTINUE);
        if (response.hasContentLength()) {
            response.getContentLength64();
        }
        return body_;
    }

  private:
    std::istream& script_;
    std::ostringstream sent_;
    std::istringstream body_;
};

class ScriptedProbe : public downloader::CHttpServerFile {
  public:
    ScriptedProbe(const std::string& url, std::istream& script)
        : CHttpServerFile(url, {}, new downloader::CConfig), script_(script) {}

  protected:
    Poco::SharedPtr<Poco::Net::HTTPClientSession> CreateSession(const Poco::URI&) override {
        return new ScriptedSession(script_);
    }

  private:
    std::istream& script_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::istringstream script(std::string(reinterpret_cast<const char*>(data), size));
    ScriptedProbe probe("http://files.test/pub/setup.bin", script);
    const int32_t code = probe.Open();
    if (code == common::kSuccess) {
        FUZZ_CHECK(probe.GetFileSize() >= 0, "size " + std::to_string(probe.GetFileSize()));
    }
    if (code == common::kSizeUnknown) {
        FUZZ_CHECK(probe.GetFileSize() == -1, "size " + std::to_string(probe.GetFileSize()));
        FUZZ_CHECK(!probe.IsRangeSupported(), "ranges without a size");
    }
    if (code >= 0) {
        FUZZ_CHECK(Poco::URI(probe.GetUrl()).getScheme() == "http", "final URL " + probe.GetUrl());
        FUZZ_CHECK(!probe.GetFileName().empty(), "no file name");
    }
    return 0;
}
