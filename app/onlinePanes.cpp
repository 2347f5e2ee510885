// The online MIDI and audio panes, filled from the cached lists or from the service.
#include "app/mainUnit.h"

void TmainForm::connectOnlinePanes() {
    onlineMidiPane->listView->setCompareFunction(&TmainForm::compareListItems);
    onlineAudioPane->listView->setCompareFunction(&TmainForm::compareListItems);
    onlineAudioPane->setHandlers({.action = [this] { audioDownload(); }});
}

void TmainForm::showOnlineMidiList(bool) {}

void TmainForm::showOnlineAudioList(bool) {}
