#include "db/database.h"
#include "db/migrations.h"
#include "temp_database.h"

#include <QTest>

using namespace talmir;

class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void freshDatabaseHasEveryTable()
    {
        test::TempDatabase temp;
        const auto rows
            = temp.db().select(QStringLiteral("SELECT count(*) AS n FROM sqlite_schema WHERE type = 'table'"));
        QCOMPARE(rows.constFirst().value(QStringLiteral("n")).toLongLong(), 46);
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"
