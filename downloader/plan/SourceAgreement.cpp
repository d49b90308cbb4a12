/*
 * Decides whether a mirror may share ranges with the reference. The reference must first be
 * splittable (known size and ranges). The candidate must then match its size and range support.
 * Validators are compared only when both are of one kind, as sorted by KindOf.
 */
#include "downloader/plan/SourceAgreement.h"

namespace downloader {
namespace {

enum class ValidatorKind { None, EntityTag, Date };

ValidatorKind KindOf(const std::string& validator) {
    if (validator.empty()) {
        return ValidatorKind::None;
    }
    // A leading quote or "W/" marks an ETag, strong or weak. Any other non-empty text counts as a
    // date.
    if (validator.front() == '"' || validator.compare(0, 2, "W/") == 0) {
        return ValidatorKind::EntityTag;
    }
    return ValidatorKind::Date;
}

}  // namespace

std::string SourceDisagreement(const SourceFacts& reference, const SourceFacts& candidate) {
    // The reference alone decides here: without a size or ranges, no mirror is kept, whatever it
    // answered.
    if (reference.size < 0 || !reference.rangeSupported) {
        return "the file is fetched over one connection from one source";
    }
    if (candidate.size != reference.size) {
        const std::string named = candidate.size < 0
                                      ? "names no size"
                                      : "has " + std::to_string(candidate.size) + " bytes";
        return "it " + named + ", the file has " + std::to_string(reference.size);
    }
    if (!candidate.rangeSupported) {
        return "it does not take ranges";
    }
    const ValidatorKind kind = KindOf(reference.validator);
    // Example: reference "\"a1\"" and candidate a date are of different kinds, so the mirror is
    // kept on its size alone.
    if (kind != ValidatorKind::None && kind == KindOf(candidate.validator) &&
        candidate.validator != reference.validator) {
        return "it names another version of the file (" + candidate.validator + ", not " +
               reference.validator + ")";
    }
    return std::string();
}

}  // namespace downloader
