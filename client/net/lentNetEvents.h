#pragma once
// A dialog's handlers put on the session for one transfer loop: the status goes nowhere, the
// progress to the dialog, and the handlers that were there come back on every path out.

#include <functional>
#include <utility>

#include "net/netUnit.h"

class TLentNetEvents {
public:
    TLentNetEvents(TNet& net, std::function<void(double)> progress)
        : net(net), savedStatus(net.onStatus), savedProgress(net.onProgress) {
        net.onStatus = [](TNet&) {};
        net.onProgress = std::move(progress);
    }
    ~TLentNetEvents() {
        net.onStatus = std::move(savedStatus);
        net.onProgress = std::move(savedProgress);
    }
    TLentNetEvents(const TLentNetEvents&) = delete;
    TLentNetEvents& operator=(const TLentNetEvents&) = delete;

private:
    TNet& net;
    std::function<void(TNet&)> savedStatus;
    std::function<void(double)> savedProgress;
};
