/*
 * Builds what the worker records when a body transfer breaks: a text naming the URL through
 * PrintableUrl, and a code and reason picked by the exception's type.
 */
#include "downloader/workers/BrokenTransfer.h"

#include <Poco/Net/NetException.h>

#include "common/ResultCodes.h"
#include "downloader/net/UrlSafety.h"

namespace downloader {

std::string BrokenTransferText(const std::string& url, const std::string& reason) {
    return "transfer from " + PrintableUrl(url) +
           " broke: " + (reason.empty() ? std::string("the connection closed early") : reason);
}

// A DataFormatException gives kBadContentLength; any other exception gives kConnectionBroken, with
// displayText unless it is a MessageException.
ReadFailure ReadFailureOf(const Poco::Exception& e) {
    if (dynamic_cast<const Poco::DataFormatException*>(&e) != nullptr) {
        return {common::kBadContentLength, e.message()};
    }
    if (dynamic_cast<const Poco::Net::MessageException*>(&e) != nullptr) {
        return {common::kConnectionBroken, e.message()};  // a cut body, said in full
    }
    return {common::kConnectionBroken, e.displayText()};
}

}  // namespace downloader
