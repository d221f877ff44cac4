#include "platform/instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace talmir;

// One till per data folder.
class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void secondTillOnTheSameDataIsRefused()
    {
        QTemporaryDir data;
        QTemporaryDir other;
        QString refusal;
        auto first = InstanceLock::acquire(data.path(), &refusal);
        QVERIFY(first);
        QVERIFY(refusal.isEmpty());

        QVERIFY(!InstanceLock::acquire(data.path(), &refusal));
        QCOMPARE(refusal,
            QStringLiteral("TALMIR POS ya está abierto en este equipo con los datos de %1. Use esa ventana: dos cajas "
                           "sobre los mismos datos se pisarían las ventas.")
                .arg(QDir::toNativeSeparators(data.path())));
        // Another folder is another till.
        QVERIFY(InstanceLock::acquire(other.path(), nullptr));

        first.reset();
        QVERIFY(InstanceLock::acquire(data.path(), nullptr));
    }

    void lockOfAProgramThatIsGoneIsTakenOver()
    {
        QTemporaryDir data;
        QFile left(data.filePath(QLatin1String(InstanceLock::fileName)));
        QVERIFY(left.open(QIODevice::WriteOnly));
        // The lock a crashed till left: its process no longer exists. Qt names the machine by COMPUTERNAME on
        // Windows, and only a lock of this machine is ever taken over.
#ifdef Q_OS_WIN
        const QString machine = qEnvironmentVariable("COMPUTERNAME");
#else
        const QString machine = QSysInfo::machineHostName();
#endif
        left.write(QStringLiteral("2147483000\n%1\n%2\n").arg(QCoreApplication::applicationName(), machine).toUtf8());
        left.close();
        QVERIFY(InstanceLock::acquire(data.path(), nullptr));
    }

    void folderThatCannotBeWrittenIsExplained()
    {
        QString refusal;
        QVERIFY(!InstanceLock::acquire(QStringLiteral("/proc/no-such-folder"), &refusal));
        QVERIFY2(refusal.startsWith(QStringLiteral("No se pudo reservar la carpeta de datos")), qPrintable(refusal));
    }
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "test_instance_lock.moc"
