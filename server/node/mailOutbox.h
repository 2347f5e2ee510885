#pragma once
// Sends the service's mails: always as a message file in the outbox folder (so a local user can
// read it), and also through a sendmail program when one is configured.

#include <string>

class TMailOutbox {
public:
    TMailOutbox(std::string folder, std::string sendmailProgram);
    // Returns where the message went (for the log); empty when it could not be written.
    std::string send(const std::string& to, const std::string& subject, const std::string& body);
    // Where mails go, for the log: the folder, and the sendmail program when there is one.
    std::string destinations() const;

private:
    std::string folder;
    std::string sendmailProgram;
};

// Job result mails: subject and body.
struct TMailText {
    std::string subject;
    std::string body;
};
TMailText audioReadyMail(const std::string& midiName, const std::string& audioName, long long sizeBytes);
TMailText renderFailedMail(const std::string& midiName, const std::string& reason, bool feeRefunded);

// The message for a new password: a "Password: " line that the user (or a test) can find.
std::string passwordMailBody(const std::string& password, bool newAccount);
