#pragma once
// A main window over a temporary folder, pointed at a service on loopback that records each
// request and answers from a script; message boxes and the shell are recorded.

#include <QApplication>
#include <QLocale>
#include <QTreeWidgetItem>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/mainUnit.h"
#include "storage/crypt.h"
#include "storage/portableIniFiles.h"
#include "tests/client/net/loopbackServers.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"

class TScriptedService {
public:
    TScriptedService() {
        http.server.Get("/cgi-bin/wmn.pl",
                        [this](const httplib::Request& request, httplib::Response& response) {
                            std::lock_guard<std::mutex> lock(mutex);
                            received.push_back(request.target);
                            response.set_content(nextAnswer(request.get_param_value("CMD")), "text/plain");
                        });
        http.start();
    }

    std::string host() const { return http.address + ":" + std::to_string(http.port); }
    // The bodies sent for a command, in order; the last one is sent again after them.
    void answer(const std::string& command, std::vector<std::string> bodies) {
        std::lock_guard<std::mutex> lock(mutex);
        answers[command] = std::deque<std::string>(bodies.begin(), bodies.end());
    }
    // The request targets (path and query as sent) in order.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex);
        received.clear();
    }

private:
    std::string nextAnswer(const std::string& command) {
        std::deque<std::string>& queue = answers[command];
        if (queue.empty())
            return "!ERR 1005\t\t\t\n";
        std::string body = queue.front();
        if (queue.size() > 1)
            queue.pop_front();
        return body;
    }

    THttpServer http;
    std::mutex mutex;
    std::map<std::string, std::deque<std::string>> answers;
    std::vector<std::string> received;
};

// The user's locale for one test.
class TScopedLocale {
public:
    explicit TScopedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~TScopedLocale() { QLocale::setDefault(saved); }
    TScopedLocale(const TScopedLocale&) = delete;
    TScopedLocale& operator=(const TScopedLocale&) = delete;

private:
    QLocale saved;
};

class ServiceWindow : public ::testing::Test {
protected:
    TemporaryFolder folder;
    RecordingMessageBoxes boxes;
    RecordingShell shell;
    TScriptedService service;
    std::unique_ptr<TmainForm> form;

    static constexpr const char* userID = "u@example.org";
    static constexpr const char* password = "pw";
    // The request of a command for the account above, as the service receives it.
    static std::string request(const std::string& command, const std::string& fileName = "") {
        std::string target = "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=u%40example%2Eorg&PWD=pw&CMD=" + command;
        return fileName.empty() ? target : target + "&FNM=" + fileName;
    }

    // A main window whose settings hold the given account; the Temp folder exists.
    TmainForm& makeForm(const std::string& storedUserID = userID,
                        const std::string& storedPassword = password, const std::string& serviceHost = "") {
        std::string settings = "[Connect]\nAttempts=1\nTimeout=5000\n[Account]\n";
        if (!storedUserID.empty())
            settings += "UserID=" + encodeAccountValue(storedUserID) + "\n";
        if (!storedPassword.empty())
            settings += "Password=" + encodeAccountValue(storedPassword) + "\n";
        folder.write("quarvel.INI", settings);
        folder.write("Temp/.keep", "");
        TMainEnvironment environment;
        environment.programFolder = folder.folder();
        environment.settingsPath = folder.file("quarvel.INI");
        environment.splashMilliseconds = 1;
        environment.serviceHost = serviceHost.empty() ? service.host() : serviceHost;
        form = std::make_unique<TmainForm>(environment);
        form->startupDone = true; // each test starts what it is about
        return *form;
    }

    std::string storedAccountValue(const char* key) const {
        TPortableIniFile ini(folder.file("quarvel.INI"));
        const std::string stored = ini.ReadString("Account", key, "");
        return stored.empty() ? "" : decodeAccountValue(stored);
    }

    // The rows of a list as "name.type" (and " size" when the list has a third column).
    static std::vector<std::string> rowTexts(const QTreeWidget* view) {
        std::vector<std::string> rows;
        for (int i = 0; i < view->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = view->topLevelItem(i);
            std::string text = item->text(0).toStdString() + "." + item->text(1).toStdString();
            if (view->columnCount() > 2)
                text += " " + item->text(2).toStdString();
            rows.push_back(text);
        }
        return rows;
    }
    static std::vector<std::string> selectedTexts(const QTreeWidget* view) {
        std::vector<std::string> rows;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            if (view->topLevelItem(i)->isSelected())
                rows.push_back(view->topLevelItem(i)->text(0).toStdString());
        return rows;
    }
    static void select(QTreeWidget* view, const std::vector<std::string>& names) {
        view->clearSelection();
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            for (const std::string& name : names)
                if (view->topLevelItem(i)->text(0).toStdString() == name)
                    view->topLevelItem(i)->setSelected(true);
    }
    static bool cursorRestored() { return QApplication::overrideCursor() == nullptr; }
};
