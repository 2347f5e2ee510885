#include "server/files/fileStore.h"

#include "server/files/folderFileStore.h"
#include "server/files/s3FileStore.h"

std::unique_ptr<TFileStore> makeFileStore(const std::string& storage, const std::string& dataFolder,
                                          std::string& error) {
    if (storage == "folder")
        return std::make_unique<TFolderFileStore>(dataFolder + "/midi", dataFolder + "/audio");
    const std::string scheme = "s3://";
    const std::string endpointKey = "?endpoint=";
    const std::size_t query = storage.find(endpointKey);
    if (storage.rfind(scheme, 0) == 0 && query != std::string::npos && query > scheme.size()) {
        const std::string bucket = storage.substr(scheme.size(), query - scheme.size());
        const std::string endpoint = storage.substr(query + endpointKey.size());
        if (bucket.find('/') == std::string::npos &&
            (endpoint.rfind("http://", 0) == 0 || endpoint.rfind("https://", 0) == 0))
            return std::make_unique<TS3FileStore>(bucket, endpoint);
    }
    error = "--storage is folder or s3://BUCKET?endpoint=http://HOST:PORT, not " + storage;
    return nullptr;
}
