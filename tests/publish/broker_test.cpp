// The headless recorder publishing to a real broker (Debian's mosquitto) on a free port: a
// broker restarted mid-run loses no sample, an unreachable one keeps them for the next
// start, and a refusal or a malformed address stop the program with the reason.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <set>

#include "app/publish/publish.h"
#include "tests/headless/headlessfixture.h"
#include "tests/support/freeport.h"

namespace zrvlog {
namespace {

bool accepting(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

QString program(const char* name) {
  return QStandardPaths::findExecutable(
      QLatin1String(name),
      {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/sbin")});
}

class BrokerTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (program("mosquitto").isEmpty() || program("mosquitto_sub").isEmpty())
      GTEST_SKIP() << "mosquitto and mosquitto_sub are not installed (scripts/install-deps)";
    port = zrvtest::freeLoopbackPort();
    ASSERT_GT(port, 0);
    url = QStringLiteral("mqtt://127.0.0.1:%1/lab/bench1").arg(port);
  }
  void TearDown() override {
    for (QProcess* p : {&broker, &subscriber})
      if (p->state() != QProcess::NotRunning) {
        p->terminate();
        p->waitForFinished(5000);
      }
    HeadlessTest::TearDown();
  }
  /// Starts the broker; it keeps its sessions and queued messages across a restart.
  void startBroker(const QString& extra = {}) {
    QFile conf(path("mosquitto.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // Started as root, the broker would become another user who cannot read the test's folder.
    const passwd* me = ::getpwuid(::geteuid());
    conf.write(QStringLiteral("listener %1 127.0.0.1\nuser %4\npersistence true\n"
                              "persistence_location %2/\n%3")
                   .arg(port)
                   .arg(dir.path(),
                        extra.isEmpty() ? QStringLiteral("allow_anonymous true\n") : extra,
                        QString::fromLocal8Bit(me ? me->pw_name : "root"))
                   .toUtf8());
    conf.close();
    broker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    broker.start(program("mosquitto"), {QStringLiteral("-c"), conf.fileName()});
    ASSERT_TRUE(broker.waitForStarted(5000));
    QDeadlineTimer until(10000);
    while (!accepting(port) && !until.hasExpired())
      QThread::msleep(20);
    ASSERT_TRUE(accepting(port)) << "the broker did not start";
  }
  void stopBroker() {
    broker.terminate();
    ASSERT_TRUE(broker.waitForFinished(10000));
  }
  /// A subscriber with a session the broker keeps (QoS 1): it misses nothing across a restart.
  void subscribe() {
    subscriber.start(program("mosquitto_sub"),
                     {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                      QString::number(port), QStringLiteral("-q"), QStringLiteral("1"),
                      QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("zrvtest-sub"),
                      QStringLiteral("-t"), QStringLiteral("lab/+/samples")});
    ASSERT_TRUE(subscriber.waitForStarted(5000));
    QThread::msleep(300);  // subscribed before anything is published
  }
  /// Reads what the subscriber got until `count` distinct keys came or time is up.
  void collect(std::size_t count, int ms = 30000) {
    QDeadlineTimer until(ms);
    while (keys.size() < count && !until.hasExpired()) {
      subscriber.waitForReadyRead(200);
      while (subscriber.canReadLine()) {
        const QJsonDocument doc = QJsonDocument::fromJson(subscriber.readLine());
        ASSERT_TRUE(doc.isArray());
        for (const QJsonValue v : doc.array()) {
          keys.insert(v[QStringLiteral("key")].toString());
          ++received;
        }
      }
    }
  }
  /// The keys a run of `samples` samples has, whatever its run id.
  static std::set<QString> runKeys(const std::set<QString>& got, std::size_t samples) {
    std::set<QString> want;
    if (got.empty()) return want;
    const QString run = got.begin()->section(QLatin1Char('-'), 0, 0);
    for (std::size_t i = 0; i < samples; ++i)
      want.insert(run + QLatin1Char('-') + QString::number(i));
    return want;
  }
  std::size_t csvRows(const QString& file) {
    return std::size_t(std::max<qsizetype>(0, fileBytes(file).count('\n') - 1));
  }

  int port = 0;
  QString url;
  QProcess broker, subscriber;
  std::set<QString> keys;
  std::size_t received = 0;
};

TEST_F(BrokerTest, RestartedMidRunEverySampleArrivesOnce) {
  ASSERT_NO_FATAL_FAILURE(startBroker());
  ASSERT_NO_FATAL_FAILURE(subscribe());
  QProcess logger;
  start(logger, {QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("sim"),
                 QStringLiteral("--interval"), QStringLiteral("0.01"), QStringLiteral("--stop"),
                 QStringLiteral("4"), QStringLiteral("--quiet"), QStringLiteral("--publish"), url,
                 QStringLiteral("--csv"), path("run.csv")});
  QThread::msleep(1200);
  stopBroker();
  QThread::msleep(1000);  // samples of this second wait in the outbox
  ASSERT_NO_FATAL_FAILURE(startBroker());
  const Outcome outcome = finish(logger);
  ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
  const std::size_t rows = csvRows(path("run.csv"));
  ASSERT_GT(rows, 100u);
  collect(rows);
  EXPECT_EQ(keys, runKeys(keys, rows)) << "received " << received << " for " << rows;
  EXPECT_GE(received, rows);  // at least once; the keys drop the duplicates
  EXPECT_TRUE(QDir(path("data/ZRVLOG/outbox/127.0.0.1_%1_lab_bench1").arg(port))
                  .entryList({QStringLiteral("*.json")}, QDir::Files)
                  .isEmpty())
      << "delivered messages stay in the outbox";
}

TEST_F(BrokerTest, UnreachableAtStartWarnsAndTheNextStartDelivers) {
  const QStringList args{QStringLiteral("--headless"), QStringLiteral("--port"),
                         QStringLiteral("sim"),        QStringLiteral("--interval"),
                         QStringLiteral("0.02"),       QStringLiteral("--stop"),
                         QStringLiteral("0.5"),        QStringLiteral("--quiet"),
                         QStringLiteral("--publish"),  url,
                         QStringLiteral("--csv"),      path("first.csv")};
  Outcome first = run(args);
  ASSERT_EQ(first.status, 0) << first.err.toStdString();
  EXPECT_TRUE(first.err.contains(QStringLiteral("cannot be reached"))) << first.err.toStdString();
  EXPECT_TRUE(first.err.contains(QStringLiteral("wait in the outbox"))) << first.err.toStdString();
  const std::size_t firstRows = csvRows(path("first.csv"));

  ASSERT_NO_FATAL_FAILURE(startBroker());
  ASSERT_NO_FATAL_FAILURE(subscribe());
  QStringList again = args;
  again.last() = path("second.csv");
  const Outcome second = run(again);
  ASSERT_EQ(second.status, 0) << second.err.toStdString();
  EXPECT_TRUE(second.err.contains(QStringLiteral("of an earlier run"))) << second.err.toStdString();
  const std::size_t rows = firstRows + csvRows(path("second.csv"));
  collect(rows);
  EXPECT_EQ(keys.size(), rows);
}

// A private CA and a broker certificate for 127.0.0.1 signed by it, and a second CA that
// signed nothing of the broker's; false when openssl is missing.
bool makeCertificates(const QString& folder) {
  const QString openssl = program("openssl");
  if (openssl.isEmpty()) return false;
  QFile ext(folder + QStringLiteral("/ext.cnf"));
  if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
    return false;
  ext.close();
  const QString ec = QStringLiteral("-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes");
  const QStringList steps = {
      QStringLiteral("req -x509 %1 -keyout ca.key -out ca.crt -days 2 -subj /CN=zrvtest-ca")
          .arg(ec),
      QStringLiteral("req -x509 %1 -keyout other.key -out other.crt -days 2 -subj /CN=other-ca")
          .arg(ec),
      QStringLiteral("req %1 -keyout server.key -out server.csr -subj /CN=127.0.0.1").arg(ec),
      QStringLiteral("x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
                     "-out server.crt -days 2 -extfile ext.cnf"),
  };
  for (const QString& step : steps) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(openssl, step.split(QLatin1Char(' ')));
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
      ADD_FAILURE() << "openssl " << step.toStdString() << ": " << p.readAll().toStdString();
      return false;
    }
  }
  return true;
}

// A broker with a user and a password, on a plain and a TLS listener (a private CA).
TEST_F(BrokerTest, BadAddressesAndRefusalsEndTheProgram) {
  const QString passwords = path("passwords");
  QFile(passwords).open(QIODevice::WriteOnly);
  QProcess make;
  make.start(program("mosquitto_passwd"),
             {QStringLiteral("-b"), passwords, QStringLiteral("ann"), QStringLiteral("right")});
  ASSERT_TRUE(make.waitForFinished(10000));
  ASSERT_EQ(make.exitCode(), 0);
  if (!makeCertificates(dir.path())) GTEST_SKIP() << "openssl is not installed";
  const int tlsPort = zrvtest::freeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(
      startBroker(QStringLiteral("allow_anonymous false\npassword_file %1\n"
                                 "listener %2 127.0.0.1\ncafile %3\ncertfile %4\nkeyfile %5\n")
                      .arg(passwords)
                      .arg(tlsPort)
                      .arg(path("ca.crt"), path("server.crt"), path("server.key"))));
  QDeadlineTimer until(10000);
  while (!accepting(tlsPort) && !until.hasExpired())
    QThread::msleep(20);
  const QString withUser = QStringLiteral("mqtt://ann@127.0.0.1:%1/lab/b").arg(port);
  const QString overTls = QStringLiteral("mqtts://ann@127.0.0.1:%1/lab/tls").arg(tlsPort);
  struct Case {
    QString url;
    const char* password;
    int status;
    QString says;
  };
  const Case cases[] = {
      {QStringLiteral("mqtt://127.0.0.1:%1").arg(port), "", 2, QStringLiteral("topic")},
      {QStringLiteral("mqtt://ann:right@127.0.0.1/lab/b"), "", 2, QStringLiteral("password")},
      {QStringLiteral("mqtt://127.0.0.1/lab/b --publish-outbox 0"), "", 2,
       QStringLiteral("--publish-outbox takes megabytes")},
      {withUser + QStringLiteral(" --publish-ca ") + path("ca.crt"), "right", 2,
       QStringLiteral("a private CA goes with an mqtts:// broker")},
      {overTls + QStringLiteral(" --publish-ca ") + path("missing.crt"), "right", 2,
       QStringLiteral("cannot read the CA file")},
      {withUser, "wrong", 1, QStringLiteral("the broker mqtt://127.0.0.1:%1 refused").arg(port)},
      {QStringLiteral("mqtt://127.0.0.1:%1/lab/b").arg(port), "", 1, QStringLiteral("refused")},
      {overTls + QStringLiteral(" --publish-ca ") + path("other.crt"), "right", 1,
       QStringLiteral("the broker mqtts://127.0.0.1:%1 refused: its certificate cannot be "
                      "trusted with the CA %2")
           .arg(tlsPort)
           .arg(path("other.crt"))},
      {withUser, "right", 0, QStringLiteral("published to")},
      {overTls + QStringLiteral(" --publish-ca ") + path("ca.crt"), "right", 0,
       QStringLiteral("published to mqtts://127.0.0.1:%1/lab/tls").arg(tlsPort)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    QProcess p;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("ZRVLOG_MQTT_PASSWORD"), QLatin1String(c.password));
    p.setProcessEnvironment(env);
    p.start(
        binary("zrvlog"),
        QStringList{QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("sim"),
                    QStringLiteral("--interval"), QStringLiteral("0.05"), QStringLiteral("--stop"),
                    QStringLiteral("0.2"), QStringLiteral("--quiet"), QStringLiteral("--publish")} +
            c.url.split(QLatin1Char(' ')));
    const Outcome outcome = finish(p);
    EXPECT_EQ(outcome.status, c.status) << outcome.err.toStdString();
    EXPECT_TRUE((outcome.err + outcome.out).contains(c.says)) << outcome.err.toStdString();
  }
  // The window's "Test connection" asks the same broker and says its answer in plain words.
  const struct {
    QString url, ca;
    const char* password;
    bool ok;
    QString says;
  } trials[] = {
      {withUser,
       {},
       "right",
       true,
       QStringLiteral("The broker at mqtt://127.0.0.1:%1 accepted the connection as ann.")
           .arg(port)},
      {withUser,
       {},
       "wrong",
       false,
       QStringLiteral("refused the connection as ann: not authorised")},
      {overTls, path("ca.crt"), "right", true, QStringLiteral("accepted the connection")},
      {overTls, path("other.crt"), "right", false,
       QStringLiteral("was reached, but its certificate cannot be trusted with the CA")},
      {QStringLiteral("mqtt://127.0.0.1:%1/lab/b").arg(zrvtest::freeLoopbackPort()),
       {},
       "",
       false,
       QStringLiteral("No broker answers at mqtt://127.0.0.1:")},
  };
  for (const auto& t : trials) {
    SCOPED_TRACE(t.url.toStdString());
    std::string why;
    const auto url = publish::parseBrokerUrl(t.url.toStdString(), &why);
    ASSERT_TRUE(url) << why;
    publish::PublisherOptions options;
    options.url = *url;
    options.password = t.password;
    options.caFile = t.ca.toStdString();
    const publish::TrialResult r = publish::tryBroker(options, std::chrono::seconds(5));
    EXPECT_EQ(r.ok, t.ok) << r.message;
    EXPECT_TRUE(QString::fromStdString(r.message).contains(t.says)) << r.message;
  }

  // What went over TLS is read back over TLS: the run's retained settings.
  QProcess reader;
  reader.start(
      program("mosquitto_sub"),
      {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
       QString::number(tlsPort), QStringLiteral("--cafile"), path("ca.crt"), QStringLiteral("-u"),
       QStringLiteral("ann"), QStringLiteral("-P"), QStringLiteral("right"), QStringLiteral("-t"),
       QStringLiteral("lab/tls/meta"), QStringLiteral("-C"), QStringLiteral("1"),
       QStringLiteral("-W"), QStringLiteral("10")});
  ASSERT_TRUE(reader.waitForFinished(15000));
  const QJsonDocument meta = QJsonDocument::fromJson(reader.readAllStandardOutput());
  EXPECT_EQ(meta[QStringLiteral("interval_ms")].toInt(), 50) << meta.toJson().toStdString();
  EXPECT_EQ(meta[QStringLiteral("channels")].toArray().size(), 5);
}

// The README's subscriber: every sample once in SQLite, with a reading per channel.
TEST_F(BrokerTest, PythonSubscriberStoresEverySampleInSqlite) {
  const QString python = QStringLiteral("/usr/bin/python3");
  QProcess probe;
  probe.start(python, {QStringLiteral("-c"), QStringLiteral("import paho.mqtt.client")});
  if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
    GTEST_SKIP() << "Debian's python3-paho-mqtt is not installed (scripts/install-deps)";
  ASSERT_NO_FATAL_FAILURE(startBroker());
  const QString script = qEnvironmentVariable("ZRV_TEST_DATA") +
                         QStringLiteral("/../../tools/subscriber/store_samples.py");
  const QString db = path("samples.db");
  QProcess store;
  store.setProcessChannelMode(QProcess::ForwardedChannels);
  store.start(python,
              {script, QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
               QStringLiteral("--port"), QString::number(port), QStringLiteral("--db"), db});
  ASSERT_TRUE(store.waitForStarted(5000));
  // Its subscription is in place once it has made its tables.
  const auto count = [&](const char* sql) {
    QProcess q;
    q.start(python, {QStringLiteral("-c"),
                     QStringLiteral("import sqlite3,sys;print(sqlite3.connect(sys.argv[1])"
                                    ".execute(sys.argv[2]).fetchone()[0])"),
                     db, QLatin1String(sql)});
    q.waitForFinished(10000);
    return q.exitCode() == 0 ? q.readAllStandardOutput().trimmed().toLongLong() : -1;
  };
  QDeadlineTimer ready(10000);
  while (count("SELECT COUNT(*) FROM samples") < 0 && !ready.hasExpired())
    QThread::msleep(100);
  QThread::msleep(500);
  const Outcome outcome =
      run({QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("sim"),
           QStringLiteral("--interval"), QStringLiteral("0.02"), QStringLiteral("--stop"),
           QStringLiteral("0.5"), QStringLiteral("--channels"), QStringLiteral("3"),
           QStringLiteral("--quiet"), QStringLiteral("--publish"), url, QStringLiteral("--csv"),
           path("run.csv")});
  ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
  const long long rows = static_cast<long long>(csvRows(path("run.csv")));
  QDeadlineTimer until(20000);
  while (count("SELECT COUNT(*) FROM samples") < rows && !until.hasExpired())
    QThread::msleep(100);
  store.terminate();
  store.waitForFinished(5000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples"), rows);
  EXPECT_EQ(count("SELECT COUNT(*) FROM readings WHERE unit = 'V'"), rows * 3);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT logger) FROM samples"), 1);
}

}  // namespace
}  // namespace zrvlog
