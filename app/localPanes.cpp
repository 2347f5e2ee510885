// The local MIDI and audio panes: listing, sorting, enabling and the folder choice.
#include "app/mainUnit.h"

void TmainForm::connectLocalPanes() {}

void TmainForm::refreshLocalMidiList(bool) {}

void TmainForm::refreshLocalAudioList(bool) {}

void TmainForm::updateLocalMidiButtons() {}

void TmainForm::updateLocalAudioButtons() {}

void TmainForm::selectMidiFolder() {}

void TmainForm::selectAudioFolder() {}
