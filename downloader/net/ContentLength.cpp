/*
 * Checks how an answer's head frames its body. ReadContentLength folds every Content-Length field,
 * and every list element inside one, into a single agreed number. FramingProblem accepts only one
 * "chunked" Transfer-Encoding field with no length beside it.
 */
#include "downloader/net/ContentLength.h"

#include <Poco/String.h>

#include <cctype>
#include <string>

#include "downloader/net/FailureText.h"

namespace downloader {
namespace {

// One list element: optional blanks, digits, optional blanks.
bool ParseElement(const std::string& text, int64_t& value) {
    const std::string trimmed = Poco::trim(text);
    // An empty or blanks-only element fails, so a trailing comma as in "5," makes the whole head
    // Invalid.
    if (trimmed.empty() || trimmed.size() > 18) {
        return false;  // 18 digits cannot overflow; no file is that large
    }
    value = 0;
    for (const char c : trimmed) {
        // Any sign or other character fails here, so "-5" and "12abc" are refused.
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

ContentLength ReadContentLength(const Poco::Net::MessageHeader& head, int64_t& length) {
    bool found = false;
    int64_t agreed = 0;
    for (const auto& field : head) {
        if (Poco::icompare(field.first, "Content-Length") != 0) {
            continue;
        }
        // A field may itself be a list ("5, 5"): every element must agree.
        std::string::size_type begin = 0;
        for (;;) {
            const std::string::size_type comma = field.second.find(',', begin);
            int64_t value = 0;
            // When no comma is left, comma is npos, comma - begin is huge, and substr takes the
            // rest. "5, 5" gives "5" and " 5", both 5, so the result is 5; "5, 7" stops at the 7.
            if (!ParseElement(field.second.substr(begin, comma - begin), value) ||
                (found && value != agreed)) {
                return ContentLength::Invalid;
            }
            found = true;
            agreed = value;
            if (comma == std::string::npos) {
                break;
            }
            begin = comma + 1;
        }
    }
    if (!found) {
        return ContentLength::Absent;
    }
    // length is written only here, so on Absent and Invalid it keeps whatever the caller put in
    // it.
    length = agreed;
    return ContentLength::Valid;
}

std::string FramingProblem(const Poco::Net::MessageHeader& head) {
    int codings = 0;
    std::string coding;
    for (const auto& field : head) {
        if (Poco::icompare(field.first, "Transfer-Encoding") == 0) {
            ++codings;
            coding = Poco::trim(field.second);
        }
    }
    if (codings == 0) {
        return std::string();
    }
    // The whole trimmed value must equal "chunked". A single field "gzip, chunked" fails just as
    // two fields do; the message quotes the last field's value.
    if (codings > 1 || Poco::icompare(coding, "chunked") != 0) {
        return "Transfer-Encoding \"" + ServerWords(coding) +
               "\" (only a single \"chunked\" is read)";
    }
    if (head.has("Content-Length")) {
        return "both Transfer-Encoding: chunked and Content-Length";
    }
    return std::string();
}

}  // namespace downloader
