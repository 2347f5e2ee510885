// The window tests' helpers refuse what a user could not do and notice dialogs that never
// came or never closed.
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "app/mainUnit.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

namespace {

TEST(UserActions, RefuseHiddenOrDisabledButtonsAndActions) {
    QWidget window;
    auto* button = new QPushButton("Go", &window);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    button->setEnabled(false);
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(clickButton(button)), "disabled");
    button->setEnabled(true);
    button->hide();
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(clickButton(button)), "hidden");
    EXPECT_EQ(clicks, 0);
    button->show();
    EXPECT_TRUE(clickButton(button));
    EXPECT_EQ(clicks, 1);

    QMenu menu;
    QAction* entry = menu.addAction("&Entry");
    entry->setObjectName("entry");
    entry->setVisible(false);
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(triggerAction(entry)), "entry is hidden");
}

// An entry that a test enabled by hand is still refused when the menu disables it on opening.
TEST(UserActions, MenuEntriesAreJudgedAsTheOpenedMenuShowsThem) {
    TemporaryFolder folder;
    RecordingShell shell;
    TMainEnvironment environment;
    environment.programFolder = folder.folder();
    environment.settingsPath = folder.file("quarvel.INI");
    TmainForm form(environment);
    form.menuFundsView->setEnabled(true);
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(triggerAction(form.menuFundsView)), "menuFundsView is disabled");
    EXPECT_TRUE(triggerAction(form.menuHelpWebSite));
    EXPECT_EQ(shell.opened.size(), 1u);
}

TEST(UserActions, DialogAnswerFailsWhenTheDialogNeverCameOrStayedOpen) {
    {
        auto answer = answerModalDialog("neverShownForm", [](QDialog*) {});
        QTest::qWait(10);
        EXPECT_FALSE(answer->answered());
        EXPECT_EQ(answer->report(), "the dialog neverShownForm never came");
    }
    {
        QDialog dialog;
        dialog.setObjectName("stubbornForm");
        ModalDialogAnswer answer(
            "stubbornForm", [](QDialog*) {}, 20);
        dialog.exec(); // the answer leaves it open; the helper closes it after 20 ms
        EXPECT_TRUE(answer.reached());
        EXPECT_FALSE(answer.answered());
        EXPECT_EQ(answer.report(), "the dialog stubbornForm stayed open after its answer");
    }
    {
        QDialog dialog;
        dialog.setObjectName("politeForm");
        ModalDialogAnswer answer("politeForm", [](QDialog* shown) { shown->accept(); });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_TRUE(answer.answered());
    }
}

} // namespace
