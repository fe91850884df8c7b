// The signature check on files made by real producers (see
// tests/fixtures/files/make-fixtures.sh).
#include "core/upload.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace pellix;

namespace {

// ADD_FAILURE records the problem without leaving the function, so an unopened file yields empty
// bytes. The recorded failure matters because empty bytes count as invalid, which some cases below
// expect.
QByteArray fixture(const char* name) {
  QFile file(QStringLiteral(PELLIX_FIXTURES "/") + QString::fromUtf8(name));
  if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing fixture " << name;
  return file.readAll();
}

// Turns the thrown FileIssue into a value that the tables can compare; nullopt means the bytes
// were accepted. Exceptions of other types pass through to the test.
std::optional<FileIssue> check(const QByteArray& bytes, const char* mime, const char* extension) {
  try {
    checkBytes(FileResult{bytes, QString::fromUtf8(mime)}, QString::fromUtf8(extension));
  } catch (FileIssue issue) {
    return issue;
  }
  return std::nullopt;
}

}  // namespace

TEST(CheckBytes, RealFilesOfEveryKindPass) {
  struct Case {
    const char* file;
    const char* extension;
    const char* mime;
  };
  // Extensions and media types are compared without case, and parameters or spaces around a media
  // type are ignored. An empty or generic type, such as octet-stream or force-download, leaves the
  // decision to the bytes and the extension.
  const Case cases[] = {
      {"note.docx", "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"note.docx", "DOCX", "application/zip"},
      {"note.doc", "doc", "application/msword"},
      {"budget.xlsx", "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"budget.xls", "xls", "application/vnd.ms-excel"},
      {"note.pdf", "pdf", "application/pdf"},
      {"sample.png", "png", "image/png"},
      {"sample.jpg", "jpg", "image/jpeg"},
      {"sample.jpg", "jpeg", "image/jpg"},
      {"sample.gif", "gif", "image/gif"},
      {"sample.webp", "webp", "image/webp"},
      {"sample.png", "png", "application/octet-stream; charset=binary"},
      {"note.pdf", "pdf", ""},
      {"note.doc", "doc", " Binary/Octet-Stream "},
      {"budget.xls", "xls", "application/force-download"},
      {"locked.docx", "doc", "application/msword"},  // a compound file is a fine doc
  };
  for (const Case& c : cases) EXPECT_EQ(check(fixture(c.file), c.mime, c.extension), std::nullopt) << c.file;
}

TEST(CheckBytes, RenamedAndEncryptedFilesFail) {
  struct Case {
    const char* file;
    const char* extension;
    const char* mime;
    FileIssue issue;
  };
  // Compound file bytes under docx or xlsx are reported as encrypted, since a locked document has
  // that container instead of a zip. Other mismatches are invalid, and so is a specific media type
  // that contradicts the extension even when the bytes fit.
  const Case cases[] = {
      {"locked.docx", "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       FileIssue::encrypted},
      {"locked.xlsx", "xlsx", "", FileIssue::encrypted},
      {"note.doc", "docx", "", FileIssue::encrypted},  // an old document renamed: also a compound file
      {"sample.png", "jpg", "", FileIssue::invalid},   // renamed
      {"note.pdf", "docx", "", FileIssue::invalid},
      {"budget.xlsx", "xls", "", FileIssue::invalid},
      {"sample.webp", "gif", "", FileIssue::invalid},
      {"sample.png", "png", "image/jpeg", FileIssue::invalid},  // right bytes, wrong media type
      {"note.docx", "docx", "text/plain", FileIssue::invalid},
      {"note.pdf", "txt", "", FileIssue::invalid},  // no check for the extension
  };
  for (const Case& c : cases)
    EXPECT_EQ(check(fixture(c.file), c.mime, c.extension), c.issue) << c.file << " " << c.extension;
  // The WEBP mark ends at byte 12, so these 11 bytes stop one short. The check must respect the
  // length and not read past it.
  EXPECT_EQ(check(QByteArray("RIFF1234WEB", 11), "", "webp"), FileIssue::invalid);
  EXPECT_EQ(check(QByteArray(), "", "png"), FileIssue::invalid);
}

// Lookup ignores case, several image extensions share the photo kind, and an empty or unlisted
// extension gives other instead of an error.
TEST(FileKind, ByExtension) {
  EXPECT_EQ(fileKindOf("JPG"), FileKind::photo);
  EXPECT_EQ(fileKindOf("webp"), FileKind::photo);
  EXPECT_EQ(fileKindOf("Xls"), FileKind::xls);
  EXPECT_EQ(fileKindOf(""), FileKind::other);
  EXPECT_EQ(fileKindOf("tiff"), FileKind::other);
  EXPECT_EQ(toString(FileKind::docx), "FileKind.docx");
}
