// The online MIDI and audio panes, filled from the cached lists or from the service.
#include "app/mainUnit.h"
#include "service/onlineListPane.h"

// Ties the online pane's column 0 role to the main form's, so code that reads an item's file name
// through TmainForm::itemFileNameRole finds what TOnlineListPane stored. If either constant
// changes, the build stops until they match again.
static_assert(TOnlineListPane::fileNameRole == TmainForm::itemFileNameRole,
              "every pane keeps an item's file name in the same place");

void TmainForm::connectOnlinePanes() {
    // Both online panes sort with the main form's compare function; TOnlineListPane only fills
    // them.
    onlineMidiPane->listView->setCompareFunction(&TmainForm::compareListItems);
    onlineAudioPane->listView->setCompareFunction(&TmainForm::compareListItems);
    onlineMidiList = new TOnlineListPane(shared, onlineMidiPane, TOnlineListKind::midi, this);
    onlineAudioList = new TOnlineListPane(shared, onlineAudioPane, TOnlineListKind::audio, this);
    onlineMidiPane->setHandlers(onlineMidiList->handlers());
    // Only the audio pane gets an action, its download. The MIDI pane's handlers get the empty
    // default.
    onlineAudioPane->setHandlers(onlineAudioList->handlers([this] { audioDownload(); }));
}

// This wrapper and the ones below pass straight to the list object of the matching kind, through
// the pointers that connectOnlinePanes sets.
void TmainForm::showOnlineMidiList(bool keepSelection) {
    onlineMidiList->show(keepSelection);
}

void TmainForm::showOnlineAudioList(bool keepSelection) {
    onlineAudioList->show(keepSelection);
}

void TmainForm::refreshOnlineMidiList(bool keepSelection) {
    onlineMidiList->refresh(keepSelection);
}

void TmainForm::refreshOnlineAudioList(bool keepSelection) {
    onlineAudioList->refresh(keepSelection);
}

void TmainForm::deleteOnlineMidiFiles() {
    onlineMidiList->deleteSelected();
}

void TmainForm::deleteOnlineAudioFiles() {
    onlineAudioList->deleteSelected();
}

void TmainForm::updateOnlineMidiButtons() {
    onlineMidiList->updateButtons();
}

void TmainForm::updateOnlineAudioButtons() {
    onlineAudioList->updateButtons();
}
