// Delete, copy and rename of local files for the desktop shell. The desktop has no shell
// dialogs of its own for these, so the confirmation and the messages are ours.
#include "platform/shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/localFileNames.h"
#include "platform/homeTrash.h"
#include "platform/messageBoxes.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Files are addressed by their names' bytes. Qt holds a path as a QString, which keeps it
// only when the bytes are valid in the locale's encoding.
QString qtPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

bool qtCanName(const std::string& path) {
    return QFile::encodeName(qtPath(path)).toStdString() == path;
}

std::string fileNameOf(const std::string& path) {
    return fileNameForDisplay(fs::path(path).filename().string());
}

std::string shownPath(const std::string& path) {
    return fileNameForDisplay(path);
}

// Another file of the folder whose name equals `fileName` but for letter case (or exactly);
// `ownName` (the file being renamed) does not count. Empty when there is none. Two names
// that differ in case alone would show as one item of the list.
std::string nameTakenIgnoringCase(const fs::path& folder, const std::string& fileName,
                                  const std::string& ownName) {
    const QString wanted = QString::fromStdString(fileNameForDisplay(fileName));
    std::error_code error;
    for (fs::directory_iterator entries(folder, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name != ownName &&
            QString::fromStdString(fileNameForDisplay(name)).compare(wanted, Qt::CaseInsensitive) == 0)
            return name;
    }
    return {};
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
    if (!qtCanName(path))
        return moveToHomeTrash(path);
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
        if (!reportAndGoOn("can't move file to the trash \n\n" + shownPath(path), filePaths.size(), parent)) {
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
        std::error_code copyError;
        if (!copyName.empty() && fs::copy_file(source, folder / copyName, copyError)) {
            continue;
        }
        allCopied = false;
        if (!reportAndGoOn("can't copy file \n\n" + shownPath(path), filePaths.size(), parent)) {
            break;
        }
    }
    return allCopied;
}

bool DesktopShell::renameFile(const std::string& fromPath, const std::string& toPath, QWidget* parent) {
    if (fromPath == toPath) {
        return true;
    }
    const fs::path from(fromPath);
    const fs::path to(toPath);
    std::error_code error;
    // Only another file counts as taken: a change of letter case alone names the same file
    // where the file system ignores case.
    std::string taken =
        nameTakenIgnoringCase(to.parent_path(), to.filename().string(), from.filename().string());
    if (taken.empty() && fs::exists(to, error) && !fs::equivalent(from, to, error))
        taken = to.filename().string();
    if (!taken.empty()) {
        showError("can't rename file \n\n" + shownPath(fromPath) + "\n\n" + "a file named \"" +
                      fileNameForDisplay(taken) + "\" already exists!",
                  MessageButtons::Ok, parent);
        return false;
    }
    if (::rename(fromPath.c_str(), toPath.c_str()) != 0) {
        showError("can't rename file \n\n" + shownPath(fromPath), MessageButtons::Ok, parent);
        return false;
    }
    return true;
}

} // namespace platform
