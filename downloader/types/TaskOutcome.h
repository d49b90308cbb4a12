#pragma once

#include <cstdint>
#include <string>

#include "common/ResultCodes.h"

namespace downloader {

// How a run of a download task ended.
enum class TaskEnd {
    // The output file is complete at the task's output path.
    Completed,
    // The run cannot complete; `code` says why (a negative result code).
    Failed,
    // Stop was called, or the task went, before the run could end otherwise.
    Stopped,
};

// What the task's one terminal event carries. Clients decide on `end` and
// `code`; `message` is for people only.
struct TaskOutcome {
    TaskEnd end = TaskEnd::Stopped;
    // 0 when completed, the failure's negative result code when failed,
    // common::kFileStop when stopped.
    int32_t code = 0;
    std::string message;

    static TaskOutcome Completed() { return TaskOutcome{TaskEnd::Completed, 0, std::string()}; }
    static TaskOutcome Failed(int32_t code, const std::string& message) {
        return TaskOutcome{TaskEnd::Failed, code < 0 ? code : common::kTooManyRetries, message};
    }
    static TaskOutcome Stopped() {
        return TaskOutcome{TaskEnd::Stopped, common::kFileStop, "stopped"};
    }
};

}  // namespace downloader
