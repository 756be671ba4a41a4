// SPDX-License-Identifier: GPL-3.0-or-later
// Which firmware sources are taken: a mirror over https, this computer over
// plain http, a folder laid out like the server; never plain http across a
// network, nor a folder that is no copy of the server.
#include "firmwaresource.h"

#include <QTemporaryDir>
#include <QtTest>

class TestFirmwareSource : public QObject {
    Q_OBJECT
private slots:
    void sources_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("base"); // empty: refused
        QTest::newRow("a mirror") << "https://espelho.example/fw" << "https://espelho.example/fw/";
        QTest::newRow("this computer") << "http://127.0.0.1:8080/fw/" << "http://127.0.0.1:8080/fw/";
        QTest::newRow("this computer, IPv6") << "http://[::1]:8080/" << "http://[::1]:8080/";
        QTest::newRow("plain http across the network") << "http://192.168.0.10/fw/" << QString();
        QTest::newRow("plain http by a name") << "http://firmware.example/" << QString();
        QTest::newRow("another scheme") << "ftp://firmware.example/" << QString();
        QTest::newRow("a password across the network") << "http://ana:segredo@192.168.0.10/fw/" << QString();
    }

    void sources()
    {
        QFETCH(QString, text);
        QFETCH(QString, base);
        const road::FirmwareSource source = road::firmwareSource(text);
        QCOMPARE(source.ok(), !base.isEmpty());
        QCOMPARE(source.baseUrl, base);
        // Chosen by the owner: its redirects stay on its own server.
        QCOMPARE(source.chosen, source.ok());
        QVERIFY2(!source.error.contains(QStringLiteral("segredo")), qPrintable(source.error));
        if (source.ok())
            QCOMPARE(source.probeUrl, base + QStringLiteral("data.json"));
    }

    // A folder counts only with data.json in it, named as a path or file://.
    void folders()
    {
        QTemporaryDir dir;
        QVERIFY(!road::firmwareSource(dir.path()).ok());
        QVERIFY(road::firmwareSource(dir.path()).error.contains(QStringLiteral("data.json")));
        QVERIFY(!road::firmwareSource(dir.filePath(QStringLiteral("nowhere"))).ok());
        QFile description(dir.filePath(QStringLiteral("data.json")));
        QVERIFY(description.open(QIODevice::WriteOnly));
        description.close();
        const QString base = QUrl::fromLocalFile(dir.path()).toString() + QLatin1Char('/');
        QCOMPARE(road::firmwareSource(dir.path()).baseUrl, base);
        QCOMPARE(road::firmwareSource(base).baseUrl, base);
        QVERIFY(road::firmwareSource(base).chosen);
        QVERIFY(road::firmwareSource(QString()).probeUrl.isEmpty()); // the maker's server keeps its probe
        QVERIFY(!road::firmwareSource(QString()).chosen);
    }
};

QTEST_GUILESS_MAIN(TestFirmwareSource)
#include "tst_firmwaresource.moc"
