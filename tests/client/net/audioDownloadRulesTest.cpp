// The rules of the audio download: request, caption, progress and texts.
#include "service/audioDownloadRules.h"

#include <gtest/gtest.h>

TEST(AudioDownloadRules, RequestCaptionProgressAndText) {
    // FNM is left empty, so the file name is appended to the prefix; '@' and even '.' are
    // percent-escaped, and the byte 0xE9 becomes %E9 as it stands.
    EXPECT_EQ(
        audioRequestPrefix("127.0.0.10:8417", "me@x.org", "p\xE9"),
        "http://127.0.0.10:8417/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=me%40x%2Eorg&PWD=p%E9&CMD=getaudio&FNM=");
    // A single file gets no count in its caption.
    EXPECT_EQ(downloadCaption(1, 1), "Downloading file:");
    EXPECT_EQ(downloadCaption(2, 3), "Downloading file (2/3):");
    EXPECT_EQ(downloadCaption(10, 12), "Downloading file (10/12):");
    EXPECT_EQ(downloadProgressPosition(0), 0);
    // A fraction is scaled to 0–1000 and rounded to the nearest: 499.6 gives 500 and 499.4 gives
    // 499.
    EXPECT_EQ(downloadProgressPosition(0.4996), 500);
    EXPECT_EQ(downloadProgressPosition(0.4994), 499);
    EXPECT_EQ(downloadProgressPosition(1), 1000);
    EXPECT_EQ(downloadErrorText("a b.MP3", "Connection error!"),
              "An error occurred while downloading the file\n\na b.MP3\n\nConnection error!");
}
