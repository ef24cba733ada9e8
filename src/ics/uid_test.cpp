// A UID reads back as what made it, and only kivo-ics's own UIDs read at all:
// other programs' events, files and temporaries are never taken for kivo's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ics/uid.h"

namespace kivo::ics::test {
namespace {

TEST(Uid, FormatsAndReadsBackItsOwnTextOnly) {
    struct Row {
        std::string text;
        std::optional<Uid> uid;
    } rows[] = {
        {"kivo-0000000000000000", Uid{0, 1}},
        {"kivo-0123456789abcdef", Uid{0x0123456789abcdef, 1}},
        {"kivo-ffffffffffffffff-2", Uid{~uint64_t{0}, 2}},
        {"kivo-00000000000000aa-10", Uid{0xaa, 10}},
        {"kivo-00000000000000aa-4294967295", Uid{0xaa, 4294967295u}},
        // Not kivo-ics's: another prefix, digits it never writes, a copy
        // number it never gives, bytes after the UID.
        {"", std::nullopt},
        {"kivo-", std::nullopt},
        {"Kivo-0123456789abcdef", std::nullopt},
        {"phone-0123456789abcdef", std::nullopt},
        {"kivo-0123456789ABCDEF", std::nullopt},
        {"kivo-0123456789abcde", std::nullopt},
        {"kivo-0123456789abcdef0", std::nullopt},
        {"kivo-Notes", std::nullopt},
        {"kivo-0123456789abcdef-", std::nullopt},
        {"kivo-0123456789abcdef-0", std::nullopt},
        {"kivo-0123456789abcdef-1", std::nullopt},
        {"kivo-0123456789abcdef-02", std::nullopt},
        {"kivo-0123456789abcdef-4294967296", std::nullopt},
        {"kivo-0123456789abcdef-99999999999999999999", std::nullopt},
        {"kivo-0123456789abcdef-2x", std::nullopt},
        {"kivo-0123456789abcdef.ics", std::nullopt},
        {"kivo-0123456789abcdef ", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Uid::parse(row.text), row.uid);
        if (row.uid) {
            EXPECT_EQ(row.uid->text(), row.text);
        }
    }
}

}  // namespace
}  // namespace kivo::ics::test
