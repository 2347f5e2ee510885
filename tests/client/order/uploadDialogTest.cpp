// The upload dialog on the offscreen platform against a loopback service that checks every
// multipart request it is sent.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>

#include "app/ListViewXPSafe.h"
#include "app/sharedState.h"
#include "formats/formatCatalogue.h"
#include "order/uploadUnit.h"
#include "service/serverSupportUnit.h"
#include "tests/client/net/loopbackServers.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

using namespace std::chrono_literals;

namespace {

// One multipart part as it arrived: the field name, the file name of a file part, the bytes.
struct TPart {
    std::string name;
    // Empty for field parts; fieldsOf reads this instead of content for the BIN part.
    std::string fileName;
    std::string content;
};

// The service's upload command on loopback: keeps every request's parts in arrival order and
// answers each from a list of replies (after them "!VAL 1").
class TSubmitService {
public:
    // Reads each request with a ContentReader: a header callback starts a new TPart and each data
    // callback appends to the newest one. The request is recorded and the next scripted reply
    // taken under the mutex; arrived is then signalled, and the handler may be held before it
    // answers.
    TSubmitService() {
        http.server.Post("/cgi-bin/wmn.pl",
                         [this](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) {
                             std::vector<TPart> parts;
                             reader(
                                 [&](const httplib::MultipartFormData& header) {
                                     parts.push_back({header.name, header.filename, {}});
                                     return true;
                                 },
                                 [&](const char* data, size_t length) {
                                     parts.back().content.append(data, length);
                                     return true;
                                 });
                             std::string reply = "!VAL 1\r\n";
                             bool hold = false;
                             {
                                 std::lock_guard lock(mutex);
                                 requests.push_back(std::move(parts));
                                 contentTypes.push_back(request.get_header_value("Content-Type"));
                                 if (!replies.empty()) {
                                     reply = replies.front();
                                     replies.pop_front();
                                 }
                                 // requests.size() is taken after the push, so it counts from 1. A
                                 // holdRequest of 0 therefore never matches.
                                 hold = holdRequest == static_cast<int>(requests.size());
                             }
                             // Notifies outside the lock. This also wakes a held handler, which
                             // checks released again.
                             arrived.notify_all();
                             if (hold) {
                                 // Held until the test lets go (or a while passed): the client aborts
                                 // meanwhile.
                                 std::unique_lock lock(mutex);
                                 // Returns once released is set or after 5 s; the reply is sent in
                                 // either case.
                                 arrived.wait_for(lock, 5s, [this] { return released; });
                             }
                             response.set_content(reply, "text/plain");
                         });
        http.start();
    }
    // Releases before the server member is destroyed, so a held handler does not keep it waiting
    // for 5 s.
    ~TSubmitService() { release(); }

    std::string host() const { return http.address + ":" + std::to_string(http.port); }
    std::size_t requestCount() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    // The flag is set under the mutex so the waiting predicate cannot miss it, and the notify
    // follows outside it.
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        arrived.notify_all();
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<TPart>> requests;
    std::vector<std::string> contentTypes;
    // Consumed from the front, one reply per request; once empty, every request gets "!VAL 1".
    std::deque<std::string> replies;
    int holdRequest = 0; // the request (from 1) that is held; 0: none
    // Never set back to false, so after release every held request answers at once.
    bool released = false;

private:
    THttpServer http;
};

// Pairs each part's name with its content, except the BIN part, which is paired with its file
// name. The file bytes are checked separately.
std::vector<std::pair<std::string, std::string>> fieldsOf(const std::vector<TPart>& parts) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const TPart& part : parts)
        fields.emplace_back(part.name, part.name == "BIN" ? part.fileName : part.content);
    return fields;
}

// Looks the widget up by object name. It uses EXPECT, so a missing widget is reported by name and
// the test goes on.
template <typename Widget> Widget* child(QDialog* dialog, const char* name) {
    auto* widget = dialog->findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Matches on column 4, the quality text, and returns the first row that matches. A missing row is
// recorded as a failure and null is returned.
QTreeWidgetItem* rowNamed(TListViewXPSafe* list, const QString& quality) {
    for (QTreeWidgetItem* item : list->rows())
        if (item->text(4) == quality)
            return item;
    ADD_FAILURE() << "no row " << quality.toStdString();
    return nullptr;
}

// A user's click on a row of the options list.
void chooseRow(TListViewXPSafe* list, QTreeWidgetItem* item) {
    // ASSERT here returns only from this helper.
    ASSERT_NE(item, nullptr);
    // Scrolling first puts the row's rectangle inside the viewport, so the click lands on it.
    list->scrollToItem(item);
    const QRect area = list->visualItemRect(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, area.center());
}

// Clicks the middle of the column's header section, in header viewport coordinates, as a user
// would.
void clickColumn(TListViewXPSafe* list, int column) {
    QHeaderView* header = list->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                             header->height() / 2));
}

// service is declared before shared: SetUp copies its host into shared, and shared is destroyed
// before it.
class UploadDialog : public ::testing::Test {
protected:
    TemporaryFolder folder;
    RecordingMessageBoxes boxes;
    RecordingShell shell;
    TSubmitService service;
    TSharedState shared;
    // Counts calls of the callback passed to the dialog; the tests expect one call per order that
    // had an accepted file.
    int refreshes = 0;

    // Points the settings file and program folder into the temporary folder. It allows one attempt
    // per request, which the request counts checked below rely on. processMessages lets Qt deliver
    // clicks and timers for up to 5 ms per call while a transfer runs.
    void SetUp() override {
        shared.serviceHost = service.host();
        shared.settingsPath = folder.file("quarvel.INI");
        shared.programFolder = folder.folder();
        shared.userID = "ann@example.org";
        shared.password = "pass word&1";
        shared.net.attempts = 1;
        shared.net.timeout = 5000;
        shared.net.processMessages = [] { QApplication::processEvents(QEventLoop::AllEvents, 5); };
    }

    // Each file holds "MThd bytes of " (14 bytes) plus its name, so "song.MID" is 22 bytes and
    // "other.MID" is 23. playSeconds feeds the size estimate.
    std::unique_ptr<TuploadForm> makeDialog(const std::vector<std::string>& names,
                                            long long playSeconds = 135) {
        auto dialog = std::make_unique<TuploadForm>(nullptr, shared, [this] { ++refreshes; });
        for (const std::string& name : names)
            dialog->fileList.push_back({folder.write("MIDI/" + name, "MThd bytes of " + name), name});
        dialog->playSeconds = playSeconds;
        dialog->fieldList = uploadFormFields(shared.userID, shared.password);
        return dialog;
    }

    // Opens the dialog, lets `choose` pick a preset, then submits.
    void submit(TuploadForm& dialog, const std::function<void(QDialog*)>& choose,
                const std::function<void(QDialog*)>& whileSending = {}) {
        // The handler is registered before execute(), which blocks until the dialog closes;
        // answered() then tells whether the handler got the dialog. An ASSERT inside the handler
        // returns only from the handler.
        const auto answer = answerModalDialog("uploadForm", [&](QDialog* opened) {
            choose(opened);
            if (whileSending)
                whileSending(opened);
            ASSERT_TRUE(clickButton(child<QPushButton>(opened, "uploadBtn")));
        });
        dialog.execute();
        EXPECT_TRUE(answer->answered()) << answer->report();
    }
    // The index and the quality text both follow catalogue order; the captured const char* points
    // to a string literal, so it remains valid.
    static std::function<void(QDialog*)> choosePreset(int format, const char* quality) {
        return [format, quality](QDialog* opened) {
            auto* combo = child<QComboBox>(opened, "fileFormatComboBox");
            combo->setCurrentIndex(format);
            auto* list = child<TListViewXPSafe>(opened, "optionsListView");
            chooseRow(list, rowNamed(list, quality));
        };
    }
    // The whole sequence is compared, so the order of the fields is part of what is checked.
    std::vector<std::pair<std::string, std::string>> expectedFields(const std::string& param,
                                                                    const std::string& name) const {
        return {{"UID", shared.userID}, {"PWD", shared.password}, {"LNG", "us"}, {"VER", "1.0"},
                {"CMD", "submitmidi"},  {"PRM", param},           {"FNM", name}, {"BIN", name}};
    }
};

// Opens on the first format, with 44 rows and nothing chosen, and with Submit and Abort disabled.
// Choosing a row fills the estimate and enables Submit; changing format clears both again.
TEST_F(UploadDialog, OpensOnTheMp3PresetsAndEstimatesTheChosenOne) {
    auto dialog = makeDialog({"song.MID", "other.MID"}, 135);
    const auto answer = answerModalDialog("uploadForm", [](QDialog* opened) {
        EXPECT_EQ(opened->windowTitle(), "Upload MIDI");
        auto* list = child<TListViewXPSafe>(opened, "optionsListView");
        auto* estimate = child<QLabel>(opened, "estimateStaticText");
        auto* submitButton = child<QPushButton>(opened, "uploadBtn");
        EXPECT_EQ(child<QComboBox>(opened, "fileFormatComboBox")->currentText(), "MP3 (MPEG Audio Level 3)");
        EXPECT_EQ(list->topLevelItemCount(), 44);
        EXPECT_TRUE(list->selectedItems().isEmpty());
        EXPECT_EQ(opened->focusWidget(), list);
        EXPECT_FALSE(submitButton->isEnabled());
        EXPECT_FALSE(child<QPushButton>(opened, "abortBtn")->isEnabled());
        // Why Submit is grey is said under the list while no preset is chosen.
        auto* hint = child<QLabel>(opened, "presetHintStaticText");
        const QString why = "Choose a quality preset in the list to submit the files.";
        EXPECT_TRUE(userActions::isShown(hint));
        EXPECT_EQ(hint->text(), why);
        chooseRow(list, rowNamed(list, "Standard VBR stereo"));
        // By the rule in the comment below, 2160 is 128 x 135 / 8.
        EXPECT_EQ(estimate->text(), "2160");
        EXPECT_TRUE(submitButton->isEnabled());
        EXPECT_EQ(hint->text(), "");
        // Another format refills the list in catalogue order with nothing chosen.
        child<QComboBox>(opened, "fileFormatComboBox")->setCurrentIndex(3);
        EXPECT_EQ(list->topLevelItemCount(), 6);
        EXPECT_EQ(list->topLevelItem(2)->text(4), "CD - stereo");
        EXPECT_EQ(estimate->text(), "");
        EXPECT_FALSE(submitButton->isEnabled());
        EXPECT_EQ(hint->text(), why);
        chooseRow(list, rowNamed(list, "CD - stereo"));
        EXPECT_EQ(estimate->text(), "23254"); // 1378 x 135 / 8 = 23253.75
        // No fees were had from the service: no fee is shown.
        EXPECT_EQ(child<QLabel>(opened, "feeStaticText")->text(), "Upload fee: ?");
        opened->reject(); // the close box: nothing is sent
    });
    dialog->execute();
    EXPECT_TRUE(answer->answered()) << answer->report();
    // Rejecting sends nothing and does not call the refresh callback.
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(UploadDialog, TheFeeOfTheOrderStandsBesideTheEstimate) {
    // Two files of 22 and 23 bytes: each pays the base and a cent for its size.
    auto dialog = makeDialog({"song.MID", "other.MID"}, 135);
    dialog->announcedFees = TFees{0.05, 0.02, 0.10, 0.05};
    const auto answer = answerModalDialog("uploadForm", [](QDialog* opened) {
        auto* fee = child<QLabel>(opened, "feeStaticText");
        EXPECT_TRUE(userActions::isShown(fee));
        // The decimal separator is taken from the current QLocale, so the expected text holds
        // under any locale.
        EXPECT_EQ(fee->text(), QString("Upload fee: 0") + QLocale().decimalPoint() + "12");
        opened->reject();
    });
    dialog->execute();
    EXPECT_TRUE(answer->answered()) << answer->report();
}

// Two files give two requests, each carrying all fields in order. Afterwards the bar stands at
// least half way and the controls are disabled.
TEST_F(UploadDialog, EachFileGoesInARequestOfItsOwnWithTheFieldsInOrder) {
    auto dialog = makeDialog({"song.MID", "Other Tune.RMI"});
    // A handler the caller set beforehand; it must still be set when the dialog is done.
    shared.net.onProgress = [](double) {};
    submit(*dialog, choosePreset(1, "3 (standard) - CBR mono"));
    ASSERT_EQ(service.requests.size(), 2u);
    EXPECT_EQ(fieldsOf(service.requests[0]), expectedFields("OGG,112,44100,C,1", "song.MID"));
    EXPECT_EQ(fieldsOf(service.requests[1]), expectedFields("OGG,112,44100,C,1", "Other Tune.RMI"));
    // The file's bytes arrive in the last part, the BIN part.
    EXPECT_EQ(service.requests[1].back().content, "MThd bytes of Other Tune.RMI");
    EXPECT_EQ(service.contentTypes[0].rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_TRUE(boxes.shown.empty());
    // The dialog closes after a successful order without showing any message box.
    EXPECT_FALSE(dialog->isVisible());
    // The bar runs over all files: the second one starts half way.
    EXPECT_GE(dialog->progressBar->value(), 500);
    EXPECT_EQ(refreshes, 1);
    // The session's own handlers are back once the dialog is done.
    ASSERT_TRUE(shared.net.onProgress);
    EXPECT_FALSE(dialog->uploadBtn->isEnabled());
    EXPECT_FALSE(dialog->optionsListView->isEnabled());
    EXPECT_FALSE(dialog->fileFormatComboBox->isEnabled());
}

// The first file is accepted and the second gets error 1048, so the third is never sent. One error
// box names the failing file, and the refresh still runs for the accepted one.
TEST_F(UploadDialog, AServiceErrorStopsTheOrderAndTheAcceptedFilesAreStillShown) {
    service.replies = {"!VAL 1\r\n", "!ERR 1048\tx\ty\r\n"};
    auto dialog = makeDialog({"a.MID", "b.MID", "c.MID"});
    submit(*dialog, choosePreset(0, "Insane VBR stereo"));
    EXPECT_EQ(service.requestCount(), 2u);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, platform::MessageKind::Error);
    EXPECT_EQ(boxes.shown[0].buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(boxes.shown[0].text,
              "An error occurred while uploading the file\n\nb.MID\n\n" + serviceErrorMessage(1048));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(refreshes, 1);
}

// Runs once answering No and once answering Yes, against the same service, so the replies are
// reset each time and four requests arrive in total.
TEST_F(UploadDialog, AnUpgradeOfferOpensTheAddressOnlyOnYes) {
    for (const auto answerGiven : {platform::MessageAnswer::No, platform::MessageAnswer::Yes}) {
        SCOPED_TRACE(answerGiven == platform::MessageAnswer::Yes ? "Yes" : "No");
        boxes.shown.clear();
        shell.opened.clear();
        refreshes = 0;
        // The address arrives with spaces around it after a tab; the box and the shell must show
        // it trimmed.
        service.replies = {"!VAL 1\r\n", "!ERR 1100\ta\tb\t http://www.example.com/upgrade \r\n"};
        boxes.answerNext(answerGiven);
        auto dialog = makeDialog({"a.MID", "b.MID", "c.MID"});
        submit(*dialog, choosePreset(2, "High (CD-like)"));
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].buttons, platform::MessageButtons::YesNo);
        EXPECT_EQ(boxes.shown[0].text, "An error occurred while uploading the file\n\nb.MID\n\n"
                                       "Client application too old. Please upgrade. Go to\n\n"
                                       "http://www.example.com/upgrade\n\nnow?");
        // The address is opened only after Yes.
        EXPECT_EQ(shell.opened, answerGiven == platform::MessageAnswer::Yes
                                    ? std::vector<std::string>{"http://www.example.com/upgrade"}
                                    : std::vector<std::string>{});
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(refreshes, 1);
    }
    EXPECT_EQ(service.requestCount(), 4u);
}

// A port with nothing behind it: only the first file is tried, the box adds a hint naming the
// host, and no refresh happens because nothing was accepted.
TEST_F(UploadDialog, AnUnreachableServiceIsNamedWithTheLikelyCause) {
    shared.serviceHost = "127.0.0.10:" + std::to_string(freeLoopbackPort("127.0.0.10"));
    auto dialog = makeDialog({"first.MID", "second.MID"});
    submit(*dialog, choosePreset(0, "Lowest CBR mono"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "An error occurred while uploading the file\n\nfirst.MID\n\n"
                                   "System error 7 (Couldn't connect to server): Can't connect to host\n\n"
                                   "Nothing answers at " +
                                       shared.serviceHost +
                                       ": the service may not be running, or your network may need a proxy "
                                       "(Setup > Network).");
    EXPECT_EQ(refreshes, 0);
}

// The service holds the first request unanswered, so the upload is still running when Abort is
// pressed; the short grace period lets the dialog give up on the blocked worker quickly.
TEST_F(UploadDialog, AbortEndsTheFileBeingSentAndSendsNoMore) {
    netTimings::gracePeriod = 100ms;
    service.holdRequest = 1;
    auto dialog = makeDialog({"first.MID", "second.MID"});
    // Fires every 2 ms through processMessages while the transfer runs, and stops itself after the
    // one click.
    QTimer watch;
    submit(*dialog, choosePreset(0, "Lowest CBR mono"), [&](QDialog* opened) {
        // Abort once the service has the first request and the button is there to press.
        QObject::connect(&watch, &QTimer::timeout, [&, opened] {
            auto* abortButton = child<QPushButton>(opened, "abortBtn");
            if (service.requestCount() == 1 && abortButton->isEnabled()) {
                watch.stop();
                EXPECT_FALSE(child<QPushButton>(opened, "uploadBtn")->isEnabled());
                EXPECT_TRUE(clickButton(abortButton));
                // Abort disables itself as soon as it is pressed.
                EXPECT_FALSE(abortButton->isEnabled());
            }
        });
        watch.start(2);
    });
    netTimings::gracePeriod = 10000ms;
    // Lets the held handler answer now that the client has given up on it.
    service.release();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "An error occurred while uploading the file\n\nfirst.MID\n\nInternet connection aborted!");
    // The second file was never sent after the abort.
    EXPECT_EQ(service.requestCount(), 1u);
    EXPECT_FALSE(dialog->uploaded);
    EXPECT_EQ(refreshes, 0);
}

// Closing the dialog writes its size, column widths, format and row to the settings file; a new
// dialog restores them.
TEST_F(UploadDialog, SettingsAreSavedOnClosingAndRestoredOnOpening) {
    // The quality column takes the width the other four leave.
    int qualityWidth = 0;
    {
        auto dialog = makeDialog({"a.MID"}, 61);
        const auto answer = answerModalDialog("uploadForm", [&](QDialog* opened) {
            opened->resize(640, 350);
            auto* list = child<TListViewXPSafe>(opened, "optionsListView");
            const int widths[] = {110, 55, 70, 45};
            for (int column = 0; column < 4; ++column)
                list->setColumnWidth(column, widths[column]);
            child<QComboBox>(opened, "fileFormatComboBox")->setCurrentIndex(3);
            chooseRow(list, rowNamed(list, "CD - stereo"));
            // Column 4 takes whatever width is left, so its exact value depends on the layout and
            // only a lower bound is checked.
            qualityWidth = list->columnWidth(4);
            opened->reject();
        });
        dialog->execute();
        EXPECT_TRUE(answer->answered()) << answer->report();
    }
    EXPECT_GT(qualityWidth, 200);
    // The stored quality width is whatever the column had when the dialog closed.
    const std::string stored = folder.read("quarvel.INI");
    const std::size_t quality = stored.find("qualityWidth=");
    ASSERT_NE(quality, std::string::npos) << stored;
    // The file uses CRLF lines under [UploadWindow]; everything before qualityWidth must match
    // exactly.
    EXPECT_EQ(stored.substr(0, quality), "[UploadWindow]\r\nWidth=640\r\nHeight=350\r\nkbpsWidth=110\r\n"
                                         "hzWidth=55\r\nchannelsWidth=70\r\nvbrWidth=45\r\n");
    // optionsIndex=2 is the catalogue position of "CD - stereo" in format 3, as the first test
    // shows.
    EXPECT_EQ(stored.substr(stored.find("\r\n", quality)), "\r\nformatIndex=3\r\noptionsIndex=2\r\n\r\n");
    auto dialog = makeDialog({"a.MID"}, 61);
    const auto answer = answerModalDialog("uploadForm", [&](QDialog* opened) {
        EXPECT_EQ(opened->size(), QSize(640, 350));
        auto* list = child<TListViewXPSafe>(opened, "optionsListView");
        EXPECT_EQ(list->columnWidth(0), 110);
        EXPECT_EQ(list->columnWidth(3), 45);
        EXPECT_GT(list->columnWidth(4), 200);
        EXPECT_EQ(child<QComboBox>(opened, "fileFormatComboBox")->currentIndex(), 3);
        ASSERT_EQ(list->selectedItems().size(), 1);
        EXPECT_EQ(list->selectedItems()[0]->text(4), "CD - stereo");
        // 1378 x 61 / 8 = 10507.25 is shown as 10507 and 23253.75 above as 23254, so the estimate
        // is rounded to the nearest whole number.
        EXPECT_EQ(child<QLabel>(opened, "estimateStaticText")->text(), "10507");
        EXPECT_TRUE(child<QPushButton>(opened, "uploadBtn")->isEnabled());
        opened->reject();
    });
    dialog->execute();
    EXPECT_TRUE(answer->answered()) << answer->report();
}

// Stored indexes outside the lists choose nothing: format 7 leaves the combo at -1 with an empty
// list, and options index 44 (rows 0 to 43) or -1 selects no row.
TEST_F(UploadDialog, StoredIndexesOutsideTheListsChooseNothing) {
    struct Case {
        const char* stored;
        int formatIndex;
        int rows;
    };
    for (const Case& entry : {Case{"formatIndex=7\r\noptionsIndex=0\r\n", -1, 0},
                              Case{"formatIndex=0\r\noptionsIndex=44\r\n", 0, 44},
                              Case{"formatIndex=2\r\noptionsIndex=-1\r\n", 2, 22}}) {
        SCOPED_TRACE(entry.stored);
        // Rewritten before each dialog is made, so every case starts from its own stored values.
        folder.write("quarvel.INI", std::string("[UploadWindow]\r\n") + entry.stored);
        auto dialog = makeDialog({"a.MID"});
        const auto answer = answerModalDialog("uploadForm", [&entry](QDialog* opened) {
            EXPECT_EQ(child<QComboBox>(opened, "fileFormatComboBox")->currentIndex(), entry.formatIndex);
            auto* list = child<TListViewXPSafe>(opened, "optionsListView");
            EXPECT_EQ(list->topLevelItemCount(), entry.rows);
            EXPECT_TRUE(list->selectedItems().isEmpty());
            EXPECT_FALSE(child<QPushButton>(opened, "uploadBtn")->isEnabled());
            opened->reject();
        });
        dialog->execute();
        EXPECT_TRUE(answer->answered()) << answer->report();
    }
}

TEST_F(UploadDialog, ColumnsSortByValueAndEachSecondClickReverses) {
    auto dialog = makeDialog({"a.MID"});
    const auto answer = answerModalDialog("uploadForm", [](QDialog* opened) {
        child<QComboBox>(opened, "fileFormatComboBox")->setCurrentIndex(2);
        auto* list = child<TListViewXPSafe>(opened, "optionsListView");
        // Spaces are removed before the values are parsed, so "48 000" compares as 48000 and
        // sorting is checked by number rather than by text.
        const auto column = [list](int index) {
            std::vector<long> values;
            for (const QTreeWidgetItem* item : list->rows())
                values.push_back(item->text(index).remove(' ').toLong());
            return values;
        };
        const auto ascending = [](std::vector<long> values) {
            return std::is_sorted(values.begin(), values.end());
        };
        const auto descending = [](std::vector<long> values) {
            return std::is_sorted(values.rbegin(), values.rend());
        };
        // The first click sorts ascending, the second descending and the third ascending again; a
        // click on a different column starts ascending.
        clickColumn(list, 1);
        EXPECT_TRUE(ascending(column(1)));
        clickColumn(list, 1);
        EXPECT_TRUE(descending(column(1)));
        EXPECT_EQ(list->topLevelItem(0)->text(1), "48 000");
        clickColumn(list, 1);
        EXPECT_TRUE(ascending(column(1)));
        clickColumn(list, 0);
        EXPECT_TRUE(ascending(column(0)));
        EXPECT_EQ(list->topLevelItem(0)->text(0), "16");
        // A new format comes in catalogue order; the next click on the same column reverses.
        child<QComboBox>(opened, "fileFormatComboBox")->setCurrentIndex(3);
        EXPECT_EQ(list->topLevelItem(0)->text(4), "DAT - stereo");
        clickColumn(list, 0);
        EXPECT_TRUE(descending(column(0)));
        EXPECT_EQ(list->topLevelItem(0)->text(0), "1 500");
        clickColumn(list, 4);
        EXPECT_EQ(list->topLevelItem(0)->text(4), "CD - mono");
        opened->reject();
    });
    dialog->execute();
    EXPECT_TRUE(answer->answered()) << answer->report();
}

} // namespace
