/*
 * Runs the service script's commands over a database, file store and mail outbox that the service
 * owns. handle reads the command key and routes sign-up, confirmation and new-password requests to
 * their own handlers. Every other known command goes through authenticate before it reaches the
 * funds, prices, list, delete or download code. open must succeed first: it creates the folders,
 * locks the data folder, opens the database and file store, and clears what an interrupted run
 * left. Password checks share a guess guard and a per-ID cache of the last password that passed,
 * and download fees are held until the reply's finished callback settles or releases them.
 */
#include "server/commands/conversionService.h"

#include "protocol/protocolNames.h"
#include "server/base/libraryMessages.h"
#include "server/base/requestRules.h"
#include "server/commands/serviceResponses.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>

namespace {

std::string userKey(const std::string& userId) {
    std::string key = trimControls(userId);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a'); // addresses are ASCII; no locale on this path
    return key;
}

// Room for deletes on a full disk: each needs a few pages of the database's log.
constexpr long long spaceReserveBytes = 2 * 1024 * 1024;

// Matches the name's last three characters against capitals only: "SONG.MP3" gives audio/mpeg,
// while "song.mp3" or a name shorter than three characters gets application/octet-stream.
std::string audioContentType(const std::string& name) {
    const std::string extension = name.size() >= 3 ? name.substr(name.size() - 3) : "";
    if (extension == "MP3")
        return "audio/mpeg";
    if (extension == "OGG")
        return "audio/ogg";
    if (extension == "WMA")
        return "audio/x-ms-wma";
    if (extension == "WAV")
        return "audio/wav";
    return "application/octet-stream";
}

// Stored files that no record names and that are older than any upload in progress.
constexpr auto sharedLeftoverAge = std::chrono::hours(24);

// Removes the files of folder (of the extension, when given) that are not listed.
void removeUnlisted(const std::string& folder, const std::vector<std::string>& listed,
                    const std::string& extension = "") {
    // Entries are matched by bare file name, so listed holds names without their folder. An empty
    // list removes every entry, or every entry of the extension, which must carry its dot
    // (".part") because path::extension includes it.
    const std::set<std::string> keep(listed.begin(), listed.end());
    // Iteration and each remove report into error instead of throwing, and error is never read: an
    // unreadable folder yields no entries, and a file that won't go stays.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (!keep.count(entry.path().filename().string()) &&
            (extension.empty() || entry.path().extension() == extension))
            std::filesystem::remove(entry.path(), error);
}

} // namespace

// database binds to *storeHolder, which works because storeHolder is declared, and so built,
// before it. The file store is not made here but in open, so files() and every fileStore use need
// a successful open.
TConversionService::TConversionService(const TServiceConfig& config)
    : settings(config), storeHolder(makeDatabase(config.database, config.dataFolder)), database(*storeHolder),
      outbox(config.dataFolder + "/outbox", config.sendmail),
      guessGuard(std::chrono::milliseconds(config.guessDelayMs),
                 std::chrono::milliseconds(config.guessDelayMaxMs)),
      unknownUserHash(hashPassword(randomHex(16), config.passwordIterations)),
      diskReserve(config.dataFolder + "/space-reserve", spaceReserveBytes) {}

// A descriptor that open got is closed even when its flock failed; closing it also drops the lock.
TConversionService::~TConversionService() {
    if (folderLock >= 0)
        ::close(folderLock);
}

// The stamp is UTC, 19 characters, well inside the 32-byte buffer. The flush keeps a line from
// waiting in a buffer if the process then dies.
void TConversionService::log(const std::string& line) const {
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    std::fprintf(stderr, "%s quarvel-service: %s\n", stamp, oneLine(line).c_str());
    std::fflush(stderr);
}

// Steps run in this order and stop at the first failure, with error filled in: folders, folder
// lock, database, file store, then cleanup. Taking the lock before the database opens and before
// forgetEarlierRun means a second service on the same folder fails before it touches the first
// one's state.
bool TConversionService::open(std::string& error) {
    std::error_code failure;
    for (const std::string& folder : {settings.dataFolder, incomingFolder(), outboxFolder()}) {
        std::filesystem::create_directories(folder, failure);
        if (failure) {
            error = "can't create folder " + folder + ": " + failure.message();
            return false;
        }
    }
    // One service per data folder: a second one would take the first one's running renders
    // for interrupted ones. The lock goes with the process, also on kill -9.
    const std::string lockPath = settings.dataFolder + "/quarvel.lock";
    // O_CLOEXEC keeps the descriptor out of programs this process starts; a program that inherited
    // it would go on holding the flock after the service exits.
    folderLock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a held lock fail at once rather than wait. The message is the same whether
    // open or flock failed.
    if (folderLock < 0 || ::flock(folderLock, LOCK_EX | LOCK_NB) != 0) {
        error = "the data folder " + settings.dataFolder + " is in use by another quarvel-service";
        return false;
    }
    if (!database.open(error))
        return false;
    database.forgetEarlierRun();
    // A null store or a failed open ends startup here, before any sweep can use fileStore.
    fileStore = makeFileStore(settings.storage, settings.dataFolder, error);
    if (!fileStore || !fileStore->open(error))
        return false;
    // Leftovers of an interrupted run: partial uploads and renders, files whose record never
    // committed. They were never acknowledged, so they go.
    database.onDiskFull = [this] {
        const bool released = diskReserve.release();
        if (released)
            log("the data folder's disk is full: the room kept for deletes is used");
        return released;
    };
    // Takes the reserve back at startup, in case an earlier run used it; each delete calls it
    // again after freeing room.
    restoreDiskReserve();
    // With an empty list nothing is kept: every entry of the incoming folder goes, whatever its
    // age.
    removeUnlisted(incomingFolder(), {});
    // Mails cut short by a crash: never sent, and they hold passwords.
    removeUnlisted(outboxFolder(), {}, ".part");
    // With a shared database the stored files are shared too, and other services' files may be
    // between their storing and their record's commit: only old ones are swept.
    const auto minimumAge = database.sharedByNodes()
                                ? std::chrono::duration_cast<std::chrono::seconds>(sharedLeftoverAge)
                                : std::chrono::seconds(0);
    // Each sweep gets the names that the records of its kind hold, with a minimum age of zero for
    // a database of its own, or 24 hours for a shared one.
    fileStore->sweep(TFileKind::Midi, database.storedMidiNames(), minimumAge);
    fileStore->sweep(TFileKind::Audio, database.storedAudioNames(), minimumAge);
    return true;
}

void TConversionService::restoreDiskReserve() {
    diskReserve.restore();
}

// Every refusal is built by errorLine with the configured upgrade URL, whatever the code.
std::string TConversionService::fail(TServiceError code) const {
    return errorLine(code, settings.upgradeUrl);
}

// An empty minimum turns the check off. Otherwise a request whose version key compareVersions
// ranks below the minimum is too old.
TServiceError TConversionService::checkVersion(const TRequestKeys& keys) const {
    if (!settings.minClientVersion.empty() &&
        compareVersions(keyValue(keys, protocol::versionKey), settings.minClientVersion) < 0)
        return TServiceError::clientTooOld;
    return TServiceError::none;
}

// An unknown ID still runs a full verifyPassword against unknownUserHash, and it counts as a
// failed guess. An empty password for a known ID is refused before any hashing and is not counted.
// A wrong password is counted and drops the cached one. A right one records a success and is
// cached even when the account is then refused as unconfirmed. account is written only on none.
TServiceError TConversionService::authenticate(const TRequestKeys& keys, bool allowUnconfirmed,
                                               TAccount& account, bool fromClient) {
    if (fromClient)
        if (const TServiceError code = checkVersion(keys); code != TServiceError::none)
            return code;
    const std::string email = trimControls(keyValue(keys, protocol::userIdKey));
    // An empty or overlong ID is answered as unknown, with no lookup and no guess recorded.
    if (email.empty() || email.size() > maxEmailLength)
        return TServiceError::unknownUserId;
    const auto found = database.findAccount(email);
    const std::string password = keyValue(keys, protocol::passwordKey);
    if (!found) {
        verifyPassword(password, unknownUserHash); // as long as a wrong password takes
        guessGuard.recordFailure(email);
        return TServiceError::unknownUserId;
    }
    if (password.empty())
        return TServiceError::passwordMissing;
    if (!passwordCache.verify(password, {found->passwordHash, found->passwordSalt, found->iterations})) {
        guessGuard.recordFailure(email);
        passwordCache.forgetFor(userKey(email));
        return TServiceError::wrongPassword;
    }
    guessGuard.recordSuccess(email);
    // Cached under the lowered key, so reservePasswordCheck can let the same password through
    // later without a turn.
    passwordCache.rememberFor(userKey(email), password);
    // Checked after the password, so an unconfirmed account must still prove its password before
    // hearing that it is unconfirmed.
    if (!found->confirmed && !allowUnconfirmed)
        return TServiceError::unconfirmedAccount;
    account = *found;
    return TServiceError::none;
}

// A password that last passed for this ID needs no turn and gets nullopt. Otherwise the guard
// gives the time the check may start. The cache uses userKey while the guard uses the trimmed ID
// as typed.
std::optional<std::chrono::steady_clock::time_point>
TConversionService::reservePasswordCheck(const std::string& userId, const std::string& password) {
    if (passwordCache.knownFor(userKey(userId), password))
        return std::nullopt;
    return guessGuard.reserveCheck(trimControls(userId));
}

// Uses the same trimmed ID that reserveCheck got, so the guard ends the check it reserved.
void TConversionService::passwordCheckEnded(const std::string& userId) {
    guessGuard.endCheck(trimControls(userId));
}

bool TConversionService::passwordChecksDelayed(const std::string& userId) {
    return guessGuard.delayed(trimControls(userId));
}

// outbox.send answers where the mail was written, or an empty string when it failed. Both log
// lines name the address and the place, never the password.
bool TConversionService::mailPassword(const std::string& email, const std::string& password,
                                      bool newAccount) {
    const std::string where =
        outbox.send(email, newAccount ? "Your Quarvel account" : "Your new Quarvel password",
                    passwordMailBody(password, newAccount));
    if (where.empty()) {
        log("could not write the password mail for " + email + " (outbox " + outboxFolder() +
            (settings.sendmail.empty() ? "" : ", " + settings.sendmail) + ")");
        return false;
    }
    log("password mail for " + email + " written to " + where);
    return true;
}

// A fresh password is made and hashed before the account exists. If createAccount refuses, a
// lookup decides what happens. No account means the database failed. A confirmed or already mailed
// account means the address is in use. An unconfirmed, never-mailed account is mailed the new
// password and then stores it. A new account whose mail fails is removed. A new account whose mail
// went out is marked as mailed.
std::string TConversionService::signup(const TRequestKeys& keys) {
    if (const TServiceError code = checkVersion(keys); code != TServiceError::none)
        return fail(code);
    const std::string email = trimControls(keyValue(keys, protocol::userIdKey));
    if (const TServiceError code = checkEmail(email); code != TServiceError::none)
        return fail(code);
    const std::string password = generatePassword();
    const TPasswordHash hash = hashPassword(password, settings.passwordIterations);
    if (!database.createAccount(email, hash.hash, hash.salt, hash.iterations, settings.demoCreditCents)) {
        const auto existing = database.findAccount(email);
        if (!existing)
            return fail(TServiceError::temporarilyUnavailable);
        // A crash between the account's commit and its mail left it without a way in: the
        // sign-up mails a new password instead.
        if (existing->confirmed || existing->passwordMailed)
            return fail(TServiceError::userIdInUse);
        // The mail goes before setPassword. This branch never marks the mail as sent, so a later
        // sign-up of the same address comes here again.
        if (!mailPassword(existing->email, password, true))
            return fail(TServiceError::temporarilyUnavailable);
        if (!database.setPassword(existing->id, hash.hash, hash.salt, hash.iterations))
            return fail(TServiceError::temporarilyUnavailable);
        log("password of the unconfirmed account " + existing->email + " mailed again");
        return successLine();
    }
    // An account whose password never reached its owner could be neither confirmed nor
    // signed up again: without the mail it goes.
    if (!mailPassword(email, password, true)) {
        // The hash just made is passed along with the address, to name the account this call
        // created.
        if (!database.removeUnconfirmedAccount(email, hash.hash))
            log("could not remove the account of " + email + " after its mail failed");
        return fail(TServiceError::temporarilyUnavailable);
    }
    // A marking failure is only logged, because the mail is already out; an unmarked, unconfirmed
    // account can still be mailed again through a later sign-up.
    if (const auto created = database.findAccount(email);
        !created || !database.markPasswordMailed(created->id))
        log("could not mark the password mail of " + email + " as sent");
    log("account created for " + email);
    return successLine();
}

// Unconfirmed accounts may authenticate here. An account that is already confirmed gets success
// without a database write, so repeating the confirm changes nothing.
std::string TConversionService::confirm(const TRequestKeys& keys) {
    TAccount account;
    if (const TServiceError code = authenticate(keys, true, account); code != TServiceError::none)
        return fail(code);
    if (!account.confirmed && !database.confirmAccount(account.id))
        return fail(TServiceError::temporarilyUnavailable);
    return successLine();
}

// Unconfirmed accounts are refused by authenticate. The new password is made and hashed before
// anything is sent.
std::string TConversionService::newPassword(const TRequestKeys& keys) {
    TAccount account;
    if (const TServiceError code = authenticate(keys, false, account); code != TServiceError::none)
        return fail(code);
    const std::string password = generatePassword();
    const TPasswordHash hash = hashPassword(password, settings.passwordIterations);
    // The mail goes out first: while it cannot be delivered, the old password stays valid.
    if (!mailPassword(account.email, password, false))
        return fail(TServiceError::temporarilyUnavailable);
    if (!database.setPassword(account.id, hash.hash, hash.salt, hash.iterations)) {
        log("could not store the new password of " + account.email + "; the old one still works");
        return fail(TServiceError::temporarilyUnavailable);
    }
    return successLine();
}

// Answers a count line, then one tab-separated line per record: ID, name, param, size. Two waiting
// records give "!VAL 2" followed by two lines.
std::string TConversionService::listMidi(const TAccount& account) {
    const auto records = database.waitingMidi(account.id);
    std::string text = "!VAL " + std::to_string(records.size()) + "\n";
    for (const TMidiRecord& record : records)
        text += std::to_string(record.id) + "\t" + record.name + "\t" + record.param + "\t" +
                std::to_string(record.size) + "\n";
    return text;
}

// Digits only and at most 18 of them, so std::stoll gets no sign or space and can't overflow: 18
// nines stay below 2^63.
std::string TConversionService::deleteMidi(const TAccount& account, const std::string& recordText) {
    if (recordText.empty() || recordText.size() > 18 ||
        recordText.find_first_not_of("0123456789") != std::string::npos)
        return fail(TServiceError::badMidiRecordName);
    std::string storedName;
    if (const TServiceError code = database.deleteMidi(account.id, std::stoll(recordText), storedName);
        code != TServiceError::none)
        return fail(code);
    // The record is gone before its file is removed. A crash between the two leaves a file that no
    // record names, which the sweep in open is not told to keep.
    fileStore->remove(TFileKind::Midi, storedName);
    restoreDiskReserve();
    return successLine();
}

// The format is the text after the last dot. With no dot, rfind gives npos and npos + 1 wraps to
// 0, so the whole name is the format. Records "a.MP3", "b.WAV", "c.MP3" give "!VAL MP3\t2", a, c,
// then "!VAL WAV\t1", b.
std::string TConversionService::listAudio(const TAccount& account) {
    // One group per format, in the order of the first file of each.
    std::vector<std::pair<std::string, std::vector<TAudioRecord>>> groups;
    for (const TAudioRecord& record : database.audio(account.id)) {
        const std::string format = record.name.substr(record.name.rfind('.') + 1);
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == format; });
        if (group == groups.end())
            groups.push_back({format, {record}});
        else
            group->second.push_back(record);
    }
    if (groups.empty())
        return "!VAL 0\n";
    std::string text;
    for (const auto& [format, records] : groups) {
        text += "!VAL " + format + "\t" + std::to_string(records.size()) + "\n";
        for (const TAudioRecord& record : records)
            text += record.name + "\t" + std::to_string(record.size) + "\n";
    }
    return text;
}

// Same order as deleteMidi: the name is passed as given to the database, which returns the refusal
// code and the stored name to remove.
std::string TConversionService::deleteAudio(const TAccount& account, const std::string& name) {
    std::string storedName;
    if (const TServiceError code = database.deleteAudio(account.id, name, storedName);
        code != TServiceError::none)
        return fail(code);
    fileStore->remove(TFileKind::Audio, storedName);
    restoreDiskReserve();
    return successLine();
}

// reserveDownload gets the fee rule and an opener; the opener's result tells it whether to go on.
// A descriptor opened before a refusal is closed here. On success the descriptor belongs to the
// reply, and the held amount waits for finished.
TReply TConversionService::getAudio(const TAccount& account, const std::string& name) {
    TReply reply;
    int descriptor = -1;
    long long size = 0;
    TAudioRecord record;
    long long held = 0;
    const TServiceError code = database.reserveDownload(
        account.id, name, [&](long long bytes) { return settings.downloadFee.forBytes(bytes); },
        [&](const TAudioRecord& found) {
            descriptor = fileStore->openForReading(TFileKind::Audio, found.storedName, size);
            return descriptor >= 0;
        },
        record, held);
    if (code != TServiceError::none) {
        if (descriptor >= 0)
            ::close(descriptor);
        reply.text = fail(code);
        return reply;
    }
    reply.fileDescriptor = descriptor;
    reply.fileSize = size;
    reply.contentType = audioContentType(name);
    const long long accountId = account.id;
    // Captures by value because it runs after getAudio returns; this service must outlive the
    // reply. An undelivered response releases the hold, a delivered one settles it, and a settle
    // failure is only logged.
    reply.finished = [this, accountId, record, held](bool delivered) {
        if (!delivered)
            database.releaseDownload(accountId, held);
        else if (!database.settleDownload(accountId, record, held))
            log("could not charge the download of " + record.name + " (account " + std::to_string(accountId) +
                ")");
    };
    return reply;
}

// The three account-making commands are routed before any authentication: signup checks the
// version itself, while confirm and newPassword check it through authenticate. A command outside
// the set answers clientTooOld when the version check fails and unknownCommand otherwise, so an
// old client learns that it is too old.
TReply TConversionService::handle(const TRequestKeys& keys) {
    const std::string command = keyValue(keys, protocol::commandKey);
    TReply reply;
    if (command == protocol::command::signup)
        reply.text = signup(keys);
    else if (command == protocol::command::confirm)
        reply.text = confirm(keys);
    else if (command == protocol::command::newPassword)
        reply.text = newPassword(keys);
    else {
        static const std::set<std::string> accountCommands = {
            "viewfunds", "viewprices", "listmidi", "delmidi", "listaudio", "delaudio", "getaudio"};
        if (!accountCommands.count(command)) {
            reply.text = fail(checkVersion(keys) == TServiceError::none ? TServiceError::unknownCommand
                                                                        : TServiceError::clientTooOld);
            return reply;
        }
        TAccount account;
        if (const TServiceError code = authenticate(keys, false, account); code != TServiceError::none) {
            reply.text = fail(code);
            return reply;
        }
        // Read once for every account command; only delmidi, delaudio and getaudio use it.
        const std::string fileName = keyValue(keys, protocol::fileNameKey);
        if (command == "viewfunds") {
            // An empty optional from the database becomes temporarilyUnavailable rather than a
            // zero balance.
            const auto balance = database.balance(account.id);
            reply.text = balance ? "!VAL " + formatAmount(*balance) + "\n"
                                 : fail(TServiceError::temporarilyUnavailable);
        } else if (command == "viewprices") {
            // The first field carries a third decimal: clients that read it without its last
            // character get the same amount as those that read it whole.
            reply.text = "!VAL " + formatAmount(settings.uploadFee.baseCents) + "0\t" +
                         formatAmount(settings.uploadFee.centsPerMegabyte) + "\t" +
                         formatAmount(settings.downloadFee.baseCents) + "\t" +
                         formatAmount(settings.downloadFee.centsPerMegabyte);
        } else if (command == "listmidi")
            reply.text = listMidi(account);
        else if (command == "delmidi")
            reply.text = deleteMidi(account, fileName);
        else if (command == "listaudio")
            reply.text = listAudio(account);
        else if (command == "delaudio")
            reply.text = deleteAudio(account, fileName);
        else
            reply = getAudio(account, fileName);
    }
    return reply;
}
