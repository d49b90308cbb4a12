#pragma once

#include <cstdint>
#include <string>

namespace segfetch {

// Values of the command line in the units users of download tools type.

// Seconds, with a fraction if wanted ("2.5", "0.5", "60"), as milliseconds
// (rounded to the nearest). Only digits and one point: no sign, exponent,
// "inf" or spaces. False when the text is not such a number.
bool ParseSeconds(const std::string& text, int64_t& milliseconds);

// A size or a rate in bytes: a number, with a fraction if wanted, and an
// optional unit k, M, G or T (any case; powers of 1024, as curl and wget
// read them): "500k", "1M", "1.5M", "1048576". Rounded down to whole bytes.
// False when the text is not such a number or overflows.
bool ParseBytes(const std::string& text, int64_t& bytes);

}  // namespace segfetch
