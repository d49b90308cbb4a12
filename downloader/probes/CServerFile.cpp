/*
 * Keeps what a probe learned about one remote file for both the HTTP and the FTP probe. The
 * constructor stores the URL, headers and configuration. The getters return copies of the fields
 * that a subclass's Open filled in, and Fail is how a subclass records and logs a failure.
 */
#include "downloader/probes/CServerFile.h"

#include <Poco/Logger.h>

namespace downloader {

CServerFile::CServerFile(const std::string& url, const RequestHeaders& headers,
                         Poco::SharedPtr<CConfig> config)
    : headers_(headers), url_(url), config_(std::move(config)) {
    // The probe's connections are held to the workers' minimum speed.
    if (!config_.isNull()) {
        // The waker receives the minimum speed only when a configuration is given.
        waker_.SetMinSpeed(config_->GetMinSpeed(), config_->GetMinSpeedTime());
    }
}

CServerFile::~CServerFile() = default;

std::string CServerFile::GetFileName() const {
    return fileName_;
}

int64_t CServerFile::GetFileSize() const {
    return fileSize_;
}

int32_t CServerFile::GetStatus() const {
    return status_;
}

bool CServerFile::IsRangeSupported() const {
    return rangeSupported_;
}

RequestHeaders CServerFile::GetHeaders() const {
    return headers_;
}

std::string CServerFile::GetUrl() const {
    return url_;
}

std::string CServerFile::GetErrorMessage() const {
    return errorMessage_;
}

std::string CServerFile::GetValidator() const {
    return validator_;
}

// Returning the code lets a subclass write return Fail(code, text); for code -10612 and text "x"
// the log line reads "x (error -10612)".
int32_t CServerFile::Fail(int32_t code, const std::string& message) {
    errorMessage_ = message;
    Poco::Logger::root().error(message + " (error " + std::to_string(code) + ")");
    return code;
}

}  // namespace downloader
