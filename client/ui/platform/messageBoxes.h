#pragma once
// Modal message boxes of the program. Every box goes through here so that tests can
// answer them and read their exact texts instead of a person clicking.

#include <functional>
#include <string>

class QWidget;

namespace platform {

enum class MessageKind { Error, Information, Confirmation, Warning };
// YesNoAbort: a loop over several items asks whether to take up an offer (Yes), go on (No)
// or stop (Abort).
enum class MessageButtons { Ok, YesNo, OkAbort, YesNoAbort };
enum class MessageAnswer { Ok, Yes, No, Abort };

struct MessageRequest {
    MessageKind kind;
    std::string title;
    std::string text;
    MessageButtons buttons;
};

using MessageBoxHandler = std::function<MessageAnswer(const MessageRequest&)>;

// Replaces the real boxes (tests answer and record them); an empty handler restores them.
void setMessageBoxHandler(MessageBoxHandler handler);

// Titles: "Error", "Information", "Confirm", "Warning".
MessageAnswer showMessage(MessageKind kind, const std::string& text, MessageButtons buttons,
                          QWidget* parent = nullptr);
MessageAnswer showError(const std::string& text, MessageButtons buttons = MessageButtons::Ok,
                        QWidget* parent = nullptr);
void showInformation(const std::string& text, QWidget* parent = nullptr);
void showWarning(const std::string& text, QWidget* parent = nullptr);
// Yes/No box titled "Confirm"; true for Yes.
bool confirm(const std::string& text, QWidget* parent = nullptr);

} // namespace platform
