/*
 * Maps service error numbers to two texts kept in one table: the short text the service puts on
 * its error line, and the message shown to the user. Each lookup goes through entryOf, which walks
 * the table comparing each row's number via errorNumber. When the code has no row, or the wanted
 * text is null, the lookup falls back: "Server error" for the service text, an empty string for
 * the user message. isServerFaultCode does not use the table and tests fixed numbers and ranges,
 * many of which have no row at all.
 */
#include "protocol/serviceErrors.h"

#include <array>

namespace {

// Every row carries at least one non-null text. A code with neither text simply has no row and is
// handled by the fallbacks in the lookups.
struct TServiceErrorEntry {
    TServiceError code;
    const char* serviceText; // nullptr: the service never sends this code
    const char* userMessage; // nullptr: shown as a server fault or an unknown error
};

using E = TServiceError;

// clang-format off
constexpr std::array serviceErrorTable{
    TServiceErrorEntry{E::unreadable, nullptr, "Server error."},
    TServiceErrorEntry{E::passwordMissing, "Password missing", "Your password is missing."},
    TServiceErrorEntry{E::userIdTooLong, "User ID too long", "Your user ID (i.e. your e-mail address) is too long."},
    TServiceErrorEntry{E::userIdNotAnAddress, "User ID is not a valid e-mail address",
        "Your user ID does not seem to be a valid e-mail address. Please use another address."},
    TServiceErrorEntry{E::closedToNewUsers, nullptr,
        "Sorry, the service is currently closed to new users. Try again in a few days."},
    TServiceErrorEntry{E::temporarilyUnavailable, "Service temporarily unavailable",
        "The service is temporarily unavailable. Please try again later."},
    TServiceErrorEntry{E::discontinued, nullptr, "The service has been discontinued."},
    TServiceErrorEntry{E::unknownCommand, "Unknown command", nullptr},
    TServiceErrorEntry{E::mailDomainRefused, nullptr,
        "Service not available in your e-mail domain. Please use an e-mail address from a different provider."},
    TServiceErrorEntry{E::userIdInUse, "User ID already in use", "This user ID is already in use."},
    TServiceErrorEntry{E::unknownUserId, "Unknown user ID", "Unknown user ID."},
    TServiceErrorEntry{E::wrongPassword, "Wrong password", "Wrong password."},
    TServiceErrorEntry{E::unconfirmedAccount, "Unconfirmed account",
        "Unconfirmed account. Please select \"Confirm account\" in the Setup menu to confirm your account."},
    TServiceErrorEntry{E::negativeBalance, "Negative account balance",
        "Negative account balance! Please add funds to your account."},
    TServiceErrorEntry{E::insufficientFunds, "Insufficient funds",
        "Insufficient funds to complete this operation. Please add funds to your account."},
    TServiceErrorEntry{E::noSuchAudioFile, "No such audio file",
        "Can't open audio file on server. It may no longer be there. Refresh online audio file list to check."},
    TServiceErrorEntry{E::audioFileLocked, nullptr,
        "Audio file locked by another process. Please wait for all operations to terminate."},
    TServiceErrorEntry{E::cannotDeleteAudioFile, "Can't delete audio file",
        "Can't delete audio file from server. It may already have been deleted. Refresh online audio file list "
        "to check."},
    TServiceErrorEntry{E::unknownConversionParameters, "Unknown conversion parameters", nullptr},
    TServiceErrorEntry{E::fileNameRootMissing, "Bad filename (root missing)", "Bad filename (root missing)."},
    TServiceErrorEntry{E::fileNameExtensionMissing, "Bad filename (extension missing)",
        "Bad filename (extension missing)."},
    TServiceErrorEntry{E::badFileNameExtension, "Bad filename extension", "Bad filename extension."},
    TServiceErrorEntry{E::badMidiRecordName, "Bad MIDI record name", "Bad MIDI record name."},
    TServiceErrorEntry{E::unreadableMidiFile, "Not a readable MIDI file", nullptr},
    TServiceErrorEntry{E::noSuchMidiRecord, "No such MIDI record",
        "Can't open MIDI record on server. It may already have been moved to the processing queue or deleted. "
        "Refresh online MIDI file list to check."},
    TServiceErrorEntry{E::midiRecordLocked, nullptr,
        "MIDI record locked by another process. Please wait for all operations to terminate."},
    TServiceErrorEntry{E::midiRecordTaken, "MIDI record already taken for processing",
        "Can't delete MIDI record from server. It may already have been moved to the processing queue or "
        "deleted. Refresh online MIDI file list to check."},
    TServiceErrorEntry{E::cannotOpenMidiFile, nullptr,
        "Can't open MIDI file on server. It may already have been moved to the processing queue or deleted. "
        "Refresh online MIDI file list to check."},
    TServiceErrorEntry{E::midiFileLocked, nullptr,
        "MIDI file locked by another process. Please wait for all operations to terminate."},
    TServiceErrorEntry{E::cannotDeleteMidiFile, nullptr,
        "Can't delete MIDI file from server. It may already have been moved to the processing queue or "
        "deleted. Refresh online MIDI file list to check."},
    TServiceErrorEntry{E::fileNameInUse, "Filename already in use",
        "This filename is already in use. MIDI files in your account can't be overwritten (but you can delete "
        "them)."},
    TServiceErrorEntry{E::tooManyMidiFiles, "Too many MIDI files in account",
        "Too many MIDI files in account. Please delete a few or wait for them to be processed before uploading "
        "more."},
    TServiceErrorEntry{E::fileTooLarge, "File too large",
        "The file you're trying to upload is too large. Please reduce its size."},
    TServiceErrorEntry{E::malformedUpload, "Malformed upload", nullptr},
    TServiceErrorEntry{E::clientTooOld, "Client application too old", "Client application too old. Please upgrade."},
};
// clang-format on

const TServiceErrorEntry* entryOf(int code) {
    // This is a linear search by number, and the first matching row wins. The code -1 finds the
    // unreadable row, while 0 and 1000 have no row.
    for (const auto& entry : serviceErrorTable)
        if (errorNumber(entry.code) == code)
            return &entry;
    // The result is null for any number without a row, including gaps between listed codes such as
    // 1007 or 1052.
    return nullptr;
}

} // namespace

// For example, 1029 gives "Negative account balance". Code 1004 has a row without a service text,
// and 1007 has no row, so both give "Server error".
std::string serviceErrorText(int code) {
    const TServiceErrorEntry* entry = entryOf(code);
    return entry && entry->serviceText ? entry->serviceText : "Server error";
}

// The enum value is turned into its number, so both overloads share one lookup and one fallback.
std::string serviceErrorText(TServiceError code) {
    return serviceErrorText(errorNumber(code));
}

// An empty result means the table has no message for this code, whether the row is missing or its
// user text is null. For example, 1019 gives "Wrong password.", while 1008 and 1007 both give an
// empty string.
std::string userErrorMessage(int code) {
    const TServiceErrorEntry* entry = entryOf(code);
    return entry && entry->userMessage ? entry->userMessage : std::string();
}

// The test uses single numbers and closed ranges, so 1013 and 1055 are faults while 1018 and 1100
// are not. Every row with a null user message (1008, 1036, 1041, 1051) falls inside these ranges.
bool isServerFaultCode(int code) {
    return code == 1007 || code == 1008 || (code >= 1011 && code <= 1017) || (code >= 1021 && code <= 1028) ||
           code == 1031 || code == 1032 || code == 1036 || code == 1041 || (code >= 1051 && code <= 1061);
}
