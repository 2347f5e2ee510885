#pragma once
// Answers the program's message boxes in tests and keeps what they said.

#include <deque>
#include <vector>

#include "platform/messageBoxes.h"

class RecordingMessageBoxes {
public:
    RecordingMessageBoxes() {
        platform::setMessageBoxHandler([this](const platform::MessageRequest& request) {
            shown.push_back(request);
            if (answers.empty()) {
                const bool yesOrNo = request.buttons == platform::MessageButtons::YesNo ||
                                     request.buttons == platform::MessageButtons::YesNoAbort;
                return yesOrNo ? platform::MessageAnswer::No : platform::MessageAnswer::Ok;
            }
            const platform::MessageAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    ~RecordingMessageBoxes() { platform::setMessageBoxHandler({}); }
    RecordingMessageBoxes(const RecordingMessageBoxes&) = delete;
    RecordingMessageBoxes& operator=(const RecordingMessageBoxes&) = delete;

    // Answers given to the next boxes in order; after them boxes with Yes and No get No, others OK.
    void answerNext(platform::MessageAnswer answer) { answers.push_back(answer); }

    std::vector<platform::MessageRequest> shown;

private:
    std::deque<platform::MessageAnswer> answers;
};
