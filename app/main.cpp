// Program start: the application, its title, the main window over the program's folder.
#include <QApplication>
#include <QFileInfo>

#include "app/mainUnit.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quarvel");
    QApplication::setApplicationDisplayName("Quarvel");

    const QFileInfo program(QApplication::applicationFilePath());
    TMainEnvironment environment;
    environment.programFolder = program.absolutePath().toStdString() + "/";
    // The settings file is the program's path with ".INI" in place of its extension.
    const QString base = program.suffix().isEmpty()
                             ? program.absoluteFilePath()
                             : program.absolutePath() + "/" + program.completeBaseName();
    environment.settingsPath = (base + ".INI").toStdString();

    TmainForm mainForm(environment);
    mainForm.show();
    return application.exec();
}
