#pragma once
// A main window over the folder "client" of a temporary folder, pointed at a running service.

#include <string>

#include "app/mainUnit.h"
#include "tests/server/serviceHarness.h"
#include "tests/support/temporaryFolder.h"

inline TMainEnvironment clientEnvironment(const TemporaryFolder& folder, const TServiceProcess& service) {
    TMainEnvironment environment;
    environment.programFolder = folder.file("client") + "/";
    environment.settingsPath = folder.file("client/quarvel.INI");
    environment.splashMilliseconds = 1;
    environment.serviceHost = service.address() + ":" + std::to_string(service.port());
    return environment;
}
