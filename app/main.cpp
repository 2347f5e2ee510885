#include <QApplication>

#include "app/mainUnit.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quarvel");
    TmainForm mainForm;
    mainForm.show();
    return application.exec();
}
