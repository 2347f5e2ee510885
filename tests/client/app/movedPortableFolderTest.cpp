// The portable folder moved as a whole: the local panes still show the folders inside it,
// and a folder the user chose elsewhere stays where it is.
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/ListViewXPSafe.h"
#include "app/mainUnit.h"
#include "storage/crypt.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

namespace {

namespace fs = std::filesystem;

// Each test lays out one or more packages under root. boxes records every message box so the test
// can check that none appeared, and shell supplies the folders the setup menus ask for.
class PortableFolder : public ::testing::Test {
protected:
    TemporaryFolder root;
    RecordingMessageBoxes boxes;
    RecordingShell shell;

    // What a fresh package holds, with an account so that nothing follows the splash.
    void layOut(const std::string& name) const {
        for (const char* folder : {"MIDI", "Audio", "Temp", "Songs"})
            fs::create_directories(root.file(name + "/" + folder));
        // The pane shows the extension in capitals, so this file is expected back as "first.MID".
        root.write(name + "/MIDI/first.mid", "not read as MIDI here");
        root.write(name + "/Audio/first.mp3", "audio");
        root.write(name + "/Songs/second.mid", "not read as MIDI here");
        // The account values are stored encoded, as the program reads them.
        root.write(name + "/quarvel.INI", "[Account]\nUserID=" + encodeAccountValue("ann@example.org") +
                                              "\nPassword=" + encodeAccountValue("secret") + "\n");
    }

    // Starts Quarvel in the folder `name` and waits for its first activation to end.
    std::unique_ptr<TmainForm> start(const std::string& name) const {
        TMainEnvironment environment;
        // programFolder must end with "/", and the folders the form reports are compared with a
        // trailing "/".
        environment.programFolder = root.file(name) + "/";
        environment.settingsPath = root.file(name + "/quarvel.INI");
        environment.splashMilliseconds = 1;
        environment.serviceHost = "service.test:8417";
        auto form = std::make_unique<TmainForm>(environment);
        form->show();
        // A failed wait is recorded but does not stop the test; the form is still returned so it
        // can be closed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->startupDone; }, 5000)) << "the start never ended";
        return form;
    }

    // Joins the name column and the extension column of each row, in list order.
    static std::vector<std::string> listed(const TFilePane* pane) {
        std::vector<std::string> names;
        for (const QTreeWidgetItem* item : pane->listView->rows())
            names.push_back((item->text(0) + "." + item->text(1)).toStdString());
        return names;
    }
};

TEST_F(PortableFolder, MovedFolderKeepsItsLocalFoldersAndOnesChosenElsewhere) {
    layOut("Quarvel");
    fs::create_directories(root.file("Elsewhere Audio"));
    root.write("Elsewhere Audio/other.wav", "audio");
    {
        const auto form = start("Quarvel");
        EXPECT_EQ(listed(form->localMidiPane), std::vector<std::string>{"first.MID"});
        form->close();
    }
    fs::rename(root.file("Quarvel"), root.file("Moved"));
    {
        const auto form = start("Moved");
        EXPECT_EQ(listed(form->localMidiPane), std::vector<std::string>{"first.MID"});
        EXPECT_EQ(listed(form->localAudioPane), std::vector<std::string>{"first.MP3"});
        // The two menu actions below take these folders in this order: Songs for MIDI, then
        // Elsewhere Audio for audio.
        shell.chosenFolders = {root.file("Moved/Songs"), root.file("Elsewhere Audio")};
        ASSERT_TRUE(triggerAction(form->menuSetupMidiFolder));
        ASSERT_TRUE(triggerAction(form->menuSetupAudioFolder));
        EXPECT_EQ(listed(form->localMidiPane), std::vector<std::string>{"second.MID"});
        form->close();
    }
    fs::rename(root.file("Moved"), root.file("Moved again"));
    {
        const auto form = start("Moved again");
        // After a second move the MIDI folder chosen inside the package follows the package, while
        // the audio folder chosen outside keeps its own path.
        EXPECT_EQ(form->shared.midiFolder, root.file("Moved again/Songs/"));
        EXPECT_EQ(listed(form->localMidiPane), std::vector<std::string>{"second.MID"});
        EXPECT_EQ(form->shared.audioFolder, root.file("Elsewhere Audio/"));
        EXPECT_EQ(listed(form->localAudioPane), std::vector<std::string>{"other.WAV"});
        form->close();
    }
    // No message box was shown during any of the three starts.
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
