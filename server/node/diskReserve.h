#pragma once
// Room kept free on the data folder's disk: a file of reserved blocks that is given up when the
// disk is full, so that deletes (which need a little room in the database's log) still work and
// users can free space. It comes back once there is room again.

#include <mutex>
#include <string>

class TDiskReserve {
public:
    TDiskReserve(std::string path, long long bytes);
    // Takes the room again if it was given up; false while the disk has no room for it.
    bool restore();
    // Gives the room up; false when there was none to give.
    bool release();

private:
    std::string path;
    long long bytes;
    std::mutex mutex;
    bool held = false;
};
