// readOffice against the real worker process and against misbehaving stand-ins.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "builders.h"
#include "documents/read_office.h"

namespace pellix {
namespace {

// Runs readOffice with a real child process and checks its result, its failures and that no
// process is left behind. A test passes bytes and a ReaderSetup to run, which pumps the Qt event
// loop until the coroutine in capture has filled an Outcome. Crashing, babbling and hanging
// programs take the place of the reader to provoke failures that good input cannot. The child
// checks read /proc, so they need Linux, and they expect no other child of the test process to be
// alive.
QByteArray fixture(const char* name) {
  QFile f(QString(PELLIX_FIXTURES) + "/" + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// The default limit of 45 seconds is far above what the tests need, so a quick failure cannot be
// mistaken for a timeout.
ReaderSetup setup(const char* program, int limitMs = 45'000) {
  return ReaderSetup{QString::fromUtf8(program), std::chrono::milliseconds(limitMs)};
}

struct Outcome {
  bool done = false;
  std::optional<FileIssue> issue;
  Office office;
};

// QCoro::waitFor drops exceptions; this keeps the issue.
QCoro::Task<> capture(QCoro::Task<Office> task, Outcome& outcome) {
  try {
    outcome.office = co_await std::move(task);
  } catch (FileIssue i) {
    outcome.issue = i;
  }
  // Set last on both paths, so the loop in run sees it only when the result or the issue is in
  // place.
  outcome.done = true;
}

// Runs readOffice to its end; the issue it failed with, or nothing.
std::optional<FileIssue> run(QByteArray bytes, FileKind kind, std::shared_ptr<Transfer> transfer, ReaderSetup s,
                             Office* out = nullptr) {
  // The coroutine writes to this local by reference while events are processed, so run must not
  // return before done is set.
  Outcome outcome;
  capture(readOffice(std::move(bytes), kind, std::move(transfer), std::move(s)), outcome);
  while (!outcome.done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (out) *out = std::move(outcome.office);
  return outcome.issue;
}

// Child processes of this test.
std::vector<pid_t> children() {
  // The first four fields of a stat file are pid, name, state and parent pid; entries of /proc
  // that are no process have no such file and drop out. An ended child stays listed until it has
  // been waited for, so an empty result also means that the worker was reaped.
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    pid_t ppid = 0;
    if (stat >> pid >> comm >> state >> ppid && ppid == getpid()) out.push_back(std::stoi(pid));
  }
  return out;
}

// Signal 0 sends nothing and only asks whether the pid exists. An ended but unreaped process still
// exists, so this too waits for the reaping.
bool gone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

TEST(ReadOffice, ParsesInTheWorker) {
  Office o;
  auto transfer = std::make_shared<Transfer>();
  EXPECT_EQ(run(fixture("writer.docx"), FileKind::docx, transfer, setup(PELLIX_READER), &o), std::nullopt);
  ASSERT_EQ(o.blocks.size(), 12u);
  EXPECT_EQ(o.blocks[2], WordBlock::paragraph("Отчёт о поездке", true));
  // After a finished call no abort handler may remain on the transfer, which is then used again
  // for the next document.
  EXPECT_FALSE(transfer->hasAbort());

  EXPECT_EQ(run(fixture("calc.xlsx"), FileKind::xlsx, transfer, setup(PELLIX_READER), &o), std::nullopt);
  ASSERT_EQ(o.sheets.size(), 2u);
  EXPECT_EQ(*o.sheets[0].cell(2, 2), "15.03.2023");
  EXPECT_TRUE(children().empty());
}

TEST(ReadOffice, IssuesOfTheParseAndOfTheCall) {
  auto fresh = [] { return std::make_shared<Transfer>(); };
  EXPECT_EQ(run(fixture("protected.xls"), FileKind::xls, fresh(), setup(PELLIX_READER)), FileIssue::encrypted);
  EXPECT_EQ(run(QByteArray("not a document"), FileKind::doc, fresh(), setup(PELLIX_READER)), FileIssue::invalid);
  // Empty input is reported as large, the same issue as a size out of range, and not as invalid.
  EXPECT_EQ(run(QByteArray(), FileKind::docx, fresh(), setup(PELLIX_READER)), FileIssue::large);
  EXPECT_EQ(run(QByteArray("x"), FileKind::pdf, fresh(), setup(PELLIX_READER)), FileIssue::unsupported);
  EXPECT_EQ(run(QByteArray("x"), FileKind::docx, fresh(), setup("/nonexistent/pellix-reader")), FileIssue::invalid);
  EXPECT_EQ(run(QByteArray("x"), FileKind::docx, fresh(), setup(FAKE_CRASH)), FileIssue::invalid);
  EXPECT_EQ(run(QByteArray("x"), FileKind::docx, fresh(), setup(FAKE_GARBAGE)), FileIssue::invalid);

  // Cancelled before the call begins: it must still end with the cancelled issue and leave no
  // process.
  auto cancelled = fresh();
  cancelled->cancel();
  EXPECT_EQ(run(fixture("writer.docx"), FileKind::docx, cancelled, setup(PELLIX_READER)), FileIssue::cancelled);
  EXPECT_TRUE(children().empty());
}

TEST(ReadOffice, HangingWorkerIsKilledAtItsLimit) {
  QElapsedTimer clock;
  clock.start();
  // The worker never answers, so the 300 ms limit has to end it. The bound of 5 seconds below
  // leaves room for a slow machine but stays far from the default limit.
  EXPECT_EQ(run(QByteArray("x"), FileKind::xls, std::make_shared<Transfer>(), setup(FAKE_HANG, 300)),
            FileIssue::complex);
  EXPECT_LT(clock.elapsed(), 5'000);
  EXPECT_TRUE(children().empty());
}

TEST(ReadOffice, CancelKillsTheWorkerAtOnce) {
  auto transfer = std::make_shared<Transfer>();
  pid_t worker = 0;
  qint64 killMs = -1;
  QElapsedTimer sinceCancel;
  // The timer can fire only once run processes events; by then the worker has had 300 ms to start.
  QTimer::singleShot(300, [&] {
    std::vector<pid_t> kids = children();
    ASSERT_EQ(kids.size(), 1u);
    worker = kids[0];
    sinceCancel.start();
    transfer->cancel();
    // This loop blocks the event loop on purpose. The worker must be killed and reaped without any
    // further event being handled in this thread, or the wait runs into its 1,000 ms and the check
    // on killMs fails.
    while (!gone(worker) && sinceCancel.elapsed() < 1000) {
    }
    killMs = sinceCancel.elapsed();
  });
  EXPECT_EQ(run(QByteArray("x"), FileKind::doc, transfer, setup(FAKE_HANG)), FileIssue::cancelled);
  qint64 answerMs = sinceCancel.elapsed();
  ASSERT_NE(worker, 0);
  EXPECT_TRUE(gone(worker));
  EXPECT_LT(killMs, 100);
  EXPECT_LT(answerMs, 100);
  EXPECT_FALSE(transfer->hasAbort());
}

TEST(ReadOffice, WorkerCapsItsAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs the whole address space";
#endif
  QProcess worker;
  worker.start(PELLIX_READER, {"docx"});
  ASSERT_TRUE(worker.waitForStarted());
  QThread::msleep(100);  // the cap is set before the first read
  // The worker is still waiting for input because its write channel is open, so its limits can be
  // read while it lives. Closing the channel afterwards lets it reach the end of input and exit.
  std::ifstream limits("/proc/" + std::to_string(worker.processId()) + "/limits");
  std::string line, cap;
  while (std::getline(limits, line)) {
    if (line.rfind("Max address space", 0) == 0) cap = line;
  }
  worker.closeWriteChannel();
  worker.waitForFinished();
  // 1,073,741,824 bytes is 1 GiB.
  EXPECT_NE(cap.find("1073741824"), std::string::npos) << cap;
}

TEST(ReadOffice, WorkerOutOfMemoryIsInvalid) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs the whole address space";
#endif
  // The worker under a far lower cap than its own: small documents still
  // fit, a part of 8 MB of text does not.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString wrapper = dir.filePath("limited-reader");
  {
    // The inner scope closes the script before it is started; a file still open for writing cannot
    // be executed on Linux.
    QFile script(wrapper);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The cap is 32 MiB. exec replaces the shell, so the process that readOffice started becomes
    // the reader itself, and "$@" hands on its arguments.
    script.write("#!/bin/sh\nexec prlimit --as=33554432 " PELLIX_READER " \"$@\"\n");
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  }
  const QByteArray program = wrapper.toUtf8();
  // The small document has to succeed first; otherwise the failure below could come from the
  // wrapper and not from the lack of memory.
  EXPECT_EQ(run(fixture("writer.docx"), FileKind::docx, std::make_shared<Transfer>(), setup(program.constData())),
            std::nullopt);

  QByteArray text;
  // The letter is Cyrillic and takes two bytes in UTF-8, so four million of them make 8,000,000
  // bytes. That is below the limit for one entry, so the failure comes from memory and not from a
  // size check.
  for (int i = 0; i < 4'000'000; ++i) text += "а";
  QByteArray large =
      QByteArray::fromStdString(test::docx("<w:p><w:r><w:t>" + text.toStdString() + "</w:t></w:r></w:p>"));
  EXPECT_EQ(run(large, FileKind::docx, std::make_shared<Transfer>(), setup(program.constData())), FileIssue::invalid);
}

}  // namespace
}  // namespace pellix

int main(int argc, char** argv) {
  // Must exist before the tests run, since the event loop and the child processes depend on it.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
