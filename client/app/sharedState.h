#pragma once
// What the whole program shares: folders, the account, the network session and where the
// service lives. The main window owns the one instance; panes and dialogs borrow it by
// reference, so none of them needs the main window.

#include <string>

#include "net/netUnit.h"

struct TSharedState {
    std::string programFolder; // each folder ends in the folder separator
    std::string midiFolder;
    std::string audioFolder;
    std::string tempFolder;
    std::string settingsPath;
    std::string serviceHost; // "host" or "host:port"
    std::string userID;      // plain text in memory; empty when none
    std::string password;
    std::string testURL; // fetched by the network setup dialog's test
    TNet net;

    // The local folders a new portable folder has.
    std::string defaultMidiFolder() const { return programFolder + "MIDI/"; }
    std::string defaultAudioFolder() const { return programFolder + "Audio/"; }

    bool accountComplete() const { return !userID.empty() && !password.empty(); }
    // The service's web site without a scheme, as the about box shows it.
    std::string webSiteAddress() const { return serviceHost + "/"; }
};
