// The online MIDI and audio panes, filled from the cached lists or from the service.
#include <QPushButton>

#include "app/mainUnit.h"
#include "service/onlinePaneRules.h"

void TmainForm::connectOnlinePanes() {
    onlineMidiPane->listView->setCompareFunction(&TmainForm::compareListItems);
    onlineAudioPane->listView->setCompareFunction(&TmainForm::compareListItems);
    onlineAudioPane->setHandlers(
        {.action = [this] { audioDownload(); },
         .change =
             [this] {
                 const bool anySelected = onlineAudioPane->enableForSelection();
                 onlineAudioPane->actionBtn->setEnabled(
                     onlinePaneButtons(shared.accountComplete(), anySelected).download);
             }});
}

void TmainForm::showOnlineMidiList(bool) {}

void TmainForm::showOnlineAudioList(bool) {}
