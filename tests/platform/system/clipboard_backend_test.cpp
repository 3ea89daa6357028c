// The clipboard chosen at start on a Wayland desktop without data-control (no
// compositor answers here): Qt runs on X11 through Xwayland whenever there is
// one, as only there does the program see other programs' copies.

#include "platform/ClipboardBackend.h"

#include <QtTest>

// Rows give the QT_QPA_PLATFORM value set before choosing, the DISPLAY value, the platform
// variable expected afterwards and the backend kind expected; an empty DISPLAY is the case without
// Xwayland.
class ClipboardBackendTest : public QObject {
    Q_OBJECT
private slots:
    void withoutDataControlQtRunsOnXwayland_data()
    {
        QTest::addColumn<QByteArray>("asked");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<ClipboardBackend::Kind>("kind");
        QTest::newRow("nothing asked") << QByteArray() << QByteArray(":42") << QByteArray("xcb")
                                       << ClipboardBackend::Kind::X11;
        QTest::newRow("Wayland asked") << QByteArray("wayland") << QByteArray(":42") << QByteArray("xcb")
                                       << ClipboardBackend::Kind::X11;
        QTest::newRow("Wayland first in a list") << QByteArray("wayland;xcb") << QByteArray(":42")
                                                 << QByteArray("xcb") << ClipboardBackend::Kind::X11;
        // The offscreen platform is left alone although the backend kind is still X11, since kind
        // and platform variable are checked apart.
        QTest::newRow("offscreen stays") << QByteArray("offscreen") << QByteArray(":42") << QByteArray("offscreen")
                                         << ClipboardBackend::Kind::X11;
        QTest::newRow("no Xwayland") << QByteArray("wayland") << QByteArray() << QByteArray("wayland")
                                     << ClipboardBackend::Kind::QtClipboard;
    }
    void withoutDataControlQtRunsOnXwayland()
    {
        QFETCH(QByteArray, asked);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, platform);
        QFETCH(ClipboardBackend::Kind, kind);
        // No compositor serves this WAYLAND_DISPLAY, so choose() finds no data-control.
        qputenv("WAYLAND_DISPLAY", "quillo-test-no-compositor");
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", asked);
        const ClipboardBackend backend = ClipboardBackend::choose();
        QCOMPARE(backend.kind(), kind);
        // choose() may rewrite QT_QPA_PLATFORM, turning wayland and wayland;xcb into xcb, so the
        // variable is read back after the call.
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), platform);
        // Every row, X11 or Qt clipboard, must come with a limitation text.
        QVERIFY(!backend.limitation().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ClipboardBackendTest)
#include "clipboard_backend_test.moc"
