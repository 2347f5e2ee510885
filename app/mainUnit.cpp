#include "app/mainUnit.h"

TmainForm::TmainForm(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("Quarvel");
}
