// The promotional picture: a document names a picture between "二维码" and "码维二"; it is
// fetched from a loopback HTTPS server off the GUI thread and shown with the label.
#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

#include "GuiFixture.h"
#include "GuiTests.h"
#include "gui/PromoPicture.h"
#include "service/ServiceConfig.h"
#include "support/TestCert.h"

namespace qingtong::guitest {

class PromoTest : public QObject {
    Q_OBJECT
    std::unique_ptr<httplib::SSLServer> server;
    // The server thread blocks in listen_after_bind until cleanupTestCase calls stop, and is
    // joined only after that.
    std::thread serverThread;
    int port = 0;
    // These counters are atomic because the request handlers raise them on the server thread while
    // the test reads them on the GUI thread; init sets them back to zero before each test.
    std::atomic<int> pictureRequests{0};
    std::atomic<int> pageRequests{0};
    std::unique_ptr<WindowRig> rig;

    // Encodes a 120 by 80 single-colour image as JPEG bytes in memory. initTestCase serves these
    // bytes as the body of /item/qr-01.jpg.
    static std::string jpeg()
    {
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(QColor(0x1f, 0x9e, 0x8f));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes.toStdString();
    }

    // Looks the widget up by object name under the window, so it yields null if the window has no
    // child of that name.
    QLabel* picture() const { return rig->window->findChild<QLabel*>(QStringLiteral("promoPicture")); }
    QLabel* label() const { return rig->window->findChild<QLabel*>(QStringLiteral("promoLabel")); }
    QWidget* list() const { return rig->window->listView(); }
    // The central widget's width is the room the list shares with the promo panel; the tests
    // compare the list's width against it.
    int listRoom() const { return rig->window->centralWidget()->width(); }

    // Starts the window with the document at `path` and waits for the step to end.
    bool runPromo(const std::string& path, bool expectShown)
    {
        ServiceConfig config;
        config.promoDocument = "https://127.0.0.1:" + std::to_string(port) + path;
        config.pictureHost = "127.0.0.1:" + std::to_string(port);
        setServiceConfig(config);
        // The spy is attached before start. leftOutWithoutConfiguration shows that the signal can
        // fire inside start itself, so a spy made afterwards could miss it.
        QSignalSpy finished(rig->window.get(), &MainWindow::promoFinished);
        rig->window->show();
        rig->window->start();
        // Gives the background fetch up to 15 seconds. If no promoFinished arrives in that time,
        // the helper reports failure.
        if (!finished.wait(15000))
            return false;
        // The signal's first argument tells whether the panel was shown; it must match what the
        // caller expected.
        return finished.first().first().toBool() == expectShown;
    }

private slots:
    void initTestCase()
    {
        const auto& cert = test::testCert();
        server = std::make_unique<httplib::SSLServer>(cert.certPath.c_str(), cert.keyPath.c_str());
        const std::string picture = jpeg();
        // Returns a handler that serves one fixed text. The captured pointer refers to a string
        // literal, which lives for the whole run.
        auto document = [](const char* body) {
            return [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "text/plain; charset=utf-8");
            };
        };
        // Only /doc/named puts a name between the marks. reversed has the marks the wrong way
        // round, touching has nothing between them, and no-picture names a picture that has no
        // route.
        server->Get("/doc/named", document("<p>扫码加群 二维码qr-01码维二 谢谢</p>"));
        server->Get("/doc/reversed", document("码维二qr-01二维码 only"));
        server->Get("/doc/touching", document("二维码码维二"));
        server->Get("/doc/no-picture", document("二维码missing码维二"));
        // The picture bytes are captured by value. Each request to this one route raises
        // pictureRequests, so requests for other picture names are not counted.
        server->Get("/item/qr-01.jpg", [this, picture](const httplib::Request&, httplib::Response& res) {
            ++pictureRequests;
            res.set_content(picture, "image/jpeg");
        });
        // One request per connection, so that stopping the server never waits on an idle one.
        server->set_keep_alive_max_count(1);
        server->Get("/page", [this](const httplib::Request&, httplib::Response& res) {
            ++pageRequests;
            res.set_content("<html></html>", "text/html");
        });
        // Binding first makes the port known before the thread starts; runPromo builds its URLs
        // from it.
        port = server->bind_to_any_port("127.0.0.1");
        QVERIFY(port > 0);
        serverThread = std::thread([this] { server->listen_after_bind(); });
    }
    void cleanupTestCase()
    {
        // stop must come before join, because listen_after_bind returns only once the server is
        // stopped.
        server->stop();
        serverThread.join();
        // Clears the configuration so later test cases do not point at a server that has gone.
        setServiceConfig(ServiceConfig{});
    }
    void init()
    {
        pictureRequests = 0;
        pageRequests = 0;
        // Each test gets a fresh window, so no state from start carries over between tests.
        rig = std::make_unique<WindowRig>();
    }
    void cleanup() { rig.reset(); }

    // The panel appears with the picture, and the list gives up the panel's width for it.
    void shownFromDocument()
    {
        QVERIFY(runPromo("/doc/named", true));
        QVERIFY(rig->window->promoPanel()->isVisible());
        QVERIFY(label()->isVisible());
        QVERIFY(picture()->isVisible());
        // The label text is compared exactly, leading blanks and blank lines included.
        QCOMPARE(label()->text(), u8("   纯带货交流群（禁止广告）\n\n   禁止割韭菜（纯交流）\n\n要的是抖音圈子！我们不做韭菜"));
        QCOMPARE(pictureRequests.load(), 1);
        const QPixmap shown = picture()->pixmap();
        QVERIFY(!shown.isNull());
        // The shown pixmap must fit a 240 by 240 box; the served image is 120 by 80.
        QVERIFY(shown.width() <= 240 && shown.height() <= 240);
        // QTRY_COMPARE lets the layout settle in the event loop. The list width plus the panel
        // width plus 5 must equal the central widget's width.
        QTRY_COMPARE(list()->width() + rig->window->promoPanel()->width() + 5, listRoom());
    }

    // No picture to show, whatever the reason: no panel, and the list keeps the whole width.
    void hiddenWithoutPicture_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("marks reversed") << u8("/doc/reversed");
        QTest::newRow("nothing between") << u8("/doc/touching");
        // No route exists for /doc/absent, so the server answers with an error rather than a
        // document.
        QTest::newRow("no document") << u8("/doc/absent");
        QTest::newRow("picture missing") << u8("/doc/no-picture");
    }
    void hiddenWithoutPicture()
    {
        QFETCH(QString, path);
        QVERIFY(runPromo(path.toStdString(), false));
        QVERIFY(!rig->window->promoPanel()->isVisible());
        QVERIFY(!label()->isVisible());
        QVERIFY(!picture()->isVisible());
        // The counter only counts /item/qr-01.jpg, so it stays at zero in every row, including the
        // one that names a missing picture.
        QCOMPARE(pictureRequests.load(), 0);
        QCOMPARE(list()->width(), listRoom());
    }

    // The hidden browser box fetches its page only when one is configured.
    void browserPage()
    {
        // The default configuration has no browserPage, so starting the window must send no page
        // request.
        ServiceConfig config;
        setServiceConfig(config);
        rig->window->start();
        rig->window->waitForBackgroundWork();
        QCOMPARE(pageRequests.load(), 0);

        // A new rig is needed because the first window has already been started.
        rig = std::make_unique<WindowRig>();
        config.browserPage = "https://127.0.0.1:" + std::to_string(port) + "/page";
        setServiceConfig(config);
        rig->window->start();
        rig->window->waitForBackgroundWork();
        // After the background work finishes, exactly one request has reached /page.
        QCOMPARE(pageRequests.load(), 1);
    }

    void leftOutWithoutConfiguration()
    {
        // With no promo document configured, QCOMPARE runs straight after start with no waiting.
        // This means promoFinished is emitted during start itself.
        setServiceConfig(ServiceConfig{});
        QSignalSpy finished(rig->window.get(), &MainWindow::promoFinished);
        rig->window->start();
        QCOMPARE(finished.size(), 1);
        QVERIFY(!rig->window->promoPanel()->isVisible());
    }

    // A remote name can not leave the picture folder, add a query or name another host.
    void pictureUrl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << u8("qr-01") << u8("https://h:1/item/qr-01.jpg");
        QTest::newRow("climbing") << u8("../../etc/x") << u8("https://h:1/item/..%2F..%2Fetc%2Fx.jpg");
        // Characters that would start a query, a user part or a fragment are percent-encoded, so
        // the name stays one path segment.
        QTest::newRow("query and host") << u8("a?b=@evil#c") << u8("https://h:1/item/a%3Fb%3D%40evil%23c.jpg");
        QTest::newRow("line break") << u8("a\r\nHost: x") << u8("https://h:1/item/a%0D%0AHost%3A%20x.jpg");
        QTest::newRow("chinese") << u8("码") << u8("https://h:1/item/%E7%A0%81.jpg");
    }
    void pictureUrl()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        // The name goes through utf8ToAnsi before promoPictureUrl. The Chinese row shows the
        // output percent-encoding the character's UTF-8 bytes.
        QCOMPARE(QString::fromStdString(promoPictureUrl("h:1", utf8ToAnsi(name.toStdString()))), url);
    }
};

} // namespace qingtong::guitest

using qingtong::guitest::PromoTest;
// Registers the Qt test class with the project's GUI test runner.
QINGTONG_GUI_TEST(PromoTest)

#include "PromoTest.moc"
