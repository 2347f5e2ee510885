/*
 * Checks which characters each trim function removes, and that it removes them only at the ends of
 * the text.
 */
#include <gtest/gtest.h>

#include "text/trimming.h"

namespace {

TEST(Trimming, EachTrimCutsOnlyItsOwnCharactersAndOnlyAtTheEnds) {
    struct Case {
        std::string text;
        std::string controlsTrimmed;
        std::string blanksAndTabsTrimmed;
    };
    // trimControls cuts spaces and control bytes such as NUL and 0x01. trimBlanksAndTabs cuts only
    // spaces and tabs, so "\r" at the front and "\x01" at the end stop it.
    const Case cases[] = {
        {"\t\r\n x y \x01", "x y", "\r\n x y \x01"},
        {" \t ", "", ""},
        {"", "", ""},
        // Bytes from 128 on are letters of UTF-8 text, not controls, even where char is signed.
        {"\xC3\xA9 \xA0", "\xC3\xA9 \xA0", "\xC3\xA9 \xA0"},
        {std::string("\0a\0", 3), "a", std::string("\0a\0", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimControls(c.text), c.controlsTrimmed) << c.text;
        EXPECT_EQ(trimBlanksAndTabs(c.text), c.blanksAndTabsTrimmed) << c.text;
    }
}

TEST(Trimming, LeadingAndTrailingCutsAreIndependent) {
    // The second argument is a set of characters. Any run of them at that end is removed, so a
    // string made only of them becomes empty.
    EXPECT_EQ(withoutTrailing(" no preset.. ", " ."), " no preset");
    EXPECT_EQ(withoutLeading(" .no preset", " "), ".no preset");
    EXPECT_EQ(withoutLeading("...", "."), "");
    EXPECT_EQ(withoutTrailing("...", "."), "");
}

} // namespace
