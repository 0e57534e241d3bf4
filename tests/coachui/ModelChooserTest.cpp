/*
 * Tests for the model stage of the coach panel: the chooser shown while no speech model is set,
 * the loading view during a download, and the model menu for switching or deleting models. Each
 * test arranges the shared agent state, builds the view and scripts the fake recognition engine,
 * then reads the widgets back. Steps that start a download are followed by settle() so the
 * engine's coroutine has run before anything is checked. Sizes on disk follow the default locale,
 * which the fixture sets to Turkish, while the catalogue's sizes are expected with a point in
 * every case.
 */
#include "CoachPanelFixture.h"

#include "coachui/ModelChooser.h"
#include "coachui/ModelLoadingView.h"
#include "coachui/ModelMenu.h"
#include "coachui/ModelTexts.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>

using namespace norvel;
using namespace norvel::test;

namespace {

using Stage = AgentState::OnboardingStage;

// Sets the locale for every test in this group. Restores it afterwards so that later tests run in
// the C locale again.
class ModelChooserTest : public CoachPanelFixture
{
protected:
    void SetUp() override
    {
        // The base fixture's setup runs first, before the locale is changed.
        CoachPanelFixture::SetUp();
        // The user's number format: a decimal comma.
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    }
    void TearDown() override
    {
        // The locale is reset before the base teardown, so nothing the base tears down sees the
        // Turkish format.
        QLocale::setDefault(QLocale::c());
        CoachPanelFixture::TearDown();
    }

    // Clears the stored model and satisfies every other onboarding need named here (authorization,
    // microphone, accessibility), so the view opens on the needsModel stage.
    void arrangeNeedsModel()
    {
        // Removing the key, rather than writing an empty value, leaves the model unchosen.
        platform::Preferences::standard().remove(QStringLiteral("norvel.whisper.model"));
        state().setIsAuthorized(true);
        state().setMicPermission(MicPermission::granted);
        state().setHasAccessibility(true);
    }

    // Collects the action captions in menu order, so a whole menu can be compared with a single
    // list.
    static QStringList texts(const QList<QAction *> &actions)
    {
        QStringList out;
        for (QAction *a : actions)
            out << a->text();
        return out;
    }
};

// Installed sizes use the locale's comma and switch to GB once the megabytes would round to 1000
// or more. For example, 999 600 000 bytes gives "1,00 GB" and not "1000 MB".
TEST_F(ModelChooserTest, SizesOnDiskInTheUsersNumberFormat)
{
    const struct
    {
        qint64 bytes;
        const char *text;
    } table[] = {
        {2'500'000, "2,5 MB"},
        {947'000'000, "947 MB"},
        {999'600'000, "1,00 GB"},
        {1'610'000'000, "1,61 GB"},
        {31'000'000'000, "31,0 GB"},
    };
    // The byte count is streamed into the failure message so a failing row can be identified.
    for (const auto &row : table)
        EXPECT_EQ(ModelTexts::installedSize(row.bytes), QString::fromUtf8(row.text)) << row.bytes;
    // The catalogue's sizes keep their point whatever the locale.
    EXPECT_EQ(ModelTexts::downloadSize(0.9), QStringLiteral("0.9"));
    // 3.05 cannot be stored exactly as a double and lies just below 3.05, so one decimal place
    // gives "3.0".
    EXPECT_EQ(ModelTexts::downloadSize(3.05), QStringLiteral("3.0"));
}

// Every catalogue entry gets a button and a size label. It shows the download size until the
// model's files are on disk, then the size they take.
TEST_F(ModelChooserTest, ChooserShowsEveryEntryWithItsDownloadOrDiskSize)
{
    arrangeNeedsModel();
    makeView();
    ASSERT_EQ(view->shownStage(), Stage::needsModel);
    ModelChooser *chooser = view->modelChooser();
    // The catalogue has three entries, and the indexes used below follow its order.
    ASSERT_EQ(chooser->buttons().size(), 3);
    // The catalogue's sizes keep a point here even though the locale uses a comma.
    EXPECT_EQ(chooser->sizeLabels()[0]->text(), QStringLiteral("~0.9 GB indirilecek"));
    EXPECT_EQ(chooser->sizeLabels()[1]->text(), QStringLiteral("~3.1 GB indirilecek"));
    EXPECT_EQ(chooser->sizeLabels()[2]->text(), QStringLiteral("~1.6 GB indirilecek"));
    for (QAbstractButton *b : chooser->buttons())
        EXPECT_TRUE(b->isEnabled());

    // A model on disk shows its size there. (With no choice stored, a model
    // on disk is taken as the choice, so the stage then moves on.)
    writeModelFiles(variant(1), 2'500'000);
    // Writing files does not notify the chooser. refresh() rereads the disk before the label is
    // checked.
    chooser->refresh();
    // writeModelFiles adds a 2-byte config.json to the 2 500 000-byte weights. 2 500 002 bytes
    // still rounds to "2,5 MB".
    EXPECT_EQ(chooser->sizeLabels()[1]->text(), QStringLiteral("2,5 MB hazır"));
}

// Without the recognition program the chooser says why dictation cannot
// start and offers no model to download; once it is found, the models are
// offered again.
TEST_F(ModelChooserTest, WithoutTheRecognitionProgramNoModelIsOffered)
{
    // The reason is set before the view exists, so the first layout already hides the offers.
    arrangeNeedsModel();
    const QString reason = QStringLiteral("whisper-server programı gerekli, ama bulunamadı.");
    state().setRecognitionUnavailable(reason);
    makeView();
    ASSERT_EQ(view->shownStage(), Stage::needsModel);
    ModelChooser *chooser = view->modelChooser();
    // This label carries the reason instead of the model list.
    EXPECT_FALSE(chooser->unavailableLabel()->isHidden());
    EXPECT_EQ(chooser->unavailableLabel()->text(), reason);
    for (QAbstractButton *b : chooser->buttons())
        EXPECT_TRUE(b->isHidden());
    QStringList shown;
    for (QLabel *l : chooser->findChildren<QLabel *>())
        if (l->isVisibleTo(chooser))
            shown << l->text();
    // Checks every visible label for the word "indir", so that no download size slips through on
    // some other label. The joined texts are printed if the check fails.
    EXPECT_FALSE(shown.join(QLatin1Char('|')).contains(QStringLiteral("indir"))) << shown.join(QLatin1Char('|')).toStdString();

    // Clearing the reason brings the buttons back at once, with no refresh, so the chooser follows
    // the state.
    state().setRecognitionUnavailable(std::nullopt);
    EXPECT_TRUE(chooser->unavailableLabel()->isHidden());
    for (QAbstractButton *b : chooser->buttons())
        EXPECT_FALSE(b->isHidden());
    // Showing and hiding the offers never starts a download by itself.
    EXPECT_TRUE(recognition.downloads.isEmpty());

    // A chosen model whose load failed for want of the program: the reason
    // under the status, and no other model offered meanwhile.
    recognition.downloadFailure = reason;
    // The scripted failure makes this click end in a failed load. The program is reported missing
    // only after it.
    chooser->buttons()[0]->click();
    settle();
    // Reported after the failure, while the failed load is on screen.
    state().setRecognitionUnavailable(reason);
    ASSERT_EQ(view->shownStage(), Stage::loadingModel);
    EXPECT_EQ(view->modelLoadingView()->noteLabel()->text(), reason);
    // The retry menu stays hidden while the program is missing, since no model could load.
    EXPECT_TRUE(view->failedLoadMenu()->isHidden());
    state().setRecognitionUnavailable(std::nullopt);
    // It reappears as soon as the reason is cleared.
    EXPECT_FALSE(view->failedLoadMenu()->isHidden());
}

// While the recognition program is first tried the chooser says so and
// offers no model yet.
TEST_F(ModelChooserTest, WhileTheRecognitionProgramIsCheckedNoModelIsOffered)
{
    // Same setup as the missing-program test, but the check is still running instead of having
    // failed.
    arrangeNeedsModel();
    // Set before the view is made, like the missing-program reason.
    state().setIsCheckingRecognition(true);
    makeView();
    ASSERT_EQ(view->shownStage(), Stage::needsModel);
    ModelChooser *chooser = view->modelChooser();
    EXPECT_FALSE(chooser->unavailableLabel()->isHidden());
    // The chooser shows this wait message in the same label used for the missing-program reason.
    EXPECT_EQ(chooser->unavailableLabel()->text(), QStringLiteral("Konuşma tanıma programı kontrol ediliyor…"));
    for (QAbstractButton *b : chooser->buttons())
        EXPECT_TRUE(b->isHidden());

    // Ending the check is enough to bring the models back, with no refresh.
    state().setIsCheckingRecognition(false);
    EXPECT_TRUE(chooser->unavailableLabel()->isHidden());
    for (QAbstractButton *b : chooser->buttons())
        EXPECT_FALSE(b->isHidden());
}

// A held download keeps the loading stage on screen long enough to read its status, percent, bar
// and note.
TEST_F(ModelChooserTest, ChoosingAModelShowsItsDownloadAndThenTheReadyStage)
{
    arrangeNeedsModel();
    // Without the hold, the download would finish inside settle() and the stage would already be
    // ready.
    recognition.holdDownload = true;
    // The single progress step is reported before the engine waits. The values below therefore
    // show 0.427.
    recognition.progressSteps = {0.427};
    makeView();
    view->modelChooser()->buttons()[0]->click();
    settle();

    ASSERT_EQ(view->shownStage(), Stage::loadingModel);
    EXPECT_EQ(recognition.downloads, QStringList{variant(0)});
    ModelLoadingView *loading = view->modelLoadingView();
    // The download is the first of two steps. The status line counts them as "(1/2)".
    EXPECT_EQ(loading->statusLabel()->text(), QStringLiteral("Konuşma modeli indiriliyor… (1/2)"));
    // The percent is cut down, not rounded: 0.427 gives 42 and not 43.
    EXPECT_EQ(loading->percentLabel()->text(), QStringLiteral("42%"));
    EXPECT_FALSE(loading->percentLabel()->isHidden());
    // The bar runs from 0 to 1000, so 0.427 maps to 427 and keeps a tenth of a percent.
    EXPECT_EQ(loading->bar()->maximum(), 1000);
    EXPECT_EQ(loading->bar()->value(), 427);
    EXPECT_EQ(loading->noteLabel()->text(),
              QStringLiteral("Dengeli — large-v3 (sıkıştırılmış) modeli (~0.9 GB) indiriliyor. İndirme tek seferlik."));

    // Lets the held download finish. It writes the model files, and the panel moves on to ready.
    recognition.releaseDownload();
    settle();
    EXPECT_EQ(view->shownStage(), Stage::ready);
}

// A failed load says why under its status, and offers the same model again
// (to retry it) as well as the others.
TEST_F(ModelChooserTest, FailedDownloadSaysWhyAndOffersARetryOrAnotherModel)
{
    // Every download in this test fails with this message until it is reset.
    arrangeNeedsModel();
    recognition.downloadFailure = QStringLiteral("bağlantı koptu");
    makeView();
    view->modelChooser()->buttons()[0]->click();
    settle();

    ASSERT_EQ(view->shownStage(), Stage::loadingModel);
    ModelLoadingView *loading = view->modelLoadingView();
    EXPECT_EQ(loading->statusLabel()->text(), QStringLiteral("Konuşma modeli yüklenemedi"));
    EXPECT_TRUE(loading->percentLabel()->isHidden());
    // Nothing is loading any more: no bar; the note is the load's reason.
    EXPECT_TRUE(loading->bar()->isHidden());
    EXPECT_FALSE(loading->noteLabel()->isHidden());
    EXPECT_EQ(loading->noteLabel()->text(), QStringLiteral("bağlantı koptu"));

    // The failed model is not retried by itself; the menu under the status
    // offers it again and the other models.
    ModelMenu *menu = view->failedLoadMenu();
    ASSERT_FALSE(menu->isHidden());
    // One switch action for each catalogue entry, including the model that just failed.
    ASSERT_EQ(menu->switchActions().size(), 3);
    // The failed model stays enabled so it can be tried again.
    ASSERT_TRUE(menu->switchActions()[0]->isEnabled());
    // A new message lets the check below tell the retry's failure from the first one.
    recognition.downloadFailure = QStringLiteral("yine koptu");
    menu->switchActions()[0]->trigger();
    settle();
    // The retry downloads the same variant again, and the note follows the newer failure.
    EXPECT_EQ(recognition.downloads, (QStringList{variant(0), variant(0)}));
    EXPECT_EQ(loading->noteLabel()->text(), QStringLiteral("yine koptu"));

    recognition.downloadFailure.reset();
    // The menu is read from the view again rather than reused from before the retry.
    menu = view->failedLoadMenu();
    // Picks the third entry with no failure scripted, so its download succeeds.
    menu->switchActions()[2]->trigger();
    settle();
    EXPECT_EQ(recognition.downloads, (QStringList{variant(0), variant(0), variant(2)}));
    EXPECT_EQ(view->shownStage(), Stage::ready);
    // A successful download also stores the choice.
    EXPECT_EQ(WhisperTranscriber::selectedModel()->variant, variant(2));
    // Working again: the model in use is not offered.
    EXPECT_FALSE(view->modelRow()->switchActions()[2]->isEnabled());
}

// A ready panel with two models on disk. The chosen one (index 0) can only be shown, while the
// other one on disk can be switched to or deleted.
TEST_F(ModelChooserTest, ModelMenuSwitchesAndDeletesInstalledModels)
{
    arrangeReady();
    writeModelFiles(variant(0), 2'500'000);
    // Writes 947 000 bytes of weights. The expected text uses the same count plus the 2-byte
    // config.json.
    writeModelFiles(variant(2), 947'000'000 / 1000);
    // A new storage stamp is set before the view is made.
    state().setModelStorageStamp(QDateTime::currentDateTimeUtc());
    makeView();
    ASSERT_EQ(view->shownStage(), Stage::ready);
    ModelMenu *menu = view->modelRow();
    // The +2 on both sizes is the 2-byte config.json that writeModelFiles writes beside the
    // weights.
    const QString installed0 = ModelTexts::installedSize(2'500'000 + 2);
    const QString installed2 = ModelTexts::installedSize(947'000 + 2);

    EXPECT_EQ(menu->button()->text(), QStringLiteral("Dengeli — large-v3 (sıkıştırılmış) · ") + installed0);
    EXPECT_EQ(menu->button()->toolTip(), WhisperTranscriber::catalog()[0].summary);
    EXPECT_EQ(texts(menu->switchActions()),
              (QStringList{QStringLiteral("✓ Dengeli — large-v3 (sıkıştırılmış) · ") + installed0 +
                               QStringLiteral(" indirildi"),
                           QStringLiteral("Tam — large-v3 · ~3.1 GB indirilecek"),
                           QStringLiteral("Hızlı — large-v3-turbo · ") + installed2 + QStringLiteral(" indirildi")}));
    // The model in use is marked with ✓ and cannot be chosen again.
    EXPECT_FALSE(menu->switchActions()[0]->isEnabled());
    EXPECT_TRUE(menu->switchActions()[1]->isEnabled());
    EXPECT_TRUE(menu->switchActions()[2]->isEnabled());
    // Only the model that is on disk and not in use gets a delete action. Index 0 is in use, and
    // index 1 is not on disk.
    EXPECT_EQ(texts(menu->deleteActions()), QStringList{QStringLiteral("Hızlı — large-v3-turbo — indirileni sil")});

    // Delete: the folder goes, and the menu follows the disk.
    menu->deleteActions()[0]->trigger();
    settle();
    // The deleted variant no longer reports any installed size.
    EXPECT_FALSE(WhisperTranscriber::installedBytes(variant(2)).has_value());
    EXPECT_TRUE(menu->deleteActions().isEmpty());
    // After the delete, that entry offers its download size again.
    EXPECT_EQ(menu->switchActions()[2]->text(), QStringLiteral("Hızlı — large-v3-turbo · ~1.6 GB indirilecek"));
    // A delete that works leaves no error on the panel.
    EXPECT_FALSE(state().errorMessage().has_value());

    // Switch: the choice is stored and the new model starts loading.
    recognition.holdDownload = true;
    // The download is held so the loading stage can be seen before it ends.
    menu->switchActions()[1]->trigger();
    settle();
    EXPECT_EQ(WhisperTranscriber::selectedModel()->variant, variant(1));
    EXPECT_EQ(view->shownStage(), Stage::loadingModel);
    // Only the new choice is downloaded. The delete above started no download.
    EXPECT_EQ(recognition.downloads, QStringList{variant(1)});
    // Releases the held download so its coroutine finishes inside this test.
    recognition.releaseDownload();
    settle();
}

// A menu built on its own, with no model chosen and nothing downloaded.
TEST_F(ModelChooserTest, ModelMenuWithoutSelectionOrDownloads)
{
    // Built straight from the controller, so this checks the menu without the view around it.
    ModelMenu menu(controller.get());
    EXPECT_EQ(menu.button()->text(), QStringLiteral("seçilmedi"));
    EXPECT_EQ(menu.button()->toolTip(), QStringLiteral("Konuşma modeli seçilmedi"));
    ASSERT_EQ(menu.switchActions().size(), 3);
    for (QAction *a : menu.switchActions()) {
        EXPECT_TRUE(a->isEnabled());
        EXPECT_FALSE(a->text().startsWith(QStringLiteral("✓")));
        // With nothing on disk, every entry shows its catalogue download size.
        EXPECT_TRUE(a->text().endsWith(QStringLiteral(" GB indirilecek")));
    }
    // With nothing to delete, the menu holds the three switch actions plus one divider, which
    // makes four.
    EXPECT_TRUE(menu.deleteActions().isEmpty());
    // Only the divider is left of the delete section.
    EXPECT_EQ(menu.menu()->actions().size(), 4);

    // Chosen but not on disk yet.
    chooseModel(1);
    menu.refresh();
    // A model that is chosen but has no files shows its name with a note that it still has to be
    // downloaded.
    EXPECT_EQ(menu.button()->text(), QStringLiteral("Tam — large-v3 (indirilecek)"));
}

// One view is reused for all rows, so each set() call must fully replace the previous state.
TEST_F(ModelChooserTest, LoadingViewShowsProgressPercentBarAndNote)
{
    ModelLoadingView view;
    const struct
    {
        std::optional<double> progress;
        const char *percent; // nullptr: none shown
        int maximum;
    } table[] = {
        {0.427, "42%", 1000}, {1.0, "100%", 1000}, {0.0, "0%", 1000}, {std::nullopt, nullptr, 0},
    };
    // Each row calls set() with the same status and note and changes only the progress.
    for (const auto &row : table) {
        view.set(QStringLiteral("durum"), row.progress, QStringLiteral("not"));
        // With no progress value the percent is hidden.
        EXPECT_EQ(view.percentLabel()->isHidden(), row.percent == nullptr);
        if (row.percent) {
            EXPECT_EQ(view.percentLabel()->text(), QString::fromUtf8(row.percent));
        }
        // With no progress the bar's maximum is 0. When a QProgressBar has minimum and maximum
        // both 0, it shows a busy indicator instead of a filled part.
        EXPECT_EQ(view.bar()->maximum(), row.maximum);
        EXPECT_FALSE(view.noteLabel()->isHidden());
    }
    // A missing note hides the note label. A present note, as in every row above, shows it.
    view.set(QStringLiteral("durum"), 0.5, std::nullopt);
    EXPECT_TRUE(view.noteLabel()->isHidden());
}

// The loading note depends only on the stored choice and on whether its files are on disk.
TEST_F(ModelChooserTest, LoadingNoteSaysDownloadOrLoad)
{
    // With no model chosen there is no note.
    EXPECT_FALSE(AgentView::loadingNote().has_value());
    chooseModel(2);
    // Chosen but not on disk: the note announces a one-time download with the catalogue size.
    EXPECT_EQ(AgentView::loadingNote(),
              QStringLiteral("Hızlı — large-v3-turbo modeli (~1.6 GB) indiriliyor. İndirme tek seferlik."));
    writeModelFiles(variant(2));
    // Once the files are there, the same choice gets the note about loading into memory instead.
    EXPECT_EQ(AgentView::loadingNote(),
              QStringLiteral("Hızlı — large-v3-turbo belleğe yükleniyor. Konuşma sunucusu modeli her açılışta "
                             "yükler; büyük modellerde bu birkaç dakika sürebilir."));
}

} // namespace
