// Setup > Network: the network setup dialog opened from the main window.
#include "app/mainUnit.h"
#include "net/internetSetupUnit.h"
#include "storage/portableIniFiles.h"

void TmainForm::menuSetupNetworkClick() {
    TinternetSetupForm dialog(this, shared.net, shared.testURL, networkHelpContext, helpHook.get());
    dialog.move(dialogPosition());
    if (!dialog.execute())
        return;
    TPortableIniFile ini(shared.settingsPath);
    saveNetworkSettings(ini);
}
