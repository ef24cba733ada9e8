// kivo-ics: the UID of a reminder's event, as the event carries it and its
// file in a vdir is named, and read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::ics {

// "kivo-", the hash in 16 lower-case hexadecimal digits, and "-2", "-3" .. for
// the second and later reminders of one hash.
struct Uid {
    uint64_t hash = 0;
    uint32_t copy = 1;  // 1 for the first reminder of its hash; never 0

    // The UID as the event carries it, and as its file in a vdir is named
    // (with ".ics").
    std::string text() const;
    // The UID whose text() is exactly text; nullopt for every other string
    // (another program's UID, upper-case digits, a copy number of 0, 1 or a
    // leading zero).
    static std::optional<Uid> parse(std::string_view text);

    bool operator==(const Uid&) const = default;
};

}  // namespace kivo::ics
