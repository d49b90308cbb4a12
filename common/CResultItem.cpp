/*
 * Builds one result item and lets each result it passes through put its name in front of its
 * location.
 */
#include "common/CResultItem.h"

namespace common {

CResultItem::CResultItem(int32_t code, const char* message, const char* location)
    : code_(code), message_(message ? message : ""), location_(location ? location : "") {}

CResultItem::CResultItem(int32_t code, const std::string& message, const std::string& location)
    : code_(code), message_(message), location_(location) {}

void CResultItem::AddLocation(const char* name) {
    if (name == nullptr) {
        return;
    }
    if (location_.empty()) {
        location_ = name;
    } else if (*name != '\0') {
        // For the location "fetch" and the name "segment", the location becomes "segment|fetch".
        location_ = std::string(name) + "|" + location_;
    }
}

}  // namespace common
