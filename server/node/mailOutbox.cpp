/*
 * Builds the service's mails and sends each one. The message, with an encoded subject and a UTF-8
 * body, is written durably to a uniquely named file in the outbox folder and, when a sendmail
 * program is set, is also piped to it. send reports the places that took the message, and the free
 * functions compose the subject and body texts for passwords and job results.
 */
#include "server/node/mailOutbox.h"

#include "fileio/durableFile.h"
#include "server/base/randomText.h"
#include "server/node/mailEncoding.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

TMailOutbox::TMailOutbox(std::string folder, std::string sendmailProgram)
    : folder(std::move(folder)), sendmailProgram(std::move(sendmailProgram)) {}

std::string TMailOutbox::send(const std::string& to, const std::string& subject, const std::string& body) {
    // Names in subjects and bodies come from users: encoded, so that no reader takes raw bytes.
    const std::string message = "To: " + to + "\nSubject: " + encodedHeaderValue(subject) +
                                "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                                "Content-Transfer-Encoding: 8bit\n\n" +
                                mailText(body);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The microseconds since the epoch come first, so that file names sort by time; the random
    // suffix keeps two mails written in the same microsecond apart.
    const std::string path = folder + "/" + std::to_string(now) + "-" + randomHex(4) + ".eml";
    std::error_code ignored;
    // Errors are ignored here: a folder that can't be made shows up as a failed write below.
    std::filesystem::create_directories(folder, ignored);
    std::string where;
    if (writeFileDurably(path, message))
        where = path;
    if (!sendmailProgram.empty()) {
        // The address was checked to hold no line breaks or quotes; sendmail reads it from To:.
        FILE* pipe = ::popen((sendmailProgram + " -t -i").c_str(), "w");
        if (pipe) {
            std::fwrite(message.data(), 1, message.size(), pipe);
            // Only a zero exit status counts as sent. When the outbox write failed but the program
            // succeeded, the result is just the program's name; when both failed, it is empty.
            if (::pclose(pipe) == 0)
                where += (where.empty() ? "" : " and ") + sendmailProgram;
        }
    }
    return where;
}

std::string TMailOutbox::destinations() const {
    return sendmailProgram.empty() ? folder : folder + ", " + sendmailProgram;
}

std::string passwordMailBody(const std::string& password, bool newAccount) {
    std::string body = newAccount ? "Welcome to Quarvel, the MIDI to audio conversion service.\n\n"
                                    "Your account has been created. Enter this password in Quarvel with\n"
                                    "Setup > Confirm account to activate it.\n\n"
                                  : "A new password was requested for your Quarvel account. The old one\n"
                                    "no longer works. Enter this one with Setup > Enter new password.\n\n";
    return body + "Password: " + password + "\n";
}

TMailText audioReadyMail(const std::string& midiName, const std::string& audioName, long long sizeBytes) {
    return {"Your audio file " + audioName + " is ready",
            "Your MIDI file " + midiName +
                " has been converted.\n\n"
                "Audio file: " +
                audioName +
                "\n"
                "Size: " +
                std::to_string(sizeBytes) +
                " bytes\n\n"
                "To download it, start Quarvel, refresh the list of your online audio files, select\n"
                "the file and click \"Download audio\". It stays in your account until you delete it.\n"};
}

TMailText renderFailedMail(const std::string& midiName, const std::string& reason, bool feeRefunded) {
    return {"Your MIDI file " + midiName + " could not be converted",
            "Your MIDI file " + midiName +
                " could not be converted to audio.\n\n"
                "Reason: " +
                reason + "\n\n" +
                (feeRefunded ? "The upload fee has been refunded to your account.\n"
                             : "No fee was charged for it.\n")};
}
