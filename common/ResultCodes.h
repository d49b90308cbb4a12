#pragma once

#include <cstdint>

namespace common {

// Named result codes, from ResultCodeList.h: common::kFileStop == 10602 and so on.
#define RESULT_CODE(name, value, meaning) constexpr int32_t k##name = value;
#include "common/ResultCodeList.h"
#undef RESULT_CODE

// The meaning of a code from the list, or nullptr for a code that is not in
// it. The other codes of the HTTP-status range share one meaning.
const char* ResultCodeMeaning(int32_t code);

// True for -12999 .. -12000, the codes that carry an HTTP status.
inline bool IsHttpStatusCode(int32_t code) {
    return code <= -12000 && code >= -12999;
}

// -12000 - status.
inline int32_t HttpStatusCode(int status) {
    return kHttpError - status;
}

}  // namespace common
