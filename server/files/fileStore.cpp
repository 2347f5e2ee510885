/*
 * Builds the file store that a storage setting names.
 */
#include "server/files/fileStore.h"

#include "server/files/folderFileStore.h"
#include "server/files/s3FileStore.h"
#include "server/files/s3Settings.h"

std::unique_ptr<TFileStore> makeFileStore(const std::string& storage, const std::string& dataFolder,
                                          std::string& error) {
    // Only the exact word "folder" selects local folders; any other value must parse as S3
    // settings.
    if (storage == "folder")
        return std::make_unique<TFolderFileStore>(dataFolder + "/midi", dataFolder + "/audio");
    TS3Settings settings;
    // A parse failure leaves the reason in error and returns null.
    if (!parseS3Settings(storage, settings, error))
        return nullptr;
    return std::make_unique<TS3FileStore>(settings);
}
