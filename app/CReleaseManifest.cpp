/*
 * Turns a release manifest's JSON text into a CReleaseManifest, or refuses it with a reason. Parse
 * bounds the text's length, Document parses it and insists on a top-level object, and Read takes
 * each field through small checkers (Text, Texts, Size, Digest, IsUsableUrl, ParseTime) that throw
 * Refusal at the first problem. Parse catches Refusal and Poco exceptions alike and turns them
 * into an empty result plus `why`, so no exception leaves it. Fields are read in a fixed order, so
 * `why` names the first field that fails.
 */
#include "app/CReleaseManifest.h"

#include <Poco/DateTime.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/String.h>

#include <cctype>

namespace webinstaller {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Why the document cannot be used; caught by Parse.
class Refusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Counts bytes below 0x20 and DEL; because `c` is unsigned char, bytes from 0x80 up, as in UTF-8
// text, pass.
bool HasControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// A string of 1 to `limit` bytes without control characters.
std::string TextValue(const Poco::Dynamic::Var& value, const std::string& name, size_t limit) {
    // A field that Object::get does not find comes back as an empty Var, so it is reported as
    // missing rather than as a wrong type.
    if (value.isEmpty()) {
        throw Refusal("\"" + name + "\" is missing");
    }
    if (!value.isString()) {
        throw Refusal("\"" + name + "\" is not a string");
    }
    const std::string text = value.extract<std::string>();
    // For "product" the limit is 64, so a 65-byte name is refused, and so is a name holding a tab.
    if (text.empty() || text.size() > limit || HasControlCharacter(text)) {
        throw Refusal("\"" + name + "\" is empty, longer than " + std::to_string(limit) +
                      " bytes or holds control characters");
    }
    return text;
}

std::string Text(const Object& object, const std::string& name, size_t limit) {
    return TextValue(object.get(name), name, limit);
}

// The field as an array of 1 to `limit` strings, each as Text checks it.
std::vector<std::string> Texts(const Object& object, const std::string& name, size_t limit,
                               size_t length) {
    // getArray gives a null pointer both when the field is absent and when it holds something
    // other than an array.
    const Array::Ptr array = object.getArray(name);
    if (array.isNull()) {
        throw Refusal("\"" + name + "\" is missing or not an array");
    }
    // The count is checked before any entry is read; an empty array passes here, and Read decides
    // whether empty is allowed.
    if (array->size() > limit) {
        throw Refusal("\"" + name + "\" has more than " + std::to_string(limit) + " entries");
    }
    std::vector<std::string> texts;
    for (size_t i = 0; i < array->size(); ++i) {
        // Each entry is checked against the per-entry `length`, and errors name the array field,
        // not the index.
        texts.push_back(TextValue(array->get(static_cast<unsigned>(i)), name, length));
    }
    return texts;
}

int64_t Size(const Object& object) {
    const Poco::Dynamic::Var value = object.get("size");
    // isInteger refuses 1.5 and the string "12".
    if (value.isEmpty() || !value.isInteger()) {
        throw Refusal("\"size\" is missing or not a whole number");
    }
    int64_t size = 0;
    try {
        // A number that does not fit int64_t makes the conversion throw, which becomes the same
        // refusal as a bound.
        size = value.convert<int64_t>();
    } catch (const Poco::Exception&) {
        throw Refusal("\"size\" is out of range");
    }
    // Accepted sizes run from 1 byte to kMaxSize, 64 GiB, which is 68719476736 bytes.
    if (size <= 0 || size > CReleaseManifest::kMaxSize) {
        throw Refusal("\"size\" is out of range");
    }
    return size;
}

std::string Digest(const Object& object) {
    const std::string digest = Text(object, "sha256", 64);
    // Text only caps the length at 64, so a 63-digit value passes Text and fails here.
    bool hex = digest.size() == 64;
    for (char c : digest) {
        hex = hex && std::isxdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (!hex) {
        throw Refusal("\"sha256\" is not 64 hexadecimal digits");
    }
    // Lower-cased so the stored digest always has the form the header promises, whatever case the
    // document used.
    return Poco::toLower(digest);
}

Object::Ptr Document(const std::string& json) {
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var root;
    try {
        root = parser.parse(json);
    } catch (const Poco::Exception& e) {
        throw Refusal("not JSON: " + e.displayText());
    }
    // A top-level array or number is valid JSON and parses, but Poco holds an object as
    // Object::Ptr, so anything else is refused here.
    if (root.type() != typeid(Object::Ptr)) {
        throw Refusal("not a JSON object");
    }
    return root.extract<Object::Ptr>();
}

CReleaseManifest Read(const Object& object) {
    CReleaseManifest manifest;
    manifest.product = Text(object, "product", CReleaseManifest::kMaxProductName);
    const std::optional<CVersion> version =
        CVersion::Parse(Text(object, "version", CVersion::kMaxParts * (CVersion::kMaxDigits + 1)));
    if (!version) {
        throw Refusal("\"version\" is not dotted numbers");
    }
    manifest.version = *version;
    manifest.size = Size(object);
    manifest.sha256 = Digest(object);
    manifest.urls =
        Texts(object, "urls", CReleaseManifest::kMaxUrls, CReleaseManifest::kMaxUrlLength);
    // Texts accepts an empty array, but a manifest needs at least one URL to download from.
    if (manifest.urls.empty()) {
        throw Refusal("\"urls\" is empty");
    }
    for (const std::string& url : manifest.urls) {
        if (!CReleaseManifest::IsUsableUrl(url)) {
            throw Refusal("\"urls\" holds a URL that is not http, https or ftp: " + url);
        }
    }
    // An absent field leaves `arguments` empty; a present but empty array sets it to an empty
    // list, which is not the same thing.
    if (object.has("arguments")) {
        manifest.arguments = Texts(object, "arguments", CReleaseManifest::kMaxArguments,
                                   CReleaseManifest::kMaxArgumentLength);
    }
    const std::optional<Poco::Timestamp> expires =
        CReleaseManifest::ParseTime(Text(object, "expires", 20));
    if (!expires) {
        throw Refusal("\"expires\" is not a time YYYY-MM-DDTHH:MM:SSZ");
    }
    manifest.expires = *expires;
    return manifest;
}

}  // namespace

std::optional<CReleaseManifest> CReleaseManifest::Parse(const std::string& json, std::string& why) {
    // Checked before parsing, so text over 64 KiB never reaches the JSON parser.
    if (json.size() > kMaxBytes) {
        why = "longer than " + std::to_string(kMaxBytes) + " bytes";
        return std::nullopt;
    }
    try {
        return Read(*Document(json));
    } catch (const Refusal& refusal) {
        why = refusal.what();
    } catch (const Poco::Exception& e) {
        why = e.displayText();
    }
    return std::nullopt;
}

bool CReleaseManifest::IsUsableUrl(const std::string& url) {
    const std::string lower = Poco::toLower(url.substr(0, 8));
    bool scheme = false;
    for (const char* prefix : {"http://", "https://", "ftp://"}) {
        const std::string text = prefix;
        scheme = scheme || (lower.compare(0, text.size(), text) == 0 && url.size() > text.size());
    }
    for (unsigned char c : url) {
        // The `<= 0x20` test also refuses spaces.
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '\\') {
            return false;
        }
    }
    return scheme;
}

std::optional<Poco::Timestamp> CReleaseManifest::ParseTime(const std::string& text) {
    const std::string form = "dddd-dd-ddTdd:dd:ddZ";
    // The shape is checked before any number is read, so stoi only ever sees digits and cannot
    // throw.
    if (text.size() != form.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < form.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (form[i] == 'd' ? !digit : text[i] != form[i]) {
            return std::nullopt;
        }
    }
    const auto number = [&](size_t at, size_t length) {
        return std::stoi(text.substr(at, length));
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    // isValid refuses values that have the right shape but name no real time, such as 2026-02-30
    // or hour 24.
    if (!Poco::DateTime::isValid(year, month, day, hour, minute, second)) {
        return std::nullopt;
    }
    return Poco::DateTime(year, month, day, hour, minute, second).timestamp();
}

}  // namespace webinstaller
