#include "platform/awaiters.h"

#include "core_await.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace talmir;
using talmir::test::await;
using namespace std::chrono_literals;

class TestAwaiters : public QObject
{
    Q_OBJECT

private slots:
    // A pause resumes on the event loop, never inside the caller; a zero one on the loop's next turn. The
    // coroutine ends inside the timer's own signal, which must not take the timer down with it.
    void pausesResumeOnTheLoopInOrder()
    {
        QStringList order;
        QEventLoop loop;
        auto pause = [&](std::chrono::milliseconds duration, QString name) -> QCoro::Task<> {
            co_await sleepFor(duration);
            order.append(name);
            if (order.size() == 4)
                loop.quit();
        };
        auto late = pause(40ms, QStringLiteral("40 ms"));
        auto now = pause(0ms, QStringLiteral("0 ms"));
        auto negative = pause(-5ms, QStringLiteral("-5 ms"));
        order.append(QStringLiteral("caller"));
        QTimer::singleShot(10s, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(order,
            QStringList({ QStringLiteral("caller"), QStringLiteral("0 ms"), QStringLiteral("-5 ms"),
                QStringLiteral("40 ms") }));
    }

    // A server that takes the request and never answers: the reply ends only when the caller aborts it (as
    // the back-end client's time-out does), and a reply already finished does not wait again.
    void replyResumesWhenAbortedAndAtOnceWhenDone()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] { held.append(silent.nextPendingConnection()); });

        QNetworkAccessManager network;
        QNetworkReply* reply
            = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()))));
        QTimer::singleShot(100ms, reply, [reply] { reply->abort(); });
        int resumed = 0;
        bool finishedAtFirst = false;
        auto waitTwice = [&]() -> QCoro::Task<> {
            co_await replyFinished(reply);
            ++resumed;
            finishedAtFirst = reply->isFinished();
            co_await replyFinished(reply);
            ++resumed;
        };
        await(waitTwice());
        QCOMPARE(resumed, 2);
        QVERIFY(finishedAtFirst);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        reply->deleteLater();
    }
};

QTEST_GUILESS_MAIN(TestAwaiters)
#include "test_awaiters.moc"
