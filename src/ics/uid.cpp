// The UID of a reminder's event: formatted once here and read back here, so
// that the events, the vdir's file names and the temporaries beside them
// agree byte for byte with the UIDs earlier versions wrote.
#include "ics/uid.h"

#include <limits>

namespace kivo::ics {
namespace {

// What marks the UIDs kivo-ics makes, in events and in a vdir's file names.
constexpr std::string_view Prefix = "kivo-";
constexpr size_t HashDigits = 16;
constexpr char Digits[] = "0123456789abcdef";

// The value of one lower-case hexadecimal digit; -1 for any other byte.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string Uid::text() const {
    std::string uid(Prefix);
    const size_t at = uid.size();
    uid.resize(at + HashDigits);
    for (size_t i = 0; i < HashDigits; ++i) uid[at + HashDigits - 1 - i] = Digits[(hash >> (4 * i)) & 0xF];
    if (copy > 1) uid += "-" + std::to_string(copy);
    return uid;
}

std::optional<Uid> Uid::parse(std::string_view text) {
    if (text.size() < Prefix.size() + HashDigits || text.substr(0, Prefix.size()) != Prefix) return std::nullopt;
    Uid uid;
    for (const char c : text.substr(Prefix.size(), HashDigits)) {
        const int value = hexValue(c);
        if (value < 0) return std::nullopt;
        uid.hash = uid.hash << 4 | static_cast<uint64_t>(value);
    }
    std::string_view rest = text.substr(Prefix.size() + HashDigits);
    if (rest.empty()) return uid;
    // A copy's number as text() writes it: from 2 on, no leading zero.
    if (rest.size() < 2 || rest[0] != '-' || rest[1] == '0') return std::nullopt;
    uint64_t copy = 0;
    for (const char c : rest.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        copy = copy * 10 + static_cast<uint64_t>(c - '0');
        if (copy > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    if (copy < 2) return std::nullopt;
    uid.copy = static_cast<uint32_t>(copy);
    return uid;
}

}  // namespace kivo::ics
