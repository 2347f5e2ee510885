#pragma once
// A notifier for tests: keeps what the program wanted the desktop to say.

#include <string>
#include <vector>

#include "platform/notifications.h"

class RecordingNotifier : public platform::Notifier {
public:
    RecordingNotifier() { platform::setNotifier(this); }
    ~RecordingNotifier() override { platform::setNotifier(nullptr); }
    RecordingNotifier(const RecordingNotifier&) = delete;
    RecordingNotifier& operator=(const RecordingNotifier&) = delete;

    void notify(const std::string& title, const std::string& text) override {
        said.push_back(title + ": " + text);
    }

    std::vector<std::string> said;
};
