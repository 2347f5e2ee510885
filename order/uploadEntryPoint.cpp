// Entry point of a conversion order: the selected local MIDI files go to the upload dialog.
#include "app/mainUnit.h"

void TmainForm::midiUpload() {}
