// The composer's attachments uploaded to the test chat server over real TLS:
// progress while the bytes go out, and a message whose links the server
// resolves to the very same files.
#include "core/direct_transport.h"
#include "core/draft_uploads.h"
#include "core/session.h"
#include "core/upload.h"

#include "qt_print.h"

#include <run_task.h>
#include <server_session.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace pellix;
using namespace pellix::testing;

namespace {

QCoro::Task<void> keep(std::shared_ptr<QStringList> sent, QString text) {
  sent->append(text);
  co_return;
}

}  // namespace

using UploadToTestServer = SignedInServer;

TEST_F(UploadToTestServer, ProgressThenAMessageWithResolvableLinks) {
  // A file big enough to go out in many chunks, and one with a name that
  // needs care in a link.
  QTemporaryDir dir;
  QByteArray big(3 * 1024 * 1024 + 17, '\0');
  for (char& b : big) b = static_cast<char>(QRandomGenerator::global()->bounded(256));
  const QByteArray small = QByteArrayLiteral("Итого: 42\n");
  const QString bigPath = dir.filePath(QStringLiteral("archive.bin"));
  const QString smallPath = dir.filePath(QStringLiteral("Смета [черновик] v2.txt"));
  for (const auto& [path, bytes] : {std::pair{bigPath, big}, std::pair{smallPath, small}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  DraftUploads list;
  list.add(describeOutgoing({bigPath, smallPath}, kMaxAttachments), kMaxUploadBytes);
  ASSERT_EQ(list.items().size(), 2);
  ASSERT_FALSE(list.hasErrors());
  std::vector<qint64> progress;
  QObject::connect(&list, &DraftUploads::changed, [&] {
    const OutgoingPtr first = list.items().value(0);
    if (first && first->transfer && (progress.empty() || progress.back() != first->sent))
      progress.push_back(first->sent);
  });

  auto sent = std::make_shared<QStringList>();
  const bool done = runTask(list.submit(
      *session, QStringLiteral("Файлы к встрече  "), [sent](QString text) { return keep(sent, std::move(text)); },
      10000));
  ASSERT_TRUE(done);
  EXPECT_TRUE(list.items().isEmpty());
  EXPECT_FALSE(list.busy());

  // Progress rose step by step to the whole file.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LT(progress[progress.size() - 2], big.size());

  // The message: the text, then one link per line, each of which the server
  // resolves to the file that was picked.
  ASSERT_EQ(sent->size(), 1);
  const QStringList lines = sent->first().split(u'\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("Файлы к встрече"));
  static const QRegularExpression link(QStringLiteral("^\\[([^\\]]+)\\]\\((/user_uploads/[^)]+)\\)$"));
  const QByteArray* expected[] = {&big, &small};
  const QString names[] = {QStringLiteral("archive.bin"), QStringLiteral("Смета (черновик) v2.txt")};
  for (int i = 0; i < 2; ++i) {
    const auto match = link.match(lines[i + 1]);
    ASSERT_TRUE(match.hasMatch()) << lines[i + 1].toStdString();
    EXPECT_EQ(match.captured(1), names[i]);
    const auto upload = Upload::parse(origin, match.captured(2));
    ASSERT_TRUE(upload) << lines[i + 1].toStdString();
    const FileResult file = runTask(session->file(upload->uri, kMaxFileLimit, std::make_shared<Transfer>()));
    EXPECT_EQ(file.bytes, *expected[i]) << lines[i + 1].toStdString();
  }
}
