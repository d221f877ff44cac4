/*
 * Covers what survives a restart: display settings, theme mode and the full-screen preference,
 * each kept as text in a LocalStorage file. The tests share one path inside a temporary directory,
 * and init clears that file before each test function and each data row, so no case sees what
 * another stored. Opening a second LocalStorage on the same path plays the part of the next start.
 * FakeWindow stands in for the real window, and the full-screen functions reach it through the
 * pair of callbacks that service() hands out.
 */
#include "core/display_settings.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

using namespace talmir;

namespace {

// Absent text, broken JSON and a JSON list all give an empty object here, so a later value()
// lookup yields a default that the comparison reports instead of crashing the test.
QJsonObject parsed(const std::optional<QString>& text)
{
    return text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject {};
}

// A window whose full-screen state the test sees, and which can refuse to change.
struct FakeWindow
{
    bool fullScreen = false;
    bool refuses = false;
    // Counts changes that went through. It lets a test tell a window that was set to the state it
    // already had from one that was never touched.
    int changes = 0;

    // Both callbacks capture this, so the FakeWindow must outlive the service made from it.
    FullScreenWindow service()
    {
        return { [this] { return fullScreen; },
            [this](bool on) {
                // The throw comes before either member is touched, so a refused change leaves
                // fullScreen and changes as they were.
                if (refuses)
                    throw std::runtime_error("el sistema no lo permitió");
                fullScreen = on;
                ++changes;
            } };
    }
};

} // namespace

class TestDisplaySettings : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString storagePath() const { return dir.filePath(QStringLiteral("storage.json")); }

private slots:
    // On the first run there is no file and remove() returns false, which is ignored because the
    // result is the same: a start from nothing.
    void init() { QFile::remove(storagePath()); }

    void storedSettingsAtStart_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<int>("fontSize");
        // Whether the key is on disk after the store has been built. It is also true where nothing
        // was stored before and the defaults were written.
        QTest::addColumn<bool>("keyKept");
        const auto none = std::optional<QString>();
        QTest::newRow("first start stores the defaults") << none << 16 << true;
        // This text is not valid JSON either, yet it takes the path of a missing item: the
        // defaults are written. Compare "{oops" below, whose key is removed.
        QTest::newRow("\"undefined\" counts as nothing") << std::optional<QString>("undefined") << 16 << true;
        QTest::newRow("current version is kept")
            << std::optional<QString>(R"({"version":"1.0.0","fontSize":18,"extra":"x"})") << 18 << true;
        // The version alone decides. 0.9.0 is not 1.0.0, so the size 18 is dropped for 16 and the
        // key is deleted, not rewritten with the defaults.
        QTest::newRow("older version is discarded")
            << std::optional<QString>(R"({"version":"0.9.0","fontSize":18})") << 16 << false;
        QTest::newRow("no version is discarded") << std::optional<QString>(R"({"fontSize":18})") << 16 << false;
        QTest::newRow("text that is not JSON") << std::optional<QString>("{oops") << 16 << false;
        QTest::newRow("JSON that is not a record") << std::optional<QString>("[18]") << 16 << false;
        // With a matching version the record stays and just the bad field falls back to its
        // default, 16.
        QTest::newRow("a size that is not a number")
            << std::optional<QString>(R"({"version":"1.0.0","fontSize":"grande"})") << 16 << true;
    }

    void storedSettingsAtStart()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(int, fontSize);
        QFETCH(bool, keyKept);
        LocalStorage storage(storagePath());
        if (stored)
            storage.setItem(QStringLiteral("app-settings"), *stored);

        // The store reads its settings while being constructed, so the stored text has to be in
        // place before this line.
        DisplaySettingsStore store(&storage);
        QCOMPARE(store.settings().fontSize, fontSize);
        QCOMPARE(store.settings().version, QStringLiteral("1.0.0"));
        // No row stores a contrast or a font family, so these two show that fields missing from a
        // record are filled from the defaults.
        QCOMPARE(store.settings().contrast, QStringLiteral("high"));
        QCOMPARE(store.settings().fontFamily, QStringLiteral("Inter Variable"));

        // What the next start finds on disk.
        const LocalStorage reread(storagePath());
        const auto onDisk = reread.getItem(QStringLiteral("app-settings"));
        QCOMPARE(onDisk.has_value(), keyKept);
        if (keyKept)
            QCOMPARE(parsed(onDisk).value(QStringLiteral("version")).toString(), QStringLiteral("1.0.0"));
        // The probe key must not outlive the construction of the store, or it would stay in the
        // user's file.
        QVERIFY(!reread.keys().contains(QStringLiteral("__talmir_storage_probe__")));
    }

    void changesAreMergedStoredAndReset()
    {
        LocalStorage storage(storagePath());
        DisplaySettingsStore store(&storage);
        QSignalSpy changed(&store, &DisplaySettingsStore::changed);
        QVERIFY(!store.canReset());

        store.setField(QStringLiteral("fontSize"), 18);
        QCOMPARE(store.settings().fontSize, 18);
        QCOMPARE(store.settings().mode, QStringLiteral("light")); // the other fields stay
        QVERIFY(store.canReset());
        // A fresh LocalStorage reads the file, not the memory of the first one, which proves that
        // setField wrote at once.
        QCOMPARE(parsed(LocalStorage(storagePath()).getItem(QStringLiteral("app-settings")))
                     .value(QStringLiteral("fontSize"))
                     .toInt(),
            18);

        // The next start keeps it (same version).
        LocalStorage again(storagePath());
        QCOMPARE(DisplaySettingsStore(&again).settings().fontSize, 18);

        store.reset();
        QCOMPARE(store.settings(), DisplaySettings {});
        QVERIFY(!store.canReset());
        // reset() deletes the key instead of storing the defaults, so the next start behaves like
        // a first one.
        QVERIFY(!LocalStorage(storagePath()).getItem(QStringLiteral("app-settings")));
        // One signal from setField and one from reset.
        QCOMPARE(changed.size(), 2);

        // A new version of the program starts over from its own defaults.
        store.setField(QStringLiteral("fontSize"), 20);
        DisplaySettings next;
        next.version = QStringLiteral("1.1.0");
        LocalStorage upgraded(storagePath());
        // The second argument supplies both the defaults and the version to match. The file says
        // 1.0.0 and next says 1.1.0, so the stored 20 gives way to 16.
        DisplaySettingsStore newer(&upgraded, next);
        QCOMPARE(newer.settings().fontSize, 16);
        QCOMPARE(newer.settings().version, QStringLiteral("1.1.0"));
    }

    void unusableStorageLeavesTheDefaults()
    {
        // Its folder does not exist: every write fails.
        LocalStorage broken(dir.filePath(QStringLiteral("missing/storage.json")));
        DisplaySettingsStore store(&broken);
        QVERIFY(!store.storageUsable());
        QCOMPARE(store.settings(), DisplaySettings {});
        store.setField(QStringLiteral("fontSize"), 18); // kept in memory only
        QCOMPARE(store.settings().fontSize, 18);
        // The failed write must not show up in the storage's own keys either.
        QVERIFY(broken.keys().isEmpty());

        DisplaySettingsStore none(nullptr);
        QCOMPARE(none.settings(), DisplaySettings {});
    }

    void themeMode()
    {
        LocalStorage storage(storagePath());
        QCOMPARE(readThemeMode(&storage), ThemeMode::Light);
        storage.setItem(QStringLiteral("theme-mode"), QStringLiteral("dark"));
        QCOMPARE(readThemeMode(&storage), ThemeMode::Dark);
        storeThemeMode(&storage, ThemeMode::Light);
        QCOMPARE(storage.getItem(QStringLiteral("theme-mode")), QStringLiteral("light"));
        QCOMPARE(readThemeMode(nullptr), ThemeMode::Light);
    }

    void fullScreenPreference_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::newRow("absent") << std::optional<QString>() << std::optional<bool>();
        QTest::newRow("1") << std::optional<QString>("1") << std::optional<bool>(true);
        QTest::newRow("0") << std::optional<QString>("0") << std::optional<bool>(false);
        // Stored text other than "1" reads as false, not as absent, so it still overrides the
        // window's state at start.
        QTest::newRow("other text") << std::optional<QString>("true") << std::optional<bool>(false);
    }

    void fullScreenPreference()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<bool>, expected);
        LocalStorage storage(storagePath());
        if (stored)
            storage.setItem(QStringLiteral("pos.fullscreen"), *stored);
        QCOMPARE(readFullscreenPreference(&storage), expected);

        // At start the stored preference, when there is one, is applied to the window.
        FakeWindow window { .fullScreen = true };
        // The window begins in full screen, so an absent preference leaves true with 0 changes,
        // "1" sets true again with 1 change, and "0" ends in false with 1 change.
        restoreFullscreen(window.service(), &storage);
        QCOMPARE(window.fullScreen, expected.value_or(true));
        // Only the count separates "absent" from "1", since both end in full screen.
        QCOMPARE(window.changes, expected ? 1 : 0);
    }

    void f11TogglesAndRemembers()
    {
        LocalStorage storage(storagePath());
        QCOMPARE(readFullscreenPreference(&storage), std::nullopt);
        FakeWindow window;
        toggleFullscreen(window.service(), &storage);
        QVERIFY(window.fullScreen);
        // The stored text is the state reached by the toggle, not the one it started from.
        QCOMPARE(storage.getItem(QStringLiteral("pos.fullscreen")), QStringLiteral("1"));
        toggleFullscreen(window.service(), &storage);
        QVERIFY(!window.fullScreen);
        QCOMPARE(storage.getItem(QStringLiteral("pos.fullscreen")), QStringLiteral("0"));

        // A refused change leaves the preference as it was.
        window.refuses = true;
        // The call must swallow the window's exception. It also has to change the window before
        // storing: in the other order the preference would already say "1".
        toggleFullscreen(window.service(), &storage);
        QVERIFY(!window.fullScreen);
        QCOMPARE(storage.getItem(QStringLiteral("pos.fullscreen")), QStringLiteral("0"));

        // Storage that fails does not undo the change nor throw.
        FakeWindow other;
        LocalStorage broken(dir.filePath(QStringLiteral("missing/storage.json")));
        applyFullscreen(other.service(), &broken, true);
        QVERIFY(other.fullScreen);
    }
};

QTEST_GUILESS_MAIN(TestDisplaySettings)
#include "test_display_settings.moc"
