#pragma once
// The error codes of the service protocol, each with the short text of the service's "!ERR" line
// and the message the desktop program shows for it. The one place where the numbers are written.

#include <string>

enum class TServiceError : int {
    none = 0,
    unreadable = -1, // the client could not read a code from the "!ERR" line
    noError = 1000,  // "!ERR 1000" is answered as if there were no error
    passwordMissing = 1001,
    userIdTooLong = 1002,
    userIdNotAnAddress = 1003,
    closedToNewUsers = 1004,
    temporarilyUnavailable = 1005,
    discontinued = 1006,
    unknownCommand = 1008,
    mailDomainRefused = 1009,
    userIdInUse = 1010,
    unknownUserId = 1018,
    wrongPassword = 1019,
    unconfirmedAccount = 1020,
    negativeBalance = 1029,
    insufficientFunds = 1030,
    noSuchAudioFile = 1033,
    audioFileLocked = 1034,
    cannotDeleteAudioFile = 1035,
    unknownConversionParameters = 1036,
    fileNameRootMissing = 1037,
    fileNameExtensionMissing = 1038,
    badFileNameExtension = 1039,
    badMidiRecordName = 1040,
    unreadableMidiFile = 1041,
    noSuchMidiRecord = 1042,
    midiRecordLocked = 1043,
    midiRecordTaken = 1044,
    cannotOpenMidiFile = 1045,
    midiFileLocked = 1046,
    cannotDeleteMidiFile = 1047,
    fileNameInUse = 1048,
    tooManyMidiFiles = 1049,
    fileTooLarge = 1050,
    malformedUpload = 1051,
    clientTooOld = 1100,
};

constexpr int errorNumber(TServiceError code) {
    return static_cast<int>(code);
}

// The second field of the service's error line ("Server error" for a code without a text of its own).
std::string serviceErrorText(TServiceError code);
std::string serviceErrorText(int code);

// The message the desktop program shows for a code it read from an error line, without the
// support address of server faults (see isServerFaultCode) and without the upgrade question.
// Empty for codes the table does not name.
std::string userErrorMessage(int code);

// Codes that say the service itself failed: the user is asked to notify support.
bool isServerFaultCode(int code);
