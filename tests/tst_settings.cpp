/*
 * Checks how settings texts and bare port names are parsed, from tables of accepted and refused
 * spellings. An accepted settings text goes through parseSettings() and back through
 * settingsText(), so parser and printer have to agree on one spelling. Refusal is an empty
 * optional, and a text is refused as a whole when one part of it is wrong.
 */
#include "settings.h"

#include <QtTest>

using torma::Parity;
using torma::PortSettings;

// Lets QTest keep the optional in a table column, which stores its values by meta-type. It has to
// stand at global scope before the first use of the column.
Q_DECLARE_METATYPE(std::optional<PortSettings>)

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void parsesSettingsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<PortSettings>>("expected");
        // The parameter type turns both a PortSettings and std::nullopt into the optional that the
        // column expects; streaming either directly would not match the column's type.
        auto row = [](const char *name, const char *text, std::optional<PortSettings> s) {
            QTest::newRow(name) << QString::fromLatin1(text) << s;
        };
        row("COM1 as the buttons give it", "COM1:9600,N,8,1", PortSettings{1, 9600, Parity::None, 8, 1});
        row("COM9", "COM9:9600,N,8,1", PortSettings{9, 9600, Parity::None, 8, 1});
        row("fallback with trailing colon", "COM2:9600,N,8,1:", PortSettings{2, 9600, Parity::None, 8, 1});
        row("port above 9", "COM12:115200,E,7,2", PortSettings{12, 115200, Parity::Even, 7, 2});
        row("slowest rate, odd, 5 bits", "COM3:110,O,5,1", PortSettings{3, 110, Parity::Odd, 5, 1});
        row("empty", "", std::nullopt);
        row("COM0", "COM0:9600,N,8,1", std::nullopt);
        row("no port number", "COM:9600,N,8,1", std::nullopt);
        row("leading zero", "COM01:9600,N,8,1", std::nullopt);
        row("lower case", "com1:9600,n,8,1", std::nullopt);
        // A well-formed number between two accepted rates is still refused: the rate must be a
        // standard one, not just lie in a range.
        row("non-standard rate", "COM1:9601,N,8,1", std::nullopt);
        row("rate too high", "COM1:230400,N,8,1", std::nullopt);
        row("unknown parity", "COM1:9600,M,8,1", std::nullopt);
        row("4 data bits", "COM1:9600,N,4,1", std::nullopt);
        row("9 data bits", "COM1:9600,N,9,1", std::nullopt);
        row("3 stop bits", "COM1:9600,N,8,3", std::nullopt);
        row("0 stop bits", "COM1:9600,N,8,0", std::nullopt);
        row("two trailing colons", "COM2:9600,N,8,1::", std::nullopt);
        row("trailing junk", "COM1:9600,N,8,1x", std::nullopt);
        row("missing stop bits", "COM1:9600,N,8", std::nullopt);
        row("spaces", "COM1: 9600,N,8,1", std::nullopt);
        row("a path instead of a port", "/dev/ttyS0:9600,N,8,1", std::nullopt);
        // 99999999999 is beyond a 32-bit int, so the conversion must fail and not wrap round to
        // some valid port.
        row("huge port number", "COM99999999999:9600,N,8,1", std::nullopt);
        row("minus port", "COM-1:9600,N,8,1", std::nullopt);
        row("minus zero port", "COM-0:9600,N,8,1", std::nullopt);
        // Read as a number, +1 would be the valid port 1, so only a check for the sign itself
        // refuses this row.
        row("plus port", "COM+1:9600,N,8,1", std::nullopt);
        row("minus rate", "COM1:-9600,N,8,1", std::nullopt);
        row("minus data bits", "COM1:9600,N,-8,1", std::nullopt);
        row("minus stop bits", "COM1:9600,N,8,-1", std::nullopt);
        row("minus zero stop bits", "COM1:9600,N,8,-0", std::nullopt);
    }
    void parsesSettingsText()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<PortSettings>, expected);
        const auto parsed = torma::parseSettings(text.toStdString());
        // QCOMPARE leaves the function on a mismatch, so below this line parsed holds a value
        // whenever expected does.
        QCOMPARE(parsed.has_value(), expected.has_value());
        if (expected) {
            QVERIFY(*parsed == *expected);
            // Printed back, it is the text it came from, less the colon at the end.
            QString back = text;
            // The fallback row comes back as "COM2:9600,N,8,1", because the closing colon is
            // accepted but not kept in PortSettings.
            if (back.endsWith(':'))
                back.chop(1);
            QCOMPARE(QString::fromStdString(torma::settingsText(*parsed)), back);
        }
    }

    void parsesPortName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("port"); // -1: refused
        QTest::newRow("COM1") << "COM1" << 1;
        // The highest port number taken; 256 in the next row is already refused.
        QTest::newRow("COM255") << "COM255" << 255;
        QTest::newRow("COM256") << "COM256" << -1;
        QTest::newRow("COM0") << "COM0" << -1;
        QTest::newRow("COM-1") << "COM-1" << -1;
        QTest::newRow("COM-0") << "COM-0" << -1;
        QTest::newRow("COM+3") << "COM+3" << -1;
        QTest::newRow("COM 3") << "COM 3" << -1;
        QTest::newRow("COM3 and more") << "COM3x" << -1;
    }
    void parsesPortName()
    {
        QFETCH(QString, name);
        QFETCH(int, port);
        QCOMPARE(torma::parsePortName(name.toStdString()).value_or(-1), port);
    }
};

QTEST_APPLESS_MAIN(TestSettings)
#include "tst_settings.moc"
