// The audio download dialog on the offscreen platform against a loopback service.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

#include "net/downloadUnit.h"
#include "net/netUnit.h"
#include "service/audioDownloadRules.h"
#include "service/serverSupportUnit.h"
#include "tests/client/net/loopbackServers.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// The getaudio command on loopback: answers each file name with its body, an unknown name
// with the service's error line. A held name sends the first half of its body and then waits
// for the test.
class TAudioService {
public:
    // Each request is recorded under the lock before it is answered, so the test can see which
    // names were asked for and in what order.
    TAudioService() {
        http.server.Get(
            "/cgi-bin/wmn.pl", [this](const httplib::Request& request, httplib::Response& response) {
                const std::string name = request.get_param_value("FNM");
                // A name without a body gets the service's error line instead of audio.
                std::string body = "!ERR 1033\t\t\r\n";
                bool hold = false;
                {
                    std::lock_guard lock(mutex);
                    targets.push_back(request.target);
                    names.push_back(name);
                    if (bodies.count(name))
                        body = bodies[name];
                    // Only the held name is sent in parts; every other name is answered at once
                    // with its whole body.
                    hold = name == heldName;
                }
                if (!hold) {
                    response.set_content(body, "application/octet-stream");
                    return;
                }
                // The announced length is the full body, but the first call sends only half; the
                // next call waits for release() and returns false, which ends the response with
                // the body cut short.
                response.set_content_provider(body.size(), "application/octet-stream",
                                              [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                                  if (offset == 0) {
                                                      sink.write(body.data(), body.size() / 2);
                                                      return true;
                                                  }
                                                  std::unique_lock lock(mutex);
                                                  // The wait is bounded at 5 s, so a test that never
                                                  // releases does not keep the server's thread
                                                  // forever.
                                                  letGo.wait_for(lock, 5s, [this] { return released; });
                                                  return false;
                                              });
            });
        http.start();
    }
    // The destructor runs before the members are destroyed, so a held response is let go before
    // http is destroyed.
    ~TAudioService() { release(); }

    std::string host() const { return http.address + ":" + std::to_string(http.port); }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        letGo.notify_all();
    }
    std::vector<std::string> requestedNames() {
        std::lock_guard lock(mutex);
        return names;
    }

    std::mutex mutex;
    std::condition_variable letGo;
    std::map<std::string, std::string> bodies;
    // Targets keep the raw request line with its escaped query, for checking the escaping.
    std::vector<std::string> targets;
    std::vector<std::string> names;
    std::string heldName;
    bool released = false;

private:
    THttpServer http;
};

std::string audioBytes(const std::string& name) {
    // A distinct start per name, padded to 9000 bytes, so every body differs and a held body
    // breaks off after 4500 bytes.
    std::string bytes = "ID3\x04" + name;
    bytes.resize(9000, '\x55');
    return bytes;
}

class DownloadDialog : public ::testing::Test {
protected:
    TemporaryFolder folder;
    RecordingMessageBoxes boxes;
    RecordingShell shell;
    TAudioService service;
    TNet net;
    // What the dialog showed while it waited, each change once.
    std::vector<std::string> captions;
    std::vector<std::string> shownNames;
    TdownloadForm* running = nullptr;

    void SetUp() override {
        net.attempts = 1;
        net.timeout = 5000;
        fs::create_directories(folder.file("Audio"));
        // The download calls this hook while it waits; it samples both labels and then lets Qt run
        // for up to 5 ms so the dialog and any test timers keep working.
        net.processMessages = [this] {
            if (running) {
                note(captions, running->downloadingFileStaticText->text().toStdString());
                note(shownNames, running->fileNameStaticText->text().toStdString());
            }
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        };
    }
    // Only a change from the last recorded text is added, so each caption or name appears once for
    // each stretch it was shown.
    static void note(std::vector<std::string>& seen, const std::string& text) {
        if (seen.empty() || seen.back() != text)
            seen.push_back(text);
    }

    // Builds and runs the dialog the way its callers do; the optional callback runs inside the
    // modal loop once the dialog has opened.
    bool download(const std::vector<std::string>& names,
                  const std::function<void(QDialog*)>& whileRunning = {}) {
        TdownloadForm dialog(nullptr, net);
        dialog.fileNames = names;
        // The target folder ends in a slash because file names are appended to it.
        dialog.targetFolder = folder.folder() + "Audio/";
        dialog.requestUrl = audioRequestPrefix(service.host(), "ann@example.org", "pw");
        // running lets the hook read the labels only while this dialog exists; it is cleared
        // before the dialog goes out of scope.
        running = &dialog;
        const auto answer = answerModalDialog("downloadForm", [&](QDialog* opened) {
            EXPECT_EQ(opened->windowTitle(), "Download audio");
            if (whileRunning)
                whileRunning(opened);
        });
        // In these tests execute() returns true when at least one file was saved and false when
        // none was.
        const bool kept = dialog.execute();
        running = nullptr;
        EXPECT_TRUE(answer->answered()) << answer->report();
        // Whatever happened, the dialog has to be closed and its abort button disabled afterwards.
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_FALSE(dialog.abortBtn->isEnabled());
        return kept;
    }
    // Listing the folder as well as reading files shows that no partial or temporary file was left
    // behind.
    std::vector<std::string> audioFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.file("Audio")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The request escapes the space, brackets and dot, while the file is saved under the name as
// given.
TEST_F(DownloadDialog, OneFileIsRequestedEscapedAndSavedUnderItsPlainName) {
    service.bodies["My Song (live).MP3"] = audioBytes("one");
    EXPECT_TRUE(download({"My Song (live).MP3"}));
    EXPECT_EQ(captions, std::vector<std::string>{"Downloading file:"});
    EXPECT_EQ(shownNames, std::vector<std::string>{"My Song (live).MP3"});
    ASSERT_EQ(service.targets.size(), 1u);
    EXPECT_EQ(service.targets[0], "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=ann%40example%2Eorg&PWD=pw&CMD=getaudio"
                                  "&FNM=My%20Song%20%28live%29%2EMP3");
    EXPECT_EQ(folder.read("Audio/My Song (live).MP3"), audioBytes("one"));
    EXPECT_EQ(audioFolder(), std::vector<std::string>{"My Song (live).MP3"});
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(DownloadDialog, ThreeFilesShowTheirNumbers) {
    for (const char* name : {"a.MP3", "b.OGG", "c.WAV"})
        service.bodies[name] = audioBytes(name);
    // An earlier copy is replaced by the new download.
    folder.write("Audio/b.OGG", "old");
    EXPECT_TRUE(download({"a.MP3", "b.OGG", "c.WAV"}));
    EXPECT_EQ(captions, (std::vector<std::string>{"Downloading file (1/3):", "Downloading file (2/3):",
                                                  "Downloading file (3/3):"}));
    EXPECT_EQ(shownNames, (std::vector<std::string>{"a.MP3", "b.OGG", "c.WAV"}));
    EXPECT_EQ(folder.read("Audio/b.OGG"), audioBytes("b.OGG"));
    EXPECT_EQ(audioFolder(), (std::vector<std::string>{"a.MP3", "b.OGG", "c.WAV"}));
}

// The error line stops the whole run: c.MP3 is never requested, one error box with OK is shown,
// and the failed download does not touch the earlier file.
TEST_F(DownloadDialog, AnErrorLineInPlaceOfAudioIsRemovedAndEndsTheDownloads) {
    service.bodies["a.MP3"] = audioBytes("a");
    service.bodies["c.MP3"] = audioBytes("c");
    // b.MP3 is unknown to the service, which answers with its error line; the earlier copy
    // of b.MP3 stays as it was.
    folder.write("Audio/b.MP3", "an earlier good copy");
    EXPECT_TRUE(download({"a.MP3", "b.MP3", "c.MP3"}));
    EXPECT_EQ(service.requestedNames(), (std::vector<std::string>{"a.MP3", "b.MP3"}));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, platform::MessageKind::Error);
    EXPECT_EQ(boxes.shown[0].buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(boxes.shown[0].text,
              "An error occurred while downloading the file\n\nb.MP3\n\n" + serviceErrorMessage(1033));
    EXPECT_EQ(folder.read("Audio/b.MP3"), "an earlier good copy");
    EXPECT_EQ(audioFolder(), (std::vector<std::string>{"a.MP3", "b.MP3"}));
}

TEST_F(DownloadDialog, ARefusalOfTheFirstFileKeepsNothingAndOffersTheUpgrade) {
    // The error line's last field is a web address; answering Yes to the Yes/No box opens it
    // through the shell.
    service.bodies["a.MP3"] = "!ERR 1100\ta\tb\thttp://www.example.com/new\r\n";
    boxes.answerNext(platform::MessageAnswer::Yes);
    EXPECT_FALSE(download({"a.MP3", "b.MP3"}));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].buttons, platform::MessageButtons::YesNo);
    EXPECT_EQ(shell.opened, std::vector<std::string>{"http://www.example.com/new"});
    // Nothing is saved, so execute() returns false.
    EXPECT_TRUE(audioFolder().empty());
}

TEST_F(DownloadDialog, AnErrorLineWithCode1000IsKeptAsAFile) {
    // With code 1000 the line is not treated as an error: it is saved as the file's content and no
    // box is shown.
    service.bodies["a.MP3"] = "!ERR 1000\tnot an error\r\n";
    EXPECT_TRUE(download({"a.MP3"}));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(folder.read("Audio/a.MP3"), "!ERR 1000\tnot an error\r\n");
}

TEST_F(DownloadDialog, AbortInTheSecondOfThreeKeepsTheFirstAndTheEarlierSecond) {
    // The grace period is shortened for the abort and set to 10000 ms once the dialog is done.
    netTimings::gracePeriod = 100ms;
    for (const char* name : {"a.MP3", "b.MP3", "c.MP3"})
        service.bodies[name] = audioBytes(name);
    // b.MP3 stalls halfway, so the abort lands while its data is being written.
    service.heldName = "b.MP3";
    folder.write("Audio/b.MP3", "an earlier good copy");
    // The timer lives outside the callback so it keeps polling after the callback has returned
    // into the modal loop.
    QTimer watch;
    const bool kept = download({"a.MP3", "b.MP3", "c.MP3"}, [&](QDialog* opened) {
        QObject::connect(&watch, &QTimer::timeout, [&, opened] {
            auto* abortButton = opened->findChild<QPushButton*>("abortBtn");
            // The abort is clicked once b.MP3 has been requested, the button is enabled and its
            // ".part" file exists, so it hits a transfer in progress.
            if (service.requestedNames().size() == 2 && abortButton->isEnabled() &&
                fs::exists(folder.file("Audio/b.MP3.part"))) {
                watch.stop();
                EXPECT_TRUE(clickButton(abortButton));
            }
        });
        // A 2 ms period keeps the check close behind the state it waits for.
        watch.start(2);
    });
    netTimings::gracePeriod = 10000ms;
    // The held response is released only after the abort, so the server's thread can finish.
    service.release();
    EXPECT_TRUE(kept);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "An error occurred while downloading the file\n\nb.MP3\n\nInternet connection aborted!");
    // c.MP3 is never requested after the abort.
    EXPECT_EQ(service.requestedNames(), (std::vector<std::string>{"a.MP3", "b.MP3"}));
    EXPECT_EQ(folder.read("Audio/a.MP3"), audioBytes("a.MP3"));
    EXPECT_EQ(folder.read("Audio/b.MP3"), "an earlier good copy");
    // The earlier b.MP3 is intact and no ".part" file is left behind.
    EXPECT_EQ(audioFolder(), (std::vector<std::string>{"a.MP3", "b.MP3"}));
}

TEST_F(DownloadDialog, AnUnreachableServiceLeavesAnEarlierFileAsItWas) {
    folder.write("Audio/a.MP3", "an earlier good copy");
    TdownloadForm dialog(nullptr, net);
    dialog.fileNames = {"a.MP3"};
    dialog.targetFolder = folder.folder() + "Audio/";
    // A loopback port with nothing listening makes the single request fail.
    dialog.requestUrl = audioRequestPrefix("127.0.0.10:" + std::to_string(freeLoopbackPort("127.0.0.10")),
                                           "ann@example.org", "pw");
    const auto answer = answerModalDialog("downloadForm", [](QDialog*) {});
    EXPECT_FALSE(dialog.execute());
    EXPECT_TRUE(answer->answered()) << answer->report();
    ASSERT_EQ(boxes.shown.size(), 1u);
    // rfind with position 0 checks that the text starts with the prefix; the rest is whatever text
    // the network layer gives for the refused connection.
    EXPECT_EQ(boxes.shown[0].text.rfind("An error occurred while downloading the file\n\na.MP3\n\n", 0), 0u)
        << boxes.shown[0].text;
    EXPECT_EQ(folder.read("Audio/a.MP3"), "an earlier good copy");
    // The failed download leaves no extra file beside the earlier copy.
    EXPECT_EQ(audioFolder(), std::vector<std::string>{"a.MP3"});
}

} // namespace
