#pragma once
// Shows the hourglass while work runs and restores the previous cursor on every path.
namespace platform {

class HourglassCursor {
public:
    HourglassCursor();
    ~HourglassCursor();
    HourglassCursor(const HourglassCursor&) = delete;
    HourglassCursor& operator=(const HourglassCursor&) = delete;
};

} // namespace platform
