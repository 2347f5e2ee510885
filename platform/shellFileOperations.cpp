// Delete, copy and rename of local files for the desktop shell. The desktop has no shell
// dialogs of its own for these, so the confirmation and the messages are ours.
#include "platform/shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <filesystem>
#include <system_error>

#include "app/localFileNames.h"
#include "platform/messageBoxes.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

QString qtPath(const std::string& path) {
    return QString::fromUtf8(path.data(), qsizetype(path.size()));
}

std::string fileNameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

// Shows a failure inside a loop over several files; false when the user aborts the rest.
bool reportAndGoOn(const std::string& text, std::size_t fileCount, QWidget* parent) {
    if (fileCount < 2) {
        showError(text, MessageButtons::Ok, parent);
        return true;
    }
    return showError(text, MessageButtons::OkAbort, parent) != MessageAnswer::Abort;
}

std::string deleteConfirmationText(std::size_t fileCount, const std::string& firstPath) {
    if (fileCount == 1) {
        return "Do you want to move \"" + fileNameOf(firstPath) + "\" to the trash?";
    }
    return "Do you want to move these " + std::to_string(fileCount) + " files to the trash?";
}

// Moves one file to the desktop trash. Qt gives up on a home trash whose parent folder is
// missing and then moves the file into "files" under the current folder (reporting that
// relative path); so the parent is made first, and a file that lands anywhere but in a trash
// is put back and reported as not deleted.
bool moveFileToTrash(const std::string& path) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
#endif
    QString pathInTrash;
    if (!QFile::moveToTrash(qtPath(path), &pathInTrash)) {
        return false;
    }
    if (!pathInTrash.isEmpty() && QDir::isRelativePath(pathInTrash)) {
        QFile::rename(pathInTrash, qtPath(path));
        const QFileInfo moved(pathInTrash);
        QFile::remove(moved.path() + "/../info/" + moved.fileName() + ".trashinfo");
        QDir().rmdir(moved.path() + "/../info");
        QDir().rmdir(moved.path());
        return false;
    }
    return true;
}

} // namespace

bool DesktopShell::deleteFiles(const std::vector<std::string>& filePaths, QWidget* parent) {
    if (filePaths.empty() || !confirm(deleteConfirmationText(filePaths.size(), filePaths.front()), parent)) {
        return false;
    }
    bool allMoved = true;
    for (const std::string& path : filePaths) {
        if (moveFileToTrash(path)) {
            continue;
        }
        allMoved = false;
        if (!reportAndGoOn("can't move file to the trash \n\n" + path, filePaths.size(), parent)) {
            break;
        }
    }
    return allMoved;
}

bool DesktopShell::copyFiles(const std::vector<std::string>& filePaths, QWidget* parent) {
    bool allCopied = true;
    for (const std::string& path : filePaths) {
        const fs::path source(path);
        const fs::path folder = source.parent_path();
        const std::string copyName =
            freeCopyName(source.filename().string(), [&folder](const std::string& name) {
                std::error_code error;
                if (fs::exists(folder / name, error)) {
                    return TNameUse::taken;
                }
                // A name the folder cannot check (too long, no access) ends the search.
                return error ? TNameUse::unusable : TNameUse::free;
            });
        if (!copyName.empty() && QFile::copy(qtPath(path), qtPath((folder / copyName).string()))) {
            continue;
        }
        allCopied = false;
        if (!reportAndGoOn("can't copy file \n\n" + path, filePaths.size(), parent)) {
            break;
        }
    }
    return allCopied;
}

bool DesktopShell::renameFile(const std::string& fromPath, const std::string& toPath, QWidget* parent) {
    if (fromPath == toPath) {
        return true;
    }
    std::error_code error;
    // Only another file counts as taken: a change of letter case alone names the same file
    // where the file system ignores case.
    if (fs::exists(toPath, error) && !fs::equivalent(fromPath, toPath, error)) {
        showError("can't rename file \n\n" + fromPath + "\n\n" + "a file named \"" + fileNameOf(toPath) +
                      "\" already exists!",
                  MessageButtons::Ok, parent);
        return false;
    }
    if (!QFile::rename(qtPath(fromPath), qtPath(toPath))) {
        showError("can't rename file \n\n" + fromPath, MessageButtons::Ok, parent);
        return false;
    }
    return true;
}

} // namespace platform
