// Program start: the application, its title, the main window over the program's folder.
#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include "app/mainUnit.h"
#include "net/netUnit.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Only the name: a display name would make Qt append " — Quarvel" to every window title
    // on X11 and Wayland, so a box titled "Error" would no longer read "Error".
    QApplication::setApplicationName("Quarvel");

    const QFileInfo program(QApplication::applicationFilePath());
    TMainEnvironment environment;
    environment.programFolder = program.absolutePath().toStdString() + "/";
    // The settings file is the program's path with ".INI" in place of its extension.
    const QString base = program.suffix().isEmpty()
                             ? program.absoluteFilePath()
                             : program.absolutePath() + "/" + program.completeBaseName();
    environment.settingsPath = (base + ".INI").toStdString();
    environment.serviceHost = QUARVEL_SERVICE_HOST;
    // Qt has taken its own options out; what is left names files to open.
    const QStringList arguments = QApplication::arguments();
    for (qsizetype index = 1; index < arguments.size(); ++index)
        environment.openedFiles.push_back(
            QFile::encodeName(QFileInfo(arguments[index]).absoluteFilePath()).toStdString());

    // Closing the window ends a transfer that is still waiting; its worker gets the grace period.
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, [] { applicationTerminated = true; });

    TmainForm mainForm(environment);
    mainForm.show();
    return application.exec();
}
