// The upload fee of an order as the service will charge it: per file the base fee and the
// per-MB fee for its size, rounded up to whole cents.
#include <gtest/gtest.h>

#include "order/orderFee.h"
#include "tests/support/temporaryFolder.h"

namespace {

TEST(OrderFee, EachFilePaysTheBaseAndItsSizeRoundedUpToACent) {
    struct Case {
        TFees fees;
        std::vector<std::uintmax_t> sizes;
        long long cents;
    };
    const TFees usual{0.05, 0.02, 0.10, 0.05};
    const Case cases[] = {
        {usual, {}, 0},
        {usual, {0}, 5},
        {usual, {1000}, 6}, // 0.0019 cents of size is a whole cent
        {usual, {1048576}, 7},
        {usual, {1048577}, 8},
        {usual, {1000, 2097152}, 15},
        {{0.29, 0.29, 0, 0}, {1048576}, 58}, // 0.29 is not exact in binary
        {{1.5, 0, 0, 0}, {123456, 7}, 300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uploadFeeCents(c.fees, c.sizes), c.cents) << c.fees.uploadBase << " " << c.sizes.size();
}

TEST(OrderFee, FeesBeyondAnyAmountGiveNoFee) {
    for (const TFees fees : {TFees{1e300, 0, 0, 0}, TFees{0, 1e20, 0, 0}, TFees{-1e300, 0, 0, 0}})
        EXPECT_EQ(uploadFeeCents(fees, {1048576}), std::nullopt)
            << fees.uploadBase << " " << fees.uploadPerMegabyte;
    EXPECT_EQ(uploadFeeCents({1e12, 0, 0, 0}, std::vector<std::uintmax_t>(1000, 1)), std::nullopt)
        << "a sum past the bound";
}

TEST(OrderFee, TextOfTheFilesAsTheyAreNow) {
    TemporaryFolder folder;
    const std::vector<TUploadFile> files = {{folder.write("a.MID", std::string(1000, 'x')), "a.MID"},
                                            {folder.write("b.MID", std::string(2000, 'x')), "b.MID"}};
    const TFees fees{0.05, 0.02, 0.10, 0.05};
    EXPECT_EQ(uploadFeeText(fees, files, "."), "Upload fee: 0.12");
    EXPECT_EQ(uploadFeeText(fees, files, ","), "Upload fee: 0,12");
    EXPECT_EQ(uploadFeeText(std::nullopt, files, "."), "Upload fee: ?");
    EXPECT_EQ(uploadFeeText(fees, {{folder.file("gone.MID"), "gone.MID"}}, "."), "Upload fee: ?");
}

} // namespace
