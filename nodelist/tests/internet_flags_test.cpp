/*
 * Checks which single flags count as internet flags, in upper or lower case, and whether a flags
 * field holds at least one.
 */
#include "nodelist/internet_flags.h"

#include <gtest/gtest.h>

TEST(internet_flags, one_flag_and_a_flags_field) {
    const struct {
        const char* flag;
        bool internet;
    } flags[] = {{"IBN", true},       {"ibn", true}, {"INA:host.example", true},
                 {"ITN:60177", true}, {"IP", true},  {"ICM", true},
                 {"INA:", false},     {"I", false},  {"IBNX", false},
                 {"XA", false},       {"", false},   {"UINA", false}};
    for (const auto& f : flags) {
        EXPECT_EQ(nodelist::is_internet_flag(f.flag), f.internet) << f.flag;
    }
    EXPECT_TRUE(nodelist::has_internet_flag("CM,XA,IBN:24555"));
    // The empty "INA:" does not count, but it does not end the search either: ITN behind it
    // decides.
    EXPECT_TRUE(nodelist::has_internet_flag("INA:,ITN"));
    EXPECT_FALSE(nodelist::has_internet_flag("CM,XA,INA:"));
    EXPECT_FALSE(nodelist::has_internet_flag(""));
}
