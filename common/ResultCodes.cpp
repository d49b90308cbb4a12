/*
 * Expands the code list into switch cases that return each listed code's meaning; other
 * HTTP-status codes share one text, anything else yields nullptr.
 */
#include "common/ResultCodes.h"

namespace common {

const char* ResultCodeMeaning(int32_t code) {
    switch (code) {
#define RESULT_CODE(name, value, meaning) \
    case value:                           \
        return meaning;
#include "common/ResultCodeList.h"
#undef RESULT_CODE
        default:
            break;
    }
    return IsHttpStatusCode(code)
               ? "The server answered with an HTTP error status (-12000 - status)"
               : nullptr;
}

}  // namespace common
